#pragma once
// The remote-control protocol: one chunk of bytes in, what to do and what to
// reply out. No sockets here; the main window reads, dispatches and writes.
//
// A chunk is everything that was waiting on the connection at one read; it is
// one request. Character 1 selects it: A, B, M, P, R, S and V are requests,
// every other byte is silence (no effect, no reply, no error). Fields sit at
// fixed positions: S has the sonar index in positions 2-3, V the speed in 2-5
// and the turn rate in 6-9 (each shorter when the chunk ends early).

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

// The longest message text shown for M; longer ones are cut.
constexpr int MaxMessageLength = 1000;

struct TRequest {
    TRequestKind Kind = TRequestKind::None;
    // M: the bytes after the letter decoded as Latin-1, cut to MaxMessageLength
    // characters, with control characters as spaces so that it shows on one
    // line. Meant for plain-text display: markup is not interpreted.
    QString Message;
    int SonarIndex = 0;   // S: 0 to 15
    double Speed = 0;     // V: pixels per second (the field times 0.1)
    double TurnRate = 0;  // V: degrees per second (the field times 0.1)
};

struct TParseResult {
    TRequest Request;
    // Non-empty when the chunk is a malformed request: report it; the request
    // then has no effect and gets no reply (Request.Kind is None). Empty for
    // every well-formed request and for chunks that are not requests.
    QString Error;
};

// Parses one chunk. An empty chunk, a field that does not convert, a speed or
// turn rate beyond what four digits write (IsVelocityTenths: "9e99", "-1e3")
// and a sonar index outside 0 to 15 are errors.
TParseResult ParseRequest(const QByteArray& chunk);

// V's fields of chunk, speed in positions 2-5 and turn rate in 6-9, whatever
// its letter (the combined request G carries them too): a Velocity request,
// or the error of the first field that does not convert or is out of range.
TParseResult ParseVelocityFields(const QByteArray& chunk);

// The reply to a parsed request, read from the robot after its effect has been
// applied: character 1 alone for A, M and V; for B, P, R and S the chunk
// exactly as received followed by the value. Empty for TRequestKind::None.
//
// P carries x, y and heading (degrees), each times 10 truncated toward zero,
// as "%05d%05d%05d". A value beyond the 32-bit range prints as the nearest
// limit (-2147483648 or 2147483647), an infinity as the limit of its sign, and
// NaN as -2147483648.
QByteArray FormatReply(const QByteArray& chunk, const TRequest& request, const TRobot& robot);

// The pose as the P reply carries it after its chunk: x, y and heading, as
// described above, in "%05d%05d%05d". Appended to reply; at most
// LongestPoseText characters.
constexpr int LongestPoseText = 3 * 11;
void AppendPose(QByteArray& reply, const TRobot& robot);
