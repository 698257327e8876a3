// Ticks per second of a headless run at the max pace (--headless --speed
// max), as a multiple of real time (10 ticks per simulated second), with no
// client and with a client that polls the pose as fast as it can. Beside each:
// the bare step loop on the same robot and surface in the same run, the
// ceiling that the clock, the event loop and the server are measured against.
//
// The host runs without a window on the offscreen platform, as the headless
// program runs it, in the sample room with the robot circling clear of the
// walls. The two sides alternate in rounds of 50 ms, so that both see the same
// machine load; the client is a second thread with a blocking socket.
//
// Counters: ticks per second and the multiple of real time (wall clock), the
// bare loop's steps per second and the ratio of the two; cpu_share is the
// part of the wall time that the main thread got a core (on a shared machine
// it is below 1, and both sides lose alike), x_real_time_per_core what the
// program reaches per second of its own thread's time.

#include "app/scripted/ScriptedRun.h"
#include "bench/HeadlessProgram.h"
#include "bench/LoopbackSockets.h"
#include "host/Host.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rounds = 20;
constexpr auto RoundLength = std::chrono::milliseconds(50);
constexpr double TicksPerSimulatedSecond = 10;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct TTally {
    double Ticks = 0;
    double Seconds = 0;
    double CpuSeconds = 0;
    double PerSecond() const { return Seconds > 0 ? Ticks / Seconds : 0; }
};

// The bare step loop for one round.
void BareRound(TTally& tally)
{
    TRobot& robot = *BenchHost->Simulation.Robot;
    const int dy = THost::TopBand;
    const double cpu = ThreadSeconds();
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    while (now - start < RoundLength) {
        for (int i = 0; i < 64; ++i) robot.Step(0, dy);
        tally.Ticks += 64;
        now = Clock::now();
    }
    tally.Seconds += Seconds(now - start);
    tally.CpuSeconds += ThreadSeconds() - cpu;
}

// The program's own loop at the max pace for one round.
void ProgramRound(TTally& tally)
{
    const quint64 before = BenchHost->Clock->Ticks();
    QEventLoop loop;
    QTimer::singleShot(RoundLength, &loop, &QEventLoop::quit);
    const double cpu = ThreadSeconds();
    const Clock::time_point start = Clock::now();
    BenchHost->Clock->start();
    loop.exec();
    BenchHost->Clock->stop();
    tally.Seconds += Seconds(Clock::now() - start);
    tally.CpuSeconds += ThreadSeconds() - cpu;
    tally.Ticks += static_cast<double>(BenchHost->Clock->Ticks() - before);
}

void Report(benchmark::State& state, const TTally& program, const TTally& bare)
{
    state.counters["ticks_per_s"] = program.PerSecond();
    state.counters["x_real_time"] = program.PerSecond() / TicksPerSimulatedSecond;
    state.counters["bare_steps_per_s"] = bare.PerSecond();
    state.counters["ratio_to_bare"] = program.PerSecond() / bare.PerSecond();
    state.counters["cpu_share"] = program.CpuSeconds / program.Seconds;
    state.counters["x_real_time_per_core"] = program.Ticks / program.CpuSeconds / TicksPerSimulatedSecond;
}

void Circle()
{
    BenchHost->Simulation.Robot->SetVelocity(40, 30);
}

void BM_MaxPaceNoClient(benchmark::State& state)
{
    for (auto _ : state) {
        TTally program, bare;
        Circle();
        for (int round = 0; round < Rounds; ++round) {
            BareRound(bare);
            ProgramRound(program);
        }
        Report(state, program, bare);
    }
}
BENCHMARK(BM_MaxPaceNoClient)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A blocking client on its own thread that asks P and waits for its reply,
// again and again, until told to stop.
class TPollingClient {
public:
    explicit TPollingClient(int port)
    {
        FSocket = ConnectToLoopback(port);
        FConnected = FSocket >= 0;
        FThread = std::thread([this] { Poll(); });
    }
    ~TPollingClient()
    {
        // Its last request may wait for a reply that nobody will send now.
        FStop = true;
        if (FConnected) ::shutdown(FSocket, SHUT_RDWR);
        FThread.join();
        if (FConnected) ::close(FSocket);
    }
    bool Connected() const { return FConnected; }
    bool Failed() const { return FFailed; }
    double Polls() const { return static_cast<double>(FPolls.load()); }

private:
    void Poll()
    {
        char reply[16];
        while (FConnected && !FStop) {
            if (::send(FSocket, "P", 1, MSG_NOSIGNAL) != 1) {
                FFailed = true;
                return;
            }
            size_t got = 0;
            while (got < sizeof reply) {
                const ssize_t n = ::recv(FSocket, reply + got, sizeof reply - got, 0);
                if (n <= 0) {
                    FFailed = !FStop;
                    return;
                }
                got += static_cast<size_t>(n);
            }
            ++FPolls;
        }
    }

    int FSocket = -1;
    bool FConnected = false;
    std::atomic<bool> FStop = false;
    std::atomic<bool> FFailed = false;
    std::atomic<long> FPolls = 0;
    std::thread FThread;
};

void BM_MaxPacePollingClient(benchmark::State& state)
{
    for (auto _ : state) {
        TTally program, bare;
        double polls = 0;
        {
            TPollingClient client(BenchHost->ServerSocket->serverPort());
            // Accepting the client starts the run; each round starts and stops it.
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
            while (!BenchHost->ClientConnected && Clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            BenchHost->Clock->stop();
            Circle();
            for (int round = 0; round < Rounds; ++round) {
                BareRound(bare);  // the client waits for its reply meanwhile
                const double before = client.Polls();
                ProgramRound(program);
                polls += client.Polls() - before;
            }
            if (!client.Connected() || client.Failed() || polls == 0) {
                state.SkipWithError("the client was not served");
                break;
            }
        }
        Report(state, program, bare);
        state.counters["polls_per_s"] = polls / program.Seconds;
        // The leaving must be seen before another client can be served.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        while (BenchHost->ClientConnected && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}
BENCHMARK(BM_MaxPacePollingClient)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    TSettings settings;
    settings.Pace = {true, 1};
    return RunBenchmarksInProgram(argc, argv, settings);
}
