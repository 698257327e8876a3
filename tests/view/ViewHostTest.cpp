// The view over a host with several robots, watched by a WebSocket client in
// this process: every robot is in the frame, in its number's order, with its
// own colour.

#include "host/Host.h"
#include "host/view/View.h"
#include "host/view/ViewFrames.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebSocket>
#include <QtEndian>
#include <cstring>

namespace {

// Checks the view end to end over loopback WebSockets: one test reads a frame's bytes back and
// compares them with the start poses, the other follows the viewer and connection counts as
// clients come and go. The clients live in the test's own thread, so their signals arrive only
// while the test pumps the event loop, and every wait here is a bounded pumping loop. Floats are
// read as a little-endian integer whose bits are then copied, which works for any offset and host
// byte order.
float FloatAt(const QByteArray& bytes, qsizetype at)
{
    const quint32 bits = qFromLittleEndian<quint32>(bytes.constData() + at);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ViewHostTest, EveryRobotIsInTheFrame)
{
    TSettings settings;
    settings.View = true;
    settings.Pace.LockStep = true;
    THost host(settings);
    const std::vector<TStartPose> poses = {{100, 100, 0}, {200, 150, 90}, {300, 200, -45}};
    ASSERT_TRUE(host.Simulation.SetRobots(poses));
    TView view(host, settings);
    ASSERT_TRUE(view.Listen());

    QWebSocket client;
    QByteArray frame;
    QObject::connect(&client, &QWebSocket::binaryMessageReceived, [&frame](const QByteArray& message) {
        // Messages of other kinds are dropped, and a later frame replaces an earlier one.
        if (message.startsWith('F')) frame = message;
    });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(view.Port())));
    QElapsedTimer waited;
    waited.start();
    while (frame.isEmpty() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A fatal check, because the lines below index into the frame.
    ASSERT_FALSE(frame.isEmpty()) << "no frame within 10 s";
    EXPECT_EQ(view.Viewers(), 1);

    // With the size settled first, every offset computed below lies inside the frame.
    ASSERT_EQ(frame.size(), view::FrameHeaderSize + 3 * view::RobotBytes);
    EXPECT_EQ(qFromLittleEndian<quint32>(frame.constData() + 4), 3u);
    for (int k = 1; k <= 3; ++k) {
        // Robots are numbered from 1 but their records from 0: robot 3 starts two records after
        // the header.
        const qsizetype at = view::FrameHeaderSize + (k - 1) * view::RobotBytes;
        const TStartPose& pose = poses[static_cast<size_t>(k - 1)];
        // The start coordinates are whole numbers that a float holds exactly, so equality is fair;
        // only the heading gets a tolerance.
        EXPECT_EQ(FloatAt(frame, at), pose.X) << k;
        EXPECT_EQ(FloatAt(frame, at + 4), pose.Y) << k;
        EXPECT_NEAR(FloatAt(frame, at + 8), pose.Heading, 1e-4) << k;
        const TColor colour = TSimulation::RobotColor(k);
        // A colour is 0x00BBGGRR, so taking the low byte first yields red, green, blue, the order
        // of the record's bytes 12 to 14.
        const char expected[3] = {char(colour & 0xFF), char((colour >> 8) & 0xFF), char((colour >> 16) & 0xFF)};
        EXPECT_EQ(frame.mid(at + 12, 3), QByteArray(expected, 3)) << k;
    }
    client.close();
}

}  // namespace

namespace {

// Runs the event loop until done() or 10 s have passed.
template <class Done>
bool Until(Done done)
{
    QElapsedTimer waited;
    waited.start();
    // Objects deleted later are deleted here too, as the program's event loop deletes them.
    while (!done() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Asked once more, so that a condition met in the last slice still counts and a timeout gives
    // false.
    return done();
}

TEST(ViewHostTest, ViewersThatLeaveAreNoLongerCounted)
{
    TSettings settings;
    settings.View = true;
    THost host(settings);
    TView view(host, settings);
    ASSERT_TRUE(view.Listen());
    // Viewers leave in two ways: with a closing handshake, then by dropping the connection
    // outright. The second round can reach exactly 5 only if the first was counted down to 0.
    for (const bool closeFrame : {true, false}) {
        std::vector<std::unique_ptr<QWebSocket>> clients;
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<QWebSocket>());
            clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(view.Port())));
        }
        ASSERT_TRUE(Until([&] { return view.Viewers() == 5; })) << view.Viewers();
        EXPECT_EQ(view.Connections(), 5);
        for (auto& client : clients) closeFrame ? client->close() : client->abort();
        EXPECT_TRUE(Until([&] { return view.Viewers() == 0 && view.Connections() == 0; }))
            << closeFrame << ": " << view.Viewers() << " viewers, " << view.Connections() << " connections";
    }
}

}  // namespace
