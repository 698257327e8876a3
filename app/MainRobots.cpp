// The selected robot among several: the one the window's commands act on, how
// it is chosen and how the window shows it. With one robot nothing here shows.

#include "app/MainForm.h"

#include "app/ClientArea.h"
#include "app/Forms.h"
#include "app/windows/OnScreen.h"
#include "app/windows/RobotInfoForm.h"
#include "app/windows/RobotSelectForm.h"

#include <QAction>
#include <QLabel>

namespace {

// The body's radius: a press within it is on the robot.
constexpr double BodyRadius = 10;

QString RobotText(int number, int count)
{
    return QStringLiteral("Robot %1 of %2").arg(number).arg(count);
}

}  // namespace

int TMainForm::Selected() const
{
    // The robots may have been replaced by fewer since the selection.
    return FSelected <= Simulation.RobotCount() ? FSelected : 1;
}

TRobot& TMainForm::SelectedRobot()
{
    return Simulation.RobotAt(Selected());
}

const TRobot& TMainForm::SelectedRobot() const
{
    return Simulation.RobotAt(Selected());
}

void TMainForm::SelectRobot(int number)
{
    if (number < 1 || number > Simulation.RobotCount()) return;
    FSelected = number;
    ShowSelection();
    Client->update();  // the ring moves to it
    RefreshRobotInfo();
}

int TMainForm::RobotUnder(double x, double y) const
{
    const int selected = Selected();
    int found = 0;
    double nearest = BodyRadius * BodyRadius;
    for (int number = 1; number <= Simulation.RobotCount(); ++number) {
        const TRobot& robot = Simulation.RobotAt(number);
        const double dx = robot.GetX() - x;
        const double dy = robot.GetY() - y;
        const double distance = dx * dx + dy * dy;
        // A pose that is not finite is never under the pointer. On a tie the
        // lower number stays, unless the selected robot comes.
        if (distance < nearest || (distance == nearest && (found == 0 || number == selected))) {
            nearest = distance;
            found = number;
        }
    }
    return found;
}

void TMainForm::ShowSelection()
{
    const int count = Simulation.RobotCount();
    const int selected = Selected();
    FSelected = selected;
    if (RobotSelectItem) RobotSelectItem->setVisible(count > 1);
    if (count > 1)
        StatusLine->ShowRobot(RobotText(selected, count), RobotText(count, count));
    else
        StatusLine->HideRobot();
    if (RobotInfoForm) RobotInfoForm->ShowNumber(selected, count);
    if (count != FShownRobots) {
        FShownRobots = count;
        // Robots that came since take the Trace menu's marks.
        ApplyTraces();
    }
}

void TMainForm::RobotSelect()
{
    const int count = Simulation.RobotCount();
    TRobotSelectForm dialog(count, Selected(), this);
    const QRect frame = frameGeometry();
    PlaceOnScreen(dialog, QPoint(frame.left() + 50, frame.top() + 100), this);
    if (dialog.exec() == QDialog::Accepted) SelectRobot(dialog.Number());
}
