#pragma once
// Files checked before a run uses them: a world is only read, and an output
// of the run (the record, the snapshot) may not be one of the worlds.

#include <sys/types.h>
#include <QString>
#include <optional>
#include <utility>

// Why a world file cannot be opened at all (it is not there, it is a folder,
// it may not be read), naming the real cause; empty when it can be tried.
QString WorldFileProblem(const QString& path);

// The file a path names now, by device and inode (links followed; "-" is
// standard output where dashIsOutput); nothing when there is none yet.
using TFileId = std::pair<dev_t, ino_t>;
std::optional<TFileId> FileId(const QString& path, bool dashIsOutput);
