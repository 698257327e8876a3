// Placing the robot with the mouse while no run is on: a left press puts it
// under the pointer facing right, dragging turns it to face away from the
// pointer, the release ends the gesture. With several robots it is the
// selected one; a left press on another robot's body (nearer its centre than
// the selected robot's) selects that one instead, also during a run, and
// neither moves nor aims anything. A menu that opens mid-gesture (the
// popup on a right press or the menu key, a main menu from the keyboard) takes
// the mouse, so that no release would come: aiming ends as it opens.
//
// The gesture keeps no state of its own: aiming is on exactly while the
// application's override cursor (the aiming cursor) is set, and there is never
// more than one override.

#include "app/MainForm.h"

#include <QGuiApplication>

#include <cmath>

namespace {

bool Aiming()
{
    return QGuiApplication::overrideCursor() != nullptr;
}

}  // namespace

void TMainForm::FormMouseDown(Qt::MouseButton button, int X, int Y)
{
    if (button != Qt::LeftButton) return;
    if (Simulation.RobotCount() > 1) {
        const int under = RobotUnder(X, Y - SpeedBarHeight());
        if (under != 0 && under != Selected()) {
            SelectRobot(under);
            return;
        }
    }
    if (Running()) return;
    // Heading 0 whatever it was; the position is not checked against the world.
    Host.Place(Selected(), X, Y - SpeedBarHeight(), 0);
    if (Aiming())
        QGuiApplication::changeOverrideCursor(AimCursor);
    else
        QGuiApplication::setOverrideCursor(AimCursor);
}

void TMainForm::FormMouseMove(int X, int Y)
{
    if (!Aiming()) return;
    // Robot minus pointer, in world pixels.
    const TRobot& robot = SelectedRobot();
    const double dx = robot.GetX() - X;
    const double dy = robot.GetY() + SpeedBarHeight() - Y;
    // On the robot's row or column the heading stays; atan2(0, 0) never happens.
    if (dx != 0 && dy != 0)
        Host.Place(Selected(), robot.GetX(), robot.GetY(), RadToDeg(std::atan2(dy, dx)));
    else
        Sense();
}

// Any button, in any state, ends the gesture.
void TMainForm::FormMouseUp(Qt::MouseButton, int, int)
{
    EndAiming();
}

void TMainForm::EndAiming()
{
    while (Aiming()) QGuiApplication::restoreOverrideCursor();
}
