/*
 * Builds the dialog around a spin box limited to 1 up to the robot count. OK and Cancel only end
 * the dialog with their result; neither touches the value. The caller reads the number afterwards
 * through Number.
 */
#include "app/windows/RobotSelectForm.h"

#include "app/windows/DialogFont.h"
#include "app/windows/FixedLayout.h"

#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

TRobotSelectForm::TRobotSelectForm(int count, int selected, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    // A count of 0 or less becomes 1, so that the range and the clamp below never get an upper
    // bound under their lower one.
    count = std::max(count, 1);
    setWindowTitle(QStringLiteral("Select Robot"));
    setFont(DialogFont());
    setFixedSize(234, 81);

    Bevel = PlaceFrame(this, 8, 8, 218, 33, QFrame::Box | QFrame::Sunken);
    LblRobot = PlaceLabel(this, QStringLiteral("&Robot:"), 16, 18, 40, 13);
    EdtRobot = new QSpinBox(this);
    EdtRobot->setGeometry(64, 14, 73, 21);
    // The range comes before the value: a new spin box ends at 99 and would cut a selected 150
    // down to that.
    EdtRobot->setRange(1, count);
    EdtRobot->setValue(std::clamp(selected, 1, count));
    EdtRobot->setAccelerated(true);
    LblRobot->setBuddy(EdtRobot);
    LblCount = PlaceLabel(this, QStringLiteral("of %1").arg(count), 145, 18, 73, 13);

    BtnOk = new QPushButton(QStringLiteral("OK"), this);
    BtnOk->setGeometry(64, 48, 75, 25);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    BtnCancel->setGeometry(151, 48, 75, 25);
    setTabOrder(EdtRobot, BtnOk);
    setTabOrder(BtnOk, BtnCancel);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    EdtRobot->setFocus();
    // With the text selected, the first digit typed replaces the number instead of adding to it.
    EdtRobot->selectAll();
}

int TRobotSelectForm::Number() const
{
    // An edited value stays after Cancel too, so the dialog's result decides whether it counts.
    return EdtRobot->value();
}
