#pragma once
// The program's own lines on standard output and standard error. Each line is
// a whole unit of a non-blocking output (OutputFile.h), so a reader that reads
// nothing never holds the program up: at most 1 MB waits for it. When
// standard output's reader does not keep up or has gone, that is reported
// once on standard error and nothing more is written there; the run and the
// server go on.

#include <QString>

// One line on standard output; on standard error once the record holds
// standard output.
void PrintLine(const QString& line);
// "pranvik: error: MESSAGE" on standard error, one line (control characters
// shown as \xNN).
void PrintError(const QString& message);
// "pranvik: warning: MESSAGE", the same way.
void PrintWarning(const QString& message);
// From now on standard output carries the record alone (--record -).
void GiveStandardOutputToRecord();
// Writes what waits, each stream waiting at most timeoutMs without progress;
// a byte to read on wakeHandle (when not -1) ends the wait.
void DrainStandardStreams(int timeoutMs, int wakeHandle = -1);
