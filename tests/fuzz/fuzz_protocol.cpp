// Any bytes as a request, against a robot in any state: parsing and formatting
// must end without fault, and the reply must have the shape its request gives
// it. The first bytes set the robot's pose, velocities and readings (raw
// doubles, so infinities and NaN come up too); the rest is the chunk, taken
// as a request of the protocol and as an extended one.

#include "core/Robot.h"
#include "remote/ExtendedProtocol.h"
#include "remote/Protocol.h"

#include <QGuiApplication>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Builds one robot and one request from each input, then checks the two parsers and their
// formatters against each other with std::abort, which the fuzzer reports as a crash. An input of
// at least StateBytes bytes gives its head to the robot's state and the rest to the chunk; a
// shorter one is all chunk and meets a robot at rest values. Accepted velocities are applied to
// that robot before the replies are formatted, so the formatters see the state a request leaves
// behind.
constexpr std::size_t StateBytes = 5 * sizeof(double) + 2;

// Moves the caller's pointer on by eight bytes. There is no bounds check here, so the caller must
// first have made sure of StateBytes bytes.
double TakeDouble(const std::uint8_t*& data)
{
    // Copied rather than cast, since the input need not be aligned for a double.
    double v;
    std::memcpy(&v, data, sizeof v);
    data += sizeof v;
    return v;
}

// Looks at the characters alone, not at where a minus stands. Empty text passes, so a caller that
// needs a value must test for that itself.
bool AllDigitsOrMinus(const QByteArray& text)
{
    for (char c : text)
        if (!(c == '-' || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Must come before the application object, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because Qt keeps references to the arguments and the application must outlive all the
    // runs.
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TCanvas surface(8, 8);
    TRobot robot(surface, 150, 50, 0, 0.1);
    if (size >= StateBytes) {
        robot.X = TakeDouble(data);
        robot.Y = TakeDouble(data);
        robot.Heading = TakeDouble(data);  // even outside -pi..pi
        robot.SetVelocity(TakeDouble(data), TakeDouble(data));
        const int sonar = *data++;
        const int bumper = *data++;
        // From -100,000,000 for byte 0 to 155,000,765 for byte 255, which fits an int and gives
        // the formatter both signs and many widths.
        robot.SonarRange[sonar % SonarCount] = sonar * 1'000'003 - 100'000'000;
        robot.BumperHit[bumper % BumperCount] = bumper >= 128;
        size -= StateBytes;
    }
    const QByteArray chunk(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const TParseResult parsed = ParseRequest(chunk);
    const TRequest& request = parsed.Request;
    // The error for an empty request must come up for an empty chunk and for no other.
    if (chunk.isEmpty() != (parsed.Error == QStringLiteral("Empty request"))) std::abort();
    if (!parsed.Error.isEmpty() && request.Kind != TRequestKind::None) std::abort();

    // The effects the server applies.
    if (request.Kind == TRequestKind::Stop) robot.SetVelocity(0, 0);
    if (request.Kind == TRequestKind::Velocity) {
        if (!std::isfinite(request.Speed) || !std::isfinite(request.TurnRate)) std::abort();
        robot.SetVelocity(request.Speed, request.TurnRate);
    }
    if (request.Kind == TRequestKind::Sonar && (request.SonarIndex < 0 || request.SonarIndex >= SonarCount))
        std::abort();
    if (request.Kind == TRequestKind::Message) {
        if (request.Message.size() > MaxMessageLength) std::abort();
        for (QChar c : request.Message)
            if (c.unicode() < 0x20) std::abort();
    }

    const TExtendedParse extended = ParseExtendedRequest(chunk);
    const TExtendedRequest& more = extended.Request;
    if (!extended.Error.isEmpty() && more.Kind != TExtendedKind::None) std::abort();
    // No kind and no error together mean that the chunk is not an extended request, and
    // IsExtendedRequest must agree.
    if ((more.Kind != TExtendedKind::None || !extended.Error.isEmpty()) != IsExtendedRequest(chunk)) std::abort();
    if (more.Kind == TExtendedKind::Advance && (more.Ticks < 1 || more.Ticks > MaxAdvance)) std::abort();
    if (more.Kind == TExtendedKind::Combined) {
        if (more.Ticks < 1 || more.Ticks > MaxAdvance) std::abort();
        if (!std::isfinite(more.Speed) || !std::isfinite(more.TurnRate)) std::abort();
        robot.SetVelocity(more.Speed, more.TurnRate);
    }
    if (more.Kind == TExtendedKind::NewTrial) {
        if (!std::isfinite(more.X) || !std::isfinite(more.Y) || !std::isfinite(more.Heading)) std::abort();
        // The factor makes long numbers out of small sizes: 9 bytes give ten digits, 10 bytes give
        // eleven. The reply may therefore be longer than TrialReplyLength, but not shorter.
        const QByteArray trial = FormatTrialReply(static_cast<quint64>(size) * 1'000'000'007ULL);
        if (!trial.startsWith('N') || trial.size() < TrialReplyLength || !AllDigitsOrMinus(trial.mid(1))) std::abort();
    }
    if (more.Kind == TExtendedKind::Place) {
        if (!std::isfinite(more.X) || !std::isfinite(more.Y) || !std::isfinite(more.Heading)) std::abort();
        TRobot placed(surface, more.X, more.Y, more.Heading, 0.1);
    }
    if (more.Kind == TExtendedKind::State) {
        const quint64 tick = static_cast<quint64>(size) * 1'000'000'007ULL;
        const QByteArray state = FormatStateReply(chunk, tick, robot);
        const QByteArray value = state.mid(chunk.size());
        if (!state.startsWith(chunk) || !AllDigitsOrMinus(value)) std::abort();
        // The tick (10 or more), 68 fixed digits, the pose (15 to 33).
        if (value.size() < StateReplyLength - 1 || value.size() > 20 + 68 + 33) std::abort();
    }

    const QByteArray reply = FormatReply(chunk, request, robot);
    switch (request.Kind) {
        case TRequestKind::None:
            if (!reply.isEmpty()) std::abort();
            break;
        case TRequestKind::Stop:
        case TRequestKind::Message:
        case TRequestKind::Velocity:
            // These requests are acknowledged with their first byte alone, whereas the readings
            // below repeat the whole chunk before the value.
            if (reply != chunk.left(1)) std::abort();
            break;
        case TRequestKind::Bumper:
        case TRequestKind::Pose:
        case TRequestKind::FirstBumper:
        case TRequestKind::Sonar: {
            if (!reply.startsWith(chunk)) std::abort();
            const QByteArray value = reply.mid(chunk.size());
            if (value.isEmpty() || !AllDigitsOrMinus(value)) std::abort();
            // Three fields of 5 to 11 characters each.
            if (request.Kind == TRequestKind::Pose && (value.size() < 15 || value.size() > 33)) std::abort();
            if (request.Kind == TRequestKind::Bumper && value != "0" && value != "1") std::abort();
            break;
        }
    }
    return 0;
}
