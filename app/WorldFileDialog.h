#pragma once
// The dialog in which the user chooses a world file for Open and Merge, and the
// folder it starts in.

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

// The filters, the first preselected. Each ends in its patterns in
// parentheses, which the dialog does not show: "All files (*)" is a caption
// followed by "(*)".
QStringList WorldFileFilters();

// Where the sample worlds may be, in this order: beside the program as
// installed (<exeDir>/../share/pranvik/worlds), then the source tree's worlds/.
QStringList SampleWorldFolders(const QString& exeDir);

// One open dialog for the whole run, shared by Open and Merge.
class TWorldFileDialog {
public:
    // The program's own: the working folder, and the sample folders beside the
    // running program.
    TWorldFileDialog();
    TWorldFileDialog(QString currentFolder, QStringList sampleFolders);

    // The folder of the last pick. Before any pick: the current folder when it
    // holds world files (those of the first filter), else the first sample
    // folder that exists, else the current folder.
    QString StartFolder() const;

    // Sets the dialog up for one showing with this title ("Open" or "Merge").
    void Prepare(QFileDialog& dialog, const QString& title) const;

    // Shows the dialog modally and returns the full path of the chosen
    // existing file, or an empty string when the user cancels.
    QString Choose(QWidget* parent, const QString& title);

private:
    QString FCurrentFolder;
    QStringList FSampleFolders;
    QString FLastFolder;  // empty until the first pick
};
