// A scripted run inside the test program: the worlds of the command line
// opened through the World commands, the record written tick by tick, a
// record that fails mid-run, and the snapshot that holds the surface's pixels.

#include "app/ClientArea.h"
#include "app/Forms.h"
#include "app/MainForm.h"
#include "app/scripted/ScriptedRun.h"
#include "host/ErrorReport.h"
#include "tests/support/RunUntil.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTcpServer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <functional>

namespace {

// Runs a scripted run in-process against the real forms and checks its exit status, its record and
// its snapshot. A test fills Settings first, because Begin builds both the forms and the run from
// them. It then drives MainForm directly or through the event loop, and Finish gives the final
// status. Failures are counted in the one TErrorReport instance that all tests share, so it is
// reset before and after each test.
class ScriptedRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TErrorReport::Instance().Reset();
        // With port 0 the system picks a free port, so the tests need no fixed one.
        Settings.Port = 0;
        Settings.Headless = true;
    }
    void TearDown() override
    {
        // The run was given MainForm->Host, so it goes before the forms do.
        Run.reset();
        DestroyForms();
        TErrorReport::Instance().Reset();
    }

    // Gives the exit status of a run that ends at once, and nothing when the run goes on.
    // CreateForms comes first because it makes the MainForm whose Host the run takes.
    std::optional<int> Begin()
    {
        CreateForms(Settings);
        Run = std::make_unique<TScriptedRun>(Settings, MainForm->Host);
        return Run->Begin();
    }

    // The QFile closes on return, so the content is on disk before the caller uses the path.
    QString Write(const QString& name, const QByteArray& content)
    {
        QFile file(Dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    QTemporaryDir Dir;
    TSettings Settings;
    std::unique_ptr<TScriptedRun> Run;
};

TEST_F(ScriptedRunTest, WorldsAreOpenedAndMergedAsTheWorldCommandsDo)
{
    const QString big = Write("big.wld", "600 400\n10 10 50 50\n");
    const QString small = Write("small.wld", "300 200\n100 100 120 120\n");
    Settings.Worlds = {big, small};
    ASSERT_FALSE(Begin().has_value());

    // The same two files through the commands, on a window of their own.
    TMainForm byHand(0);
    // The counter lives in the lambda: FileOpen gets big.wld and FileMerge small.wld.
    byHand.ChooseWorldFile = [&, next = 0](const QString&) mutable { return Settings.Worlds[next++]; };
    byHand.FileOpen();
    byHand.FileMerge();
    QCoreApplication::sendPostedEvents();

    EXPECT_TRUE(MainForm->WorldLoaded);
    EXPECT_TRUE(MainForm->FileMergeItem->isEnabled());
    EXPECT_EQ(MainForm->World.Count, byHand.World.Count);
    EXPECT_EQ(MainForm->Client->size(), byHand.Client->size());
    EXPECT_EQ(MainForm->Surface.Image(), byHand.Surface.Image());
}

// A client accepted at once starts the run; the world and the robot are drawn
// before, however soon it comes.
TEST_F(ScriptedRunTest, TheWorldsAreDrawnBeforeAnyClientIsServed)
{
    Settings.Worlds = {Write("room.wld", "400 300\n0 0 400 5\n")};
    ASSERT_FALSE(Begin().has_value());
    // Surface rows include the speed bar, so row y of the world is at y + dy. The wall spans rows
    // 0 to 5, so (200, 2) lies inside it.
    const int dy = MainForm->SpeedBarHeight();
    EXPECT_EQ(MainForm->Surface.Pixel(200, 2 + dy), clBlack);
    EXPECT_EQ(MainForm->Surface.Pixel(150, 50 + dy), clRed);  // the heading line's first pixel
    MainForm->RobotStart();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(MainForm->Surface.Pixel(150, 50 + dy), clRed);
}

TEST_F(ScriptedRunTest, AWorldThatFailsEndsAHeadlessRunAndIsReportedWithAWindow)
{
    // The second world is sound, so WorldLoaded staying false below shows that it is not opened
    // after the first one fails.
    Settings.Worlds = {Write("bad.wld", "300 200\n1 2 three\n"), Write("good.wld", "300 200\n")};
    EXPECT_EQ(Begin(), std::optional<int>(ExitBadInput));
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_TRUE(TErrorReport::Instance().Last().contains("bad.wld"));
    Run.reset();
    DestroyForms();

    // Clears the headless run's report, so that the count of 1 below comes from the second Begin
    // alone.
    TErrorReport::Instance().Reset();
    Settings.Headless = false;
    EXPECT_FALSE(Begin().has_value());
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_FALSE(MainForm->WorldLoaded);
}

TEST_F(ScriptedRunTest, AHeadlessRunWithoutItsPortEndsWithStatusThree)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    Settings.Port = taken.serverPort();
    EXPECT_EQ(Begin(), std::optional<int>(ExitNoPort));
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
}

TEST_F(ScriptedRunTest, TheRecordHasOneRowPerTickAtTheMaxPace)
{
    Settings.RecordPath = Dir.filePath("run.csv");
    Settings.Pace = {true, 1};
    ASSERT_FALSE(Begin().has_value());
    MainForm->Robot->SetVelocity(10, 0);
    MainForm->RobotStart();
    ASSERT_TRUE(RunUntil([] { return MainForm->Timer->Ticks() >= 500; }));
    MainForm->RobotStop();
    // Read after the stop, since the wait may end beyond 500 ticks.
    const quint64 ticks = MainForm->Timer->Ticks();
    EXPECT_EQ(Run->Finish(), ExitOk);

    QFile file(Settings.RecordPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(static_cast<quint64>(lines.size()), ticks + 2);  // the header, the rows, the empty end
    // The final newline leaves an empty last part, so the last row is the one before it: 500 ticks
    // give 502 parts, with the last row at index 500.
    const QList<QByteArray> last = lines[lines.size() - 2].split(',');
    EXPECT_EQ(last[0].toULongLong(), ticks);
    EXPECT_EQ(last[2].toDouble(), MainForm->Robot->GetX());
    // The robot starts at x 150, so 500 ticks would give 650.
    EXPECT_DOUBLE_EQ(last[2].toDouble(), 150 + ticks);  // 1 pixel a tick
}

TEST_F(ScriptedRunTest, ARecordThatFailsIsReportedOnceAndTheRunGoesOn)
{
    const QString fifo = Dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a fifo for writing waits for a reader, so one is opened first, without blocking.
    // Closing it after Begin makes later writes fail.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    Settings.RecordPath = fifo;
    Settings.Pace = {true, 1};
    ASSERT_FALSE(Begin().has_value());
    ::close(reader);
    // Writing to a fifo without a reader raises SIGPIPE, which would end the test program;
    // ignored, it leaves a failed write instead.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    MainForm->RobotStart();
    ASSERT_TRUE(RunUntil([] { return MainForm->Timer->Ticks() >= 100; }));
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_TRUE(TErrorReport::Instance().Last().contains("Could not write the record"));
    EXPECT_TRUE(MainForm->Running());
}

TEST_F(ScriptedRunTest, TheSnapshotHoldsTheSurfacePixelsOfTheDrawingArea)
{
    Settings.Worlds = {Write("room.wld", "400 300\n0 0 400 5\n100 100 150 180\n")};
    Settings.SnapshotPath = Dir.filePath("end.png");
    ASSERT_FALSE(Begin().has_value());
    QCoreApplication::sendPostedEvents();
    MainForm->TraceSonar();
    MainForm->TraceBumper();
    MainForm->Robot->SetVelocity(30, 20);
    MainForm->RobotStart();
    // Ticks by direct calls, so the run does not depend on the clock.
    for (int i = 0; i < 20; ++i) MainForm->TimerTick();
    MainForm->RobotStop();
    ASSERT_EQ(Run->Finish(), ExitOk);

    QImageReader reader(Settings.SnapshotPath);
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    const TMainForm& form = *MainForm;
    // The picture leaves out the 33 rows of the speed bar at the top and 20 rows at the bottom.
    ASSERT_EQ(image.size(), QSize(form.Surface.Width(), form.Surface.Height() - 33 - 20));
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // TColor keeps red in the lowest byte and blue in the third, the reverse of QRgb: pure
            // red becomes 0x0000FF.
            const TColor shown = static_cast<TColor>(qRed(p) | qGreen(p) << 8 | qBlue(p) << 16);
            differing += shown != form.Surface.Pixel(x, y + form.SpeedBarHeight());
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(form.Surface.Pixel(120, 140 + 33), clBlack);  // the picture is not blank
}

TEST_F(ScriptedRunTest, ASnapshotThatCannotBeWrittenEndsWithStatusOne)
{
    // The folder "none" is never made, so the file cannot be created.
    Settings.SnapshotPath = Dir.filePath("none/end.png");
    ASSERT_FALSE(Begin().has_value());
    EXPECT_EQ(Run->Finish(), ExitSnapshotFailed);
}

}  // namespace
