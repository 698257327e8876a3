#pragma once
// Qt ends the program (abort, status 134) when its window platform cannot
// start: a DISPLAY with no X server behind it, a -platform that does not
// exist. Instead, while the application object is being made:
// - the platform Qt chose by itself (no -platform, no QT_QPA_PLATFORM): the
//   program starts again headless, with a warning, as it runs when there is
//   no display at all;
// - a platform that was asked for: a message naming it and the platforms
//   there are, and the exit status ExitBadInput.

#include <QString>
#include <QtGlobal>

// Before the application object: keeps the arguments for a new start.
void WatchPlatformStart(int argc, char** argv);
// From the message handler, for every message. While the platform starts,
// Qt's messages about it are held back (they may be followed by a headless
// start that makes them moot); its fatal message does not return. True when
// the message was taken care of here.
bool PlatformStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
// Once the application object exists: the messages held back are shown.
void PlatformStarted();
// Whether Qt's offscreen platform was asked for (QT_QPA_PLATFORM or
// -platform, as WatchPlatformStart found them): the program then runs
// headless, without a window.
bool OffscreenAsked();
