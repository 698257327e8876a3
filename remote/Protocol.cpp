/*
 * Parses the basic request chunks and formats their replies, without touching the robot's state.
 * ParseRequest chooses by the first byte and returns a request, an error text, or a request of
 * kind None for silence. The caller applies the request and then passes it to FormatReply with the
 * chunk and the robot, so the reply shows the state after the effect. ParseVelocityFields and
 * AppendPose are also used by the extended protocol, so a change to either alters its requests and
 * replies as well.
 */
#include "remote/Protocol.h"

#include "core/Robot.h"
#include "core/SimulationRun.h"
#include "core/Truncate.h"
#include "remote/NumberText.h"
#include "remote/RequestField.h"

#include <cstdio>

namespace {

constexpr int SonarFieldStart = 1;  // 0-based: positions 2-3
constexpr int SonarFieldLength = 2;
constexpr int SpeedFieldStart = 1;  // positions 2-5
constexpr int TurnFieldStart = 5;   // positions 6-9
constexpr int VelocityFieldLength = 4;

TParseResult Failure(const QString& error)
{
    TParseResult result;
    result.Error = error;
    return result;
}

TParseResult Success(TRequest request)
{
    TParseResult result;
    result.Request = std::move(request);
    return result;
}

QString MessageText(const QByteArray& chunk)
{
    // The chunk must hold at least its letter, since the slice starts at 1; ParseRequest has
    // already refused an empty one. Latin-1 gives one character per byte, so cutting the bytes
    // cuts the characters equally.
    QString text =
        QString::fromLatin1(QByteArrayView(chunk).sliced(1).first(qMin<qsizetype>(chunk.size() - 1, MaxMessageLength)));
    for (QChar& c : text) {
        // Latin-1 controls: 0-31, 127 and 128-159.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0)) c = QLatin1Char(' ');
    }
    return text;
}

TParseResult ParseSonar(const QByteArray& chunk)
{
    const QByteArrayView field = RequestField(chunk, SonarFieldStart, SonarFieldLength);
    const std::optional<int> index = TextToInt(field);
    if (!index) return Failure(QStringLiteral("'%1' is not a valid integer value").arg(FieldText(field)));
    // "S-1" and "S16" convert as integers and are stopped here, so the index can be handed to
    // GetSonar unchecked later.
    if (*index < 0 || *index >= SonarCount)
        return Failure(
            QStringLiteral("'%1' is not a valid sonar index (0 to %2)").arg(FieldText(field)).arg(SonarCount - 1));
    TRequest request;
    request.Kind = TRequestKind::Sonar;
    request.SonarIndex = *index;
    return Success(request);
}

}  // namespace

// Speed is converted and range-checked before turn rate is converted, so the first bad field
// decides the error. The letter is never examined.
TParseResult ParseVelocityFields(const QByteArray& chunk)
{
    const QByteArrayView speedField = RequestField(chunk, SpeedFieldStart, VelocityFieldLength);
    const QByteArrayView turnField = RequestField(chunk, TurnFieldStart, VelocityFieldLength);
    const std::optional<double> speed = TextToFloat(speedField);
    if (!speed) return Failure(QStringLiteral("'%1' is not a valid floating point value").arg(FieldText(speedField)));
    // An exponent writes values that no field of four digits holds ("9e99"):
    // refused, as the library refuses them.
    if (!IsVelocityTenths(*speed)) return Failure(VelocityOutOfRange(FieldText(speedField)));
    const std::optional<double> turn = TextToFloat(turnField);
    if (!turn) return Failure(QStringLiteral("'%1' is not a valid floating point value").arg(FieldText(turnField)));
    if (!IsVelocityTenths(*turn)) return Failure(VelocityOutOfRange(FieldText(turnField)));
    TRequest request;
    request.Kind = TRequestKind::Velocity;
    // The range check above works on the field's own value, in tenths, so scaling comes after it:
    // "0100" is 100 and becomes 10 pixels per second.
    request.Speed = *speed * 0.1;
    request.TurnRate = *turn * 0.1;
    return Success(request);
}

namespace {

TRequest Simple(TRequestKind kind)
{
    TRequest request;
    request.Kind = kind;
    return request;
}

// The chunk followed by the printf-formatted value.
template <typename... Args>
QByteArray Echo(const QByteArray& chunk, const char* format, Args... values)
{
    // Enough for three ints of 11 characters each.
    char text[48];
    const int length = std::snprintf(text, sizeof text, format, values...);
    QByteArray reply;
    reply.reserve(chunk.size() + length);
    reply.append(chunk);
    // snprintf returns the length it wanted, which may exceed the buffer, or a negative number on
    // failure. The bound keeps the append within the 47 characters that can have been written.
    reply.append(text, qBound(0, length, static_cast<int>(sizeof text) - 1));
    return reply;
}

}  // namespace

TParseResult ParseRequest(const QByteArray& chunk)
{
    // An empty chunk is an error, whereas an unknown letter is not: the default case below
    // succeeds with kind None.
    if (chunk.isEmpty()) return Failure(QStringLiteral("Empty request"));

    switch (static_cast<signed char>(chunk[0])) {
        case 'A':
            return Success(Simple(TRequestKind::Stop));
        case 'B':
            return Success(Simple(TRequestKind::Bumper));
        case 'M': {
            TRequest request = Simple(TRequestKind::Message);
            request.Message = MessageText(chunk);
            return Success(request);
        }
        case 'P':
            return Success(Simple(TRequestKind::Pose));
        case 'R':
            return Success(Simple(TRequestKind::FirstBumper));
        case 'S':
            return ParseSonar(chunk);
        case 'V':
            return ParseVelocityFields(chunk);
        default:
            return Success(TRequest{});
    }
}

QByteArray FormatReply(const QByteArray& chunk, const TRequest& request, const TRobot& robot)
{
    switch (request.Kind) {
        case TRequestKind::None:
            return {};
        case TRequestKind::Stop:
        case TRequestKind::Message:
        case TRequestKind::Velocity:
            // Only the letter goes back, while the value replies repeat the whole chunk, ignored
            // trailing characters included.
            return chunk.left(1);
        case TRequestKind::Bumper:
            return Echo(chunk, "%1d", robot.AnyBumperHit() ? 1 : 0);
        case TRequestKind::Pose: {
            QByteArray reply;
            reply.reserve(chunk.size() + LongestPoseText);
            reply.append(chunk);
            AppendPose(reply, robot);
            return reply;
        }
        case TRequestKind::FirstBumper:
            return Echo(chunk, "%02d", robot.FirstBumperHit());
        case TRequestKind::Sonar:
            return Echo(chunk, "%03d", robot.GetSonar(request.SonarIndex));
    }
    // The switch covers every kind, so this serves only a value outside the enumeration.
    return {};
}

void AppendPose(QByteArray& reply, const TRobot& robot)
{
    // Three values of up to 11 characters, such as -2147483648, plus the terminator.
    char text[LongestPoseText + 1];
    // Five is a minimum width: 12.34 gives 00123, but 10000 gives 100000, six characters, which
    // shifts the fields after it.
    const int length = std::snprintf(text, sizeof text, "%05d%05d%05d", TruncToInt(robot.GetX() * 10),
                                     TruncToInt(robot.GetY() * 10), TruncToInt(robot.GetHeading() * 10));
    reply.append(text, qBound(0, length, LongestPoseText));
}
