#include "ExtendedProtocol.h"

#include "NumberText.h"
#include "RequestField.h"
#include "Protocol.h"
#include "Robot.h"
#include "Simulation.h"

#include <algorithm>
#include <optional>

namespace {

constexpr int TicksFieldStart = 1;  // 0-based: positions 2-5
constexpr int TicksFieldLength = 4;
constexpr int XFieldStart = 1;  // positions 2-6
constexpr int YFieldStart = 6;  // positions 7-11
constexpr int HeadingFieldStart = 11;  // positions 12-16
constexpr int PlaceFieldLength = 5;

TExtendedParse Failure(const QString& error)
{
    TExtendedParse result;
    result.Error = error;
    return result;
}

TExtendedParse Success(const TExtendedRequest& request)
{
    TExtendedParse result;
    result.Request = request;
    return result;
}

TExtendedParse ParseAdvance(const QByteArray& chunk)
{
    TExtendedRequest request;
    request.Kind = TExtendedKind::Advance;
    if (chunk.size() == 1)
        return Success(request);
    const QByteArrayView field = RequestField(chunk, TicksFieldStart, TicksFieldLength);
    const std::optional<int> ticks = TextToInt(field);
    if (!ticks) return Failure(QStringLiteral("'%1' is not a valid integer value").arg(FieldText(field)));
    if (*ticks < 1 || *ticks > MaxAdvance)
        return Failure(QStringLiteral("'%1' is not a valid tick count (1 to %2)").arg(FieldText(field)).arg(MaxAdvance));
    request.Ticks = *ticks;
    return Success(request);
}

// One field of L in tenths, as world pixels or degrees; the error as the
// Position dialog words it for its edits.
std::optional<double> PlaceValue(QByteArrayView field, QString& error)
{
    const std::optional<double> tenths = TextToFloat(field);
    if (tenths)
        return *tenths / 10;  // divided, not times 0.1: "1234" is exactly the 123.4 typed in the dialog
    error = IsFloatBeyondRange(field)
        ? PoseValueOutOfRange(FieldText(field))
        : QStringLiteral("'%1' is not a valid floating point value").arg(FieldText(field));
    return std::nullopt;
}

TExtendedParse ParsePlace(const QByteArray& chunk)
{
    QString error;
    const std::optional<double> heading = PlaceValue(RequestField(chunk, HeadingFieldStart, PlaceFieldLength), error);
    if (!heading) return Failure(error);
    const std::optional<double> y = PlaceValue(RequestField(chunk, YFieldStart, PlaceFieldLength), error);
    if (!y) return Failure(error);
    const std::optional<double> x = PlaceValue(RequestField(chunk, XFieldStart, PlaceFieldLength), error);
    if (!x) return Failure(error);
    TExtendedRequest request;
    request.Kind = TExtendedKind::Place;
    request.X = *x;
    request.Y = *y;
    request.Heading = *heading;
    return Success(request);
}

}  // namespace

bool IsExtendedRequest(const QByteArray& chunk)
{
    return !chunk.isEmpty() && (chunk[0] == 'T' || chunk[0] == 'L' || chunk[0] == 'Q');
}

TExtendedParse ParseExtendedRequest(const QByteArray& chunk)
{
    if (!IsExtendedRequest(chunk)) return {};
    switch (chunk[0]) {
    case 'T': return ParseAdvance(chunk);
    case 'L': return ParsePlace(chunk);
    default: {
        TExtendedRequest request;
        request.Kind = TExtendedKind::State;
        return Success(request);
    }
    }
}

QByteArray FormatStateReply(const QByteArray& chunk, quint64 tick, const TRobot& robot)
{
    // Written digit by digit: this reply is part of every tick of a
    // lock-step controller, and printf would be most of its cost.
    // "%010llu": ten digits while the tick fits them, all of its digits beyond.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + tick % 10);
        tick /= 10;
    } while (tick > 0);
    const int tickWidth = std::max(count, 10);
    const qsizetype fixedSize = chunk.size() + tickWidth + SonarCount * 3 + BumperCount;
    QByteArray reply(fixedSize, Qt::Uninitialized);
    reply.reserve(fixedSize + LongestPoseText);  // the pose is added without a copy
    char* at = std::copy(chunk.cbegin(), chunk.cend(), reply.data());
    at = std::fill_n(at, tickWidth - count, '0');
    while (count > 0)
        *at++ = digits[--count];
    for (int i = 0; i < SonarCount; ++i) {  // "%03d" of 5 to 110
        const int reading = qBound(0, robot.GetSonar(i), 999);
        *at++ = static_cast<char>('0' + reading / 100);
        *at++ = static_cast<char>('0' + reading / 10 % 10);
        *at++ = static_cast<char>('0' + reading % 10);
    }
    for (int i = 0; i < BumperCount; ++i)
        *at++ = robot.BumperHit[i] ? '1' : '0';
    AppendPose(reply, robot);
    return reply;
}
