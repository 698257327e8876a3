/*
 * Locates the help pages and opens the one viewer at its contents page, its keyword index or its
 * page on using help. Each Show function builds the candidate folders and hands them to
 * HelpWindowFor, which picks the folder and returns null when none qualifies, so nothing is then
 * shown.
 */
#include "app/HelpViewer.h"

#include "app/DataFolders.h"
#include "app/HelpWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QStringList DefaultHelpFolders()
{
    return HelpFolderCandidates(QCoreApplication::applicationDirPath());
}

}  // namespace

QStringList HelpFolderCandidates(const QString& exeDir)
{
    return DataFolderCandidates(exeDir, QStringLiteral(PRANVIK_HELP_INSTALL_DIR),
                                QStringLiteral(PRANVIK_HELP_SOURCE_DIR));
}

QString FindHelpFolder(const QStringList& folders)
{
    for (const QString& folder : folders) {
        // index.html must be a regular file; a folder without it is passed over and the next one
        // tried.
        if (QFileInfo(QDir(folder).filePath("index.html")).isFile()) return folder;
    }
    return QString();
}

QString HelpFolderFrom(const QString& exeDir)
{
    return FindHelpFolder(HelpFolderCandidates(exeDir));
}

QString HelpFolder()
{
    return FindHelpFolder(DefaultHelpFolders());
}

void ShowHelpContents()
{
    if (THelpWindow* window = HelpWindowFor(DefaultHelpFolders())) {
        window->ShowPage("index.html");
        window->Present();
    }
}

void ShowHelpSearch()
{
    if (THelpWindow* window = HelpWindowFor(DefaultHelpFolders())) {
        window->Present();
        window->ShowIndex();
    }
}

void ShowHelpOnHelp()
{
    if (THelpWindow* window = HelpWindowFor(DefaultHelpFolders())) {
        window->ShowPage("howto.html");
        window->Present();
    }
}
