// The readings a control program gets are those of the world and the robot as
// drawn, from the first moment: at the start pose of a scripted run before any
// tick, after the place request, and after the world commands, the mouse and
// the Position dialog have changed the picture, over real loopback connections
// and real input events. The reference is the world and the robot drawn on a
// canvas of their own and swept there.

#define QTEST_QPA_MOUSE_HANDLING
#include "app/ClientArea.h"
#include "app/Forms.h"
#include "app/MainForm.h"
#include "app/scripted/CommandLine.h"
#include "app/scripted/ScriptedRun.h"
#include "app/windows/RobotPosForm.h"
#include "host/ErrorReport.h"
#include "remote/ExtendedProtocol.h"
#include "tests/support/RunUntil.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

const QString Maze = QStringLiteral(PRANVIK_SOURCE_DIR "/worlds/maze.wld");

// The readings as Q carries them: 16 sonars of three digits, 20 bumpers of one.
QByteArray ReadingFields(const TRobot& robot)
{
    QByteArray fields;
    for (int i = 0; i < SonarCount; ++i) fields += QByteArray::number(robot.GetSonar(i)).rightJustified(3, '0');
    for (int i = 0; i < BumperCount; ++i) fields += robot.BumperHit[i] ? '1' : '0';
    return fields;
}

// The readings at the pose in the world alone, drawn with the robot on a
// canvas of their own and swept there.
QByteArray DrawnReadings(const QStringList& worlds, double x, double y, double heading)
{
    TWorld world(100);
    for (const QString& path : worlds) EXPECT_TRUE(world.LoadFromFile(path).Ok);
    TCanvas canvas(world.Width, world.Height);
    world.Draw(canvas, 0, 0);
    TRobot robot(canvas, x, y, heading, 0.1);
    robot.Draw(0, 0);
    robot.SenseAll(0, 0);
    return ReadingFields(robot);
}

class FirstReadingsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Client.reset();
        Run.reset();
        DestroyForms();
        TErrorReport::Instance().Reset();
    }

    // A scripted run as the command line starts it, with a client served.
    void Start(const QStringList& arguments)
    {
        const TCommandLine parsed = ParseCommandLine(QStringList{"pranvik", "--port", "0"} + arguments);
        ASSERT_FALSE(parsed.Exit) << parsed.Error.toStdString();
        TSettings settings = parsed.Settings;
        settings.Headless = true;
        CreateForms(settings);
        Run = std::make_unique<TScriptedRun>(settings, MainForm->Host);
        ASSERT_FALSE(Run->Begin().has_value());
        Connect();
    }

    void Connect()
    {
        Client = std::make_unique<QTcpSocket>();
        Client->connectToHost(QHostAddress::LocalHost, MainForm->ServerSocket->serverPort());
        ASSERT_TRUE(RunUntil([] { return MainForm->ClientConnected; }));
    }

    QByteArray Ask(const QByteArray& chunk, qint64 length)
    {
        Client->write(chunk);
        Client->flush();
        EXPECT_TRUE(RunUntil([&] { return Client->bytesAvailable() >= length; })) << chunk.constData();
        return Client->read(length);
    }

    // Q's readings: after the letter and the tick count.
    QByteArray AskReadings() { return Ask("Q", StateReplyLength).mid(11, 16 * 3 + 20); }

    std::unique_ptr<TScriptedRun> Run;
    std::unique_ptr<QTcpSocket> Client;
};

struct TStart {
    double X, Y, Heading;
    QByteArray Fields;  // the same pose as L's fields
};

const TStart Starts[] = {
    {100, 12, 0, "010000012000000"},         // against the top wall
    {212.2, 82.2, 54.3, "021220082200543"},  // sonar 0 sees a wall 32 away
    {30, 30, -135, "0030000300-1350"},
    {150, 50, 0, "015000050000000"},  // the default pose
};

TEST_F(FirstReadingsTest, StartPoseAndPlaceReadTheDrawnWorldBeforeAnyTick)
{
    for (const TStart& start : Starts) {
        SCOPED_TRACE(start.Fields.toStdString());
        ASSERT_EQ(start.Fields.size(), 15);
        const QByteArray drawn = DrawnReadings({Maze}, start.X, start.Y, start.Heading);
        const QString pose = QStringLiteral("%1,%2,%3").arg(start.X).arg(start.Y).arg(start.Heading);

        Start({"--lockstep", "--pose", pose, Maze});
        EXPECT_EQ(AskReadings().toStdString(), drawn.toStdString());
        EXPECT_EQ(Ask("S00", 6).toStdString(), ("S00" + drawn.left(3)).toStdString());
        EXPECT_EQ(Ask("B", 2).toStdString(), drawn.right(BumperCount).contains('1') ? "B1" : "B0");
        TearDown();

        Start({"--lockstep", Maze});
        EXPECT_EQ(Ask("L" + start.Fields, 1), "L");
        EXPECT_EQ(AskReadings().toStdString(), drawn.toStdString());
        TearDown();
    }
    EXPECT_EQ(DrawnReadings({Maze}, 212.2, 82.2, 54.3).left(3), "032");
    EXPECT_TRUE(DrawnReadings({Maze}, 100, 12, 0).right(BumperCount).contains('1'));
}

// A small world file in dir; returns its path.
QString WriteWorld(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
}

// The window shown, a client served, the run stopped by the user, the world
// first opened: the picture as the user sees it before a change.
void ShowStopped(const QString& first)
{
    CreateForms(0);
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    MainForm->ChooseWorldFile = [first](const QString&) { return first; };
    MainForm->FileOpen();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void Press(int x, int y)
{
    QTest::mousePress(MainForm->Client, Qt::LeftButton, Qt::NoModifier, QPoint(x, y + 33));
    QTest::mouseRelease(MainForm->Client, Qt::LeftButton, Qt::NoModifier, QPoint(x, y + 33));
}

// The Position dialog given x with key events and closed or applied with a
// click; during: what to do while the dialog is still open.
void TypeX(const char* x, QPushButton* TRobotPosForm::*button, const std::function<void()>& during = {})
{
    QTimer::singleShot(0, RobotPosForm, [=] {
        QTest::keyClick(RobotPosForm->EdtX, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(RobotPosForm->EdtX, x);
        QTest::mouseClick(RobotPosForm->*button, Qt::LeftButton);
        if (during) during();
        if (RobotPosForm->isVisible()) RobotPosForm->reject();
    });
    MainForm->RobotPosItem->trigger();
}

void OpenOrMerge(const QString& path, bool merge)
{
    MainForm->ChooseWorldFile = [path](const QString&) { return path; };
    merge ? MainForm->FileMerge() : MainForm->FileOpen();
}

struct TChange {
    const char* What;
    bool FirstIsWall;  // else the world without the wall
    std::function<void(const QString& wall)> Make;
    bool Merged;   // the picture holds both worlds
    bool Cleared;  // the picture holds no world
    double X;      // the robot's place afterwards, at y 50, heading 0
};

// The robot's old image at (150, 50) lies right in the way of sonar 0 from
// x = 120, and the wall is ahead at x = 190: a client reads the wall, at once.
TEST_F(FirstReadingsTest, ChangesWhileStoppedReadTheRepaintedPicture)
{
    QTemporaryDir dir;
    const QString wall = WriteWorld(dir, "wall.wld", "400 300\n190 0 200 300\n");
    const QString rim = WriteWorld(dir, "rim.wld", "400 300\n0 0 400 5\n");
    const TChange changes[] = {
        {"left press", true, [](const QString&) { Press(120, 50); }, false, false, 120},
        {"Position OK", true, [](const QString&) { TypeX("120", &TRobotPosForm::BtnOk); }, false, false, 120},
        {"Open", false, [](const QString& path) { OpenOrMerge(path, false); }, false, false, 150},
        {"Merge", false, [](const QString& path) { OpenOrMerge(path, true); }, true, false, 150},
        {"New", true, [](const QString&) { MainForm->FileNew(); }, false, true, 150},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.What);
        ShowStopped(change.FirstIsWall ? wall : rim);
        Connect();
        QTest::mouseClick(MainForm->SBStopButton, Qt::LeftButton);
        ASSERT_FALSE(MainForm->Running());

        change.Make(wall);
        const QStringList worlds = change.Cleared  ? QStringList{}
                                   : change.Merged ? QStringList{rim, wall}
                                                   : QStringList{wall};
        const QByteArray drawn = DrawnReadings(worlds, change.X, 50, 0);
        EXPECT_EQ(Ask("S00", 6).toStdString(), ("S00" + drawn.left(3)).toStdString());
        EXPECT_EQ(ReadingFields(*MainForm->Robot).toStdString(), drawn.toStdString());
        TearDown();
    }
}

// Apply keeps the dialog open, and the client is served meanwhile: it reads
// the new pose's readings while the dialog is still open.
TEST_F(FirstReadingsTest, ApplyIsReadWhileTheDialogIsOpen)
{
    QTemporaryDir dir;
    const QString wall = WriteWorld(dir, "wall.wld", "400 300\n190 0 200 300\n");
    ShowStopped(wall);
    Connect();
    QTest::mouseClick(MainForm->SBStopButton, Qt::LeftButton);
    QByteArray reply;
    bool open = false;
    TypeX("120", &TRobotPosForm::BtnApply, [&] {
        open = RobotPosForm->isVisible();
        reply = Ask("S00", 6);
    });
    EXPECT_TRUE(open);
    EXPECT_EQ(reply.toStdString(), ("S00" + DrawnReadings({wall}, 120, 50, 0).left(3)).toStdString());
}

// With the probes' traces on, a reading that follows a change leaves no beam
// or bumper mark on the repainted picture, as the repaint would have wiped it.
TEST_F(FirstReadingsTest, ReadingAfterAChangeDrawsNoTraces)
{
    ShowStopped(Maze);
    MainForm->TraceSonarItem->trigger();
    MainForm->TraceBumperItem->trigger();
    Press(120, 50);
    for (int y = 0; y < MainForm->Surface.Height(); ++y)
        for (int x = 0; x < MainForm->Surface.Width(); ++x) {
            const TColor pixel = MainForm->Surface.Pixel(x, y);
            ASSERT_TRUE(pixel != clBlue && pixel != clGreen) << x << "," << y;
        }
    // A reading of the picture as it stays draws them, as ever.
    MainForm->Sense();
    int beams = 0;
    for (int x = 0; x < MainForm->Surface.Width(); ++x) beams += MainForm->Surface.Pixel(x, 50 + 33) == clBlue;
    EXPECT_GT(beams, 0);
}

}  // namespace
