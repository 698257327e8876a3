/*
 * Compares file ids rather than path text, and names the first world that matches.
 */
#include "library/OverwrittenWorld.h"

#include "io/FileChecks.h"

#include <optional>

QString OverwrittenWorld(const QString& what, const QString& path, const QStringList& worlds, bool dashIsOutput)
{
    const std::optional<TFileId> output = FileId(path, dashIsOutput);
    // Two empty optionals compare equal: without this return, an output and a world both lacking
    // an id would match.
    if (!output) return QString();
    for (const QString& world : worlds)
        if (FileId(world, false) == output)
            return QStringLiteral("%1 '%2' is the world file '%3': it would be overwritten").arg(what, path, world);
    return QString();
}
