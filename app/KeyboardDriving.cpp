#include "app/KeyboardDriving.h"

#include "app/ClientArea.h"
#include "app/MainForm.h"
#include "host/Guarded.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <algorithm>
#include <cmath>

namespace {

bool IsDrivingKey(const QKeyEvent& key)
{
    // The arrows of the keypad count as arrows; with Shift, Ctrl or Alt a key
    // is something else's.
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    switch (key.key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Space:
            return true;
        default:
            return false;
    }
}

// Two decimals as the information window shows them, without a "-0".
QString Shown(double value)
{
    double rounded = std::round(value * 100) / 100;
    if (rounded == 0) rounded = 0;
    return QString::number(rounded, 'g', 12);
}

}  // namespace

TKeyboardDriving::TKeyboardDriving(TMainForm& form) : QObject(&form), FForm(form)
{
    QCoreApplication::instance()->installEventFilter(this);
}

QString TKeyboardDriving::Hint()
{
    return QStringLiteral("Arrow keys drive the robot, Space stops it");
}

QString TKeyboardDriving::VelocityText(double speed, double turnRate)
{
    return QStringLiteral("Speed %1 in/s, turn rate %2 deg/s").arg(Shown(speed), Shown(turnRate));
}

bool TKeyboardDriving::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Enter && watched == FForm.Client) {
        // Set before the area announces its hint: only while the keys drive.
        FForm.Client->setStatusTip(FForm.ClientConnected ? QString() : Hint());
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    // The window's own QWindow passes each key on to a widget, where it is taken.
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!widget || widget->window() != &FForm || qobject_cast<const QMenuBar*>(widget)) return false;
    if (FForm.ClientConnected || !IsDrivingKey(*static_cast<QKeyEvent*>(event))) return false;
    if (type == QEvent::KeyPress) Guarded([&] { Drive(static_cast<QKeyEvent*>(event)->key()); });
    // The release too: a speed button with the focus would click on it.
    return true;
}

void TKeyboardDriving::Drive(int key)
{
    TRobot& robot = FForm.SelectedRobot();
    switch (key) {
        case Qt::Key_Up:
            robot.SetSpeed(robot.GetSpeed() + SpeedStep);
            break;
        case Qt::Key_Down:
            robot.SetSpeed(robot.GetSpeed() - SpeedStep);
            break;
        case Qt::Key_Right:
            robot.SetTurnRate(std::min(robot.GetTurnRate() + TurnStep, LargestTurnRate));
            break;
        case Qt::Key_Left:
            robot.SetTurnRate(std::max(robot.GetTurnRate() - TurnStep, -LargestTurnRate));
            break;
        case Qt::Key_Space:
            robot.SetVelocity(0, 0);
            break;
        default:
            return;
    }
    if (key != Qt::Key_Space && !FForm.Running()) FForm.RobotStart();
    FForm.ShowHint(VelocityText(robot.GetSpeed(), robot.GetTurnRate()));
    FForm.RefreshRobotInfo();
}
