#pragma once
// Pipes, devices and sockets are refused before they are opened: opening a
// pipe without a writer blocks, and a device may read without end.

#include <QFileInfo>
#include <QString>

// True for a path (symbolic links followed) that exists but is neither a file
// nor a folder.
inline bool IsSpecialFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() && !info.isDir();
}

// The reason given for such a path in a cannot-open message.
inline QString SpecialFileReason()
{
    return QStringLiteral("not a regular file");
}
