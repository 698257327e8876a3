// A controller's loop in the calling process against the same loop in
// lock-step over the wire, in one run and in turn, block by block, so that
// all see the same machine load:
//   cpp        C++ through the library (pranvik/Simulation.h): advance, state
//   bare       the core's step alone on the same kind of run: set the
//              velocity, step, read the sonars, with nothing around it
//   python     Python through the module (pranvik.Simulation.advance)
//   lockstep   Python through the client, against the program in lock-step
// a Batch of 256 simulations advanced on one thread and on two, in turn, and
// 256 simulations of the maze from the same starts, as a Batch on one thread
// and as a Python loop over 256 Simulation objects, in turn. And one world of
// 1,000 robots (2,000 x 2,000 pixels, with obstacles), in turn: through the
// library on one thread, the core's own simulation of them stepped directly
// on one thread, the library on two threads, and Python's advance_all() on
// two threads.
// The Python loops run in a helper process (loops.py) that this program asks
// for each block.
//
// Counters: each loop's ticks (or simulation steps) per second, the median
// over its blocks, and the ratios asked of the library: cpp_to_bare,
// python_to_lockstep, batch_two_to_one and batch_to_loop (the maze's Batch
// against the loop over its Simulations), and for the world of robots
// robots_cpp_to_core, robots_two_to_one and robots_python_to_cpp, each the
// median of the per-block ratios. The spread (slowest and fastest block of each, and of the ratios)
// and the machine's load average before and after are printed on standard
// error.

#include "bench/BlockFigures.h"
#include "core/SimulationRun.h"
#include "pranvik/Simulation.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = BenchClock;
const std::string Room = PRANVIK_SOURCE_DIR "/worlds/room.wld";
constexpr int Blocks = 15;

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Rates of one loop, block by block.
struct TRates {
    const char* Name;
    std::vector<double> PerSecond;

    void Add(double count, double seconds) { PerSecond.push_back(seconds > 0 ? count / seconds : 0); }
    void Print() const
    {
        if (PerSecond.empty()) return;
        const auto [low, high] = std::minmax_element(PerSecond.begin(), PerSecond.end());
        std::fprintf(stderr, "  %-22s median %9.0f /s   slowest block %9.0f   fastest %9.0f\n", Name, Median(PerSecond),
                     *low, *high);
    }
};

std::vector<double> Ratios(const TRates& a, const TRates& b)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.PerSecond.size(), b.PerSecond.size()); ++i)
        ratios.push_back(b.PerSecond[i] > 0 ? a.PerSecond[i] / b.PerSecond[i] : 0);
    return ratios;
}

// loops.py, asked one block at a time over its standard input and output.
class TPythonLoops {
public:
    TPythonLoops()
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> environment = {"PYTHONPATH=" PRANVIK_SOURCE_DIR "/python:" PRANVIK_PYTHON_BUILD_DIR,
                                                "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) environment.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string python = PRANVIK_PYTHON, script = PRANVIK_SOURCE_DIR "/bench/in_process/loops.py",
                    programOption = "--program", program = PRANVIK_PROGRAM, sourceOption = "--source",
                    source = PRANVIK_SOURCE_DIR;
        char* argv[] = {python.data(), script.data(), programOption.data(), program.data(), sourceOption.data(),
                        source.data(), nullptr};
        if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv, envp.data()) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        FIn = ::fdopen(in[1], "w");
        FOut = ::fdopen(out[0], "r");
        const std::string ready = Line();
        FReady = ready.rfind("ready", 0) == 0;
        Wire = ready.size() > 6 ? ready.substr(6) : "";
    }

    ~TPythonLoops()
    {
        if (FIn) {
            std::fputs("quit\n", FIn);
            std::fclose(FIn);
        }
        if (FOut) std::fclose(FOut);
        if (FPid > 0) ::waitpid(FPid, nullptr, 0);
    }

    bool Ready() const { return FReady; }
    std::string Wire;  // how the wire loop asks: G, or VTQ

    // The block's seconds, or -1 when the helper failed.
    double Ask(const std::string& block)
    {
        if (!FReady) return -1;
        std::fprintf(FIn, "%s\n", block.c_str());
        std::fflush(FIn);
        const std::string line = Line();
        return line.empty() ? -1 : std::stod(line);
    }

private:
    std::string Line()
    {
        char line[256];
        if (!FOut || !std::fgets(line, sizeof line, FOut)) return "";
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    pid_t FPid = -1;
    FILE* FIn = nullptr;
    FILE* FOut = nullptr;
    bool FReady = false;
};

// One run of a benchmark beside the Python loops, with the machine's load
// before and after it.
template <typename Run>
void WithPythonLoops(benchmark::State& state, const Run& run)
{
    for (auto _ : state) {
        const std::string loadBefore = LoadAverage();
        TPythonLoops python;
        if (!python.Ready()) {
            state.SkipWithError("the Python loops did not start (is the module built?)");
            break;
        }
        run(python);
        std::fprintf(stderr, "  load average before %s, after %s\n", loadBefore.c_str(), LoadAverage().c_str());
    }
}

// The controller of every loop: on, or turning away from what is near ahead.
inline bool Near(const int* sonars)
{
    return std::min({sonars[15], sonars[0], sonars[1]}) < 30;
}

// The run the library makes, built from the core by hand: the room's size,
// the world loaded and sensed, the trail on, the run on.
void StartBare(TSimulation& bare)
{
    bare.SetTraces(true, false, false);
    bare.OpenWorld(QString::fromStdString(Room));
    bare.Surface.SetSize(bare.World.Width, bare.World.Height);
    bare.Sense();
    bare.SetRunning(true);
}

void BM_InProcessLoops(benchmark::State& state)
{
    constexpr int CppTicks = 10000;
    constexpr int PythonTicks = 10000;
    constexpr int LockStepTicks = 1000;
    WithPythonLoops(state, [&](TPythonLoops& python) {
        pranvik::Simulation sim({Room}, {150, 50, 0});
        TSimulation bare({150, 50, 0});
        StartBare(bare);
        TRates cpp{"C++ in-process", {}}, core{"bare core step", {}}, py{"Python in-process", {}},
            wire{"Python lock-step", {}};
        pranvik::Simulation::State s = sim.state();
        for (int block = 0; block < Blocks; ++block) {
            Clock::time_point start = Clock::now();
            for (int i = 0; i < CppTicks; ++i)
                s = Near(s.sonars.data()) ? sim.advance(5.0, 90.0) : sim.advance(20.0, 0.0);
            cpp.Add(CppTicks, Seconds(Clock::now() - start));

            start = Clock::now();
            TRobot& robot = *bare.Robot;
            for (int i = 0; i < CppTicks; ++i) {
                if (Near(robot.SonarRange))
                    robot.SetVelocity(5.0, 90.0);
                else
                    robot.SetVelocity(20.0, 0.0);
                bare.Step();
            }
            core.Add(CppTicks, Seconds(Clock::now() - start));
            benchmark::DoNotOptimize(robot.SonarRange);

            py.Add(PythonTicks, python.Ask("inprocess " + std::to_string(PythonTicks)));
            wire.Add(LockStepTicks, python.Ask("lockstep " + std::to_string(LockStepTicks)));
        }
        state.counters["cpp_ticks_per_s"] = Median(cpp.PerSecond);
        state.counters["bare_ticks_per_s"] = Median(core.PerSecond);
        state.counters["python_ticks_per_s"] = Median(py.PerSecond);
        state.counters["lockstep_ticks_per_s"] = Median(wire.PerSecond);
        state.counters["cpp_to_bare"] = Median(Ratios(cpp, core));
        state.counters["python_to_lockstep"] = Median(Ratios(py, wire));
        std::fprintf(stderr, "in-process loops, %d blocks each, in turn (lock-step asks %s):\n", Blocks,
                     python.Wire.c_str());
        for (const TRates* rates : {&cpp, &core, &py, &wire}) rates->Print();
    });
}
BENCHMARK(BM_InProcessLoops)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Batch256(benchmark::State& state)
{
    constexpr int Advances = 10;
    constexpr double Size = 256;
    WithPythonLoops(state, [&](TPythonLoops& python) {
        TRates one{"Batch(256), 1 thread", {}}, two{"Batch(256), 2 threads", {}};
        for (int block = 0; block < Blocks; ++block) {
            one.Add(Size * Advances, python.Ask("batch 1 " + std::to_string(Advances)));
            two.Add(Size * Advances, python.Ask("batch 2 " + std::to_string(Advances)));
        }
        state.counters["one_thread_steps_per_s"] = Median(one.PerSecond);
        state.counters["two_threads_steps_per_s"] = Median(two.PerSecond);
        state.counters["batch_two_to_one"] = Median(Ratios(two, one));
        std::fprintf(stderr, "Batch of 256 simulations, %d advances a block, %d blocks each, in turn:\n", Advances,
                     Blocks);
        one.Print();
        two.Print();
    });
}
BENCHMARK(BM_Batch256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The simulations of a Batch read one picture of their world: on one thread,
// a Batch of 256 against the same 256 simulations as Simulation objects,
// advanced by a Python loop (the Python call per step is the loop's own).
void BM_MazeBatchAgainstLoop(benchmark::State& state)
{
    constexpr int Advances = 20;
    constexpr double Size = 256;
    WithPythonLoops(state, [&](TPythonLoops& python) {
        TRates batch{"maze Batch(256)", {}}, loop{"maze loop of 256", {}};
        for (int block = 0; block < Blocks; ++block) {
            batch.Add(Size * Advances, python.Ask("mazebatch " + std::to_string(Advances)));
            loop.Add(Size * Advances, python.Ask("mazeloop " + std::to_string(Advances)));
        }
        const std::vector<double> ratios = Ratios(batch, loop);
        state.counters["batch_steps_per_s"] = Median(batch.PerSecond);
        state.counters["loop_steps_per_s"] = Median(loop.PerSecond);
        state.counters["batch_to_loop"] = Median(ratios);
        std::fprintf(stderr,
                     "256 simulations of the maze on one thread, %d advances a block, %d blocks each, "
                     "in turn:\n",
                     Advances, Blocks);
        batch.Print();
        loop.Print();
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::fprintf(stderr, "  Batch to loop: median %.2f, blocks %.2f to %.2f\n", Median(ratios), *low, *high);
    });
}
BENCHMARK(BM_MazeBatchAgainstLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A world of 2,000 x 2,000 pixels, walled, with a block every 200 pixels,
// and 1,000 robots on a grid between the blocks, in eight headings.
constexpr int RobotCount = 1000;

std::string WriteRobotsWorld()
{
    const std::string path = "/tmp/pranvik-inprocess-bench-" + std::to_string(::getpid()) + ".wld";
    std::ofstream world(path);
    world << "2000 2000\n0 0 2000 10\n0 1990 2000 2000\n0 0 10 2000\n1990 0 2000 2000\n";
    for (int x = 200; x < 2000; x += 200)
        for (int y = 200; y < 2000; y += 200)
            world << x - 15 << " " << y - 15 << " " << x + 15 << " " << y + 15 << "\n";
    return path;
}

std::vector<pranvik::Simulation::Pose> RobotPoses()
{
    std::vector<pranvik::Simulation::Pose> poses;
    for (int k = 0; k < RobotCount; ++k)  // 40 columns of 25, 48 pixels apart
        poses.push_back({60.0 + 48 * (k % 40), 60.0 + 76 * (k / 40), 45.0 * (k % 8)});
    return poses;
}

// The controller of the loops above, robot by robot.
void Decide(const int* sonars, std::vector<double>& speeds, std::vector<double>& turns)
{
    for (std::size_t k = 0; k < speeds.size(); ++k) {
        const bool near = Near(sonars + k * pranvik::Simulation::SonarCount);
        speeds[k] = near ? 5.0 : 20.0;
        turns[k] = near ? 90.0 : 0.0;
    }
}

void BM_ManyRobots(benchmark::State& state)
{
    constexpr int Ticks = 20;
    const std::string world = WriteRobotsWorld();
    const std::vector<pranvik::Simulation::Pose> poses = RobotPoses();
    WithPythonLoops(state, [&](TPythonLoops& python) {
        pranvik::Simulation one({world}, poses, 1), two({world}, poses, 2);
        TSimulation core({poses[0].x, poses[0].y, poses[0].heading});
        std::vector<TStartPose> starts;
        for (const pranvik::Simulation::Pose& pose : poses) starts.push_back({pose.x, pose.y, pose.heading});
        core.SetRobots(starts);
        core.SetThreads(1);
        core.SetTraces(true, false, false);
        core.OpenWorld(QString::fromStdString(world));
        core.Surface.SetSize(core.World.Width, core.World.Height);
        core.Sense();
        core.SetRunning(true);
        std::vector<int> coreSonars(RobotCount * pranvik::Simulation::SonarCount);
        std::vector<double> speeds(RobotCount), turns(RobotCount);
        python.Ask("robotsopen " + world);
        TRates cpp1{"1000 robots, C++ 1 thr", {}}, bare{"1000 robots, core 1 thr", {}},
            cpp2{"1000 robots, C++ 2 thr", {}}, py2{"1000 robots, Python 2 thr", {}};
        for (int block = 0; block < Blocks; ++block) {
            Clock::time_point start = Clock::now();
            for (int i = 0; i < Ticks; ++i) {
                Decide(one.robotSonars(), speeds, turns);
                one.advance(speeds, turns);
            }
            cpp1.Add(Ticks, Seconds(Clock::now() - start));

            start = Clock::now();
            for (int i = 0; i < Ticks; ++i) {
                for (int k = 0; k < RobotCount; ++k)
                    std::copy_n(core.RobotAt(k + 1).SonarRange, pranvik::Simulation::SonarCount,
                                coreSonars.begin() + k * pranvik::Simulation::SonarCount);
                Decide(coreSonars.data(), speeds, turns);
                for (int k = 0; k < RobotCount; ++k) core.RobotAt(k + 1).SetVelocity(speeds[k], turns[k]);
                core.Step();
            }
            bare.Add(Ticks, Seconds(Clock::now() - start));

            start = Clock::now();
            for (int i = 0; i < Ticks; ++i) {
                Decide(two.robotSonars(), speeds, turns);
                two.advance(speeds, turns);
            }
            cpp2.Add(Ticks, Seconds(Clock::now() - start));

            py2.Add(Ticks, python.Ask("robots " + std::to_string(Ticks)));
        }
        state.counters["robots_cpp_ticks_per_s"] = Median(cpp1.PerSecond);
        state.counters["robots_core_ticks_per_s"] = Median(bare.PerSecond);
        state.counters["robots_cpp2_ticks_per_s"] = Median(cpp2.PerSecond);
        state.counters["robots_python2_ticks_per_s"] = Median(py2.PerSecond);
        state.counters["robots_cpp_to_core"] = Median(Ratios(cpp1, bare));
        state.counters["robots_two_to_one"] = Median(Ratios(cpp2, cpp1));
        state.counters["robots_python_to_cpp"] = Median(Ratios(py2, cpp2));
        std::fprintf(stderr, "one world of %d robots, %d ticks a block, %d blocks each, in turn:\n", RobotCount, Ticks,
                     Blocks);
        for (const TRates* rates : {&cpp1, &bare, &cpp2, &py2}) rates->Print();
        for (const auto& [name, ratios] : {std::pair("C++ to core, 1 thread", Ratios(cpp1, bare)),
                                           std::pair("C++ 2 threads to 1", Ratios(cpp2, cpp1)),
                                           std::pair("Python to C++, 2 threads", Ratios(py2, cpp2))}) {
            const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
            std::fprintf(stderr, "  %-26s median %.2f, blocks %.2f to %.2f\n", name, Median(ratios), *low, *high);
        }
    });
    std::remove(world.c_str());
}
BENCHMARK(BM_ManyRobots)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
