// The view's messages and its reading of requests, without a socket: the
// frame's layout, a broadcast of 10,000 robots within 200 KB, and a table of
// requests with what each gets.

#include "core/Canvas.h"
#include "core/Robot.h"
#include "host/view/ViewFrames.h"
#include "host/view/ViewRequest.h"

#include <gtest/gtest.h>
#include <QtEndian>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Checks the bytes that EncodeFrame writes and the verdicts that ReadRequestHead gives, calling
// both directly. The frame tests build robots, hand them over through a callback that is asked for
// robots by number from 1, and read the fields back at fixed offsets: the count at 4, the tick at
// 8, the rate at 16, then one record for each robot with x, y, heading and colour. The request
// test runs a table of raw heads against the expected answers.
float FloatAt(const QByteArray& bytes, int at)
{
    const quint32 bits = qFromLittleEndian<quint32>(bytes.constData() + at);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ViewMessagesTest, AFrameCarriesEveryRobotInOrder)
{
    TCanvas canvas(100, 100);
    std::vector<std::unique_ptr<TRobot>> robots;
    // Multiples of 10.5 and 20.25 are exact in a float, so the positions can be compared for
    // equality below.
    for (int k = 1; k <= 3; ++k) robots.push_back(std::make_unique<TRobot>(canvas, 10.5 * k, 20.25 * k, 30 * k, 0.1));
    robots[2]->Color = 0x00336699;  // 0x00BBGGRR
    view::TFrameHeader header;
    header.Running = true;
    // The tick travels as a double, which holds whole numbers exactly up to 2^53; this one is far
    // below that but too big for 32 bits.
    header.Tick = 123456789012ULL;
    header.TicksPerSecond = 2500;
    const QByteArray frame =
        view::EncodeFrame(header, 3, [&robots](int k) -> const TRobot& { return *robots[static_cast<size_t>(k - 1)]; });
    ASSERT_EQ(frame.size(), view::FrameHeaderSize + 3 * view::RobotBytes);
    EXPECT_EQ(frame[0], 'F');
    EXPECT_EQ(frame[1], char(view::FrameRunning));
    EXPECT_EQ(qFromLittleEndian<quint32>(frame.constData() + 4), 3u);
    double tick = 0;
    // Eight little-endian bytes are read as an integer and their bits copied into a double, as
    // FloatAt does with four.
    const quint64 bits = qFromLittleEndian<quint64>(frame.constData() + 8);
    std::memcpy(&tick, &bits, sizeof tick);
    EXPECT_EQ(tick, 123456789012.0);
    EXPECT_EQ(FloatAt(frame, 16), 2500.0f);
    for (int k = 1; k <= 3; ++k) {
        const int at = view::FrameHeaderSize + (k - 1) * view::RobotBytes;
        EXPECT_EQ(FloatAt(frame, at), float(10.5 * k));
        EXPECT_EQ(FloatAt(frame, at + 4), float(20.25 * k));
        EXPECT_NEAR(FloatAt(frame, at + 8), robots[static_cast<size_t>(k - 1)]->GetHeading(), 1e-4);
    }
    const int last = view::FrameHeaderSize + 2 * view::RobotBytes;
    // The low byte goes first: 0x00336699 is sent as 99 66 33. Robot 3's record is the last one,
    // two records past the header.
    EXPECT_EQ(frame.mid(last + 12, 3), QByteArray("\x99\x66\x33", 3));
}

TEST(ViewMessagesTest, ABroadcastOfTenThousandRobotsIsAtMost200KB)
{
    TCanvas canvas(4096, 4096);
    std::vector<std::unique_ptr<TRobot>> robots;
    for (int k = 0; k < 10000; ++k)
        robots.push_back(std::make_unique<TRobot>(canvas, k % 4096, k / 4.0, k % 360 - 180, 0.1));
    const QByteArray frame =
        view::EncodeFrame({}, 10000, [&robots](int k) -> const TRobot& { return *robots[static_cast<size_t>(k - 1)]; });
    // 200,000 bytes for 10,000 robots leave less than 20 bytes a robot once the header is counted,
    // so a record cannot grow to 20 bytes.
    EXPECT_LE(frame.size(), 200 * 1000);
    EXPECT_EQ(frame.size(), view::FrameHeaderSize + 10000 * view::RobotBytes);
}

TEST(ViewMessagesTest, ValuesAFloatCannotHoldAreSentAsZero)
{
    TCanvas canvas(10, 10);
    TRobot robot(canvas, 1, 2, 0, 0.1);
    robot.X = std::numeric_limits<double>::infinity();
    // Finite as a double, but far beyond the largest float, about 3.4e38.
    robot.Y = 1e300;
    const QByteArray frame = view::EncodeFrame({}, 1, [&robot](int) -> const TRobot& { return robot; });
    EXPECT_EQ(FloatAt(frame, view::FrameHeaderSize), 0.0f);
    EXPECT_EQ(FloatAt(frame, view::FrameHeaderSize + 4), 0.0f);
}

TEST(ViewMessagesTest, RequestsGetTheirAnswers)
{
    using view::TRequestAnswer;
    // The blank line that ends a head is left off, so that each row can add an Origin header
    // before closing it. Connection lists two tokens, and Upgrade must be found among them.
    const QByteArray handshake =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // A head is complete at its blank line; bytes after it do not matter. An Origin must match
    // Host, port included: 8080 is upgraded, 9999 and null are forbidden, and no Origin at all is
    // accepted. Paths are compared as sent, so %76iew.js is not view.js, while a query after the
    // path is ignored. Methods are case-sensitive. Bytes that cannot begin a request are Bad at
    // once, without waiting for the rest, and a head past LargestHead is TooLarge whether or not
    // it ends.
    const std::vector<std::pair<QByteArray, TRequestAnswer>> rows = {
        {"GET / HTTP/1.1\r\n\r\n", TRequestAnswer::Page},
        {"GET /view.js?v=2 HTTP/1.0\r\nHost: x\r\n\r\n", TRequestAnswer::Page},
        {"GET /view.css HTTP/1.1\r\n\r\nafter the head", TRequestAnswer::Page},
        {"GET /", TRequestAnswer::Incomplete},
        {"GET / HTTP/1.1\r\nHost: x\r\n", TRequestAnswer::Incomplete},
        {"", TRequestAnswer::Incomplete},
        {handshake + "\r\n", TRequestAnswer::Upgrade},
        {handshake + "Origin: http://127.0.0.1:8080\r\n\r\n", TRequestAnswer::Upgrade},
        {handshake + "Origin: http://127.0.0.1:9999\r\n\r\n", TRequestAnswer::Forbidden},
        {handshake + "Origin: null\r\n\r\n", TRequestAnswer::Forbidden},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", TRequestAnswer::NeedUpgrade},
        {"GET /ws HTTP/1.1\r\n\r\n", TRequestAnswer::NeedUpgrade},
        {"GET /../etc/passwd HTTP/1.1\r\n\r\n", TRequestAnswer::NotFound},
        {"GET /%76iew.js HTTP/1.1\r\n\r\n", TRequestAnswer::NotFound},
        {"GET index.html HTTP/1.1\r\n\r\n", TRequestAnswer::NotFound},
        {"HEAD / HTTP/1.1\r\n\r\n", TRequestAnswer::NotAllowed},
        {"DELETE /ws HTTP/1.1\r\n\r\n", TRequestAnswer::NotAllowed},
        {"GET / SPDY/3\r\n\r\n", TRequestAnswer::Bad},
        {"GET /\r\n\r\n", TRequestAnswer::Bad},
        {"get / HTTP/1.1\r\n\r\n", TRequestAnswer::NotAllowed},
        {"\x16\x03\x01", TRequestAnswer::Bad},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ / HTTP/1.1", TRequestAnswer::Bad},
        {"GET /" + QByteArray(view::LargestHead, 'a'), TRequestAnswer::TooLarge},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(view::LargestHead, 'a') + "\r\n\r\n", TRequestAnswer::TooLarge},
    };
    // The request's first 60 bytes name the failing row without printing the oversized ones in
    // full.
    for (const auto& [request, answer] : rows)
        EXPECT_EQ(view::ReadRequestHead(request).Answer, answer) << request.left(60).toStdString();
}

}  // namespace
