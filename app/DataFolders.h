#pragma once
// Where a folder of the program's data (help pages, sample worlds) may lie.

#include <QString>
#include <QStringList>

// The installed folder first: installDir as given when absolute, otherwise
// relative to the folder above the program's; then sourceDir in the tree the
// program was built from.
QStringList DataFolderCandidates(const QString& exeDir, const QString& installDir, const QString& sourceDir);
