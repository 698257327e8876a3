/*
 * Parses the extended request chunks into a TExtendedRequest or an error text, and builds the
 * replies to Q, G, N, J and W. ParseExtendedRequest picks a parser by the first letter; each
 * parser cuts fields at fixed offsets, converts them and fills in a request only after its fields
 * have passed. Nothing here changes a robot or a run: the formatters read the state they are
 * given, so a request's effect has to be applied before its reply is formatted. The two replies
 * that grow with their data are sized first and then filled through a moving pointer.
 */
#include "remote/ExtendedProtocol.h"

#include "core/Robot.h"
#include "core/SimulationRun.h"
#include "remote/NumberText.h"
#include "remote/Protocol.h"
#include "remote/RequestField.h"

#include "core/Truncate.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// Offsets count from 0 and include the letter, so each is one less than the position in the
// request's description.
constexpr int TicksFieldStart = 1;  // 0-based: positions 2-5
constexpr int TicksFieldLength = 4;
constexpr int XFieldStart = 1;         // positions 2-6
constexpr int YFieldStart = 6;         // positions 7-11
constexpr int HeadingFieldStart = 11;  // positions 12-16
constexpr int PlaceFieldLength = 5;
constexpr int CombinedTurnStart = 5;   // positions 6-9
constexpr int CombinedTicksStart = 9;  // positions 10-13
constexpr int RobotFieldStart = 1;     // positions 2-6
constexpr int RobotFieldLength = 5;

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

// The tick count of T (from position 2) or G (from position 10): 1 when the
// chunk ends before it.
TExtendedParse ParseTicks(const QByteArray& chunk, qsizetype start, TExtendedRequest request)
{
    // "T" has size 1 and start 1, so it keeps the default of one tick; so does a G of exactly nine
    // characters. An empty count is therefore no error, while a present but unreadable one is.
    if (chunk.size() <= start) return Success(request);
    const QByteArrayView field = RequestField(chunk, start, TicksFieldLength);
    const std::optional<int> ticks = TextToInt(field);
    if (!ticks) return Failure(QStringLiteral("'%1' is not a valid integer value").arg(FieldText(field)));
    if (*ticks < 1 || *ticks > MaxAdvance)
        return Failure(
            QStringLiteral("'%1' is not a valid tick count (1 to %2)").arg(FieldText(field)).arg(MaxAdvance));
    request.Ticks = *ticks;
    return Success(request);
}

TExtendedParse ParseAdvance(const QByteArray& chunk)
{
    TExtendedRequest request;
    request.Kind = TExtendedKind::Advance;
    return ParseTicks(chunk, TicksFieldStart, request);
}

TExtendedParse ParseCombined(const QByteArray& chunk)
{
    // V's own parser runs first, so a field that does not convert is reported in V's words before
    // the length is looked at. "G0100015" passes it, with "015" as turn rate, and is refused by
    // the length check below.
    const TParseResult velocity = ParseVelocityFields(chunk);
    if (!velocity.Error.isEmpty()) return Failure(velocity.Error);
    // The count follows the turn rate: a turn rate cut short would leave the
    // two to be guessed ("G0100015").
    if (chunk.size() < CombinedTicksStart) {
        const QByteArrayView turn = RequestField(chunk, CombinedTurnStart, CombinedTicksStart - CombinedTurnStart);
        return Failure(QStringLiteral("'%1' is not four characters: G's turn rate fills positions 6 to 9, "
                                      "before its tick count")
                           .arg(FieldText(turn)));
    }
    TExtendedRequest request;
    request.Kind = TExtendedKind::Combined;
    request.Speed = velocity.Request.Speed;
    request.TurnRate = velocity.Request.TurnRate;
    return ParseTicks(chunk, CombinedTicksStart, request);
}

TExtendedParse ParseBind(const QByteArray& chunk)
{
    // A bare "J" leaves an empty field, which does not convert and is an error. The number's range
    // is not checked: "J-1" succeeds with Robot -1, so the caller must check it before using it.
    const QByteArrayView field = RequestField(chunk, RobotFieldStart, RobotFieldLength);
    const std::optional<int> robot = TextToInt(field);
    if (!robot) return Failure(QStringLiteral("'%1' is not a valid integer value").arg(FieldText(field)));
    TExtendedRequest request;
    request.Kind = TExtendedKind::Bind;
    request.Robot = *robot;
    return Success(request);
}

// One field of L in tenths, as world pixels or degrees; the error as the
// Position dialog words it for its edits.
std::optional<double> PlaceValue(QByteArrayView field, QString& error)
{
    const std::optional<double> tenths = TextToFloat(field);
    if (tenths) return *tenths / 10;  // divided, not times 0.1: "1234" is exactly the 123.4 typed in the dialog
    // TextToFloat gives the same empty result for text that is no number and for a number too
    // large, so the text is examined again to choose the message.
    error = IsFloatBeyondRange(field)
                ? PoseValueOutOfRange(FieldText(field))
                : QStringLiteral("'%1' is not a valid floating point value").arg(FieldText(field));
    return std::nullopt;
}

// Shared by L and N, which differ only in kind. All three fields are required: a bare "L" fails on
// its empty heading, unlike a bare "T".
TExtendedParse ParsePose(const QByteArray& chunk, TExtendedKind kind)
{
    QString error;
    const std::optional<double> heading = PlaceValue(RequestField(chunk, HeadingFieldStart, PlaceFieldLength), error);
    if (!heading) return Failure(error);
    const std::optional<double> y = PlaceValue(RequestField(chunk, YFieldStart, PlaceFieldLength), error);
    if (!y) return Failure(error);
    const std::optional<double> x = PlaceValue(RequestField(chunk, XFieldStart, PlaceFieldLength), error);
    if (!x) return Failure(error);
    TExtendedRequest request;
    request.Kind = kind;
    request.X = *x;
    request.Y = *y;
    request.Heading = *heading;
    return Success(request);
}

// "%010llu" of value into text (at least 20 bytes); how many it wrote.
int WriteTick(char* text, quint64 value)
{
    // The largest 64-bit value has 20 digits. They are collected lowest first and copied out in
    // reverse; the do loop makes 0 yield one digit.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    // Pads to ten characters: 42 has count 2, so eight zeros go first, giving 0000000042. With
    // twelve digits the maximum equals count and no zeros are written.
    char* at = std::fill_n(text, std::max(count, 10) - count, '0');
    while (count > 0) *at++ = digits[--count];
    return static_cast<int>(at - text);
}

}  // namespace

bool IsExtendedRequest(const QByteArray& chunk)
{
    if (chunk.isEmpty()) return false;
    const char letter = chunk[0];
    return letter == 'T' || letter == 'L' || letter == 'Q' || letter == 'G' || letter == 'N' || letter == 'J'
           || letter == 'W';
}

TExtendedParse ParseExtendedRequest(const QByteArray& chunk)
{
    // Any other chunk, an empty one included, gives Kind None with no error, so the caller can
    // tell it from a malformed request.
    if (!IsExtendedRequest(chunk)) return {};
    switch (chunk[0]) {
        case 'T':
            return ParseAdvance(chunk);
        case 'L':
            return ParsePose(chunk, TExtendedKind::Place);
        case 'G':
            return ParseCombined(chunk);
        case 'N':
            return ParsePose(chunk, TExtendedKind::NewTrial);
        case 'J':
            return ParseBind(chunk);
        case 'W': {
            TExtendedRequest request;
            request.Kind = TExtendedKind::Poses;
            return Success(request);
        }
        // Only Q arrives here, since the check above has turned other letters away. A letter added
        // to IsExtendedRequest without a case of its own would be answered as Q.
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
    char tickText[20];
    const int tickWidth = WriteTick(tickText, tick);
    // Must equal exactly what the code below writes before the pose, because the buffer starts
    // uninitialized. For "Q" and a ten-digit tick it is 1 + 10 + 48 + 20 = 79, and a pose of 15
    // makes 94.
    const qsizetype fixedSize = chunk.size() + tickWidth + SonarCount * 3 + BumperCount;
    QByteArray reply(fixedSize, Qt::Uninitialized);
    reply.reserve(fixedSize + LongestPoseText);  // the pose is added without a copy
    char* at = std::copy(chunk.cbegin(), chunk.cend(), reply.data());
    at = std::copy_n(tickText, tickWidth, at);
    for (int i = 0; i < SonarCount; ++i) {  // "%03d" of 5 to 110
        // The bound keeps each reading to three digits, so the writes stay within the computed
        // size; 7 becomes 007.
        const int reading = qBound(0, robot.GetSonar(i), 999);
        *at++ = static_cast<char>('0' + reading / 100);
        *at++ = static_cast<char>('0' + reading / 10 % 10);
        *at++ = static_cast<char>('0' + reading % 10);
    }
    for (int i = 0; i < BumperCount; ++i) *at++ = robot.BumperHit[i] ? '1' : '0';
    // The pose goes in last because it is appended after the fixed part and its width can vary.
    AppendPose(reply, robot);
    return reply;
}

QByteArray FormatTrialReply(quint64 trial)
{
    // Room for the letter and the 20 digits of the largest trial number; no terminator is needed,
    // as the length is passed on.
    char text[1 + 20];
    text[0] = 'N';
    return QByteArray(text, 1 + WriteTick(text + 1, trial));
}

QByteArray FormatBindReply(int robot)
{
    // One byte more than the reply, for snprintf's terminator. Clamping to 0 to 99999 keeps the
    // number at five digits, so the fixed length returned always fits.
    char text[BindReplyLength + 1];
    std::snprintf(text, sizeof text, "J%05d", std::clamp(robot, 0, 99999));
    return QByteArray(text, BindReplyLength);
}

namespace {

// "%05d" of tenths, held to what five characters write.
char* WriteFive(char* at, double value)
{
    // The limits are the extremes that fit five characters: -1234.5 is held to -9999, which reads
    // as -999.9.
    const int tenths = std::clamp(TruncToInt(value * 10), -9999, 99999);
    int magnitude = tenths < 0 ? -tenths : tenths;
    char* end = at + 5;
    for (char* digit = end - 1; digit >= at; --digit) {
        *digit = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    // A negative magnitude has at most four digits, so the first character is a padding zero that
    // the sign can replace: -12.5 becomes 00125, then -0125.
    if (tenths < 0) *at = '-';
    return end;
}

}  // namespace

QByteArray FormatPosesReply(const TSimulation& run)
{
    const int count = run.RobotCount();
    // Two robots take 6 + 2 x 15 = 36 bytes. The fixed width of WriteFive is what makes this size
    // exact; AppendPose can widen and would not fit here.
    QByteArray reply(PosesReplyHead + qsizetype(count) * PosesReplyPose, Qt::Uninitialized);
    char* at = reply.data();
    *at++ = 'W';
    // Fills the five count digits from right to left without moving the pointer, which is why it
    // is advanced separately afterwards.
    for (int digit = 4, rest = count; digit >= 0; --digit, rest /= 10) at[digit] = static_cast<char>('0' + rest % 10);
    at += 5;
    // Robots are numbered from 1, so the last number equals the count.
    for (int number = 1; number <= count; ++number) {
        const TRobot& robot = run.RobotAt(number);
        at = WriteFive(at, robot.GetX());
        at = WriteFive(at, robot.GetY());
        at = WriteFive(at, robot.GetHeading());
    }
    return reply;
}
