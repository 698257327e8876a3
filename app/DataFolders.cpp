/*
 * Builds both paths as text, without looking at the disk: /opt/p/bin and share/w give
 * /opt/p/share/w.
 */
#include "app/DataFolders.h"

#include <QDir>

QStringList DataFolderCandidates(const QString& exeDir, const QString& installDir, const QString& sourceDir)
{
    const QString installed =
        QDir::isAbsolutePath(installDir) ? installDir : QDir(exeDir).filePath(QStringLiteral("../") + installDir);
    return {QDir::cleanPath(installed), QDir::cleanPath(sourceDir)};
}
