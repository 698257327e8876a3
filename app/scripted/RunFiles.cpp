#include "RunFiles.h"

#include "Settings.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using TFileId = std::pair<dev_t, ino_t>;

// The file a path names now (links followed; "-" is standard output for the
// record); nothing when there is none yet.
std::optional<TFileId> FileId(const QString& path, bool dashIsOutput)
{
    struct stat status {};
    const int result = dashIsOutput && path == QLatin1String("-")
        ? ::fstat(STDOUT_FILENO, &status)
        : ::stat(QFile::encodeName(path).constData(), &status);
    if (result != 0)
        return std::nullopt;
    return TFileId{status.st_dev, status.st_ino};
}

}  // namespace

QString WorldFileProblem(const QString& path)
{
    const QString cannotOpen = QStringLiteral("Cannot open world file \"%1\": %2");
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || ::access(name.constData(), R_OK) != 0)
        return cannotOpen.arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(status.st_mode))
        return cannotOpen.arg(path, QStringLiteral("it is a folder"));
    return QString();
}

QString OverwrittenFileProblem(const TSettings& settings)
{
    const struct {
        const char* Option;
        QString Path;
    } outputs[] = {{"--record", settings.RecordPath}, {"--snapshot", settings.SnapshotPath}};
    std::optional<TFileId> ids[2];
    for (int i = 0; i < 2; ++i) {
        if (outputs[i].Path.isEmpty())
            continue;
        ids[i] = FileId(outputs[i].Path, i == 0);
        if (!ids[i])
            continue;
        for (const QString& world : settings.Worlds)
            if (FileId(world, false) == ids[i])
                return QStringLiteral("%1 '%2' is the world file '%3': it would be overwritten")
                    .arg(QLatin1String(outputs[i].Option), outputs[i].Path, world);
    }
    if (ids[0] && ids[0] == ids[1])
        return QStringLiteral("--record '%1' and --snapshot '%2' are one file").arg(settings.RecordPath,
                                                                                    settings.SnapshotPath);
    return QString();
}
