// What the live view costs the simulation: ticks per second of a headless run
// at the max pace (--headless --speed max --view 0) with 10 viewers connected,
// as a share of the same run's rate with none, and the size and making of a
// broadcast of 10,000 robots.
//
// The two sides run in the same process, in blocks that alternate (none,
// viewers, none, viewers, ...), so that both see the same machine load; the
// viewers connect and leave between blocks, outside the timed part. They are
// real WebSocket clients on a thread of their own, reading and dropping every
// message as a browser would; the stalled ones never read at all; the idle
// connections (32, the most the view keeps, a variant of its own) never send a request. The
// broadcasts come at the default rate, 10 a second.
//
// Counters: ticks_per_s of each side, ratio (viewers / none, from the sums
// of all blocks) with ratio_min and ratio_max over the blocks, bytes_per_viewer_per_s
// that each viewer received, bytes_per_broadcast; rss_kib_before, _most and
// _after: the process's resident memory around the blocks (stalled viewers
// hold at most a frame each in the program); ratio_per_cpu_s, the ratio of
// ticks per second of the main thread's processor time, which a loaded
// machine disturbs less (cpu_share: the part of the wall time it got).

#include "app/scripted/ScriptedRun.h"
#include "bench/BlockFigures.h"
#include "bench/HeadlessProgram.h"
#include "bench/LoopbackSockets.h"
#include "host/Host.h"
#include "host/view/View.h"
#include "host/view/ViewFrames.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Blocks of one robot; with 10,000 a tick takes tens of milliseconds, so
// their blocks are fewer and longer.
constexpr int Blocks = 20;
constexpr auto BlockLength = std::chrono::milliseconds(300);
constexpr int ManyBlocks = 6;
constexpr auto ManyBlockLength = std::chrono::milliseconds(2000);
constexpr int ViewerCount = 10;

// Runs the event loop until done() or 10 s have passed; false on the latter.
template <class Done>
bool LoopUntil(Done done)
{
    const BenchClock::time_point deadline = BenchClock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (BenchClock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // As the program's own event loop would, objects deleted later are deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// WebSocket viewers on a thread of their own: the handshake, then every byte
// read and dropped (or, stalled, nothing read after the handshake).
class TViewers {
public:
    // idle: connections that never send a request (not viewers at all).
    // They connect on their thread, while the main thread's event loop accepts them.
    TViewers(int port, int count, bool stalled, bool idle = false) : FStalled(stalled || idle)
    {
        FThread = std::thread([this, port, count, stalled, idle] {
            Connect(port, count, stalled, idle);
            FConnected = true;
            Read();
        });
    }
    ~TViewers()
    {
        FStop = true;
        FThread.join();
        for (const int fd : FSockets) ::close(fd);
    }
    double Bytes() const { return static_cast<double>(FBytes.load()); }
    bool Connected() const { return FConnected; }
    int Made() const { return FMade; }

private:
    void Connect(int port, int count, bool stalled, bool idle)
    {
        for (int i = 0; i < count && !FStop; ++i) {
            const int fd = ConnectToLoopback(port);
            if (fd < 0) continue;
            ++FMade;
            if (idle) {
                FSockets.push_back(fd);
                continue;
            }
            if (stalled) {
                const int small = 4096;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            const std::string handshake =
                "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n";
            if (::send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(handshake.size()))
                FSockets.push_back(fd);
            else
                ::close(fd);
        }
    }

    void Read()
    {
        std::vector<pollfd> polled;
        for (const int fd : FSockets) polled.push_back({fd, POLLIN, 0});
        std::vector<char> buffer(1 << 16);
        while (!FStop) {
            if (FStalled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
            for (pollfd& p : polled) {
                if (!(p.revents & POLLIN)) continue;
                const ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) FBytes += n;
            }
        }
    }

    bool FStalled;
    std::vector<int> FSockets;
    std::atomic<bool> FStop = false;
    std::atomic<bool> FConnected = false;
    std::atomic<int> FMade = 0;
    std::atomic<long long> FBytes = 0;
    std::thread FThread;
};

// The process's resident memory, in KiB (VmRSS).
double ResidentKib()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atof(line + 6);
    std::fclose(status);
    return kib;
}

// The main thread's processor time, in seconds.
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
    double PerCpuSecond() const { return CpuSeconds > 0 ? Ticks / CpuSeconds : 0; }
};

// The program's own loop at the max pace for one block.
double ProgramBlock(TTally& tally, std::chrono::milliseconds length)
{
    const quint64 before = BenchHost->Clock->Ticks();
    QEventLoop loop;
    QTimer::singleShot(length, &loop, &QEventLoop::quit);
    const double cpu = ThreadSeconds();
    const BenchClock::time_point start = BenchClock::now();
    BenchHost->Clock->start();
    loop.exec();
    BenchHost->Clock->stop();
    const double seconds = Seconds(BenchClock::now() - start);
    tally.CpuSeconds += ThreadSeconds() - cpu;
    const double ticks = static_cast<double>(BenchHost->Clock->Ticks() - before);
    tally.Seconds += seconds;
    tally.Ticks += ticks;
    return ticks / seconds;
}

void Robots(int count)
{
    std::vector<TStartPose> poses;
    for (int k = 0; k < count; ++k)
        poses.push_back({60.0 + (k * 7) % 520, 60.0 + (k * 13) % 360, (k * 37) % 360 - 180.0});
    BenchHost->Simulation.SetRobots(poses);
    for (int k = 1; k <= count; ++k) BenchHost->Simulation.RobotAt(k).SetVelocity(40, 30);
}

// Arguments: the robots, and the viewers: 0 reading, 1 stalled, 2 none but
// IdleCount connections that never send a request (the event loop watches them).
constexpr int IdleCount = TView::MaxWaiting;  // the most the view keeps
void BM_ViewMaxPace(benchmark::State& state)
{
    TView* view = BenchRun->View();
    const int robots = static_cast<int>(state.range(0));
    const bool stalled = state.range(1) == 1;
    const bool idle = state.range(1) == 2;
    for (auto _ : state) {
        Robots(robots);
        TTally none, viewed;
        std::vector<double> ratios;
        double bytes = 0;
        const double residentBefore = ResidentKib();
        double residentMost = residentBefore;
        const int blocks = robots > 1 ? ManyBlocks : Blocks;
        const std::chrono::milliseconds length = robots > 1 ? ManyBlockLength : BlockLength;
        for (int block = 0; block < blocks; ++block) {
            const double alone = ProgramBlock(none, length);
            double with = 0;
            {
                TViewers viewers(view->Port(), idle ? IdleCount : ViewerCount, stalled, idle);
                if (!LoopUntil(
                        [&] { return idle ? view->Connections() == IdleCount : view->Viewers() == ViewerCount; })) {
                    state.SkipWithError(("the viewers did not connect: " + std::to_string(view->Viewers())
                                         + " viewers, " + std::to_string(view->Connections()) + " connections, "
                                         + std::to_string(viewers.Made()) + " made")
                                            .c_str());
                    return;
                }
                with = ProgramBlock(viewed, length);
                bytes += viewers.Bytes();
                residentMost = std::max(residentMost, ResidentKib());
            }
            if (!LoopUntil([&] { return view->Viewers() == 0 && view->Connections() == 0; })) {
                state.SkipWithError("the viewers did not leave");
                return;
            }
            ratios.push_back(with / alone);
        }
        std::sort(ratios.begin(), ratios.end());
        state.counters["ticks_per_s_none"] = none.PerSecond();
        state.counters["ticks_per_s_viewers"] = viewed.PerSecond();
        state.counters["ratio"] = viewed.PerSecond() / none.PerSecond();
        // Per second of the main thread's own processor time: what the view
        // costs the simulation's thread, whatever else the machine runs.
        state.counters["ratio_per_cpu_s"] = viewed.PerCpuSecond() / none.PerCpuSecond();
        state.counters["cpu_share"] = (viewed.CpuSeconds + none.CpuSeconds) / (viewed.Seconds + none.Seconds);
        state.counters["ratio_min"] = ratios.front();
        state.counters["ratio_median"] = Median(ratios);
        state.counters["ratio_max"] = ratios.back();
        state.counters["bytes_per_viewer_per_s"] = bytes / ViewerCount / viewed.Seconds;
        state.counters["rss_kib_before"] = residentBefore;
        state.counters["rss_kib_most"] = residentMost;
        state.counters["rss_kib_after"] = ResidentKib();
    }
    Robots(1);
}
BENCHMARK(BM_ViewMaxPace)
    ->ArgNames({"robots", "viewers"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A broadcast of 10,000 robots: its bytes and the time to make it.
void BM_ViewBroadcastOf10000Robots(benchmark::State& state)
{
    Robots(10000);
    QByteArray frame;
    for (auto _ : state) {
        frame = view::EncodeFrame({}, BenchHost->Simulation);
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["bytes_per_broadcast"] = static_cast<double>(frame.size());
    Robots(1);
}
BENCHMARK(BM_ViewBroadcastOf10000Robots)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    TSettings settings;
    settings.Pace = {true, 1};
    settings.View = true;
    settings.ViewPort = 0;
    return RunBenchmarksInProgram(argc, argv, settings);
}
