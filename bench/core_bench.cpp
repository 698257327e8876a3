// The simulation step and the sonar sweep, beside a baseline measured in the
// same run: a bare loop over a plain pixel array of the same size that does the
// same work (XOR a 20-pixel circle off and on, move, walk the same rays).
//
// Counters: each measurement's time per iteration next to the baseline's,
// their ratio, and the heap allocations per iteration (global operator new is
// counted in this program).

#include "core/Robot.h"
#include "core/SimulationRun.h"

#include "tests/support/Scenes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

namespace {
std::atomic<std::uint64_t> Allocations{0};
}  // namespace

void* operator new(std::size_t size)
{
    Allocations.fetch_add(1, std::memory_order_relaxed);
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

// Time spent by this thread: the machine is shared, and time lost to other
// processes would otherwise land on whichever side happened to run then.
double ThreadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The robot's run in the walled room: a circle clear of the walls and the pillar.
constexpr double RunSpeed = 40;     // pixels per second
constexpr double RunTurnRate = 30;  // degrees per second
constexpr double TimeStep = 0.1;
// A fixed pose for the sweep alone, with rays ending on walls, on the pillar
// and at full range.
constexpr double SweepX = 160, SweepY = 120, SweepHeading = 30;

// The plain-array version of the same work: bare casts and bounds checks, as a
// hand-written loop would have them (its rounding of negative offsets differs
// from the core's exact truncation by at most a pixel).
class Baseline {
public:
    // Copies the walled room (without any robot) from canvas.
    explicit Baseline(const TCanvas& room) : Width(room.Width()), Height(room.Height())
    {
        Pixels.resize(static_cast<std::size_t>(Width) * Height);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) Pixels[static_cast<std::size_t>(y) * Width + x] = room.Pixel(x, y);
        // The 20-pixel body circle as offsets from its centre pixel.
        TCanvas scratch(40, 40);
        scratch.Pen = {clWhite, TPenMode::Xor};
        scratch.Brush.Style = TBrushStyle::Clear;
        scratch.Ellipse(10, 10, 30, 30);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (scratch.Pixel(x, y) == clBlack) Circle.push_back({x - 20, y - 20});
    }

    void Place(double x, double y, double headingDegrees)
    {
        X = x;
        Y = y;
        Heading = headingDegrees * Pi / 180;
    }

    void XorCircle()
    {
        const int cx = static_cast<int>(X) + Scenes::WorldDx;
        const int cy = static_cast<int>(Y) + Scenes::WorldDy;
        for (const auto& [ox, oy] : Circle) {
            const int x = cx + ox, y = cy + oy;
            if (Inside(x, y)) Pixels[static_cast<std::size_t>(y) * Width + x] ^= 0xFFFFFF;
        }
    }

    void Step()
    {
        XorCircle();
        X += RunSpeed * TimeStep * std::cos(Heading);
        Y += RunSpeed * TimeStep * std::sin(Heading);
        Heading += RunTurnRate * Pi / 180 * TimeStep;
        if (Heading > Pi) Heading -= TwoPi;
        XorCircle();
        SweepSonars();
        SweepBumpers();
    }

    void SweepSonars()
    {
        const int cx = static_cast<int>(X) + Scenes::WorldDx;
        const int cy = static_cast<int>(Y) + Scenes::WorldDy;
        for (int i = 0; i < SonarCount; ++i) {
            const double angle = Heading + 2 * i * Pi * 0.0625;
            const double c = std::cos(angle), s = std::sin(angle);
            int d = 11;
            while (d < 120 && Read(cx + static_cast<int>(d * c), cy + static_cast<int>(d * s)) != 0) ++d;
            Ranges[i] = (d < 15 ? 15 : d) - 10;
        }
    }

    void SweepBumpers()
    {
        const int cx = static_cast<int>(X) + Scenes::WorldDx;
        const int cy = static_cast<int>(Y) + Scenes::WorldDy;
        for (int i = 0; i < BumperCount; ++i) {
            const double angle = Heading + 2 * i * Pi * 0.05;
            Hits[i] =
                Read(cx + static_cast<int>(11 * std::cos(angle)), cy + static_cast<int>(11 * std::sin(angle))) == 0;
        }
    }

    int Ranges[SonarCount] = {};
    bool Hits[BumperCount] = {};

private:
    bool Inside(int x, int y) const
    {
        return x >= 0 && x < Width && y >= Scenes::SpeedBarHeight && y < Height - Scenes::StatusLineHeight;
    }
    std::uint32_t Read(int x, int y) const
    {
        return Inside(x, y) ? Pixels[static_cast<std::size_t>(y) * Width + x] : 0xFFFFFFFF;
    }

    int Width, Height;
    std::vector<std::uint32_t> Pixels;
    std::vector<std::pair<int, int>> Circle;
    double X = 0, Y = 0, Heading = 0;
};

template <typename Work>
double NanosecondsPerCall(std::int64_t calls, Work&& work)
{
    const double start = ThreadNanoseconds();
    for (std::int64_t i = 0; i < calls; ++i) work();
    return (ThreadNanoseconds() - start) / static_cast<double>(calls);
}

void ReportAgainstBaseline(benchmark::State& state, double ownNs, double baselineNs, std::uint64_t allocations)
{
    state.counters["own_ns"] = ownNs;
    state.counters["baseline_ns"] = baselineNs;
    state.counters["ratio"] = ownNs / baselineNs;
    state.counters["allocs_per_iter"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

// One simulation step (no traces) of a robot circling in the walled room.
void BM_Step(benchmark::State& state)
{
    TCanvas canvas;
    Scenes::MakeWalledRoom(canvas);
    Baseline baseline(canvas);
    TRobot robot(canvas, Scenes::RoomStartX, Scenes::RoomStartY, 0, TimeStep);
    robot.SetVelocity(RunSpeed, RunTurnRate);
    robot.Draw(Scenes::WorldDx, Scenes::WorldDy);
    baseline.Place(Scenes::RoomStartX, Scenes::RoomStartY, 0);
    baseline.XorCircle();

    const std::uint64_t allocationsBefore = Allocations.load();
    const double start = ThreadNanoseconds();
    for (auto _ : state) {
        robot.Step(Scenes::WorldDx, Scenes::WorldDy);
        benchmark::DoNotOptimize(robot.SonarRange);
    }
    const double ownNs =
        (ThreadNanoseconds() - start) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    const std::uint64_t allocations = Allocations.load() - allocationsBefore;

    const double baselineNs = NanosecondsPerCall(state.iterations(), [&] {
        baseline.Step();
        benchmark::DoNotOptimize(baseline.Ranges);
    });
    ReportAgainstBaseline(state, ownNs, baselineNs, allocations);
}
BENCHMARK(BM_Step);

// The run's step (the unit the window, the server and in-process programs
// drive: repaint rule, tick count and record hook around the robot's step)
// against the robot's bare step on a surface of its own, interleaved in
// blocks so that both see the same machine. own_ns is the unit's step,
// baseline_ns the bare one.
void BM_SimulationStep(benchmark::State& state)
{
    TSimulation simulation({Scenes::RoomStartX, Scenes::RoomStartY, 0});
    Scenes::MakeWalledRoom(simulation.Surface);
    simulation.SetBands(Scenes::SpeedBarHeight, Scenes::StatusLineHeight);
    simulation.SetRunning(true);
    simulation.Robot->SetVelocity(RunSpeed, RunTurnRate);
    simulation.Robot->Draw(simulation.Dx(), simulation.Dy());
    TCanvas canvas;
    Scenes::MakeWalledRoom(canvas);
    TRobot robot(canvas, Scenes::RoomStartX, Scenes::RoomStartY, 0, TimeStep);
    robot.SetVelocity(RunSpeed, RunTurnRate);
    robot.Draw(Scenes::WorldDx, Scenes::WorldDy);

    constexpr int Block = 64;
    double ownNs = 0, bareNs = 0;
    std::uint64_t allocations = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        const std::uint64_t before = Allocations.load();
        double start = ThreadNanoseconds();
        for (int i = 0; i < Block; ++i) simulation.Step();
        ownNs += ThreadNanoseconds() - start;
        allocations += Allocations.load() - before;
        benchmark::DoNotOptimize(simulation.Robot->SonarRange);
        start = ThreadNanoseconds();
        for (int i = 0; i < Block; ++i) robot.Step(Scenes::WorldDx, Scenes::WorldDy);
        bareNs += ThreadNanoseconds() - start;
        benchmark::DoNotOptimize(robot.SonarRange);
        steps += Block;
    }
    const double perStep = 1.0 / static_cast<double>(std::max<std::int64_t>(steps, 1));
    state.counters["own_ns"] = ownNs * perStep;
    state.counters["baseline_ns"] = bareNs * perStep;
    state.counters["ratio"] = ownNs / bareNs;
    state.counters["allocs_per_step"] = static_cast<double>(allocations) * perStep;
    // The same run: the unit's step is the robot's.
    state.counters["same_pose"] = simulation.Robot->X == robot.X && simulation.Robot->Y == robot.Y;
}
BENCHMARK(BM_SimulationStep);

// The 16 sonar rays alone, at a fixed pose in the walled room.
void BM_ReadSonars(benchmark::State& state)
{
    TCanvas canvas;
    Scenes::MakeWalledRoom(canvas);
    Baseline baseline(canvas);
    TRobot robot(canvas, SweepX, SweepY, SweepHeading, TimeStep);
    robot.Draw(Scenes::WorldDx, Scenes::WorldDy);
    baseline.Place(SweepX, SweepY, SweepHeading);
    baseline.XorCircle();

    const std::uint64_t allocationsBefore = Allocations.load();
    const double start = ThreadNanoseconds();
    for (auto _ : state) {
        robot.ReadSonars(Scenes::WorldDx, Scenes::WorldDy);
        benchmark::DoNotOptimize(robot.SonarRange);
    }
    const double ownNs =
        (ThreadNanoseconds() - start) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    const std::uint64_t allocations = Allocations.load() - allocationsBefore;

    const double baselineNs = NanosecondsPerCall(state.iterations(), [&] {
        baseline.SweepSonars();
        benchmark::DoNotOptimize(baseline.Ranges);
    });
    ReportAgainstBaseline(state, ownNs, baselineNs, allocations);
    // Both walk the same rays to the same obstacles (the baseline's rounding of
    // negative offsets may move a reading by one).
    int sameReadings = 0;
    for (int i = 0; i < SonarCount; ++i) sameReadings += std::abs(robot.GetSonar(i) - baseline.Ranges[i]) <= 1;
    state.counters["same_readings"] = sameReadings;
}
BENCHMARK(BM_ReadSonars);

// The baselines on their own, for reference in the same table.
void BM_BaselineStep(benchmark::State& state)
{
    TCanvas canvas;
    Scenes::MakeWalledRoom(canvas);
    Baseline baseline(canvas);
    baseline.Place(Scenes::RoomStartX, Scenes::RoomStartY, 0);
    baseline.XorCircle();
    for (auto _ : state) {
        baseline.Step();
        benchmark::DoNotOptimize(baseline.Ranges);
    }
}
BENCHMARK(BM_BaselineStep);

void BM_BaselineSonarSweep(benchmark::State& state)
{
    TCanvas canvas;
    Scenes::MakeWalledRoom(canvas);
    Baseline baseline(canvas);
    baseline.Place(SweepX, SweepY, SweepHeading);
    baseline.XorCircle();
    for (auto _ : state) {
        baseline.SweepSonars();
        benchmark::DoNotOptimize(baseline.Ranges);
    }
}
BENCHMARK(BM_BaselineSonarSweep);

}  // namespace

BENCHMARK_MAIN();
