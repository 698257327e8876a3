// Keeping what a run shows, through the menus and real files: a recorded path
// drawn over the world, and the picture of the drawing area.

#include "app/FileChoice.h"
#include "core/RunPath.h"
#include "io/RunRecordReader.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/support/PixelSet.h"

#include "host/SimulationClock.h"

#include <sys/resource.h>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <csignal>
#include <stdexcept>
#include <string>

namespace {

class KeepCommandsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Form->ChooseFile = [this](const TFileChoice& choice) {
            Choices << choice.Title;
            return NextFile;
        };
    }
    void TearDown() override
    {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        MainWindowTest::TearDown();
    }
    // Chooses the item from its menu with the keyboard, as a user can.
    void ChooseFromMenu(const char* menuName, Qt::Key menuKey, Qt::Key itemKey)
    {
        // The offscreen platform leaves the focus with a menu that has closed.
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([this] { return QGuiApplication::focusWindow() == Form->windowHandle(); }));
        QTest::keyClick(Form, menuKey, Qt::AltModifier);
        auto* menu = Form->findChild<QMenu*>(QLatin1String(menuName));
        ASSERT_TRUE(menu && menu->isVisible());
        QTest::keyClick(menu, itemKey);
        Settle();
    }
    static std::string Row(int tick, double x, double y)
    {
        std::string row = std::to_string(tick) + "," + std::to_string(tick * 0.1) + "," + std::to_string(x) + ","
                          + std::to_string(y) + ",0,0,0";
        for (int i = 0; i < 16; ++i) row += ",110";
        for (int i = 0; i < 20; ++i) row += ",0";
        return row + "\n";
    }
    // Runs the simulation until at least ticks more ticks have passed.
    void RunTicks(quint64 ticks)
    {
        const quint64 until = Form->Timer->Ticks() + ticks;
        ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Timer->Ticks() >= until; }));
    }
    TRunRecordRead ReadBack(const QString& path) const
    {
        TRunRecordRead read = ReadRunRecord(path);
        EXPECT_TRUE(read.Ok) << read.Message.toStdString();
        return read;
    }
    QStringList Choices;
};

TEST_F(KeepCommandsTest, OnFileRecordsEveryTickUntilChosenAgain)
{
    Form->Timer->SetPace({false, 10});  // a tick each 10 ms
    Form->Robot->SetVelocity(30, 10);
    Form->RobotStart();
    RunTicks(3);
    Form->RobotStop();
    Form->Robot->SetVelocity(30, 10);

    NextFile = Dir.filePath("run.csv");
    ChooseFromMenu("TraceMenu", Qt::Key_T, Qt::Key_F);
    EXPECT_EQ(Choices, QStringList({"On file"}));
    EXPECT_TRUE(Form->TraceOnfileItem->isChecked());
    const quint64 first = Form->Timer->Ticks() + 1;
    Form->RobotStart();
    RunTicks(25);
    Form->RobotStop();
    const quint64 last = Form->Timer->Ticks();
    // Stopped and recording, nothing is written: rows come with ticks.
    ChooseFromMenu("TraceMenu", Qt::Key_T, Qt::Key_F);
    EXPECT_FALSE(Form->TraceOnfileItem->isChecked());
    EXPECT_EQ(Choices.size(), 1);  // stopping asks nothing
    const double endX = Form->Robot->GetX();
    const double endY = Form->Robot->GetY();

    // More ticks after it: no more rows.
    Form->RobotStart();
    RunTicks(5);
    Form->RobotStop();

    const TRunRecordRead read = ReadBack(NextFile);
    ASSERT_EQ(read.Points.size(), last - first + 1);
    EXPECT_DOUBLE_EQ(read.Points.front().Time, first * 0.1);
    EXPECT_DOUBLE_EQ(read.Points.back().Time, last * 0.1);
    EXPECT_EQ(read.Points.back().X, endX);
    EXPECT_EQ(read.Points.back().Y, endY);
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);

    // Drawn back, its last pixel lies under the robot's centre.
    NextFile = Dir.filePath("run.csv");
    Form->TraceDrawfileItem->trigger();
    Form->Robot->Erase(0, Form->SpeedBarHeight());
    EXPECT_EQ(WorldPixel(static_cast<int>(endX), static_cast<int>(endY)), RunPathColor);
}

TEST_F(KeepCommandsTest, OnFileCancelledOrUncreatableRecordsNothing)
{
    NextFile.clear();
    Form->TraceOnfileItem->trigger();
    EXPECT_FALSE(Form->TraceOnfileItem->isChecked());
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);

    NextFile = Dir.filePath("no-such-folder/run.csv");
    Form->TraceOnfileItem->trigger();
    EXPECT_FALSE(Form->TraceOnfileItem->isChecked());
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_TRUE(TErrorReport::Instance().Last().contains(NextFile));

    // A dialog that fails leaves the mark off too.
    Form->ChooseFile = [](const TFileChoice&) -> QString { throw std::runtime_error("no dialog"); };
    Form->TraceOnfileItem->trigger();
    EXPECT_FALSE(Form->TraceOnfileItem->isChecked());
    EXPECT_EQ(TErrorReport::Instance().Last(), "no dialog");
}

// A disk that fills up mid-run, as the file size limit makes it: one report,
// the item unchecked, and the run goes on as it was.
TEST_F(KeepCommandsTest, AFailedWriteIsReportedOnceAndEndsOnlyTheRecording)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2048;  // the header and a few rows
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    Form->Timer->SetPace({true, 1});
    NextFile = Dir.filePath("full.csv");
    Form->TraceOnfileItem->trigger();
    ASSERT_TRUE(Form->TraceOnfileItem->isChecked());
    Form->Robot->SetVelocity(20, 5);
    Form->RobotStart();
    const bool ended = QTest::qWaitFor([this] { return !Form->TraceOnfileItem->isChecked(); });
    RunTicks(20);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(ended);
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_TRUE(TErrorReport::Instance().Last().contains(NextFile));
    EXPECT_TRUE(Form->Running());
    EXPECT_EQ(Form->Robot->GetSpeed(), 20);
    Form->RobotStop();
    // What was written whole reads back.
    EXPECT_FALSE(ReadBack(NextFile).Points.empty());
}

TEST_F(KeepCommandsTest, DrawFromFilePutsThePathWhereTheRecordSaysAndNoProbeSeesIt)
{
    Open(Write("wall.wld", "400 300\n300 0 310 300\n"));
    Settle();
    Form->Sense();
    int sonars[SonarCount];
    for (int i = 0; i < SonarCount; ++i) sonars[i] = Form->Robot->GetSonar(i);

    // Twenty ticks along row 200, away from the robot at (150, 50): marks at
    // 1.0 and 2.0 seconds.
    std::string record = std::string(RunRecordHeader()) + "\n";
    for (int tick = 1; tick <= 20; ++tick) record += Row(tick, 50 + 10 * tick, 200.5);
    NextFile = Write("run.csv", QByteArray::fromStdString(record));
    ChooseFromMenu("TraceMenu", Qt::Key_T, Qt::Key_D);
    EXPECT_EQ(Choices, QStringList({"Draw from file"}));
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);

    for (int tick = 1; tick <= 20; ++tick) EXPECT_EQ(WorldPixel(50 + 10 * tick, 200), RunPathColor) << tick;
    for (int x = 60; x <= 250; ++x) EXPECT_EQ(WorldPixel(x, 200), RunPathColor) << x;
    EXPECT_EQ(WorldPixel(150 - 2, 198), RunPathColor);  // the mark at 1.0 s, tick 10 at x 150
    EXPECT_EQ(WorldPixel(250 + 2, 202), RunPathColor);  // at 2.0 s
    EXPECT_EQ(WorldPixel(200, 198), clWhite);
    // The robot's image is whole, and reads what it read before.
    EXPECT_EQ(WorldPixel(150, 50), clRed);
    Form->Sense();
    for (int i = 0; i < SonarCount; ++i) EXPECT_EQ(Form->Robot->GetSonar(i), sonars[i]) << i;

    // A repaint wipes it, like the other traces.
    Form->TraceClear();
    Settle();
    EXPECT_TRUE(PixelsOfColor(Form->Surface, RunPathColor).empty());
}

TEST_F(KeepCommandsTest, AFileThatIsNotARunRecordIsReportedAndNothingIsDrawn)
{
    Open(Write("w.wld", "400 300\n"));
    Settle();
    NextFile = Write("room.wld", "400 300\n10 10 50 50\n");
    Form->TraceDrawfileItem->trigger();
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_EQ(TErrorReport::Instance().Last(),
              QStringLiteral("Run record \"%1\", line 1: not a run record: its first line is the header "
                             "\"tick,time,x,y,heading,...\"")
                  .arg(NextFile));
    EXPECT_TRUE(PixelsOfColor(Form->Surface, RunPathColor).empty());

    // Cancelled: nothing at all.
    NextFile.clear();
    Form->TraceDrawfileItem->trigger();
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
}

TEST_F(KeepCommandsTest, SavePictureWritesTheDrawingAreaAsThePng)
{
    const struct {
        const char* World;
        QPoint Black;  // a pixel of an obstacle
    } worlds[] = {{"400 300\n300 0 310 300\n", {305, 100}}, {"2000 1500\n1900 1400 1950 1450\n", {1920, 1420}}};
    for (const auto& [world, black] : worlds) {
        SCOPED_TRACE(world);
        Open(Write("w.wld", world));
        Settle();
        Form->Robot->SetVelocity(50, 20);
        Form->RobotStart();
        Form->TimerTick();
        Form->TimerTick();
        Form->RobotStop();
        NextFile = Dir.filePath("shot.png");
        ChooseFromMenu("FileMenu", Qt::Key_W, Qt::Key_P);
        EXPECT_EQ(Choices.last(), "Save picture");
        EXPECT_EQ(TErrorReport::Instance().Count(), 0);

        const QImage saved(NextFile, "png");
        ASSERT_FALSE(saved.isNull());
        const int top = Form->SpeedBarHeight();
        ASSERT_EQ(saved.size(), QSize(Form->Surface.Width(), Form->Surface.Height() - top - 20));
        // Every pixel as the surface holds it: world, trail and robot.
        const QImage expected = Form->Surface.Image().copy(0, top, saved.width(), saved.height());
        EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
        EXPECT_EQ(saved.pixelColor(black), QColor(Qt::black));
    }
}

TEST_F(KeepCommandsTest, APictureThatCannotBeWrittenIsReported)
{
    NextFile = Dir.filePath("no-such-folder/shot.png");
    Form->FileSavePictureItem->trigger();
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_TRUE(TErrorReport::Instance().Last().contains(NextFile));
}

}  // namespace
