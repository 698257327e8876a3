/*
 * Turns simulation state into the byte arrays sent to the page. A frame is WriteFrameHeader's
 * bytes followed by one AppendRobot block per robot, written at fixed offsets that must change
 * together with the sizes in ViewFrames.h. A world message takes two steps, WorldPicture and then
 * EncodeWorld. No function keeps state between calls.
 */
#include "host/view/ViewFrames.h"

#include "io/PngEncoder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace view {

namespace {

// Writes four bytes at any alignment. NaN also becomes 0, and the bound lies below a float's
// largest value, about 3.4e38, so the narrowing stays in range.
void PutFloat(char* at, double value)
{
    // A value a float cannot hold (none of a pose's) is sent as 0, never as
    // an infinity the page would draw nowhere.
    float f = std::isfinite(value) && std::fabs(value) < 3e38 ? static_cast<float>(value) : 0.0f;
    quint32 bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    qToLittleEndian(bits, at);
}

}  // namespace

int RobotCount(const TSimulation& simulation)
{
    return simulation.RobotCount();
}

const TRobot& RobotAt(const TSimulation& simulation, int number)
{
    return simulation.RobotAt(number);
}

// Must fill all FrameHeaderSize bytes, the two spare ones included, because EncodeFrame's resize
// leaves them uninitialised. The count must equal the number of robots appended afterwards.
void WriteFrameHeader(char* at, const TFrameHeader& header, int count)
{
    at[0] = 'F';
    at[1] = static_cast<char>((header.Running ? FrameRunning : 0) | (header.ClientServed ? FrameClientServed : 0));
    at[2] = at[3] = 0;
    qToLittleEndian(static_cast<quint32>(count), at + 4);
    // A double holds whole ticks exactly up to 2^53; beyond that the count would be rounded.
    const double tick = static_cast<double>(header.Tick);
    quint64 bits = 0;
    std::memcpy(&bits, &tick, sizeof bits);
    qToLittleEndian(bits, at + 8);
    PutFloat(at + 16, header.TicksPerSecond);
}

void AppendRobot(QByteArray& bytes, const TRobot& robot)
{
    char robotBytes[RobotBytes];
    PutFloat(robotBytes, robot.X);
    PutFloat(robotBytes + 4, robot.Y);
    PutFloat(robotBytes + 8, robot.GetHeading());
    // TColor is 0x00BBGGRR.
    robotBytes[12] = static_cast<char>(robot.Color & 0xFF);
    // For 0x00FF8040, bytes 12 to 14 become 0x40, 0x80 and 0xFF.
    robotBytes[13] = static_cast<char>((robot.Color >> 8) & 0xFF);
    robotBytes[14] = static_cast<char>((robot.Color >> 16) & 0xFF);
    robotBytes[15] = static_cast<char>(robot.AnyBumperHit() ? RobotBumped : 0);
    bytes.append(robotBytes, RobotBytes);
}

QByteArray EncodeFrame(const TFrameHeader& header, const TSimulation& simulation)
{
    // The explicit reference return type keeps the lambda from copying a whole robot on each call.
    return EncodeFrame(header, RobotCount(simulation),
                       [&simulation](int k) -> const TRobot& { return RobotAt(simulation, k); });
}

QByteArray EncodeReadings(int number, const TRobot& robot)
{
    // The zero fill supplies bytes 1 to 3, which nothing below writes.
    QByteArray bytes(ReadingsSize, '\0');
    char* at = bytes.data();
    at[0] = 'R';
    qToLittleEndian(static_cast<quint32>(number), at + 4);
    for (int i = 0; i < SonarCount; ++i) at[8 + i] = static_cast<char>(robot.GetSonar(i));
    for (int i = 0; i < BumperCount; ++i) at[8 + SonarCount + i] = robot.BumperHit[i] ? 1 : 0;
    // With 16 sonars and 20 bumpers, speed lands at offset 44 and turn rate at 48, ending at
    // ReadingsSize, 52.
    PutFloat(at + 8 + SonarCount + BumperCount, robot.GetSpeed());
    PutFloat(at + 12 + SonarCount + BumperCount, robot.GetTurnRate());
    return bytes;
}

QImage WorldPicture(const TSimulation& simulation)
{
    // What a repaint draws before the robot, on a surface of the run's size.
    const TCanvas& surface = simulation.Surface;
    TCanvas canvas(surface.Width(), surface.Height());
    canvas.Pen = surface.Pen;
    canvas.Brush = surface.Brush;
    canvas.Clear();
    if (simulation.WorldLoaded) simulation.World.Draw(canvas, simulation.Dx(), simulation.Dy());
    const QSize size = simulation.PictureSize();
    // The world was drawn Dy rows down, so the crop starts there to bring its row 0 to the top.
    return canvas.Image().copy(0, simulation.Dy(), size.width(), size.height());
}

QByteArray EncodeWorld(const QImage& picture, QString& error)
{
    const QByteArray png = EncodePng(picture, error);
    if (png.isEmpty()) return {};
    return QByteArray(1, 'W') + png;
}

QString PaceText(const TPace& pace)
{
    // Lock-step wins over max, and max over any factor.
    if (pace.LockStep) return QStringLiteral("lock-step");
    if (pace.Max) return QStringLiteral("max");
    if (pace.Factor == 1) return QStringLiteral("real time");
    return QStringLiteral("x %1").arg(pace.Factor);
}

QByteArray HelloMessage(bool control, const TPace& pace, double rate)
{
    const QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello")},
                            {QStringLiteral("control"), control},
                            {QStringLiteral("lockstep"), pace.LockStep},
                            {QStringLiteral("pace"), PaceText(pace)},
                            {QStringLiteral("rate"), rate}};
    return QJsonDocument(hello).toJson(QJsonDocument::Compact);
}

QByteArray RefusedMessage(const QString& request, const QString& reason)
{
    const QJsonObject refused{{QStringLiteral("type"), QStringLiteral("refused")},
                              {QStringLiteral("request"), request},
                              {QStringLiteral("reason"), reason}};
    // The JSON writer escapes quotes and control characters, so request and reason may hold any
    // text.
    return QJsonDocument(refused).toJson(QJsonDocument::Compact);
}

}  // namespace view
