// Placing and aiming the robot with the mouse.

#include "app/windows/RobotInfoForm.h"
#include "tests/app/MainWindowFixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>

namespace {

class MouseTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_EQ(Form->SpeedBarHeight(), 33);
    }
    void TearDown() override
    {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
        MainWindowTest::TearDown();
    }
    TRobot& Robot() { return *Form->Robot; }
    static bool Aiming() { return QGuiApplication::overrideCursor() != nullptr; }
    // A reading that only a sensing sweep replaces: nothing is near the robot.
    void MarkReading() { Robot().SonarRange[5] = 7; }
    bool Sensed() const { return Form->Robot->GetSonar(5) == 110; }
    // A mark on the surface that only a repaint removes.
    void MarkSurface()
    {
        Settle();
        Form->Surface.Pen.Color = clGreen;
        Form->Surface.MoveTo(400, 200);
        Form->Surface.LineTo(420, 200);
        Form->Surface.Pen.Color = clBlack;
    }
    bool Repainted()
    {
        Settle();
        return Form->Surface.Pixel(410, 200) != clGreen;
    }
    // Left press at the robot's place, so that moves aim it.
    void Grab(int x, int y) { Form->FormMouseDown(Qt::LeftButton, x, y + 33); }
};

TEST_F(MouseTest, ALeftPressPlacesTheRobotUnderThePointerFacingRightAndAims)
{
    RobotInfoForm->show();
    Robot().SetPose(10, 10, 77);
    Robot().SetVelocity(30, 20);
    MarkReading();
    MarkSurface();
    Form->FormMouseDown(Qt::LeftButton, 200, 133);
    EXPECT_EQ(Robot().GetX(), 200);
    EXPECT_EQ(Robot().GetY(), 100);
    EXPECT_EQ(Robot().GetHeading(), 0);
    EXPECT_EQ(Robot().GetSpeed(), 0);
    EXPECT_EQ(Robot().GetTurnRate(), 0);
    ASSERT_TRUE(Aiming());
    EXPECT_EQ(QGuiApplication::overrideCursor()->hotSpot(), Form->AimCursor.hotSpot());
    EXPECT_EQ(QGuiApplication::overrideCursor()->pixmap().toImage(), Form->AimCursor.pixmap().toImage());
    EXPECT_TRUE(Sensed());
    EXPECT_EQ(RobotInfoForm->LblX->text(), "  200.00");
    EXPECT_EQ(RobotInfoForm->LblY->text(), "  100.00");
    EXPECT_TRUE(Repainted());
    // Drawn at its new place once the repaint has run.
    EXPECT_NE(Form->Surface.Pixel(200, 133), clWhite);

    // A second press keeps a single aiming cursor: one release ends it.
    Form->FormMouseDown(Qt::LeftButton, 50, 60);
    Form->FormMouseUp(Qt::LeftButton, 50, 60);
    EXPECT_FALSE(Aiming());
}

TEST_F(MouseTest, DraggingTurnsTheRobotToFaceAwayFromThePointer)
{
    Grab(100, 100);
    MarkSurface();
    Form->FormMouseMove(90, 143);  // world (90, 110): dx = 10, dy = -10
    EXPECT_DOUBLE_EQ(Robot().GetHeading(), -45);
    EXPECT_EQ(Robot().GetX(), 100);
    EXPECT_EQ(Robot().GetY(), 100);
    EXPECT_TRUE(Repainted());
    Form->FormMouseUp(Qt::LeftButton, 90, 143);
    EXPECT_FALSE(Aiming());
}

struct AimCase {
    const char* what;
    int x, y;          // pointer, world pixels; the robot is at (100, 100)
    double low, high;  // the heading after the move, degrees
};

TEST_F(MouseTest, AimingFollowsThePointerAroundTheRobot)
{
    const AimCase cases[] = {
        {"same row, left: no change", 90, 100, -30, -30},
        {"same column, below: no change", 100, 150, -30, -30},
        {"one pixel lower, left", 90, 101, -6, -5},    // right and slightly up
        {"one pixel higher, left", 90, 99, 5, 6},      // right and slightly down
        {"below, one pixel left", 99, 200, -90, -89},  // up
        {"lower right", 110, 110, -135, -135},
        {"upper left", 90, 90, 45, 45},
        {"upper right", 110, 90, 135, 135},
    };
    for (const AimCase& c : cases) {
        SCOPED_TRACE(c.what);
        Grab(100, 100);
        Robot().SetPose(100, 100, -30);
        MarkReading();
        MarkSurface();
        Form->FormMouseMove(c.x, c.y + 33);
        EXPECT_GE(Robot().GetHeading(), c.low - 1e-9);
        EXPECT_LE(Robot().GetHeading(), c.high + 1e-9);
        // Every move senses; only a heading change repaints.
        EXPECT_TRUE(Sensed());
        EXPECT_EQ(Repainted(), c.low != -30);
        Form->FormMouseUp(Qt::LeftButton, c.x, c.y + 33);
    }
}

TEST_F(MouseTest, MovingWithoutAPressChangesNothing)
{
    MarkReading();
    Form->FormMouseMove(90, 143);
    EXPECT_EQ(Robot().GetX(), 150);
    EXPECT_EQ(Robot().GetHeading(), 0);
    EXPECT_FALSE(Sensed());
}

TEST_F(MouseTest, APressDuringARunDoesNothing)
{
    Form->RobotStart();
    MarkReading();
    Form->FormMouseDown(Qt::LeftButton, 200, 133);
    EXPECT_FALSE(Aiming());
    EXPECT_EQ(Robot().GetX(), 150);
    EXPECT_EQ(Robot().GetY(), 50);
    Form->FormMouseMove(90, 143);
    EXPECT_EQ(Robot().GetHeading(), 0);
    EXPECT_FALSE(Sensed());
    Form->RobotStop();
}

// A run that starts in the middle of the gesture does not end it.
TEST_F(MouseTest, AimingGoesOnWhenARunStartsMidGesture)
{
    Grab(100, 100);
    Form->RobotStart();
    Form->FormMouseMove(90, 143);
    EXPECT_DOUBLE_EQ(Robot().GetHeading(), -45);
    Form->FormMouseUp(Qt::LeftButton, 90, 143);
    EXPECT_FALSE(Aiming());
    Form->RobotStop();
}

TEST_F(MouseTest, OtherButtonsDoNotPlaceButEveryReleaseEndsAiming)
{
    MarkReading();
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        Form->FormMouseDown(button, 200, 133);
        EXPECT_FALSE(Aiming());
        EXPECT_EQ(Robot().GetX(), 150);
        EXPECT_FALSE(Sensed());
        Form->FormMouseUp(button, 200, 133);
        EXPECT_FALSE(Aiming());
    }
    // A release of another button ends a left gesture; a release with no
    // gesture at all is harmless.
    Grab(100, 100);
    Form->FormMouseUp(Qt::RightButton, 0, 0);
    EXPECT_FALSE(Aiming());
    Form->FormMouseUp(Qt::LeftButton, 0, 0);
    EXPECT_FALSE(Aiming());
}

TEST_F(MouseTest, APressBeyondTheWorldIsAccepted)
{
    Form->FormMouseDown(Qt::LeftButton, 490, 250);
    EXPECT_EQ(Robot().GetX(), 490);
    EXPECT_EQ(Robot().GetY(), 217);
    Form->FormMouseUp(Qt::LeftButton, 490, 250);
}

// The same gesture through the client area's own mouse events.
TEST_F(MouseTest, TheClientAreaForwardsPressMoveAndRelease)
{
    auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint at) {
        // The left button is held from the press to the release.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), QPointF(Form->Client->mapToGlobal(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(Form->Client, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton, {100, 133});
    EXPECT_EQ(Robot().GetX(), 100);
    EXPECT_EQ(Robot().GetY(), 100);
    EXPECT_TRUE(Aiming());
    send(QEvent::MouseMove, Qt::NoButton, {90, 143});
    EXPECT_DOUBLE_EQ(Robot().GetHeading(), -45);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, {90, 143});
    EXPECT_FALSE(Aiming());
}

}  // namespace
