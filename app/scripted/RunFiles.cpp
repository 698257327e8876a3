/*
 * Compares files by what FileId returns rather than by name, each output against the worlds and
 * then the two outputs against each other.
 */
#include "app/scripted/RunFiles.h"

#include "host/Settings.h"

#include <optional>

QString OverwrittenFileProblem(const TSettings& settings)
{
    const struct {
        const char* Option;
        QString Path;
    } outputs[] = {{"--record", settings.RecordPath}, {"--snapshot", settings.SnapshotPath}};
    std::optional<TFileId> ids[2];
    for (int i = 0; i < 2; ++i) {
        if (outputs[i].Path.isEmpty()) continue;
        ids[i] = FileId(outputs[i].Path, i == 0);
        // Without this, an output with no id would equal a world with none.
        if (!ids[i]) continue;
        for (const QString& world : settings.Worlds)
            if (FileId(world, false) == ids[i])
                return QStringLiteral("%1 '%2' is the world file '%3': it would be overwritten")
                    .arg(QLatin1String(outputs[i].Option), outputs[i].Path, world);
    }
    // Two empty ids compare equal as well, hence the test of the first.
    if (ids[0] && ids[0] == ids[1])
        return QStringLiteral("--record '%1' and --snapshot '%2' are one file")
            .arg(settings.RecordPath, settings.SnapshotPath);
    return QString();
}
