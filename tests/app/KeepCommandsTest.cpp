// Keeping what a run shows, through the menus and real files: a recorded path
// drawn over the world, and the picture of the drawing area.

#include "FileChoice.h"
#include "MainWindowFixture.h"
#include "PixelSet.h"
#include "RunPath.h"
#include "RunRecordReader.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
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
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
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
    QStringList Choices;
};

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

    for (int tick = 1; tick <= 20; ++tick)
        EXPECT_EQ(WorldPixel(50 + 10 * tick, 200), RunPathColor) << tick;
    for (int x = 60; x <= 250; ++x)
        EXPECT_EQ(WorldPixel(x, 200), RunPathColor) << x;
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
                             "\"tick,time,x,y,heading,...\"").arg(NextFile));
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
