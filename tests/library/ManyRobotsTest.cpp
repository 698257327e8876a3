// Many robots in one pranvik::Simulation: the same world as the core's own
// simulation of those robots stepped directly, the arrays the simulation
// keeps (the same memory, refreshed), the values refused before anything
// moves, the same bytes whatever the number of threads, and a Batch of
// many-robot worlds equal to its simulations one by one.

#include "pranvik/Simulation.h"

#include "core/SimulationRun.h"

#include <gtest/gtest.h>
#include <QString>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pranvik::Simulation;
using Poses = std::vector<Simulation::Pose>;

// Runs pranvik::Simulation beside a second way of getting the same result and compares the two
// exactly, with no tolerance. The second way is the core stepped by hand, a simulation of one
// robot, another thread count, or single simulations beside a Batch. TDriver feeds both sides the
// same seeded speeds and turn rates, so a difference must come from the simulations. Robots are
// numbered from 1 in calls and messages, but their values lie from index 0 in the arrays.
const std::string Room = PRANVIK_SOURCE_DIR "/worlds/room.wld";
const std::string Maze = PRANVIK_SOURCE_DIR "/worlds/maze.wld";

// Close enough to see each other: facing pairs, one inside another's outline,
// and some apart.
const Poses Crowd = {{150, 50, 0},  {190, 50, 180},  {320, 240, 90}, {320, 275, -90}, {100, 400, -45},
                     {110, 400, 0}, {500, 100, 180}, {40, 40, 10},   {600, 450, 0}};

// Exact equality of doubles is meant: both sides should have done the same arithmetic, so a
// difference in the last bit is a failure.
bool Same(const Simulation::State& a, const Simulation::State& b)
{
    return a.tick == b.tick && a.pose.x == b.pose.x && a.pose.y == b.pose.y && a.pose.heading == b.pose.heading
           && a.sonars == b.sonars && a.bumpers == b.bumpers;
}

// A file that cannot be opened gives an empty string, so two missing files would compare equal.
// The callers check one of the contents first.
std::string Contents(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A folder of its own, removed at the end.
struct TFolder {
    // The process number and the test's name keep test programs running at once out of each
    // other's folders. current_test_info() is null outside a running test, so a TFolder must be
    // made inside one.
    std::filesystem::path Path = std::filesystem::temp_directory_path()
                                 / ("pranvik-robots-test-" + std::to_string(::getpid()) + "-"
                                    + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TFolder() { std::filesystem::create_directories(Path); }
    ~TFolder() { std::filesystem::remove_all(Path); }
    std::string operator/(const std::string& name) const { return (Path / name).string(); }
};

// Seeded speeds and turn rates for n robots, a new set each call.
struct TDriver {
    explicit TDriver(unsigned seed) : Random(seed) {}
    // Draws speed then turn, robot by robot, from one generator. Two runs get the same values if
    // they start from the same seed and ask for the same counts in the same order.
    void Next(std::size_t n)
    {
        Speeds.resize(n);
        Turns.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            Speeds[i] = Speed(Random);
            Turns[i] = Turn(Random);
        }
    }
    std::mt19937 Random;
    // The standard does not fix how this distribution maps the generator's numbers, so the values
    // may differ between standard libraries. That does no harm here, where both sides share them
    // and no result is pinned. The ranges stay inside the accepted -99.9 to 999.9.
    std::uniform_real_distribution<double> Speed{-20, 60}, Turn{-90, 90};
    std::vector<double> Speeds, Turns;
};

// The program's start of a run of these robots in the room, made on the core
// directly: the robots, the trails, the empty area, the world opened and
// fitted, the robots sensed, the run on.
void StartCore(TSimulation& core, const Poses& robots)
{
    std::vector<TStartPose> poses;
    for (const Simulation::Pose& pose : robots) poses.push_back({pose.x, pose.y, pose.heading});
    // A failed ASSERT in this helper leaves the helper, not the test that called it.
    ASSERT_TRUE(core.SetRobots(poses));
    core.SetTraces(true, false, false);
    core.Surface.SetSize(TSimulation::EmptyWidth, TSimulation::EmptyHeight);
    core.Repaint();
    ASSERT_TRUE(core.OpenWorld(QString::fromStdString(Room)).Ok);
    // The world's size is known once it has been opened, so the surface is fitted after that and
    // before the robots sense.
    core.Surface.SetSize(core.World.Width, core.World.Height);
    // Gives the robots readings before the first tick, which the comparison at step -1 relies on.
    core.Sense();
    core.FinishRepaint();
    core.SetRunning(true);
}

TEST(ManyRobots, AdvanceTheCoresWorldAndKeepItsRobotsInArrays)
{
    const Poses robots = Crowd;
    const auto n = robots.size();
    TSimulation core(TStartPose{robots[0].x, robots[0].y, robots[0].heading});
    StartCore(core, robots);
    // Two threads here against the plain Step() loop of the core, so the comparison covers the
    // sharing out of work too.
    Simulation sim({Room}, robots, 2);
    ASSERT_EQ(sim.robotCount(), static_cast<int>(n));
    EXPECT_EQ(sim.threads(), 2);
    // Fetched once and used for the whole test: the simulation must go on writing to this memory,
    // and the loop below checks that the addresses stay the same.
    const double* poses = sim.robotPoses();
    const int* sonars = sim.robotSonars();
    const bool* bumpers = sim.robotBumpers();
    // Robot i of the arrays is robot i + 1 of the core. A pose takes three doubles, so the third
    // robot's x, y and heading are at 6, 7 and 8.
    const auto compare = [&](int step) {
        for (std::size_t i = 0; i < n; ++i) {
            const TSimulationState want = core.State(static_cast<int>(i) + 1);
            ASSERT_EQ(poses[i * 3], want.X) << "robot " << i + 1 << ", step " << step;
            ASSERT_EQ(poses[i * 3 + 1], want.Y) << "robot " << i + 1 << ", step " << step;
            ASSERT_EQ(poses[i * 3 + 2], want.Heading) << "robot " << i + 1 << ", step " << step;
            for (int j = 0; j < Simulation::SonarCount; ++j)
                ASSERT_EQ(sonars[i * Simulation::SonarCount + j], want.Sonars[j])
                    << "robot " << i + 1 << " sonar " << j;
            for (int j = 0; j < Simulation::BumperCount; ++j)
                ASSERT_EQ(bumpers[i * Simulation::BumperCount + j], want.Bumpers[j]) << "robot " << i + 1;
            const Simulation::State state = sim.state(static_cast<int>(i) + 1);
            ASSERT_EQ(state.tick, want.Tick);
            // state() gives the position cut to tenths towards zero, while the array holds it in
            // full: 150.27 in the array is 150.2 in the state.
            ASSERT_EQ(state.pose.x, std::trunc(want.X * 10) / 10);
        }
    };
    // Before any advance, so the starting poses and first readings are compared as well.
    compare(-1);
    TDriver driver(28);
    int seen = 0;  // readings of another robot's outline or contact with it
    for (int step = 0; step < 60; ++step) {
        driver.Next(n);
        const long long ticks = 1 + step % 3;
        sim.advance(driver.Speeds, driver.Turns, ticks);
        // advance takes its values to tenths, so the core must be given the same: 12.34 becomes
        // 123 tenths, then 12.3. The factor is 0.1 and not a division by 10, as the two can differ
        // in the last bit and the poses are compared exactly.
        for (std::size_t i = 0; i < n; ++i)
            core.RobotAt(static_cast<int>(i) + 1)
                .SetVelocity(Simulation::tenths(driver.Speeds[i]) * 0.1, Simulation::tenths(driver.Turns[i]) * 0.1);
        for (long long t = 0; t < ticks; ++t) core.Step();
        // The same memory, refreshed.
        ASSERT_EQ(sim.robotPoses(), poses);
        ASSERT_EQ(sim.robotSonars(), sonars);
        ASSERT_EQ(sim.robotBumpers(), bumpers);
        compare(step);
        // Counts the steps in which robot 1's first sonar reads under 110 or robot 2's first
        // bumper is hit. The condition as a whole is what the ?: tests.
        seen += sonars[0] < 110 || bumpers[Simulation::BumperCount] ? 1 : 0;
        if (step == 30) {  // robot 4 placed on robot 3, robot 1 given its own velocity
            // The values need tidying on the way in: 320.04 is held as 320.0, and 450 degrees is
            // 90 after one full turn. The core is given the tidied values directly.
            sim.place(4, 320.04, 240, 450);
            core.Place(4, 320.0, 240, 90);
            // Placing a robot on the core does not stand in for sensing here, whereas the
            // simulation's arrays must be up to date as soon as place returns.
            core.Sense();
            compare(step);
            // The form with single values steers robot 1; the others keep the velocities of the
            // last advance, so the core sets robot 1's alone.
            sim.advance(25, 10, 2);
            core.Robot->SetVelocity(25, 10);
            core.Step();
            core.Step();
            compare(step);
        }
    }
    // Without this the test could pass with robots that never noticed one another, and the
    // comparison would say little about how they interact.
    EXPECT_GT(seen, 0) << "robots 1 and 2 start facing each other";
}

TEST(ManyRobots, OneRobotIsTheSimulationOfOne)
{
    Simulation one({Maze}, {30, 30, 45});
    Simulation listed({Maze}, Poses{{30, 30, 45}});
    EXPECT_EQ(listed.robotCount(), 1);
    TDriver driver(3);
    for (int step = 0; step < 100; ++step) {
        driver.Next(1);
        // Advances of 1 to 5 ticks, so that both forms are compared after single ticks and after
        // longer runs.
        const Simulation::State alone = one.advance(driver.Speeds[0], driver.Turns[0], 1 + step % 5);
        listed.advance(driver.Speeds, driver.Turns, 1 + step % 5);
        ASSERT_TRUE(Same(listed.state(), alone)) << "step " << step;
        // The states compared above are cut to tenths, so the full values are checked here too.
        const Simulation::Pose exact = one.exactPose();
        ASSERT_EQ(listed.robotPoses()[0], exact.x);
        ASSERT_EQ(listed.robotPoses()[2], exact.heading);
        ASSERT_TRUE(std::equal(alone.sonars.begin(), alone.sonars.end(), listed.robotSonars()));
    }
}

// Puts the exception's type in front of its message, so one string comparison checks both. An
// exception of another type passes through and fails the test.
std::string Refused(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return std::string("invalid_argument: ") + error.what();
    } catch (const std::out_of_range& error) {
        return std::string("out_of_range: ") + error.what();
    }
    return "nothing refused";
}

TEST(ManyRobots, RefuseWrongValuesBeforeAnythingMoves)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string nanPose = "'nan' is out of range: a position and a heading must be finite numbers";
    EXPECT_EQ(Refused([] { Simulation({Room}, Poses{}); }), "invalid_argument: no robots: a simulation has 1 to 10000");
    EXPECT_EQ(Refused([] { Simulation({Room}, Poses(10001)); }),
              "invalid_argument: 10001 robots: a simulation has at most 10000");
    // The fault is in the second pose, index 1, and the message must call it robot 2.
    EXPECT_EQ(Refused([&] {
                  Simulation({Room}, Poses{{1, 1, 0}, {2, nan, 0}});
              }),
              "invalid_argument: robot 2: " + nanPose);
    EXPECT_EQ(Refused([] {
                  Simulation({Room}, Poses{{1, 1, 0}, {2, 2, 0}}, -1);
              }),
              "invalid_argument: threads -1 is not a whole number of at least 0 (0: one per core)");

    Simulation sim({Room}, Poses{{100, 100, 0}, {300, 100, 180}, {200, 300, 90}});
    sim.advance(std::vector<double>{10, 20, 30}, std::vector<double>{0, 10, -10}, 3);
    // A copy, since the memory behind robotPoses() is refreshed in place and would otherwise be
    // compared with itself. Nine values are three robots of three doubles.
    const std::vector<double> before(sim.robotPoses(), sim.robotPoses() + 9);
    const auto unchanged = [&] {
        EXPECT_EQ(std::vector<double>(sim.robotPoses(), sim.robotPoses() + 9), before);
        EXPECT_EQ(sim.state().tick, 3u);
    };
    struct Case {
        std::vector<double> Speeds, Turns;
        long long Ticks;
        std::string Message;
    } const cases[] = {
        {{10, 20}, {0, 0, 0}, 1, "invalid_argument: speeds: 2 values for 3 robots"},
        {{10, 20, 30}, {0, 0, 0, 0}, 1, "invalid_argument: turn rates: 4 values for 3 robots"},
        {{10, nan, 30},
         {0, 0, 0},
         1,
         "invalid_argument: robot 2: speed nan does not fit four characters in tenths (-99.9 to 999.9)"},
        {{10, 20, 30},
         {0, 0, -100},
         1,
         "invalid_argument: robot 3: turn rate -100.0 does not fit four characters in tenths (-99.9 to 999.9)"},
        {{10, 20, 30}, {0, 0, 0}, 0, "invalid_argument: ticks 0 is not a whole number of at least 1"},
    };
    // The table's -100 is just past the limit: -99.9 is -999 in tenths, four characters, while
    // -100.0 is -1000, five. The state is checked after every case, so a refusal that had moved
    // even the robots before the faulty one would show.
    for (const Case& c : cases) {
        EXPECT_EQ(Refused([&] { sim.advance(c.Speeds, c.Turns, c.Ticks); }), c.Message);
        unchanged();
    }
    // The numbers just below and just above the valid 1 to 3.
    for (const int robot : {0, 4}) {
        const std::string message =
            "out_of_range: robot " + std::to_string(robot) + " is not in the simulation (robots 1 to 3)";
        EXPECT_EQ(Refused([&] { sim.place(robot, 10, 10, 0); }), message);
        EXPECT_EQ(Refused([&] { sim.state(robot); }), message);
        EXPECT_EQ(Refused([&] { sim.exactPose(robot); }), message);
        unchanged();
    }
    // A file for each robot: as many as the records a simulation writes at most.
    Simulation crowd({Room}, Poses(Simulation::MaxRobotFiles + 1, {320, 240, 0}), 1);
    const TFolder folder;
    // Simulation::Error is not one of the types Refused turns into text, so it is caught here.
    try {
        crowd.record(folder / "robot{robot}.csv");
        ADD_FAILURE() << "recorded 257 robots one to a file";
    } catch (const Simulation::Error& error) {
        EXPECT_STREQ(error.what(),
                     "a record of each robot in a file of its own ({robot}) takes at most 256 robots, "
                     "not 257: record them in one file");
    }
    // The refusal must come before the first file is made, not after 256 of them.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path));
    EXPECT_EQ(Refused([&] { sim.setThreads(-2); }),
              "invalid_argument: threads -2 is not a whole number of at least 0 (0: one per core)");
}

// The rows of a record of many robots for one robot, without the number.
std::string RowsOf(const std::string& all, int robot)
{
    std::istringstream lines(all);
    std::string line, rows;
    std::getline(lines, line);
    // The line without its first field: everything after the first comma.
    rows += line.substr(line.find(',') + 1) + "\n";  // the header without "robot,"
    // The comma is part of what is matched, so robot 1 does not also pick up the rows of robots
    // 10, 11 and 12. For robot 2, a row "2,10,..." is kept as "10,...".
    const std::string number = std::to_string(robot) + ",";
    while (std::getline(lines, line))
        if (line.rfind(number, 0) == 0) rows += line.substr(number.size()) + "\n";
    return rows;
}

// The maze, crowded, with every robot's own record, one record of all, and
// the picture: the same bytes on one thread and on several.
TEST(ManyRobots, WriteTheSameBytesWhateverTheThreads)
{
    const Poses robots = {{40, 40, 0},    {80, 40, 180},  {200, 200, 45},  {215, 215, 225},
                          {120, 120, 90}, {600, 40, 180}, {280, 280, -90}, {440, 440, 0},
                          {440, 460, 0},  {300, 100, 30}, {320, 100, 210}, {500, 300, 90}};
    TFolder folder;
    // One thread gives the reference; two and three must match it.
    for (const int threads : {1, 2, 3}) {
        const std::string name = "threads" + std::to_string(threads);
        Simulation sim({Maze}, robots, threads);
        EXPECT_EQ(sim.threads(), threads);
        // A second simulation of the same robots, so that the record of all and the records of one
        // robot each can be compared below.
        Simulation each({Maze}, robots, threads);
        sim.record(folder / (name + "-all.csv"));
        each.record(folder / (name + "-robot{robot}.csv"));
        // Seeded afresh for each thread count, so that all three runs are driven by the same
        // numbers.
        TDriver driver(1040);
        for (int step = 0; step < 80; ++step) {
            driver.Next(robots.size());
            // Both simulations must get the same values and ticks, or their records could not
            // agree row for row.
            sim.advance(driver.Speeds, driver.Turns, 1 + step % 4);
            each.advance(driver.Speeds, driver.Turns, 1 + step % 4);
        }
        sim.snapshot(folder / (name + ".png"));
        // The files are read back after the loop, so the records are closed first.
        sim.close();
        each.close();
    }
    const std::string all = Contents(folder / "threads1-all.csv");
    ASSERT_EQ(all.substr(0, 6), "robot,");
    EXPECT_EQ(Contents(folder / "threads2-all.csv"), all);
    EXPECT_EQ(Contents(folder / "threads3-all.csv"), all);
    const std::string picture = Contents(folder / "threads1.png");
    // Rules out a missing or empty picture, which would equal another missing one.
    EXPECT_GT(picture.size(), 1000u);
    EXPECT_EQ(Contents(folder / "threads2.png"), picture);
    EXPECT_EQ(Contents(folder / "threads3.png"), picture);
    for (std::size_t k = 1; k <= robots.size(); ++k) {
        const std::string own = Contents(folder / ("threads1-robot" + std::to_string(k) + ".csv"));
        // A robot's own file must equal its rows in the common record, header included, once the
        // robot number is taken off.
        EXPECT_EQ(own, RowsOf(all, static_cast<int>(k))) << "robot " << k;
        EXPECT_EQ(Contents(folder / ("threads3-robot" + std::to_string(k) + ".csv")), own) << "robot " << k;
    }
}

TEST(ManyRobots, ABatchOfManyRobotWorldsEqualsItsSimulationsOneByOne)
{
    const std::vector<Poses> worlds = {{{150, 50, 0}, {190, 50, 180}},
                                       {{320, 240, 90}, {320, 275, -90}},
                                       {{100, 400, -45}},
                                       {{500, 100, 180}, {460, 100, 0}, {480, 130, 270}},
                                       {{40, 40, 10}, {600, 450, 0}}};
    pranvik::Batch batch({Room}, worlds, 2);
    ASSERT_EQ(batch.size(), worlds.size());
    // 2 + 2 + 1 + 3 + 2 robots over the five simulations.
    ASSERT_EQ(batch.robotCount(), 10u);
    std::vector<Simulation> singles;
    for (const Poses& robots : worlds) singles.emplace_back(std::vector<std::string>{Room}, robots, 1);
    TDriver driver(7);
    for (int step = 0; step < 50; ++step) {
        driver.Next(batch.robotCount());
        const long long ticks = 1 + step % 3;
        // The batch takes bare pointers, which carry no length: each array must hold one value for
        // every robot of the batch, simulation after simulation.
        batch.advance(driver.Speeds.data(), driver.Turns.data(), ticks);
        std::size_t first = 0;
        for (std::size_t i = 0; i < worlds.size(); ++i) {
            const std::size_t n = worlds[i].size();
            // Cuts out this simulation's share of the flat arrays. The fourth starts at 2 + 2 + 1
            // = 5 and takes three values, 5 to 7.
            singles[i].advance(std::span(driver.Speeds).subspan(first, n), std::span(driver.Turns).subspan(first, n),
                               ticks);
            first += n;
            for (int k = 1; k <= static_cast<int>(n); ++k)
                ASSERT_TRUE(Same(batch[i].state(k), singles[i].state(k)))
                    << "simulation " << i << ", robot " << k << ", step " << step;
        }
    }
    // Index 9 is the last of the ten robots, so a batch that checked and moved one simulation at a
    // time would already have moved the earlier ones.
    driver.Speeds[9] = 1e9;  // the last robot of the last simulation: checked before any moves
    EXPECT_THROW(batch.advance(driver.Speeds.data(), driver.Turns.data()), std::invalid_argument);
    // The single simulation was not advanced again, so equality means that the first simulation of
    // the batch stayed where it was.
    EXPECT_TRUE(Same(batch[0].state(2), singles[0].state(2)));
}

}  // namespace
