#pragma once
// The extended requests: three letters beyond the protocol of Protocol.h, in
// its style (one request per chunk, fields at fixed positions converted as the
// S and V fields are, no terminators, the letter first in the reply). The
// program serves them only when started with --extended or --lockstep; without
// either they are unknown first letters, and get silence like any other.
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
//
// Characters after a request's last field are ignored, as after V's. Fields
// shorter than their positions (the chunk ends early) are read as they are:
// T5 is T0005, as S7 is S07.

#include <QByteArray>
#include <QString>

class TRobot;

enum class TExtendedKind {
    None,     // not an extended request
    Advance,  // T: run Ticks ticks
    Place,    // L: put the robot at X, Y, Heading, stopped
    State,    // Q: the state reply
};

constexpr int MaxAdvance = 9999;
// The state reply to Q alone: the letter, 10 + 16 x 3 + 20 digits, 15 of the
// pose (more where the pose widens).
constexpr int StateReplyLength = 1 + 10 + 16 * 3 + 20 + 15;

struct TExtendedRequest {
    TExtendedKind Kind = TExtendedKind::None;
    int Ticks = 1;         // T: 1 to MaxAdvance
    double X = 0;          // L: world pixels (the field divided by 10)
    double Y = 0;          // L: world pixels
    double Heading = 0;    // L: degrees, as given (SetPose normalises it)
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
// that is no number, or a number beyond the double range ("9e999").
TExtendedParse ParseExtendedRequest(const QByteArray& chunk);

// The reply to Q: the chunk as received, then the state fields above.
QByteArray FormatStateReply(const QByteArray& chunk, quint64 tick, const TRobot& robot);
