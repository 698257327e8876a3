// Several robots in the window: the selected one, chosen by a click on its body
// or by Robot > Select, is the one that the mouse places, the keys drive, the
// Position dialog sets and the information window shows, and the status line
// names it. All through real mouse and key events on the shown window.

#define QTEST_QPA_MOUSE_HANDLING
#include "app/FileChoice.h"
#include "app/windows/RobotInfoForm.h"
#include "app/windows/RobotPosForm.h"
#include "app/windows/RobotSelectForm.h"
#include "core/RunPath.h"
#include "io/RunRecordReader.h"
#include "tests/app/MainWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <string>
#include <vector>

namespace {

struct TPose {
    double X, Y, Heading;
};

class SeveralRobotsTest : public ShownMainWindowTest {
protected:
    void SetUp() override
    {
        ShownMainWindowTest::SetUp();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
        ASSERT_EQ(Form->SpeedBarHeight(), 33);
        ASSERT_TRUE(Form->Simulation.SetRobots({{100, 100, 0}, {200, 100, 90}, {300, 150, -90}}));
        Settle();
    }
    void TearDown() override
    {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
        if (Form->Running()) Form->RobotStop();
        ShownMainWindowTest::TearDown();
    }
    static bool Aiming() { return QGuiApplication::overrideCursor() != nullptr; }
    // Client pixels of world point (x, y).
    static QPoint At(int x, int y) { return {x, y + 33}; }
    TRobot& RobotAt(int number) { return Form->Simulation.RobotAt(number); }
    TPose PoseOf(int number)
    {
        const TRobot& robot = RobotAt(number);
        return {robot.GetX(), robot.GetY(), robot.GetHeading()};
    }
    void ExpectPose(int number, TPose pose)
    {
        SCOPED_TRACE(number);
        EXPECT_EQ(RobotAt(number).GetX(), pose.X);
        EXPECT_EQ(RobotAt(number).GetY(), pose.Y);
        EXPECT_NEAR(RobotAt(number).GetHeading(), pose.Heading, 1e-9);
    }
    QString RobotPanel() const
    {
        const QLabel* panel = Form->StatusLine->RobotPanel();
        return panel->isVisible() ? panel->text() : QString();
    }
    // Chooses robot number in Robot > Select, typing it as a user does.
    void Select(const char* number)
    {
        QTimer::singleShot(0, Form, [number] {
            auto* dialog = qobject_cast<TRobotSelectForm*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            QTest::keyClick(dialog->EdtRobot, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(dialog->EdtRobot, number);
            QTest::keyClick(dialog->EdtRobot, Qt::Key_Return);
            if (dialog->isVisible()) dialog->reject();
        });
        Form->RobotSelectItem->trigger();
        Settle();
    }
};

TEST_F(SeveralRobotsTest, AClickOnARobotsBodySelectsItAndAClickElsewherePlacesTheSelectedOne)
{
    EXPECT_EQ(Form->Selected(), 1);
    EXPECT_EQ(RobotPanel(), "Robot 1 of 3");
    EXPECT_TRUE(Form->RobotSelectItem->isVisible());
    const TPose second = PoseOf(2), third = PoseOf(3);

    // On robot 2's body, off its centre: selected, nothing moves, no aiming.
    QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(206, 95));
    Settle();
    EXPECT_EQ(Form->Selected(), 2);
    EXPECT_EQ(RobotPanel(), "Robot 2 of 3");
    EXPECT_FALSE(Aiming());
    ExpectPose(1, {100, 100, 0});
    ExpectPose(2, second);

    // Elsewhere: robot 2 goes there facing right, and the drag aims it.
    QTest::mousePress(Form->Client, Qt::LeftButton, Qt::NoModifier, At(250, 200));
    EXPECT_TRUE(Aiming());
    ExpectPose(2, {250, 200, 0});
    QTest::mouseMove(Form->Client, At(240, 210));  // dx = 10, dy = -10
    ExpectPose(2, {250, 200, -45});
    QTest::mouseRelease(Form->Client, Qt::LeftButton, Qt::NoModifier, At(240, 210));
    EXPECT_FALSE(Aiming());
    ExpectPose(1, {100, 100, 0});
    ExpectPose(3, third);
    // Drawn where it went once the repaint has run.
    Settle();
    EXPECT_NE(WorldPixel(250, 200), clWhite);

    // A press on the selected robot's own body places it there, as with one robot.
    QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(253, 202));
    EXPECT_EQ(Form->Selected(), 2);
    ExpectPose(2, {253, 202, 0});

    // During a run a click on a body still selects; elsewhere it does nothing.
    Form->RobotStart();
    QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(300, 150));
    EXPECT_EQ(Form->Selected(), 3);
    QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(400, 220));
    EXPECT_FALSE(Aiming());
    ExpectPose(3, third);
}

// Where bodies overlap the nearest centre wins, on a tie the selected robot
// (placed), else the lower number; the right button never selects.
TEST_F(SeveralRobotsTest, OverlappingBodiesGoToTheNearestCentreAndOnlyTheLeftButtonSelects)
{
    ASSERT_TRUE(Form->Simulation.SetRobots({{100, 100, 0}, {200, 100, 0}, {212, 100, 0}, {400, 200, 0}}));
    Settle();
    EXPECT_EQ(RobotPanel(), "Robot 1 of 4");
    const struct {
        QPoint World;
        int Selected;
        int Placed;  // the robot placed there, or 0
    } presses[] = {
        {{205, 100}, 2, 0},  // 5 from robot 2, 7 from robot 3
        {{207, 100}, 3, 0},  // 7 from robot 2, 5 from robot 3
        {{206, 100}, 3, 3},  // 6 from each: the selected robot 3 is placed
        {{410, 200}, 4, 0},  // on the edge of a body
        {{203, 100}, 2, 0},  // 3 from robot 2 and from robot 3 at 206: the lower number
        {{300, 200}, 2, 2},  // on no body
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.World.x());
        const TPose before = PoseOf(press.Selected);
        QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(press.World.x(), press.World.y()));
        EXPECT_EQ(Form->Selected(), press.Selected);
        if (press.Placed)
            ExpectPose(press.Placed, {double(press.World.x()), double(press.World.y()), 0});
        else
            ExpectPose(press.Selected, before);
    }
    QTest::mouseClick(Form->Client, Qt::RightButton, Qt::NoModifier, At(100, 100));
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    EXPECT_EQ(Form->Selected(), 2);
    ExpectPose(1, {100, 100, 0});
}

TEST_F(SeveralRobotsTest, TheKeysDriveTheSelectedRobot)
{
    QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(300, 150));
    ASSERT_EQ(Form->Selected(), 3);
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Form;
    QTest::keyClick(target, Qt::Key_Up);
    QTest::keyClick(target, Qt::Key_Up);
    QTest::keyClick(target, Qt::Key_Right);
    EXPECT_TRUE(Form->Running());
    EXPECT_EQ(RobotAt(3).GetSpeed(), 10);
    EXPECT_EQ(RobotAt(3).GetTurnRate(), 10);
    for (int other : {1, 2}) {
        EXPECT_EQ(RobotAt(other).GetSpeed(), 0) << other;
        EXPECT_EQ(RobotAt(other).GetTurnRate(), 0) << other;
    }
    EXPECT_EQ(Form->StatusLine->Panel(1)->text(), "Speed 10 in/s, turn rate 10 deg/s");
    QTest::keyClick(target, Qt::Key_Space);
    EXPECT_EQ(RobotAt(3).GetSpeed(), 0);
}

TEST_F(SeveralRobotsTest, RobotSelectAndThePositionDialogActOnTheSelectedRobot)
{
    Select("3");
    EXPECT_EQ(Form->Selected(), 3);
    EXPECT_EQ(RobotPanel(), "Robot 3 of 3");
    // A number beyond the robots cannot be typed.
    Select("7");
    EXPECT_EQ(Form->Selected(), 3);

    QString title, shownX;
    QTimer::singleShot(0, RobotPosForm, [&] {
        title = RobotPosForm->windowTitle();
        shownX = RobotPosForm->EdtX->text();
        QTest::keyClick(RobotPosForm->EdtX, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(RobotPosForm->EdtX, "320");
        QTest::keyClick(RobotPosForm->EdtA, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(RobotPosForm->EdtA, "45");
        QTest::mouseClick(RobotPosForm->BtnOk, Qt::LeftButton);
        if (RobotPosForm->isVisible()) RobotPosForm->reject();
    });
    Form->RobotPosItem->trigger();
    Settle();
    EXPECT_EQ(title, "Robot 3 Position");
    EXPECT_EQ(shownX, "300");
    ExpectPose(3, {320, 150, 45});
    ExpectPose(1, {100, 100, 0});
    ExpectPose(2, {200, 100, 90});
}

TEST_F(SeveralRobotsTest, TheInformationWindowShowsTheSelectedRobot)
{
    QTest::mouseClick(Form->SBRobotInfoButton, Qt::LeftButton);
    Settle();
    ASSERT_TRUE(RobotInfoForm->isVisible());
    EXPECT_EQ(RobotInfoForm->windowTitle(), "Robot 1 Info");
    EXPECT_EQ(RobotInfoForm->LblX->text(), "  100.00");

    QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(200, 100));
    EXPECT_EQ(RobotInfoForm->windowTitle(), "Robot 2 Info");
    EXPECT_EQ(RobotInfoForm->LblX->text(), "  200.00");
    EXPECT_EQ(RobotInfoForm->LblA->text(), "   90.00");
    QTest::mousePress(Form->Client, Qt::LeftButton, Qt::NoModifier, At(150, 180));
    QTest::mouseRelease(Form->Client, Qt::LeftButton, Qt::NoModifier, At(150, 180));
    EXPECT_EQ(RobotInfoForm->LblX->text(), "  150.00");
    EXPECT_EQ(RobotInfoForm->LblY->text(), "  180.00");
}

// The ring that marks the selected robot is on the screen, never on the
// surface that the probes read.
TEST_F(SeveralRobotsTest, TheSelectedRobotIsMarkedOnTheScreenOnly)
{
    const auto darkOnRing = [this](const QImage& image, QPoint centre) {
        int dark = 0;
        for (int dx = -16; dx <= 16; ++dx)
            for (int dy = -16; dy <= 16; ++dy) {
                const int r2 = dx * dx + dy * dy;
                if (r2 < 13 * 13 || r2 > 15 * 15) continue;
                if (qGray(image.pixel(centre + QPoint(dx, dy))) < 64) ++dark;
            }
        return dark;
    };
    QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(200, 100));
    Settle();
    const QImage screen = Form->Client->grab().toImage();
    EXPECT_GT(darkOnRing(screen, At(200, 100)), 8);
    EXPECT_EQ(darkOnRing(screen, At(100, 100)), 0);
    EXPECT_EQ(darkOnRing(Form->Surface.Image(), At(200, 100)), 0);
}

TEST_F(SeveralRobotsTest, WithOneRobotAgainNothingNamesOrMarksIt)
{
    QTest::mouseClick(Form->Client, Qt::LeftButton, Qt::NoModifier, At(300, 150));
    ASSERT_EQ(Form->Selected(), 3);
    ASSERT_TRUE(Form->Simulation.SetRobots({{120, 60, 0}}));
    Settle();
    EXPECT_EQ(Form->Selected(), 1);
    EXPECT_FALSE(Form->StatusLine->RobotPanel()->isVisible());
    EXPECT_FALSE(Form->RobotSelectItem->isVisible());
    EXPECT_EQ(Form->StatusLine->Panel(1)->geometry().left(), Form->StatusLine->Panel(0)->geometry().right() + 3);
    // A press on the robot's body places it, as it always has.
    QTest::mousePress(Form->Client, Qt::LeftButton, Qt::NoModifier, At(125, 62));
    EXPECT_TRUE(Aiming());
    ExpectPose(1, {125, 62, 0});
    QTest::mouseRelease(Form->Client, Qt::LeftButton, Qt::NoModifier, At(125, 62));
}

// A record of several robots in one file: each robot's path on its own, none
// joined to another's, and under the robots: every image stays whole.
TEST_F(SeveralRobotsTest, DrawFromFileDrawsEveryRobotsPathOfASeveralRobotRecord)
{
    Form->ChooseFile = [this](const TFileChoice&) { return NextFile; };
    Open(Write("w.wld", "500 300\n"));
    Settle();
    const auto row = [](int robot, int tick, double x, double y) {
        std::string line = std::to_string(robot) + "," + std::to_string(tick) + "," + std::to_string(tick * 0.1) + ","
                           + std::to_string(x) + "," + std::to_string(y) + ",0,0,0";
        for (int i = 0; i < 16; ++i) line += ",110";
        for (int i = 0; i < 20; ++i) line += ",0";
        return line + "\n";
    };
    // Interleaved tick by tick: robot 1 along row 40, robot 2 along row 250,
    // robot 7 along row 150, through robot 3's body at (300, 150).
    std::string record = std::string(RunRecordRobotsHeader()) + "\n";
    for (int tick = 1; tick <= 20; ++tick)
        record += row(1, tick, 40 + 10 * tick, 40.5) + row(2, tick, 50 + 10 * tick, 250.5)
                  + row(7, tick, 200 + 10 * tick, 150.5);
    const auto underRobot3 = [this] {
        std::vector<TColor> pixels;
        for (int y = 150 - 11; y <= 150 + 11; ++y)
            for (int x = 300 - 11; x <= 300 + 11; ++x) pixels.push_back(WorldPixel(x, y));
        return pixels;
    };
    const std::vector<TColor> before = underRobot3();
    NextFile = Write("robots.csv", QByteArray::fromStdString(record));
    Form->TraceDrawfileItem->trigger();
    Settle();
    EXPECT_EQ(TErrorReport::Instance().Count(), 0) << TErrorReport::Instance().Last().toStdString();
    for (int x = 50; x <= 240; ++x) EXPECT_EQ(WorldPixel(x, 40), RunPathColor) << x;
    for (int x = 60; x <= 250; ++x) EXPECT_EQ(WorldPixel(x, 250), RunPathColor) << x;
    for (int x = 210; x <= 400; ++x)
        if (x < 300 - 11 || x > 300 + 11) {
            EXPECT_EQ(WorldPixel(x, 150), RunPathColor) << x;
        }
    // No line from a row of one robot to the next row, another robot's.
    for (int y = 45; y <= 245; ++y)
        if (y != 150) {
            EXPECT_NE(WorldPixel(150, y), RunPathColor) << y;
        }
    // The marks of each robot's whole seconds.
    EXPECT_EQ(WorldPixel(140 - 2, 38), RunPathColor);
    EXPECT_EQ(WorldPixel(150 - 2, 248), RunPathColor);
    // Every robot's image is whole.
    EXPECT_EQ(underRobot3(), before);
    EXPECT_EQ(WorldPixel(100, 100), TSimulation::RobotColor(1));
    EXPECT_EQ(WorldPixel(200, 100), TSimulation::RobotColor(2));
    // And a step takes them off whole: robot 3, facing up, leaves no outline behind.
    Form->TraceRobotItem->trigger();  // no trail marks
    RobotAt(3).SetVelocity(100, 0);
    Form->RobotStart();
    Form->TimerTick();
    Form->RobotStop();
    Settle();
    EXPECT_EQ(WorldPixel(300, 140), TSimulation::RobotColor(3));
    for (QPoint oldOutline : {QPoint(290, 150), QPoint(310, 150), QPoint(300, 160)})
        EXPECT_EQ(WorldPixel(oldOutline.x(), oldOutline.y()), clWhite) << oldOutline.x() << "," << oldOutline.y();
    EXPECT_EQ(WorldPixel(288, 150), RunPathColor);
}

// Trace > On file with several robots: one file, a row for every robot each
// step with its number first, which Draw from file reads back.
TEST_F(SeveralRobotsTest, OnFileRecordsEveryRobotWithItsNumberFirst)
{
    NextFile = Dir.filePath("robots.csv");
    Form->ChooseFile = [this](const TFileChoice&) { return NextFile; };
    Form->TraceOnfileItem->trigger();
    ASSERT_TRUE(Form->TraceOnfileItem->isChecked());
    RobotAt(2).SetVelocity(10, 0);
    Form->RobotStart();
    Form->TimerTick();
    Form->TimerTick();
    Form->RobotStop();
    Form->TraceOnfileItem->trigger();
    EXPECT_FALSE(Form->TraceOnfileItem->isChecked());
    EXPECT_EQ(TErrorReport::Instance().Count(), 0) << TErrorReport::Instance().Last().toStdString();

    QFile file(NextFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 1 + 2 * 3 + 1);  // the header, 3 robots at 2 steps, the last line end
    EXPECT_EQ(lines[0].toStdString(), std::string(RunRecordRobotsHeader()));
    for (int row = 0; row < 6; ++row)
        EXPECT_TRUE(lines[1 + row].startsWith(QByteArray::number(row % 3 + 1) + ",")) << lines[1 + row].toStdString();

    const TRunRecordRead read = ReadRunRecord(NextFile);
    ASSERT_TRUE(read.Ok) << read.Message.toStdString();
    ASSERT_EQ(read.Points.size(), 6u);
    EXPECT_EQ(read.Points[4].Robot, 2);
    // Robot 2 heads down at 10 pixels a second: 1 pixel a step.
    EXPECT_NEAR(read.Points[4].X, 200, 1e-9);
    EXPECT_NEAR(read.Points[4].Y, 102, 1e-9);
}

}  // namespace
