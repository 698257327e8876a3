// The lock-step loop a controller runs, one tick at a time: advance one tick,
// read the state, set the velocity (T, Q, V), in ticks per second and as a
// multiple of real time (10 ticks per simulated second), from C++ (the
// examples' client header) and from Python (the pranvik package's client).
// Beside each, in the same run and by the same client code, a plain blocking
// echo server answers the same three round trips with replies of the same
// lengths (on the main thread between the program's blocks for C++, on a
// thread of its own for Python): the two sides alternate in blocks of loops,
// so that both see the same machine load. And T9999 back to back, beside the
// bare step loop on the same robot and surface, alternating in rounds.
//
// The main window runs hidden on the offscreen platform, as the headless
// program runs it with --lockstep, in the sample room; the clients are a
// second thread (C++) and a second process (Python).
//
// Counters: ticks_per_s and x_real_time of the program's loop, echo_loops_per_s
// and ratio_to_echo (the program's loop rate over the echo server's: the
// median over the pairs of blocks, so that a burst of load from elsewhere that
// hits one side of one pair does not count); for T9999, ticks_per_s,
// x_real_time, bare_steps_per_s and ratio_to_bare.

#include "BlockFigures.h"
#include "Forms.h"
#include "HeadlessProgram.h"
#include "LoopbackSockets.h"
#include "MainForm.h"
#include "ScriptedRun.h"
#include "pranvik_client.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTcpServer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = BenchClock;
constexpr double TicksPerSimulatedSecond = 10;
constexpr int Blocks = 100;
constexpr int LoopsPerBlock = 100;

// The state of a robot at its start pose in an empty world, after Q.
const std::string IdleState = "Q0000000000" + [] {
    std::string sonars;
    for (int i = 0; i < 16; ++i)
        sonars += "110";
    return sonars;
}() + std::string(20, '0') + "015000050000000";

// Answers the requests of one connection as the program would with the robot
// idle: B0 (the clients' probe), T, the idle state to Q, V. Blocking calls,
// on whichever thread calls Answer().
class TEchoServer {
public:
    TEchoServer()
    {
        FListener = ListenOnLoopback(FPort);
    }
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
            const std::string reply = request[0] == 'Q' ? IdleState
                : request[0] == 'B'                      ? "B0"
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
    while (MainForm->ClientConnected && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// One tick of a controller: on, or turning away from what is near ahead.
void ControlLoop(pranvik::Client& robot)
{
    robot.step();
    const pranvik::State state = robot.state();
    const int ahead = std::min({state.sonars[15], state.sonars[0], state.sonars[1]});
    if (ahead < 30)
        robot.velocity(5.0, 90.0);
    else
        robot.velocity(20.0, 0.0);
}

// The echo server answers on the main thread too, between the program's
// blocks: both sides then run on the same thread, wherever the system puts it.
void BM_LockStepLoopCpp(benchmark::State& state)
{
    for (auto _ : state) {
        TEchoServer echo;
        double programSeconds = 0, echoSeconds = 0;
        std::vector<double> ratios;
        std::string failure;
        std::atomic<bool> answering = false;
        // The main thread answers count echo requests once its event loop gets to it.
        const auto answerOnMain = [&](long count) {
            answering = false;
            QMetaObject::invokeMethod(MainForm, [&, count] {
                answering = true;
                echo.Answer(count);
            }, Qt::QueuedConnection);
        };
        WhileServing([&] {
            try {
                pranvik::Client program("127.0.0.1", MainForm->ServerSocket->serverPort());
                answerOnMain(1);  // the client's probe
                pranvik::Client plain("127.0.0.1", echo.Port());
                program.place(150, 50, 0);
                for (int block = 0; block < Blocks; ++block) {
                    double pair[2] = {0, 0};
                    for (int side = 0; side < 2; ++side) {
                        pranvik::Client& client = side == 0 ? program : plain;
                        if (side == 1) {
                            answerOnMain(3L * LoopsPerBlock);
                            while (!answering)
                                std::this_thread::sleep_for(std::chrono::microseconds(50));
                        }
                        const Clock::time_point start = Clock::now();
                        for (int i = 0; i < LoopsPerBlock; ++i)
                            ControlLoop(client);
                        pair[side] = Seconds(Clock::now() - start);
                    }
                    programSeconds += pair[0];
                    echoSeconds += pair[1];
                    ratios.push_back(pair[1] / pair[0]);
                }
            } catch (const pranvik::Error& e) {
                failure = e.what();
            }
        });
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        const double loops = Blocks * LoopsPerBlock;
        state.counters["ticks_per_s"] = loops / programSeconds;
        state.counters["x_real_time"] = loops / programSeconds / TicksPerSimulatedSecond;
        state.counters["echo_loops_per_s"] = loops / echoSeconds;
        state.counters["ratio_to_echo"] = Median(ratios);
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
            const std::string command = "python3 " PRANVIK_SOURCE_DIR "/bench/lockstep_loop.py --python "
                PRANVIK_SOURCE_DIR "/python --program-port " + std::to_string(MainForm->ServerSocket->serverPort())
                + " --echo-port " + std::to_string(echo.Port());
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                char line[512];
                while (std::fgets(line, sizeof line, pipe))
                    output += line;
                status = ::pclose(pipe);
            }
        });
        echoThread.join();
        double loops = 0, programSeconds = 0, echoSeconds = 0, ratio = 0;
        if (status != 0
            || std::sscanf(output.c_str(), "%lf %lf %lf %lf", &loops, &programSeconds, &echoSeconds, &ratio) != 4
            || programSeconds <= 0 || echoSeconds <= 0) {
            state.SkipWithError(("the Python loop failed: " + output).c_str());
            break;
        }
        state.counters["ticks_per_s"] = loops / programSeconds;
        state.counters["x_real_time"] = loops / programSeconds / TicksPerSimulatedSecond;
        state.counters["echo_loops_per_s"] = loops / echoSeconds;
        state.counters["ratio_to_echo"] = ratio;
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
        std::atomic<int> round = 0;     // the program's rounds done by the client
        std::atomic<bool> turn = false;  // the client's turn
        std::atomic<bool> done = false;
        QEventLoop loop;
        std::thread client([&] {
            try {
                pranvik::Client robot("127.0.0.1", MainForm->ServerSocket->serverPort());
                robot.place(320, 240, 0);
                robot.velocity(20, 30);  // circles clear of the walls
                for (int r = 0; r < Rounds; ++r) {
                    while (!turn) std::this_thread::sleep_for(std::chrono::microseconds(100));
                    const Clock::time_point start = Clock::now();
                    for (int i = 0; i < Advances; ++i)
                        robot.step(9999);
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
        TRobot& robot = *MainForm->Robot;
        const int dy = MainForm->SpeedBarHeight();
        while (!MainForm->ClientConnected && !done)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int r = 0; r < Rounds && !done; ++r) {
            // The program's round: its event loop serves the client's T9999s.
            turn = true;
            while (round <= r && !done)
                QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
            // The bare round, as long as the program's took.
            const double target = programSeconds / (r + 1);
            const Clock::time_point start = Clock::now();
            while (Seconds(Clock::now() - start) < target) {
                for (int i = 0; i < 64; ++i)
                    robot.Step(0, dy);
                bareSteps += 64;
            }
            bareSeconds += Seconds(Clock::now() - start);
        }
        if (!done)
            loop.exec();
        client.join();
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (MainForm->ClientConnected && Clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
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
