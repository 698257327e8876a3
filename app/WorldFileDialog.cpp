/*
 * Lets the user pick a world file and remembers the picked file's folder for the next showing.
 * Choose builds a fresh dialog each time and Prepare sets it up from the filter list and
 * StartFolder, so the only state carried from one showing to the next is the last folder. The
 * pattern lists serve twice: as text in the filters and, for the first filter, as the test of
 * whether the current folder is worth starting in.
 */
#include "app/WorldFileDialog.h"

#include "app/DataFolders.h"
#include "io/PictureLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <utility>

namespace {

// "Caption (patterns)", as the dialog expects a filter.
QString Filter(const QString& caption, const QStringList& patterns)
{
    // "World files" with *.wld and *.bmp becomes "World files (*.wld *.bmp)"; the patterns must be
    // separated by spaces.
    return caption + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QStringList WorldPatterns()
{
    return {QStringLiteral("*.wld"), QStringLiteral("*.bmp")};
}

QStringList PicturePatterns()
{
    QStringList patterns;
    for (const QString& extension : PictureExtensions()) patterns << QStringLiteral("*.") + extension;
    return patterns;
}

bool HasWorldFiles(const QString& folder)
{
    // A missing folder lists nothing and so counts as having no world files, as does one whose
    // matching files cannot be read.
    return !QDir(folder).entryList(WorldPatterns(), QDir::Files | QDir::Readable).isEmpty();
}

}  // namespace

QStringList WorldFileFilters()
{
    return {
        Filter(QStringLiteral("World files"), WorldPatterns()),
        Filter(QStringLiteral("Object world files"), {QStringLiteral("*.wld")}),
        Filter(QStringLiteral("Bitmap files"), {QStringLiteral("*.bmp")}),
        // Every picture format the loader reads.
        Filter(QStringLiteral("Pictures"), PicturePatterns()),
        Filter(QStringLiteral("Text files"), {QStringLiteral("*.txt")}),
        // Every file, with a dot in its name or not.
        Filter(QStringLiteral("All files (*)"), {QStringLiteral("*")}),
    };
}

QStringList SampleWorldFolders(const QString& exeDir)
{
    return DataFolderCandidates(exeDir, QStringLiteral(PRANVIK_WORLDS_INSTALL_DIR),
                                QStringLiteral(PRANVIK_WORLDS_SOURCE_DIR));
}

TWorldFileDialog::TWorldFileDialog()
    : TWorldFileDialog(QDir::currentPath(), SampleWorldFolders(QCoreApplication::applicationDirPath()))
{
}

TWorldFileDialog::TWorldFileDialog(QString currentFolder, QStringList sampleFolders)
    : FCurrentFolder(std::move(currentFolder)), FSampleFolders(std::move(sampleFolders))
{
}

QString TWorldFileDialog::StartFolder() const
{
    // A pick outranks the search from then on, even if its folder holds no world files.
    if (!FLastFolder.isEmpty()) return FLastFolder;
    if (HasWorldFiles(FCurrentFolder)) return FCurrentFolder;
    for (const QString& folder : FSampleFolders)
        if (QFileInfo(folder).isDir()) return folder;
    return FCurrentFolder;
}

void TWorldFileDialog::Prepare(QFileDialog& dialog, const QString& title) const
{
    dialog.setWindowTitle(title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog itself refuses names of files that do not exist.
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Captions only: the patterns stay behind them.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = WorldFileFilters();
    dialog.setNameFilters(filters);
    // The filter selected has to be one of those just set, hence the shared list.
    dialog.selectNameFilter(filters.first());
    dialog.setDirectory(StartFolder());
}

QString TWorldFileDialog::Choose(QWidget* parent, const QString& title)
{
    QFileDialog dialog(parent);
    Prepare(dialog, title);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    const QString path = dialog.selectedFiles().first();
    // Reached only after an accepted choice, so cancelling leaves the remembered folder as it was.
    FLastFolder = QFileInfo(path).absolutePath();
    return path;
}
