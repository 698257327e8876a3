#pragma once
// The files named on the command line, checked before a run uses them: the
// worlds are only read, the record and the snapshot are written, and a file
// may not be both.

#include "io/FileChecks.h"  // WorldFileProblem: for a world named on the command line

#include <QString>
#include <QStringList>

struct TSettings;

// (The World commands' own texts are about files chosen in their dialog.)

// The message when the record or the snapshot is one of the worlds or the
// two are one file (the same file by device and inode, through links and
// standard output too); empty when none is.
QString OverwrittenFileProblem(const TSettings& settings);
