// The public C++ interface (pranvik/Simulation.h), through that header alone:
// its values as the clients send them, its errors with the program's texts,
// and a Batch equal to its simulations advanced one by one, to the bytes of
// their records and pictures.

#include "pranvik/Simulation.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using pranvik::Simulation;

// Steps one Simulation through rounding, refused arguments and closing, then runs a Batch beside
// separately built Simulations that get the same start poses and commands. States are compared
// field by field through Same, and recorded files byte by byte through Contents. Both sides must
// receive the same calls in the same order, since one missed tick or placement makes the later
// states differ. The random commands come from generators with fixed seeds, so a failure can be
// repeated. PRANVIK_SOURCE_DIR must be a string literal, because the paths are joined to it by the
// preprocessor's adjacent literals.
const std::string Room = PRANVIK_SOURCE_DIR "/worlds/room.wld";
const std::string Maze = PRANVIK_SOURCE_DIR "/worlds/maze.wld";

// Compares the doubles with == and no tolerance, so a difference in the last bit already counts. A
// NaN in a pose would make a state unequal even to itself.
bool Same(const Simulation::State& a, const Simulation::State& b)
{
    return a.tick == b.tick && a.pose.x == b.pose.x && a.pose.y == b.pose.y && a.pose.heading == b.pose.heading
           && a.sonars == b.sonars && a.bumpers == b.bumpers;
}

// A file that cannot be opened gives an empty string and no error, so a caller that compares two
// files must also check that there is something in them.
std::string Contents(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Half a tenth rounds away from zero on both sides: 20.05 becomes 201 tenths and -20.05 becomes
// -201.
TEST(SimulationLibrary, ValuesAreTakenToATenthAsTheClientsSendThem)
{
    struct Case {
        double Value;
        // A double, because 1e300 must come back as 1e301, far beyond every integer type.
        double Tenths;
    } const cases[] = {{20.04, 200}, {20.05, 201}, {-20.05, -201}, {-0.04, 0}, {99.95, 1000}, {1e300, 1e301}};
    for (const Case& c : cases) {
        EXPECT_EQ(Simulation::tenths(c.Value), c.Tenths) << c.Value;
        // -0.0 == 0.0 holds, so the comparison above cannot tell them apart; the sign bit can.
        // This matters for -0.04, which rounds to zero from below.
        EXPECT_EQ(std::signbit(Simulation::tenths(c.Value)), c.Tenths < 0) << "no negative zero: " << c.Value;
    }
    // The limits apply after rounding: 999.94 is 9999 tenths and fills four characters, while
    // 999.95 becomes 10000 and needs five. Likewise -99.9 is -999, but -99.96 becomes -1000.
    EXPECT_TRUE(Simulation::fitsVelocityField(999.94));
    EXPECT_FALSE(Simulation::fitsVelocityField(999.95));
    EXPECT_TRUE(Simulation::fitsVelocityField(-99.9));
    EXPECT_FALSE(Simulation::fitsVelocityField(-99.96));
    EXPECT_FALSE(Simulation::fitsVelocityField(std::numeric_limits<double>::quiet_NaN()));

    Simulation sim({Room}, {100.26, 200.04, 0});
    EXPECT_EQ(sim.exactPose().x, 100.26);  // the start pose exactly, as --pose gives it
    const Simulation::State state = sim.state();
    EXPECT_EQ(state.pose.x, 100.2);     // the reply truncates
    sim.place(100.26, 200.04, 359.96);  // heading into -180..180 first: -0.04, which is 0
    // place rounds 100.26 to 1003 tenths, so the exact pose itself changes to 100.3. The
    // constructor kept 100.26, and the reply cut it to 100.2.
    EXPECT_EQ(sim.exactPose().x, 100.3);
    EXPECT_EQ(sim.exactPose().y, 200.0);
    EXPECT_EQ(sim.exactPose().heading, 0.0);
    sim.advance(20.04, -10.05, 3);
    EXPECT_EQ(sim.speed(), 200 * 0.1);
    // -10.05 rounds to -101 tenths. The product with 0.1 need not be the double nearest -10.1,
    // hence the comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(sim.turnRate(), -10.1);
    // Only the three ticks of advance count; building and placing add none.
    EXPECT_EQ(sim.state().tick, 3u);
}

// Two kinds of exception are kept apart: Simulation::Error for worlds that do not load and for use
// after closing, std::invalid_argument for arguments that are refused.
TEST(SimulationLibrary, ErrorsCarryTheProgramsTexts)
{
    struct Case {
        std::vector<std::string> Worlds;
        std::string Message;
    } const worlds[] = {
        {{"/nonexistent/x.wld"}, "Cannot open world file \"/nonexistent/x.wld\": No such file or directory"},
        {{Room, PRANVIK_SOURCE_DIR "/worlds/make_worlds.py"}, "Unknown picture file extension (.py)"},
    };
    for (const Case& c : worlds) {
        try {
            Simulation sim(c.Worlds);
            // Reached only when the constructor did not throw; the loop still goes on to the next
            // row.
            ADD_FAILURE() << "loaded " << c.Worlds.back();
        } catch (const Simulation::Error& error) {
            EXPECT_EQ(error.what(), c.Message);
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    Simulation sim({Room});
    // Returns the text of a refused argument. An exception of another type is not caught here and
    // fails the test, and a call that does not throw gives "no error", which then shows up in the
    // comparison.
    const auto message = [](auto call) -> std::string {
        try {
            call();
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { sim.place(0, 0, -inf); }),
              "'-inf' is out of range: a position and a heading must be finite numbers");
    EXPECT_EQ(message([&] {
                  Simulation({Room}, {1, std::nan(""), 0});
              }),
              "'nan' is out of range: a position and a heading must be finite numbers");
    // 1000 is 10000 tenths, five characters, so it is refused before a tick is run.
    EXPECT_EQ(message([&] { sim.advance(1000, 0); }),
              "speed 1000.0 does not fit four characters in tenths (-99.9 to 999.9)");
    EXPECT_EQ(message([&] { sim.advance(0, 0, 0); }), "ticks 0 is not a whole number of at least 1");
    // Paths that the system would cut at the NUL byte, or read as other characters.
    const std::string cut = (std::filesystem::temp_directory_path() / "pranvik-cut").string();
    const std::string nul = "has a NUL byte: no file can be named so (the name would end there)";
    // The NUL is built as a string of length one, since a literal "\0.csv" would be appended only
    // up to its NUL and the byte would be lost.
    EXPECT_EQ(message([&] { sim.record(cut + std::string(1, '\0') + ".csv"); }), "the record's path " + nul);
    EXPECT_EQ(message([&] { sim.snapshot(cut + std::string(1, '\0') + ".png"); }), "the snapshot's path " + nul);
    EXPECT_EQ(message([&] { Simulation({Room + std::string(1, '\0') + "x"}); }), "the world's path " + nul);
    // The byte 0xff occurs nowhere in valid UTF-8.
    EXPECT_EQ(message([&] { sim.record(cut + "\xff.csv"); }),
              "the record's path is not UTF-8: the program names its files in UTF-8");
    // A path cut at its NUL byte would have left a file with exactly this name.
    EXPECT_FALSE(std::filesystem::exists(cut));
    EXPECT_EQ(sim.state().tick, 0u);
    sim.close();
    EXPECT_TRUE(sim.closed());
    // The arguments are valid here, so the exception can only come from the closed state.
    EXPECT_THROW(sim.advance(0, 0), Simulation::Error);
    EXPECT_THROW(sim.state(), Simulation::Error);
}

TEST(SimulationLibrary, ABatchEqualsItsSimulationsOneByOne)
{
    const std::vector<Simulation::Pose> starts = {{150, 50, 0}, {320, 240, 90}, {100, 400, -45}, {500, 100, 180},
                                                  {40, 40, 10}, {600, 450, 0},  {250, 250, 270}, {320, 100, 33}};
    // Eight simulations on three threads, a number that does not divide evenly.
    pranvik::Batch batch({Room}, starts, 3);
    ASSERT_EQ(batch.size(), starts.size());
    EXPECT_EQ(batch.threads(), 3);
    std::vector<Simulation> singles;
    // The vector grows without a reserve, so Simulations already in it are moved to new storage;
    // the type has to allow that.
    for (const Simulation::Pose& start : starts) singles.emplace_back(std::vector<std::string>{Room}, start);
    std::mt19937 random(11);
    // Both ranges lie well within -99.9 to 999.9, so no random command is refused.
    std::uniform_real_distribution<double> speed(-20, 60), turn(-90, 90);
    std::vector<double> speeds(starts.size()), turns(starts.size());
    for (int step = 0; step < 50; ++step) {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            speeds[i] = speed(random);
            turns[i] = turn(random);
        }
        // Runs through 1, 2, 3, 4 ticks and starts again: step 6 gives 3.
        const long long ticks = 1 + step % 4;
        // Entry i of each array is the command of batch[i], so the arrays must hold as many
        // entries as the batch has simulations.
        batch.advance(speeds.data(), turns.data(), ticks);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const Simulation::State alone = singles[i].advance(speeds[i], turns[i], ticks);
            ASSERT_TRUE(Same(batch[i].state(), alone)) << "simulation " << i << ", step " << step;
        }
    }
    // Simulation 5 comes after valid commands for 0 to 4; a check made while advancing could find
    // those already moved.
    speeds[5] = 1e9;  // checked before any simulation moves
    EXPECT_THROW(batch.advance(speeds.data(), turns.data()), std::invalid_argument);
    EXPECT_TRUE(Same(batch[0].state(), singles[0].state()));
}

// The simulations of a Batch read one picture of the maze while what they
// drew covers no wall. Wanderers, one that drives through a wall (its
// trail opens them) and then looks back through the opening, one placed in a
// wall partway (its image stays there): each writes what it writes alone.
TEST(SimulationLibrary, ABatchWritesTheRecordsAndPicturesOfItsSimulationsAlone)
{
    const std::vector<Simulation::Pose> starts = {{40, 40, 0},    {200, 200, 45},  {120, 120, 90},
                                                  {600, 40, 180}, {280, 280, -90}, {440, 440, 0}};
    constexpr std::size_t Through = 3, Placed = 4;
    // The process id keeps two runs at the same time out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pranvik-batch-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Builds names such as alone3-partway.png; the loop at the end must use the same parts to find
    // the files again.
    const auto file = [&](const char* side, std::size_t i, const char* extension) {
        return (folder / (side + std::to_string(i) + extension)).string();
    };
    {
        // The enclosing block ends the life of the singles before their files are read below.
        pranvik::Batch batch({Maze}, starts, 2);
        std::vector<Simulation> singles;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            singles.emplace_back(std::vector<std::string>{Maze}, starts[i]);
            batch[i].record(file("batch", i, ".csv"));
            singles[i].record(file("alone", i, ".csv"));
        }
        std::mt19937 random(26);
        std::uniform_real_distribution<double> speed(-20, 60), turn(-90, 90);
        std::vector<double> speeds(starts.size()), turns(starts.size());
        for (int step = 0; step < 120; ++step) {
            for (std::size_t i = 0; i < starts.size(); ++i) {
                speeds[i] = speed(random);
                turns[i] = turn(random);
            }
            // Left along y = 40 at 3 pixels a tick, the trail marks touching;
            // then turned about, and slowly back.
            speeds[Through] = step < 60 ? 30 : step < 70 ? 0 : 10;
            turns[Through] = step < 60 || step >= 70 ? 0 : 180;
            if (step == 30) {
                batch[Placed].place(160, 120, 0);  // in the wall from x = 156 to 164
                singles[Placed].place(160, 120, 0);
            }
            if (step == 50) {  // partway: the run goes on after it
                for (std::size_t i = 0; i < starts.size(); ++i) {
                    batch[i].snapshot(file("batch", i, "-partway.png"));
                    singles[i].snapshot(file("alone", i, "-partway.png"));
                }
            }
            batch.advance(speeds.data(), turns.data());
            // The single simulations advance inside the assertion, so this line does work as well
            // as checking it.
            for (std::size_t i = 0; i < starts.size(); ++i)
                ASSERT_TRUE(Same(batch[i].state(), singles[i].advance(speeds[i], turns[i])))
                    << "simulation " << i << ", step " << step;
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            batch[i].snapshot(file("batch", i, ".png"));
            singles[i].snapshot(file("alone", i, ".png"));
        }
        // Must follow the last snapshots, as a closed simulation refuses further use.
        batch.close();
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        for (const char* extension : {".csv", "-partway.png", ".png"}) {
            const std::string alone = Contents(file("alone", i, extension));
            // Two missing or empty files would compare equal; this keeps them from passing.
            EXPECT_GT(alone.size(), 100u);
            // Compared inside EXPECT_TRUE so that a failure does not print whole pictures.
            EXPECT_TRUE(Contents(file("batch", i, extension)) == alone) << "simulation " << i << extension;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
