#pragma once
// What the view sends to the page, as WebSocket messages, built without a
// socket in sight. Numbers are little-endian; poses in world pixels and
// degrees (heading 0 to the right, 90 down, as in the world's picture).
//
//   world     binary: 'W', then the PNG of the world's picture (the
//             obstacles alone, no robot, no trace), world pixel (0, 0) at its
//             top left; sent once to each viewer, and again when the world
//             or its size changes.
//   frame     binary: a header of FrameHeaderSize bytes
//               0  'F'
//               1  flags: FrameRunning, FrameClientServed
//               2  two bytes 0
//               4  u32 the robot count N
//               8  f64 the run's tick count (whole)
//              16  f32 ticks per second of real time since the last frame
//             then N robots of RobotBytes each, robot 1 first:
//               0  f32 x, f32 y, f32 heading (degrees)
//              12  u8 red, green, blue of its heading line
//              15  flags: RobotBumped (a bumper touches)
//   readings  binary: 'R', three bytes 0, u32 the robot's number, its 16
//             sonars (a byte each, 5 to 110), its 20 bumpers (a byte each,
//             0 or 1), f32 speed (pixels per second), f32 turn rate (degrees
//             per second): the robot a viewer has selected, after each frame.
//   hello     text, JSON: {"type":"hello","control":bool,"lockstep":bool,
//             "pace":TEXT,"rate":N}, first on every connection.
//   refused   text, JSON: {"type":"refused","request":TEXT,"reason":TEXT}.
//
// The page sends text messages only: "select K" (0: none), and with control
// on, "start", "stop" and "step" (lock-step: one tick).

#include "core/Robot.h"
#include "core/SimulationRun.h"
#include "host/SimulationClock.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace view {

constexpr int FrameHeaderSize = 20;
constexpr int RobotBytes = 16;
constexpr int ReadingsSize = 8 + SonarCount + BumperCount + 8;
constexpr unsigned char FrameRunning = 1;
constexpr unsigned char FrameClientServed = 2;
constexpr unsigned char RobotBumped = 1;

// The robots of a run, robot 1 first.
int RobotCount(const TSimulation& simulation);
const TRobot& RobotAt(const TSimulation& simulation, int number);

struct TFrameHeader {
    bool Running = false;
    bool ClientServed = false;
    quint64 Tick = 0;
    double TicksPerSecond = 0;
};

// A frame's bytes: the header, then count robots, robotAt(k) for k = 1..count.
template <class RobotAt>
QByteArray EncodeFrame(const TFrameHeader& header, int count, RobotAt robotAt);
QByteArray EncodeFrame(const TFrameHeader& header, const TSimulation& simulation);
// Appends one robot's RobotBytes.
void AppendRobot(QByteArray& bytes, const TRobot& robot);
void WriteFrameHeader(char* at, const TFrameHeader& header, int count);

QByteArray EncodeReadings(int number, const TRobot& robot);

// The world's picture (obstacles only) as a world message; empty with the
// reason in error when it cannot be encoded.
QImage WorldPicture(const TSimulation& simulation);
QByteArray EncodeWorld(const QImage& picture, QString& error);

// The pace as the page shows it: "real time", "x 2.5", "max", "lock-step".
QString PaceText(const TPace& pace);
QByteArray HelloMessage(bool control, const TPace& pace, double rate);
QByteArray RefusedMessage(const QString& request, const QString& reason);

template <class RobotAtFunction>
QByteArray EncodeFrame(const TFrameHeader& header, int count, RobotAtFunction robotAt)
{
    QByteArray bytes;
    bytes.reserve(FrameHeaderSize + static_cast<qsizetype>(count) * RobotBytes);
    bytes.resize(FrameHeaderSize);
    WriteFrameHeader(bytes.data(), header, count);
    for (int k = 1; k <= count; ++k) AppendRobot(bytes, robotAt(k));
    return bytes;
}

}  // namespace view
