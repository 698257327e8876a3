/*
 * Each command describes its dialog as a TFileChoice, which ChooseFileDialog turns into a modal
 * QFileDialog.
 */
#include "app/FileChoice.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

QString RecordFilter()
{
    return QStringLiteral("Run records (*.csv);;All files (*)");
}

// Where the last choice was made, shared by the three commands.
QString& LastFolder()
{
    // Lasts as long as the process and is empty until the first accepted choice.
    static QString folder;
    return folder;
}

}  // namespace

TFileChoice RecordToWrite()
{
    return {TFileChoice::TMode::Save, QStringLiteral("On file"), RecordFilter(), QStringLiteral("csv")};
}

TFileChoice RecordToDraw()
{
    // The suffix is empty because opening takes a file that already exists.
    return {TFileChoice::TMode::Open, QStringLiteral("Draw from file"), RecordFilter(), QString()};
}

TFileChoice PictureToSave()
{
    return {TFileChoice::TMode::Save, QStringLiteral("Save picture"), QStringLiteral("PNG pictures (*.png)"),
            QStringLiteral("png")};
}

QString ChooseFileDialog(QWidget* parent, const TFileChoice& choice)
{
    QFileDialog dialog(parent, choice.Title, LastFolder().isEmpty() ? QDir::currentPath() : LastFolder());
    const bool save = choice.Mode == TFileChoice::TMode::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, which a save needs; ExistingFile refuses
    // one.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(choice.Filter.split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(choice.Suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    const QString path = dialog.selectedFiles().first();
    // Reached only after an accepted choice, so that a cancel leaves the remembered folder as it
    // was.
    LastFolder() = QFileInfo(path).absolutePath();
    return path;
}
