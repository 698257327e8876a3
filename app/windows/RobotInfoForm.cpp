#include "app/windows/RobotInfoForm.h"

#include "app/windows/OnScreen.h"

#include "app/windows/DialogFont.h"
#include "app/windows/FixedLayout.h"
#include "core/Robot.h"
#include "core/SimulationRun.h"
#include "core/Truncate.h"

#include <QAction>
#include <QHideEvent>
#include <QLabel>
#include <QPixmap>
#include <QShowEvent>

#include <cmath>

namespace {

// A white panel with both bevels lowered, holding one picture at (2, 2).
QLabel* PlacePicture(QWidget* parent, QFrame*& panel, int x, int y)
{
    panel = PlaceFrame(parent, x, y, 121, 121, QFrame::Panel | QFrame::Sunken, 2);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    auto* picture = new QLabel(panel);
    picture->setGeometry(2, 2, TRobotInfoForm::ImageSize, TRobotInfoForm::ImageSize);
    return picture;
}

void ShowCanvas(QLabel* picture, const TCanvas& canvas)
{
    // The canvas shares its memory with Image(); the pixmap takes its own copy.
    picture->setPixmap(QPixmap::fromImage(canvas.Image().copy()));
}

QString Formatted(double value)
{
    return QString::asprintf("%8.2f", value);
}

// Sonar i points i sixteenths of a turn clockwise from the heading.
double SonarAngle(int i)
{
    return 2 * i * Pi * 0.0625;
}

}  // namespace

TRobotInfoForm::TRobotInfoForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(QStringLiteral("Robot Info"));
    setFont(DialogFont());
    setFixedSize(265, 193);

    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    Bevel1 = PlaceFrame(this, 8, 8, 249, 49, QFrame::Box | QFrame::Sunken);
    Label1 = PlaceLabel(this, QStringLiteral("Position:"), 16, 16, 40, 13);
    Label2 = PlaceLabel(this, QStringLiteral("Steering:"), 16, 32, 42, 13);
    LblX = PlaceLabel(this, QString(), 64, 16, 40, 13, true, right);
    Label3 = PlaceLabel(this, QString(QChar(0x00D7)), 110, 16, 10, 13, true);
    LblY = PlaceLabel(this, QString(), 120, 16, 40, 13, true, right);
    LblV = PlaceLabel(this, QString(), 176, 16, 40, 13, true, right);
    Label4 = PlaceLabel(this, QStringLiteral("in/s"), 224, 16, 18, 13);
    LblA = PlaceLabel(this, QString(), 64, 32, 40, 13, true, right);
    LblW = PlaceLabel(this, QString(), 176, 32, 40, 13, true, right);
    Label5 = PlaceLabel(this, QStringLiteral("deg/s"), 224, 32, 28, 13);
    Sonar = PlacePicture(this, Panel1, 8, 64);
    Data = PlacePicture(this, Panel2, 136, 64);

    DataCanvas.Font.Font = DialogFont();
    ShowCanvas(Sonar, SonarCanvas);
    ShowCanvas(Data, DataCanvas);
}

TRobotInfoForm::~TRobotInfoForm() = default;

void TRobotInfoForm::ShowRobot(const TRobot& robot)
{
    if (!isVisible()) return;
    LblX->setText(Formatted(robot.GetX()));
    LblY->setText(Formatted(robot.GetY()));
    LblA->setText(Formatted(robot.GetHeading()));
    LblV->setText(Formatted(robot.GetSpeed()));
    LblW->setText(Formatted(robot.GetTurnRate()));
    DrawSonarPlot(robot);
    DrawSonarRing(robot);
    ShowCanvas(Sonar, SonarCanvas);
    ShowCanvas(Data, DataCanvas);
}

// Coordinates are truncated as the exact sums would be, so that a beam along
// an axis stays in one column or row although cos and sin of the axis angles
// are not exactly 0 in doubles.
//
// Drawn in the robot's own frame: sonar 0 points right, the others follow
// clockwise. A beam starts at one eighth of the half size, where a reading of
// 15 would end, and grows with the reading (110 reaches 110/120 of it).
void TRobotInfoForm::DrawSonarPlot(const TRobot& robot)
{
    TCanvas& canvas = SonarCanvas;
    const TColor penColor = canvas.Pen.Color;
    canvas.FillRect(TRect{0, 0, canvas.Width(), canvas.Height()});
    canvas.Pen.Color = clBlue;
    const int hw = canvas.Width() / 2;
    const int hh = canvas.Height() / 2;
    for (int i = 0; i < SonarCount; ++i) {
        const double c = std::cos(SonarAngle(i));
        const double s = std::sin(SonarAngle(i));
        double r = robot.GetSonar(i);
        if (!(r > 15)) r = 15;
        r *= 1.0 / 120.0;
        canvas.MoveTo(TruncSum(hw, hw * 0.125 * c), TruncSum(hh, hh * 0.125 * s));
        canvas.LineTo(TruncSum(hw, hw * r * c), TruncSum(hh, hh * r * s));
    }
    canvas.Pen.Color = penColor;
}

// Each number is centred on an ellipse whose radii are the half size less half
// the text's extent, so that the numbers of sonars 0, 4, 8 and 12 touch the
// right, bottom, left and top borders.
void TRobotInfoForm::DrawSonarRing(const TRobot& robot)
{
    TCanvas& canvas = DataCanvas;
    const TColor fontColor = canvas.Font.Color;
    canvas.FillRect(TRect{0, 0, canvas.Width(), canvas.Height()});
    canvas.Font.Color = clBlue;
    const int hw = canvas.Width() / 2;
    const int hh = canvas.Height() / 2;
    for (int i = 0; i < SonarCount; ++i) {
        const double c = std::cos(SonarAngle(i));
        const double s = std::sin(SonarAngle(i));
        const QString text = QString::number(robot.GetSonar(i));
        const QSize extent = canvas.TextExtent(text);
        const int rx = hw - extent.width() / 2;
        const int ry = hh - extent.height() / 2;
        canvas.TextOut(TruncSum(rx, rx * c), TruncSum(ry, ry * s), text);
    }
    canvas.Font.Color = fontColor;
}

void TRobotInfoForm::FormShow()
{
    if (MainWindow) {
        // Overlapping the main window's right edge by 50 pixels, within the screen.
        const QRect main = MainWindow->frameGeometry();
        PlaceOnScreen(*this, QPoint(main.left() + main.width() - 50, main.top() + 100), MainWindow);
    }
    SetInfoChecks(true);
    if (Simulation) {
        const bool known = RobotNumber >= 1 && RobotNumber <= Simulation->RobotCount();
        ShowRobot(Simulation->RobotAt(known ? RobotNumber : 1));
    }
}

void TRobotInfoForm::ShowNumber(int number, int count)
{
    RobotNumber = number;
    const QString title = count > 1 ? QStringLiteral("Robot %1 Info").arg(number) : QStringLiteral("Robot Info");
    if (windowTitle() != title) setWindowTitle(title);
}

void TRobotInfoForm::FormHide()
{
    SetInfoChecks(false);
}

void TRobotInfoForm::SetInfoChecks(bool on)
{
    // RobotInfoItem is also the speed button's action: checking it presses the button.
    for (QAction* check : Checks)
        if (check) check->setChecked(on);
}

// Only the changes of visibility count; a spontaneous show or hide (the
// window system minimising or restoring) is not one.
void TRobotInfoForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TRobotInfoForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) FormHide();
}
