#include "WorldFileDialog.h"

#include <QFileDialog>

QStringList WorldFileFilters()
{
    return {
        QStringLiteral("World files (*.wld *.bmp)"),
        QStringLiteral("Object world files (*.wld)"),
        QStringLiteral("Bitmap files (*.bmp)"),
        QStringLiteral("Text files (*.txt)"),
        QStringLiteral("All files (*.*)"),
    };
}

QString ChooseWorldFileDialog(QWidget* parent, const QString& title)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = WorldFileFilters();
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}
