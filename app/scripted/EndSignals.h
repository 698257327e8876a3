#pragma once
// SIGINT and SIGTERM, caught from the program's first moment when they are to
// end it as World > Exit does (so that a snapshot is still written): the
// handler only writes a byte to a pipe, which the event loop watches, and
// which also ends the last waits for slow readers. A signal that comes while
// the worlds load waits there until the event loop runs.

// Catches both signals; called first thing in main.
void CatchEndSignals();
// The pipe's end to watch: readable once a signal has come; -1 when the
// signals are not caught.
int EndSignalHandle();
// Empties the pipe; true when a signal had come.
bool TakeEndSignals();
// Gives both signals their default action again (the program then ends at
// once, as any program does); one that came meanwhile takes effect now.
void DefaultEndSignals();
