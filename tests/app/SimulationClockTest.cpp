// The simulation clock: the interval of each pace, the tick count and the
// simulated time, the max pace that still lets the event loop answer between
// slices, and the main window driven by it.

#include "app/Forms.h"
#include "app/MainForm.h"
#include "host/SimulationClock.h"
#include "tests/support/RunUntil.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace {

TEST(SimulationClockTest, IntervalFollowsThePace)
{
    TSimulationClock clock;
    EXPECT_EQ(clock.interval(), 100);
    for (const auto& [pace, interval] :
         {std::pair{TPace{false, 4}, 25}, std::pair{TPace{false, 0.5}, 200}, std::pair{TPace{false, 1e-12}, INT_MAX},
          std::pair{TPace{false, 1e12}, 0}, std::pair{TPace{true, 1}, 0}}) {
        clock.SetPace(pace);
        EXPECT_EQ(clock.interval(), interval) << pace.Factor;
    }
    EXPECT_FALSE(clock.isActive());
}

TEST(SimulationClockTest, SimulatedTimeIsATenthOfASecondPerTick)
{
    TSimulationClock clock;
    clock.SetPace({true, 1});
    std::vector<double> seconds;
    QObject::connect(&clock, &TSimulationClock::Tick, [&] {
        seconds.push_back(clock.SimulatedSeconds());
        if (clock.Ticks() == 3) clock.stop();  // a handler may end the run: no tick follows
    });
    clock.start();
    ASSERT_TRUE(RunUntil([&] { return !clock.isActive(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(seconds, (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_EQ(clock.Ticks(), 3u);
}

TEST(SimulationClockTest, TheFirstTickComesOneIntervalAfterTheStart)
{
    TSimulationClock clock;
    clock.SetPace({false, 2});  // 50 ms
    // Started first, so that it measures at least as long as the clock does.
    QElapsedTimer waited;
    waited.start();
    clock.start();
    ASSERT_TRUE(RunUntil([&] { return clock.Ticks() > 0; }));
    EXPECT_GE(waited.elapsed(), 50);
    clock.stop();
}

TEST(SimulationClockTest, TheMaxPaceLetsTheEventLoopAnswerBetweenSlices)
{
    TSimulationClock clock;
    clock.SetPace({true, 1});
    clock.start();
    // Queued calls and timers run while the ticks go on.
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        bool done = false;
        QMetaObject::invokeMethod(
            &clock, [&] { done = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(RunUntil([&] { return done; }));
        answered += clock.isActive();
    }
    EXPECT_EQ(answered, 20);
    EXPECT_GT(clock.Ticks(), 20u);
    clock.stop();
}

TEST(SimulationClockTest, InLockStepTimeAdvancesOnlyWhenAsked)
{
    TSimulationClock clock;
    TPace lockStep;
    lockStep.LockStep = true;
    clock.SetPace(lockStep);
    EXPECT_EQ(clock.interval(), 0);
    int advanced = 0;
    QObject::connect(&clock, &TSimulationClock::Advanced, [&] { ++advanced; });
    EXPECT_FALSE(clock.Advance(1));  // the run is off
    clock.start();
    QElapsedTimer idle;
    idle.start();
    RunUntil([&] { return idle.elapsed() > 50; });
    EXPECT_EQ(clock.Ticks(), 0u);
    EXPECT_TRUE(clock.isActive());

    // A few ticks fit one slice: run within the call, Advanced() within it too.
    EXPECT_TRUE(clock.Advance(3));
    EXPECT_EQ(clock.Ticks(), 3u);
    EXPECT_EQ(advanced, 1);
    EXPECT_FALSE(clock.Advancing());
    EXPECT_FALSE(clock.Advance(0));
    EXPECT_EQ(advanced, 1);
}

TEST(SimulationClockTest, ALongAdvanceLetsTheEventLoopAnswerBetweenSlices)
{
    TSimulationClock clock;
    TPace lockStep;
    lockStep.LockStep = true;
    clock.SetPace(lockStep);
    clock.start();
    // Each tick takes 50 us: a slice holds about ten.
    QObject::connect(&clock, &TSimulationClock::Tick, [] {
        QElapsedTimer busy;
        busy.start();
        while (busy.nsecsElapsed() < 50'000) {}
    });
    int advanced = 0;
    QObject::connect(&clock, &TSimulationClock::Advanced, [&] { ++advanced; });
    ASSERT_TRUE(clock.Advance(2000));
    EXPECT_TRUE(clock.Advancing());
    EXPECT_LT(clock.Ticks(), 2000u);
    EXPECT_FALSE(clock.Advance(1));  // one at a time
    int answered = 0;
    while (clock.Advancing()) {
        bool done = false;
        QMetaObject::invokeMethod(
            &clock, [&] { done = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(RunUntil([&] { return done; }));
        answered += clock.Advancing();
    }
    EXPECT_GT(answered, 10);  // 100 ms of ticks: every 5 ms at least
    EXPECT_EQ(clock.Ticks(), 2000u);
    EXPECT_EQ(advanced, 1);

    // Stopping the run drops what is left of an advance, and says so.
    ASSERT_TRUE(clock.Advance(400));
    const quint64 before = clock.Ticks();
    clock.stop();
    EXPECT_FALSE(clock.Advancing());
    EXPECT_EQ(advanced, 2);
    QElapsedTimer idle;
    idle.start();
    RunUntil([&] { return idle.elapsed() > 30; });
    EXPECT_EQ(clock.Ticks(), before);
    EXPECT_EQ(advanced, 2);
}

TEST(SimulationClockTest, TheWindowAtTheMaxPaceStillServesItsClient)
{
    TSettings settings;
    settings.Port = 0;
    settings.Pace = {true, 1};
    CreateForms(settings);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, MainForm->ServerSocket->serverPort());
    ASSERT_TRUE(RunUntil([&] { return MainForm->Running(); }));  // accepting it started the run
    client.write("V0100 000");
    ASSERT_TRUE(RunUntil([&] { return client.bytesAvailable() >= 1; }));
    client.readAll();
    const quint64 ticksAtVelocity = MainForm->Timer->Ticks();
    ASSERT_TRUE(RunUntil([] { return MainForm->Timer->Ticks() > 1000; }));
    // Each of these requests is answered while the ticks run back to back.
    for (int i = 0; i < 50; ++i) {
        client.write("P");
        ASSERT_TRUE(RunUntil([&] { return client.bytesAvailable() >= 16; })) << i;
        const QByteArray reply = client.readAll();
        EXPECT_TRUE(reply.startsWith("P")) << reply.constData();
    }
    // 1 pixel a tick since the velocity was set, before its reply was read.
    const double moved = MainForm->Robot->GetX() - 150;
    EXPECT_GE(moved, MainForm->Timer->Ticks() - ticksAtVelocity - 1e-6);
    EXPECT_LE(moved, MainForm->Timer->Ticks() + 1e-6);
    DestroyForms();
}

}  // namespace

#include "app/DisplayRate.h"

namespace {

TEST(DisplayRateTest, ShowsAtOnceThenAtMostOncePerFrame)
{
    int shown = 0;
    TDisplayRate rate([&] { ++shown; });
    rate.Request();
    EXPECT_EQ(shown, 1);
    for (int i = 0; i < 1000; ++i) rate.Request();
    EXPECT_EQ(shown, 1);  // the rest wait for the frame's end, together
    ASSERT_TRUE(RunUntil([&] { return shown == 2; }));
    QElapsedTimer idle;
    idle.start();
    RunUntil([&] { return idle.elapsed() > 4 * TDisplayRate::FrameMs; });
    EXPECT_EQ(shown, 2);  // nothing asked for, nothing shown
}

}  // namespace
