#include "app/windows/RobotPosForm.h"

#include "app/windows/DialogFont.h"
#include "app/windows/FixedLayout.h"
#include "core/Robot.h"
#include "core/SimulationRun.h"
#include "host/ErrorReport.h"

#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>

#include <cmath>
#include <optional>

namespace {

// The user's locale, without thousands separators either way: a pose is
// written as one plain number and read back the same.
QLocale NumberLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

QString PoseText(double value)
{
    return NumberLocale().toString(value, 'g', 15);
}

// An optionally signed decimal number with the user's decimal separator and
// an optional exponent, blanks allowed around it. Reports and returns nothing
// for anything else, and for values that are not finite.
std::optional<double> ReadPoseValue(const QLineEdit* edit)
{
    const QString text = edit->text();
    bool ok = false;
    const double value = NumberLocale().toDouble(text.trimmed(), &ok);
    if (std::isinf(value) || (ok && !IsPoseValue(value))) {
        ReportError(PoseValueOutOfRange(text));
        return std::nullopt;
    }
    if (!ok) {
        ReportError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        return std::nullopt;
    }
    return value;
}

QLineEdit* PlaceEdit(QWidget* parent, int x, int y)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(x, y, 73, 21);
    return edit;
}

QPushButton* PlaceButton(QWidget* parent, const QString& caption, int x)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(x, 80, 75, 25);
    return button;
}

}  // namespace

TRobotPosForm::TRobotPosForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Robot Position"));
    setFont(DialogFont());
    setFixedSize(314, 114);

    Bevel = PlaceFrame(this, 8, 8, 297, 65, QFrame::Box | QFrame::Sunken);
    LblX = PlaceLabel(this, QStringLiteral("Position &X:"), 16, 21, 50, 13);
    EdtX = PlaceEdit(this, 72, 17);
    LblY = PlaceLabel(this, QStringLiteral("Position &Y:"), 168, 22, 50, 13);
    EdtY = PlaceEdit(this, 224, 18);
    LblA = PlaceLabel(this, QStringLiteral("&Steering:"), 16, 47, 42, 13);
    EdtA = PlaceEdit(this, 72, 43);
    LblX->setBuddy(EdtX);
    LblY->setBuddy(EdtY);
    LblA->setBuddy(EdtA);

    BtnOk = PlaceButton(this, QStringLiteral("OK"), 56);
    BtnCancel = PlaceButton(this, QStringLiteral("Cancel"), 144);
    BtnApply = PlaceButton(this, QStringLiteral("&Apply"), 232);
    BtnOk->setDefault(true);
    setTabOrder(EdtX, EdtY);
    setTabOrder(EdtY, EdtA);
    setTabOrder(EdtA, BtnOk);
    setTabOrder(BtnOk, BtnCancel);
    setTabOrder(BtnCancel, BtnApply);

    for (QLineEdit* edit : {EdtX, EdtY, EdtA}) connect(edit, &QLineEdit::textChanged, this, &TRobotPosForm::EditChange);
    connect(BtnOk, &QPushButton::clicked, this, &TRobotPosForm::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnApply, &QPushButton::clicked, this, &TRobotPosForm::ApplyClick);
}

void TRobotPosForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TRobotPosForm::FormShow()
{
    const bool several = Simulation && Simulation->RobotCount() > 1;
    setWindowTitle(several ? QStringLiteral("Robot %1 Position").arg(RobotNumber) : QStringLiteral("Robot Position"));
    if (Robot) {
        EdtX->setText(PoseText(Robot->GetX()));
        EdtY->setText(PoseText(Robot->GetY()));
        EdtA->setText(PoseText(Robot->GetHeading()));
    }
    EdtX->setFocus();
    BtnCancel->setText(QStringLiteral("Cancel"));
    // Last: filling the edits has just enabled it.
    BtnApply->setEnabled(false);
}

void TRobotPosForm::EditChange()
{
    BtnApply->setEnabled(true);
}

bool TRobotPosForm::SetTypedPose()
{
    const std::optional<double> heading = ReadPoseValue(EdtA);
    if (!heading) return false;
    const std::optional<double> y = ReadPoseValue(EdtY);
    if (!y) return false;
    const std::optional<double> x = ReadPoseValue(EdtX);
    if (!x) return false;
    if (!Robot) return false;
    if (Simulation)
        Simulation->Place(RobotNumber, *x, *y, *heading);
    else
        Robot->SetPose(*x, *y, *heading);
    return true;
}

// OK closes the dialog with the result OK even when a field is refused; the
// error has been reported and the pose is as it was.
void TRobotPosForm::BtnOkClick()
{
    SetTypedPose();
    accept();
}

void TRobotPosForm::ApplyClick()
{
    if (!SetTypedPose()) return;
    // The dialog stays open, and a control program may read the sensors
    // meanwhile: they read the new pose now. OK leaves it to the command.
    if (Simulation) Simulation->Sense();
    BtnOk->setFocus();
    BtnCancel->setText(QStringLiteral("Close"));
    BtnApply->setEnabled(false);
}
