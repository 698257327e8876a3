#pragma once
// The remote-control protocol: one chunk of bytes in, what to do and what to
// reply out. No sockets here; the main window reads, dispatches and writes.

#include <QByteArray>
#include <QString>

class TRobot;

enum class TRequestKind {
    None,         // not a request: no effect, no reply
    Stop,         // A: speed and turn rate to zero
    Bumper,       // B: any bumper touching
    Message,      // M: show Message in the status bar
    Pose,         // P: x, y, heading
    FirstBumper,  // R: first touching bumper
    Sonar,        // S: one sonar reading
    Velocity,     // V: set Speed and TurnRate
};

struct TRequest {
    TRequestKind Kind = TRequestKind::None;
    QString Message;        // M: the text after the letter, decoded as Latin-1
    int SonarIndex = 0;     // S: 0 to 15
    double Speed = 0;       // V: pixels per second
    double TurnRate = 0;    // V: degrees per second
};

struct TParseResult {
    TRequest Request;
    // Non-empty when the chunk is a malformed request: report it; the request
    // then has no effect and gets no reply (Request.Kind is None).
    QString Error;
};

// Parses one chunk. An empty chunk is an error.
TParseResult ParseRequest(const QByteArray& chunk);

// The reply to a parsed request, read from the robot after its effect has been
// applied. Empty for TRequestKind::None.
QByteArray FormatReply(const QByteArray& chunk, const TRequest& request, const TRobot& robot);
