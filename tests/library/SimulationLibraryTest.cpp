// The public C++ interface (pranvik/Simulation.h), through that header alone:
// its values as the clients send them, its errors with the program's texts,
// and a Batch equal to its simulations advanced one by one.

#include "pranvik/Simulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using pranvik::Simulation;

const std::string Room = PRANVIK_SOURCE_DIR "/worlds/room.wld";

bool Same(const Simulation::State& a, const Simulation::State& b)
{
    return a.tick == b.tick && a.pose.x == b.pose.x && a.pose.y == b.pose.y && a.pose.heading == b.pose.heading
        && a.sonars == b.sonars && a.bumpers == b.bumpers;
}

TEST(SimulationLibrary, ValuesAreTakenToATenthAsTheClientsSendThem)
{
    struct Case {
        double Value;
        double Tenths;
    } const cases[] = {{20.04, 200}, {20.05, 201}, {-20.05, -201}, {-0.04, 0}, {99.95, 1000}, {1e300, 1e301}};
    for (const Case& c : cases) {
        EXPECT_EQ(Simulation::tenths(c.Value), c.Tenths) << c.Value;
        EXPECT_EQ(std::signbit(Simulation::tenths(c.Value)), c.Tenths < 0) << "no negative zero: " << c.Value;
    }
    EXPECT_TRUE(Simulation::fitsVelocityField(999.94));
    EXPECT_FALSE(Simulation::fitsVelocityField(999.95));
    EXPECT_TRUE(Simulation::fitsVelocityField(-99.9));
    EXPECT_FALSE(Simulation::fitsVelocityField(-99.96));
    EXPECT_FALSE(Simulation::fitsVelocityField(std::numeric_limits<double>::quiet_NaN()));

    Simulation sim({Room}, {100.26, 200.04, 0});
    EXPECT_EQ(sim.exactPose().x, 100.26);  // the start pose exactly, as --pose gives it
    const Simulation::State state = sim.state();
    EXPECT_EQ(state.pose.x, 100.2);        // the reply truncates
    sim.place(100.26, 200.04, 359.96);     // heading into -180..180 first: -0.04, which is 0
    EXPECT_EQ(sim.exactPose().x, 100.3);
    EXPECT_EQ(sim.exactPose().y, 200.0);
    EXPECT_EQ(sim.exactPose().heading, 0.0);
    sim.advance(20.04, -10.05, 3);
    EXPECT_EQ(sim.speed(), 200 * 0.1);
    EXPECT_DOUBLE_EQ(sim.turnRate(), -10.1);
    EXPECT_EQ(sim.state().tick, 3u);
}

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
            ADD_FAILURE() << "loaded " << c.Worlds.back();
        } catch (const Simulation::Error& error) {
            EXPECT_EQ(error.what(), c.Message);
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    Simulation sim({Room});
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
    EXPECT_EQ(message([&] { Simulation({Room}, {1, std::nan(""), 0}); }),
              "'nan' is out of range: a position and a heading must be finite numbers");
    EXPECT_EQ(message([&] { sim.advance(1000, 0); }),
              "speed 1000.0 does not fit four characters in tenths (-99.9 to 999.9)");
    EXPECT_EQ(message([&] { sim.advance(0, 0, 0); }), "ticks 0 is not a whole number of at least 1");
    EXPECT_EQ(sim.state().tick, 0u);
    sim.close();
    EXPECT_TRUE(sim.closed());
    EXPECT_THROW(sim.advance(0, 0), Simulation::Error);
    EXPECT_THROW(sim.state(), Simulation::Error);
}

TEST(SimulationLibrary, ABatchEqualsItsSimulationsOneByOne)
{
    const std::vector<Simulation::Pose> starts = {{150, 50, 0},   {320, 240, 90}, {100, 400, -45}, {500, 100, 180},
                                                  {40, 40, 10},   {600, 450, 0},  {250, 250, 270}, {320, 100, 33}};
    pranvik::Batch batch({Room}, starts, 3);
    ASSERT_EQ(batch.size(), starts.size());
    EXPECT_EQ(batch.threads(), 3);
    std::vector<Simulation> singles;
    for (const Simulation::Pose& start : starts)
        singles.emplace_back(std::vector<std::string>{Room}, start);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> speed(-20, 60), turn(-90, 90);
    std::vector<double> speeds(starts.size()), turns(starts.size());
    for (int step = 0; step < 50; ++step) {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            speeds[i] = speed(random);
            turns[i] = turn(random);
        }
        const long long ticks = 1 + step % 4;
        batch.advance(speeds.data(), turns.data(), ticks);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const Simulation::State alone = singles[i].advance(speeds[i], turns[i], ticks);
            ASSERT_TRUE(Same(batch[i].state(), alone)) << "simulation " << i << ", step " << step;
        }
    }
    speeds[5] = 1e9;  // checked before any simulation moves
    EXPECT_THROW(batch.advance(speeds.data(), turns.data()), std::invalid_argument);
    EXPECT_TRUE(Same(batch[0].state(), singles[0].state()));
}

}  // namespace
