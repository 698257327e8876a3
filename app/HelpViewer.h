#pragma once
// The help: HTML pages in a folder found beside the installed program or in the
// source tree, shown in a viewer with a contents page and a keyword index.

#include <QString>
#include <QStringList>

// The folders searched for the help pages, in order: the installed layout
// relative to the program's folder exeDir (<exeDir>/../share/pranvik/help),
// then the source tree's help folder.
QStringList HelpFolderCandidates(const QString& exeDir);
// The first of folders that holds index.html, or an empty string.
QString FindHelpFolder(const QStringList& folders);
// The help folder for a program running from exeDir.
QString HelpFolderFrom(const QString& exeDir);

// The folder of the help pages, or an empty string when none is found.
QString HelpFolder();

// Each opens (or raises) the one help viewer. A missing help folder is
// reported through the error report, and no viewer opens.
void ShowHelpContents();
void ShowHelpSearch();  // the keyword index with an empty search field
void ShowHelpOnHelp();  // the viewer's own page
