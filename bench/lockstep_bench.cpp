// The lock-step loop a controller runs, one tick a loop, in ticks per second
// and as a multiple of real time (10 ticks per simulated second), from C++
// (the examples' client header) and from Python (the pranvik package's
// client), four ways taken in turn, block by block, so that all see the same
// machine load: against the program with the combined request (G: velocity,
// tick and state in one round trip) and with the three requests it stands for
// (T, Q, V), and against a plain blocking echo server that answers the same
// requests with replies of the same lengths (one round trip a tick, and
// three) by the same client code (on the main thread between the program's
// blocks for C++, on a thread of its own for Python). And T9999 back to back,
// beside the bare step loop on the same robot and surface, alternating in
// rounds.
//
// The host runs without a window on the offscreen platform, as the headless
// program runs it with --lockstep, in the sample room; the clients are a
// second thread (C++) and a second process (Python).
//
// Counters, for the loops: ticks_per_s and x_real_time of the program's loop
// with G, ratio_to_echo (its rate over the echo server's with one round trip a
// tick: the median over the blocks, so that a burst of load from elsewhere
// that hits one side of one block does not count), three_ticks_per_s and
// three_ratio_to_echo for the three-request loop against the echo server's
// three round trips, and g_over_three (the combined loop's rate over the
// three-request loop's). The clients look for each reply awake for a moment
// before they sleep; for Python, ratio_to_sleeping_echo also sets the G loop
// against the echo server as a client that always sleeps sees it. For T9999: ticks_per_s, x_real_time,
// bare_steps_per_s and ratio_to_bare.

#include "app/scripted/ScriptedRun.h"
#include "bench/BlockFigures.h"
#include "bench/HeadlessProgram.h"
#include "bench/LoopbackSockets.h"
#include "host/Host.h"
#include "pranvik/Client.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTcpServer>

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = BenchClock;
constexpr double TicksPerSimulatedSecond = 10;
constexpr int Blocks = 100;
constexpr int LoopsPerBlock = 100;

// The state of a robot at its start pose in an empty world, after Q.
const std::string IdleState = "Q0000000000" + [] {
    std::string sonars;
    for (int i = 0; i < 16; ++i) sonars += "110";
    return sonars;
}() + std::string(20, '0') + "015000050000000";

// Answers the requests of one connection as the program would with the robot
// idle: B0 (the clients' probe), T, the idle state to Q and G, V. Blocking calls,
// on whichever thread calls Answer().
class TEchoServer {
public:
    TEchoServer() { FListener = ListenOnLoopback(FPort); }
    ~TEchoServer()
    {
        if (FConnection >= 0) ::close(FConnection);
        ::close(FListener);
    }
    int Port() const { return FPort; }

    // Answers count requests (taking the connection first); false once the
    // client has gone.
    bool Answer(long count)
    {
        if (FConnection < 0) {
            FConnection = ::accept(FListener, nullptr, nullptr);
            SetNoDelay(FConnection);
        }
        char request[4096];
        for (long i = 0; i < count; ++i) {
            if (::recv(FConnection, request, sizeof request, 0) <= 0) return false;
            const std::string reply = request[0] == 'Q'   ? IdleState
                                      : request[0] == 'G' ? "G" + IdleState.substr(1)
                                      : request[0] == 'B' ? "B0"
                                                          : std::string(1, request[0]);
            if (::send(FConnection, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
                return false;
        }
        return true;
    }

private:
    int FListener = -1;
    int FConnection = -1;
    int FPort = 0;
};

// Runs work on a thread of its own while the main thread's event loop serves
// the program; returns once work has returned.
void WhileServing(const std::function<void()>& work)
{
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // The program must see the client leave before the next one can be served.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (BenchHost->ClientConnected && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The velocity of a controller: on, or turning away from what is near ahead.
std::pair<double, double> TurnAway(const pranvik::State& state)
{
    const int ahead = std::min({state.sonars[15], state.sonars[0], state.sonars[1]});
    return ahead < 30 ? std::pair{5.0, 90.0} : std::pair{20.0, 0.0};
}

// One tick of the controller, with G; the state after it.
pranvik::State CombinedLoop(pranvik::Client& robot, const pranvik::State& state)
{
    const auto [speed, turn] = TurnAway(state);
    return robot.advance(speed, turn);
}

// The same with T, Q and V.
pranvik::State ThreeRequestLoop(pranvik::Client& robot, const pranvik::State&)
{
    robot.step();
    const pranvik::State state = robot.state();
    const auto [speed, turn] = TurnAway(state);
    robot.velocity(speed, turn);
    return state;
}

// The echo server answers on the main thread too, between the program's
// blocks: both sides then run on the same thread, wherever the system puts it.
void BM_LockStepLoopCpp(benchmark::State& state)
{
    enum { ProgramG, ProgramThree, EchoG, EchoThree, Sides };
    for (auto _ : state) {
        TEchoServer echo;
        double seconds[Sides] = {};
        std::vector<double> blocks[Sides];
        std::string failure;
        std::atomic<bool> answering = false;
        // The main thread answers count echo requests once its event loop gets to it.
        const auto answerOnMain = [&](long count) {
            answering = false;
            QMetaObject::invokeMethod(
                BenchHost,
                [&, count] {
                    answering = true;
                    echo.Answer(count);
                },
                Qt::QueuedConnection);
        };
        WhileServing([&] {
            try {
                pranvik::Client program("127.0.0.1", BenchHost->ServerSocket->serverPort());
                answerOnMain(2);  // the client's probe, and the first state
                pranvik::Client plain("127.0.0.1", echo.Port());
                const pranvik::State idle = plain.state();  // the main thread is the program's again
                program.lockstep = plain.lockstep = true;
                program.place(150, 50, 0);
                pranvik::State states[Sides] = {program.state(), {}, idle, {}};
                states[ProgramThree] = states[ProgramG];
                states[EchoThree] = states[EchoG];
                for (int block = 0; block < Blocks; ++block) {
                    for (int turn = 0; turn < Sides; ++turn) {
                        const int side = block % 2 == 0 ? turn : Sides - 1 - turn;
                        const bool combined = side == ProgramG || side == EchoG;
                        pranvik::Client& client = side == ProgramG || side == ProgramThree ? program : plain;
                        if (&client == &plain) {
                            answerOnMain((combined ? 1L : 3L) * LoopsPerBlock);
                            while (!answering) std::this_thread::sleep_for(std::chrono::microseconds(50));
                        }
                        pranvik::State now = states[side];
                        const Clock::time_point start = Clock::now();
                        for (int i = 0; i < LoopsPerBlock; ++i)
                            now = combined ? CombinedLoop(client, now) : ThreeRequestLoop(client, now);
                        const double took = Seconds(Clock::now() - start);
                        states[side] = now;
                        seconds[side] += took;
                        blocks[side].push_back(took);
                    }
                }
            } catch (const pranvik::Error& e) {
                failure = e.what();
            }
        });
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        // How many times faster side a ran than side b: the median over the blocks.
        const auto ratio = [&](int a, int b) {
            std::vector<double> ratios;
            for (int i = 0; i < Blocks; ++i) ratios.push_back(blocks[b][i] / blocks[a][i]);
            return Median(ratios);
        };
        const double loops = Blocks * LoopsPerBlock;
        state.counters["ticks_per_s"] = loops / seconds[ProgramG];
        state.counters["x_real_time"] = loops / seconds[ProgramG] / TicksPerSimulatedSecond;
        state.counters["ratio_to_echo"] = ratio(ProgramG, EchoG);
        state.counters["three_ticks_per_s"] = loops / seconds[ProgramThree];
        state.counters["three_ratio_to_echo"] = ratio(ProgramThree, EchoThree);
        state.counters["g_over_three"] = ratio(ProgramG, ProgramThree);
        state.counters["echo_g_loops_per_s"] = loops / seconds[EchoG];
    }
}
BENCHMARK(BM_LockStepLoopCpp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LockStepLoopPython(benchmark::State& state)
{
    for (auto _ : state) {
        TEchoServer echo;
        std::thread echoThread([&] { echo.Answer(LONG_MAX); });
        std::string output;
        int status = -1;
        WhileServing([&] {
            const std::string command = "python3 " PRANVIK_SOURCE_DIR
                                        "/bench/lockstep_loop.py --python " PRANVIK_SOURCE_DIR "/python --program-port "
                                        + std::to_string(BenchHost->ServerSocket->serverPort()) + " --echo-port "
                                        + std::to_string(echo.Port());
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                char line[512];
                while (std::fgets(line, sizeof line, pipe)) output += line;
                status = ::pclose(pipe);
            }
        });
        echoThread.join();
        // One JSON object of plain numbers, read by name.
        const QJsonObject figures = QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
        const QJsonObject seconds = figures.value("seconds").toObject();
        const double loops = figures.value("loops").toDouble();
        const double g = seconds.value("program_g").toDouble(), three = seconds.value("program_tqv").toDouble();
        if (status != 0 || loops <= 0 || g <= 0 || three <= 0) {
            state.SkipWithError(("the Python loop failed: " + output).c_str());
            break;
        }
        state.counters["ticks_per_s"] = loops / g;
        state.counters["x_real_time"] = loops / g / TicksPerSimulatedSecond;
        state.counters["ratio_to_echo"] = figures.value("g_to_echo_g").toDouble();
        state.counters["three_ticks_per_s"] = loops / three;
        state.counters["three_ratio_to_echo"] = figures.value("tqv_to_echo_tqv").toDouble();
        state.counters["g_over_three"] = figures.value("g_to_tqv").toDouble();
        state.counters["echo_g_loops_per_s"] = loops / seconds.value("echo_g").toDouble();
        state.counters["ratio_to_sleeping_echo"] = figures.value("g_to_echo_g_asleep").toDouble();
        state.counters["sleeping_echo_loops_per_s"] = loops / seconds.value("echo_g_asleep").toDouble();
    }
}
BENCHMARK(BM_LockStepLoopPython)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// T9999 back to back from a client thread for one round, then the bare step
// loop on the main thread for one round, in turn.
void BM_LockStepT9999(benchmark::State& state)
{
    constexpr int Rounds = 10;
    constexpr int Advances = 2;  // T9999 requests per round
    for (auto _ : state) {
        double programTicks = 0, programSeconds = 0, bareSteps = 0, bareSeconds = 0;
        std::string failure;
        std::atomic<int> round = 0;      // the program's rounds done by the client
        std::atomic<bool> turn = false;  // the client's turn
        std::atomic<bool> done = false;
        QEventLoop loop;
        std::thread client([&] {
            try {
                pranvik::Client robot("127.0.0.1", BenchHost->ServerSocket->serverPort());
                robot.place(320, 240, 0);
                robot.velocity(20, 30);  // circles clear of the walls
                for (int r = 0; r < Rounds; ++r) {
                    while (!turn) std::this_thread::sleep_for(std::chrono::microseconds(100));
                    const Clock::time_point start = Clock::now();
                    for (int i = 0; i < Advances; ++i) robot.step(9999);
                    programSeconds += Seconds(Clock::now() - start);
                    programTicks += Advances * 9999.0;
                    turn = false;
                    ++round;
                }
            } catch (const pranvik::Error& e) {
                failure = e.what();
            }
            done = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        TRobot& robot = *BenchHost->Simulation.Robot;
        const int dy = THost::TopBand;
        while (!BenchHost->ClientConnected && !done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int r = 0; r < Rounds && !done; ++r) {
            // The program's round: its event loop serves the client's T9999s.
            turn = true;
            while (round <= r && !done)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
            // The bare round, as long as the program's took.
            const double target = programSeconds / (r + 1);
            const Clock::time_point start = Clock::now();
            while (Seconds(Clock::now() - start) < target) {
                for (int i = 0; i < 64; ++i) robot.Step(0, dy);
                bareSteps += 64;
            }
            bareSeconds += Seconds(Clock::now() - start);
        }
        if (!done) loop.exec();
        client.join();
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (BenchHost->ClientConnected && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.counters["ticks_per_s"] = programTicks / programSeconds;
        state.counters["x_real_time"] = programTicks / programSeconds / TicksPerSimulatedSecond;
        state.counters["bare_steps_per_s"] = bareSteps / bareSeconds;
        state.counters["ratio_to_bare"] = (programTicks / programSeconds) / (bareSteps / bareSeconds);
    }
}
BENCHMARK(BM_LockStepT9999)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    TSettings settings;
    settings.Pace.LockStep = true;
    settings.Extended = true;
    return RunBenchmarksInProgram(argc, argv, settings);
}
