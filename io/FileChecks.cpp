/*
 * Asks the system about a path, following links, to give either the reason a world cannot be read
 * or an identity that is equal for two paths to one file.
 */
#include "io/FileChecks.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

QString WorldFileProblem(const QString& path)
{
    const QString cannotOpen = QStringLiteral("Cannot open world file \"%1\": %2");
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || ::access(name.constData(), R_OK) != 0)
        return cannotOpen.arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(status.st_mode)) return cannotOpen.arg(path, QStringLiteral("it is a folder"));
    return QString();
}

std::optional<TFileId> FileId(const QString& path, bool dashIsOutput)
{
    struct stat status {};
    // With "-" the open descriptor itself is asked, so standard output redirected into a world
    // file yields that world's identity.
    const int result = dashIsOutput && path == QLatin1String("-")
                           ? ::fstat(STDOUT_FILENO, &status)
                           : ::stat(QFile::encodeName(path).constData(), &status);
    if (result != 0) return std::nullopt;
    return TFileId{status.st_dev, status.st_ino};
}
