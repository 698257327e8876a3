#pragma once
// The command line: pranvik [options] [WORLD...]. Parsed once, at start-up,
// into the settings that the rest of the program receives; a bad value is a
// message and an exit status, never a guess.

#include "host/Settings.h"

#include <QString>
#include <QStringList>

// The program's version, as --version and the about box give it.
QString ProgramVersion();

// Whether the program must run headless, decided from the raw arguments and
// the environment before the application object exists (the platform is
// chosen when it is made): --headless among the options, or no display to
// show a window on (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).
bool WantsHeadless(int argc, const char* const* argv);

struct TCommandLine {
    TSettings Settings;
    // When set, the program ends at once with ExitStatus after writing Output
    // to standard output (--help, --version) and Error to standard error (a
    // bad option or value, with a hint to --help).
    bool Exit = false;
    int ExitStatus = ExitOk;
    QString Output;
    QString Error;
};

// arguments: the program's name, then its arguments, as the application
// object holds them (Qt's own options, such as -platform, already taken out).
TCommandLine ParseCommandLine(const QStringList& arguments);
