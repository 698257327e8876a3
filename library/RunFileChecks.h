#pragma once
// The files of a run checked before it uses them, with the texts of the
// program's own checks of the files named on its command line
// (app/scripted/RunFiles.h): the worlds are only read, and an output of the
// run (the record, the snapshot) may not be one of them.

#include <QString>
#include <QStringList>

// Why a world cannot be opened at all (it is not there, it is a folder, it
// may not be read), naming the real cause; empty when it can be tried.
QString CannotOpenWorld(const QString& path);

// The message when path names the same file as one of worlds (by device and
// inode, through links; "-" is standard output when dashIsOutput), or empty.
// what names the output in the message.
QString OverwrittenWorld(const QString& what, const QString& path, const QStringList& worlds, bool dashIsOutput);
