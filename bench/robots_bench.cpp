// Many robots in one world: ticks per second with one thread and with two on
// the same world, the cost of one robot's tick beside today's one-robot step
// measured in the same run, where a tick's time goes (moving and drawing,
// sensing, the rest), the heap allocations per tick and the memory each robot
// takes beyond the surface. The sides run in turn, block by block, and each
// figure is the median of its blocks. One thread is timed by the time it
// spends (the machine is shared: time lost to other processes would land on
// whichever side ran then); two threads against one by the wall clock, both
// measured in the same blocks, which is only meaningful on an idle machine.
//
// Counters:
//   steps_per_s_1t        world ticks per second, one thread (its own time)
//   robot_tick_ns         one thread's time per robot per tick
//   one_robot_step_ns     today's step of a world with one robot (its own time)
//   robot_tick_ratio      robot_tick_ns over one_robot_step_ns
//   move_draw_ns, sense_ns, rest_ns   robot_tick_ns split
//   wall_steps_per_s_1t, wall_steps_per_s_2t   ticks per second by the wall clock
//   speedup_2t            the second over the first
//   allocs_per_step       heap allocations in all the timed ticks, per tick
//   bytes_per_robot       heap bytes taken by the robots, per robot

#include "bench/BlockFigures.h"
#include "core/SimulationRun.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <vector>

namespace {
std::atomic<std::uint64_t> Allocations{0};
std::atomic<std::uint64_t> AllocatedBytes{0};
}  // namespace

void* operator new(std::size_t size)
{
    Allocations.fetch_add(1, std::memory_order_relaxed);
    AllocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// A square world of this side with 100 obstacles (walls around it and
// blocks over it), and the robots at random poses, driving in circles.
struct TScene {
    int Side;
    int Robots;
};

void MakeWorld(TSimulation& simulation, int side)
{
    simulation.Surface.SetSize(side, side);
    simulation.World.Width = side;
    simulation.World.Height = side;
    simulation.World.AddObstacle({0, 0, side, 5});
    simulation.World.AddObstacle({0, side - 5, side, side});
    simulation.World.AddObstacle({0, 0, 5, side});
    simulation.World.AddObstacle({side - 5, 0, side, side});
    std::mt19937 random(1040);
    std::uniform_int_distribution<int> corner(0, side - 100), extent(10, 100);
    while (simulation.World.Count < TSimulation::WorldCapacity) {
        const int x = corner(random), y = corner(random);
        simulation.World.AddObstacle({x, y, x + extent(random), y + extent(random)});
    }
    simulation.WorldLoaded = true;
}

struct TMoves {
    std::vector<TStartPose> Poses;
    std::vector<double> Speeds, Turns;
};

TMoves RandomMoves(int side, int robots)
{
    std::mt19937 random(28);
    std::uniform_real_distribution<double> place(20, side - 20), heading(-180, 180), speed(5, 40), turn(-30, 30);
    TMoves moves;
    for (int i = 0; i < robots; ++i) {
        moves.Poses.push_back({place(random), place(random), heading(random)});
        moves.Speeds.push_back(speed(random));
        moves.Turns.push_back(turn(random));
    }
    return moves;
}

double WallSeconds(BenchClock::time_point since)
{
    return Seconds(BenchClock::now() - since);
}

// Seconds spent by this thread.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_robots(benchmark::State& state, TScene scene)
{
    const TMoves moves = RandomMoves(scene.Side, scene.Robots);
    TSimulation many;
    MakeWorld(many, scene.Side);
    const std::uint64_t bytesBefore = AllocatedBytes.load();
    many.SetRobots(moves.Poses);
    const double bytesPerRobot = static_cast<double>(AllocatedBytes.load() - bytesBefore) / scene.Robots;
    many.Sense();
    many.SetRunning(true);
    for (int k = 1; k <= scene.Robots; ++k)
        many.RobotAt(k).SetVelocity(moves.Speeds[static_cast<std::size_t>(k - 1)],
                                    moves.Turns[static_cast<std::size_t>(k - 1)]);
    // Today's world of one robot, in the same world.
    TSimulation one({moves.Poses[0]});
    MakeWorld(one, scene.Side);
    one.Sense();
    one.SetRunning(true);
    one.Robot->SetVelocity(moves.Speeds[0], moves.Turns[0]);

    // Ticks per block: about a tenth of a second each.
    const int ticks = std::max(1, 20000 / scene.Robots);
    const int oneTicks = 5000;
    std::vector<double> single, wall1, wall2, perOne, moveDraw, sense, rest;
    std::uint64_t allocations = 0, timedTicks = 0;
    // Room for every block's figures, so that keeping them allocates nothing.
    for (std::vector<double>* figures : {&single, &wall1, &wall2, &perOne, &moveDraw, &sense, &rest})
        figures->reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        // One thread, its phases measured.
        many.SetThreads(1);
        TSimulation::TPhaseTimes phases;
        phases.Now = ThreadSeconds;
        many.PhaseTimes = &phases;
        std::uint64_t before = Allocations.load();
        auto start = BenchClock::now();
        double own = ThreadSeconds();
        for (int i = 0; i < ticks; ++i) many.Step();
        allocations += Allocations.load() - before;
        single.push_back((ThreadSeconds() - own) / ticks);
        wall1.push_back(WallSeconds(start) / ticks);
        many.PhaseTimes = nullptr;
        moveDraw.push_back(phases.MoveAndDraw / ticks);
        sense.push_back(phases.Sense / ticks);
        rest.push_back(phases.Rest / ticks);
        // Two threads.
        many.SetThreads(2);
        before = Allocations.load();
        start = BenchClock::now();
        for (int i = 0; i < ticks; ++i) many.Step();
        const double twoThreads = WallSeconds(start) / ticks;
        allocations += Allocations.load() - before;
        wall2.push_back(twoThreads);
        timedTicks += 2 * static_cast<std::uint64_t>(ticks);
        // One robot.
        own = ThreadSeconds();
        for (int i = 0; i < oneTicks; ++i) one.Step();
        perOne.push_back((ThreadSeconds() - own) / oneTicks);
        benchmark::DoNotOptimize(one.Robot->SonarRange);
        benchmark::DoNotOptimize(many.Robot->SonarRange);
    }
    const double robots = scene.Robots;
    const double tick1 = Median(single), oneStep = Median(perOne);
    state.counters["steps_per_s_1t"] = 1 / tick1;
    state.counters["wall_steps_per_s_1t"] = 1 / Median(wall1);
    state.counters["wall_steps_per_s_2t"] = 1 / Median(wall2);
    state.counters["speedup_2t"] = Median(wall1) / Median(wall2);
    state.counters["robot_tick_ns"] = tick1 / robots * 1e9;
    state.counters["one_robot_step_ns"] = oneStep * 1e9;
    state.counters["robot_tick_ratio"] = tick1 / robots / oneStep;
    state.counters["move_draw_ns"] = Median(moveDraw) / robots * 1e9;
    state.counters["sense_ns"] = Median(sense) / robots * 1e9;
    state.counters["rest_ns"] = Median(rest) / robots * 1e9;
    state.counters["allocs_per_step"] = static_cast<double>(allocations) / static_cast<double>(timedTicks);
    state.counters["bytes_per_robot"] = bytesPerRobot;
}

BENCHMARK_CAPTURE(BM_robots, 1000_in_2000, TScene{2000, 1000})->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_robots, 10000_in_6000, TScene{6000, 10000})->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
