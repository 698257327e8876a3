#pragma once
// An output of the run (the record, the snapshot) may not be one of the
// worlds it reads (FileChecks.h has the checks of the worlds themselves).

#include <QString>
#include <QStringList>

// The message when path names the same file as one of worlds (by device and
// inode, through links; "-" is standard output when dashIsOutput), or empty.
// what names the output in the message.
QString OverwrittenWorld(const QString& what, const QString& path, const QStringList& worlds, bool dashIsOutput);
