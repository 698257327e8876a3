/*
 * Shows three values of a world in a dialog of fixed size. The constructor places captions and
 * empty value labels, and showEvent has FormShow fill them from the World pointer. The texts are
 * copies made at that moment, so a change to the world while the dialog is open appears at the
 * next showing.
 */
#include "app/windows/WorldForm.h"

#include "app/windows/DialogFont.h"
#include "app/windows/FixedLayout.h"
#include "core/World.h"

#include <QShowEvent>

TWorldForm::TWorldForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("World Info"));
    setFont(DialogFont());
    setFixedSize(369, 81);

    // Inner bevel raised, outer lowered: the etched frame.
    Panel = PlaceFrame(this, 8, 8, 353, 65, QFrame::Box | QFrame::Sunken);
    // The labels are children of Panel, so positions count from its corner: (8, 8) here is (16,
    // 16) in the dialog.
    LblName = PlaceLabel(Panel, QStringLiteral("Name:"), 8, 8, 31, 13);
    LblDim = PlaceLabel(Panel, QStringLiteral("Dimensions:"), 8, 24, 57, 13);
    LblObst = PlaceLabel(Panel, QStringLiteral("Obstacles:"), 8, 40, 50, 13);
    // Fixed, because a label sized to its empty text would not widen when FormShow sets a longer
    // one.
    EdtName = PlaceLabel(Panel, QString(), 72, 8, 273, 13, true);
    EdtDim = PlaceLabel(Panel, QString(), 72, 24, 273, 13, true);
    EdtObst = PlaceLabel(Panel, QString(), 72, 40, 273, 13, true);
}

void TWorldForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore after minimising, and
    // keeps the texts.
    if (!event->spontaneous()) FormShow();
}

void TWorldForm::FormShow()
{
    // Without a world the labels are cleared, or they would keep the values of the previous
    // showing.
    if (!World) {
        EdtName->clear();
        EdtDim->clear();
        EdtObst->clear();
        return;
    }
    EdtName->setText(World->Name);
    EdtDim->setText(QString::number(World->Width) + QStringLiteral(" ") + QChar(0x00D7) + QStringLiteral(" ")
                    + QString::number(World->Height));
    EdtObst->setText(QString::number(World->Count));
}
