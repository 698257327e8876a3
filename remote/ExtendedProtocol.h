#pragma once
// The extended requests: letters beyond the protocol of Protocol.h, in its
// style (one request per chunk, fields at fixed positions converted as the S
// and V fields are, no terminators, the letter first in the reply). The
// program serves T, L, Q and G only when started with --extended or
// --lockstep, and N only with --trials; without them they are unknown first
// letters, and get silence like any other.
//
//   T, Tnnnn          advance 1 tick, or nnnn ticks (positions 2-5, 1 to 9999);
//                     reply T once they have run. Lock-step only.
//   Lxxxxxyyyyyhhhhh  place: x in positions 2-6, y in 7-11, heading in 12-16,
//                     each in tenths (of a pixel, of a degree); reply L. These
//                     are the fields of a P reply, so P's reply after its
//                     letter, sent back after an L, puts the robot where it was.
//   Q                 state: the chunk, then the tick count ("%010llu"), the
//                     16 sonar readings ("%03d" each), the 20 bumpers ("%1d"
//                     each) and the pose as P gives it ("%05d%05d%05d", last
//                     because it widens). 94 bytes for Q alone.
//   Gssssttttnnnn     combined: V's speed (positions 2-5) and turn rate (6-9),
//                     then T's tick count in 10-13 (absent: 1): V, T and Q in
//                     one round trip. Reply: G, then the fields of Q's reply
//                     after its letter (94 bytes). Lock-step only.
//   Nxxxxxyyyyyhhhhh  new trial at L's pose fields: the next trial starts,
//                     fresh, with the robot there. Reply: N, then the new
//                     trial's number ("%010llu": N0000000001 for the first).
//   Jnnnnn            take robot nnnnn (positions 2-6) for this connection, and
//                     address the requests that follow to it; the first J of
//                     a connection gives back the robot it was given on
//                     connecting, each later one adds a robot. Reply: J and
//                     the robot's number ("%05d"), or J00000 when there is no
//                     such robot or another connection drives it.
//   W                 every robot's pose: W, the number of robots ("%05d"),
//                     then for each robot, in their order, x, y and heading as
//                     P gives them, but never wider than five characters each
//                     (a value beyond -999.9 to 9999.9 is given as the nearest
//                     of the two): 6 + 15 bytes a robot.
//
// Characters after a request's last field are ignored, as after V's. Fields
// shorter than their positions (the chunk ends early) are read as they are:
// T5 is T0005, as S7 is S07.

#include <QByteArray>
#include <QString>

class TRobot;
class TSimulation;

enum class TExtendedKind {
    None,      // not an extended request
    Advance,   // T: run Ticks ticks
    Place,     // L: put the robot at X, Y, Heading, stopped
    State,     // Q: the state reply
    Combined,  // G: set Speed and TurnRate, run Ticks ticks, the state reply
    NewTrial,  // N: a fresh trial with the robot at X, Y, Heading
    Bind,      // J: take robot Robot for the connection
    Poses,     // W: every robot's pose
};

constexpr int MaxAdvance = 9999;
// The state reply to Q alone: the letter, 10 + 16 x 3 + 20 digits, 15 of the
// pose (more where the pose widens).
constexpr int StateReplyLength = 1 + 10 + 16 * 3 + 20 + 15;

// The reply to N: the letter and ten digits.
constexpr int TrialReplyLength = 1 + 10;

// The reply to J: the letter and five digits.
constexpr int BindReplyLength = 1 + 5;
// The reply to W: the letter, the count, then a pose of 15 characters a robot.
constexpr int PosesReplyHead = 1 + 5;
constexpr int PosesReplyPose = 3 * 5;

struct TExtendedRequest {
    TExtendedKind Kind = TExtendedKind::None;
    int Ticks = 1;        // T, G: 1 to MaxAdvance
    double X = 0;         // L, N: world pixels (the field divided by 10)
    double Y = 0;         // L, N: world pixels
    double Heading = 0;   // L, N: degrees, as given (SetPose normalises it)
    double Speed = 0;     // G: pixels per second, as V's
    double TurnRate = 0;  // G: degrees per second, as V's
    int Robot = 0;        // J: the number, as given (the server checks it)
};

struct TExtendedParse {
    TExtendedRequest Request;
    // Non-empty when the chunk is a malformed extended request: report it; it
    // has no effect and gets no reply (Request.Kind is None).
    QString Error;
};

// Whether the chunk's first character is one of the extended letters.
bool IsExtendedRequest(const QByteArray& chunk);

// Parses a chunk that IsExtendedRequest accepts; None for any other. T's
// count must convert as an integer and lie from 1 to 9999. L's fields are
// converted heading, y, x in that order, as the Position dialog converts its
// edits, and the first that fails is reported as the dialog reports it: text
// that is no number, or a number beyond the double range ("9e999"). G's
// speed and turn rate are read and reported as V's, the turn rate whole
// (G0100015 is malformed), then its count as T's; N's fields as L's. J's
// number must convert as an integer (its range is the server's to check).
TExtendedParse ParseExtendedRequest(const QByteArray& chunk);

// The reply to Q: the chunk as received, then the state fields above. G's
// reply is this with the chunk "G".
QByteArray FormatStateReply(const QByteArray& chunk, quint64 tick, const TRobot& robot);

// The reply to N: "N" and the trial's number, "%010llu".
QByteArray FormatTrialReply(quint64 trial);

// The reply to J: "J" and the robot's number taken, or 0 when refused, "%05d".
QByteArray FormatBindReply(int robot);

// The reply to W: every robot's pose, as described above.
QByteArray FormatPosesReply(const TSimulation& run);
