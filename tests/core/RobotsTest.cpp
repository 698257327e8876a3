// Many robots in one world: what each reads of the others, against a
// reference that draws the robots and walks the pixels itself; a tick that
// does not depend on the robots' order nor on the threads; traces that leave
// every outline whole; the colours, the limits and the records.

#include "core/SimulationRun.h"
#include "core/Truncate.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr int Top = 33;
constexpr int Bottom = 20;
constexpr int Width = 400;
constexpr int Height = 300;

void MakeSurface(TCanvas& canvas)
{
    canvas.SetExcludedBands(Top, Bottom);
    canvas.SetSize(Width, Height + Top + Bottom);
}

void MakeEmptyWorld(TSimulation& simulation)
{
    simulation.SetBands(Top, Bottom);
    simulation.Surface.SetSize(Width, Height + Top + Bottom);
}

// The reference: a robot's image as the pixel model draws it, with the
// canvas's own primitives (outline XOR white, heading line NOT-XOR its colour).
void DrawRobotImage(TCanvas& canvas, double x, double y, double headingDegrees, TColor colour)
{
    const double heading = headingDegrees * Pi / 180;
    const double sx = x, sy = y + Top;
    canvas.Pen = {clWhite, TPenMode::Xor};
    canvas.Brush.Style = TBrushStyle::Clear;
    canvas.Ellipse(static_cast<int>(std::trunc(sx - 10)), static_cast<int>(std::trunc(sy - 10)),
                   static_cast<int>(std::trunc(sx + 10)), static_cast<int>(std::trunc(sy + 10)));
    canvas.Pen = {colour, TPenMode::NotXor};
    canvas.MoveTo(static_cast<int>(std::trunc(sx)), static_cast<int>(std::trunc(sy)));
    canvas.LineTo(static_cast<int>(std::trunc(sx + 9 * std::cos(heading))),
                  static_cast<int>(std::trunc(sy + 9 * std::sin(heading))));
    canvas.Pen = {clBlack, TPenMode::Copy};
    canvas.Brush.Style = TBrushStyle::Solid;
}

// The probe pixel's coordinate: the centre's plus the offset, truncated as
// the exact sum (in long double, which holds it whole: 192 less 1e-14 is 191).
int ProbeCoordinate(int centre, double offset)
{
    return static_cast<int>(std::trunc(static_cast<long double>(centre) + static_cast<long double>(offset)));
}

// The first distance from `from` below `to` whose pixel is black, else `to`.
int FirstBlack(const TCanvas& canvas, int cx, int cy, double angle, int from, int to)
{
    const double c = std::cos(angle), s = std::sin(angle);
    for (int d = from; d < to; ++d)
        if (canvas.Pixel(ProbeCoordinate(cx, d * c), ProbeCoordinate(cy, d * s)) == clBlack) return d;
    return to;
}

struct TReadings {
    int Sonars[SonarCount];
    bool Bumpers[BumperCount];
};

// What a robot at the pose reads on canvas, walked here.
TReadings ReferenceReadings(const TCanvas& canvas, const TRobot& robot)
{
    TReadings readings{};
    const int cx = static_cast<int>(std::trunc(robot.X)), cy = static_cast<int>(std::trunc(robot.Y + Top));
    const double base = DegToRad(robot.GetHeading());
    for (int i = 0; i < SonarCount; ++i)
        readings.Sonars[i] = std::max(FirstBlack(canvas, cx, cy, base + 2 * i * Pi * 0.0625, 11, 120), 15) - 10;
    for (int i = 0; i < BumperCount; ++i)
        readings.Bumpers[i] = FirstBlack(canvas, cx, cy, base + 2 * i * Pi * 0.05, 11, 12) == 11;
    return readings;
}

::testing::AssertionResult ReadsAsReference(const TCanvas& reference, const TRobot& robot)
{
    const TReadings expected = ReferenceReadings(reference, robot);
    for (int i = 0; i < SonarCount; ++i)
        if (robot.SonarRange[i] != expected.Sonars[i])
            return ::testing::AssertionFailure()
                   << "sonar " << i << " reads " << robot.SonarRange[i] << ", the walk finds " << expected.Sonars[i];
    for (int i = 0; i < BumperCount; ++i)
        if (robot.BumperHit[i] != expected.Bumpers[i])
            return ::testing::AssertionFailure()
                   << "bumper " << i << " reads " << robot.BumperHit[i] << ", the walk finds " << expected.Bumpers[i];
    return ::testing::AssertionSuccess();
}

// Two robots: A at (Ax, Ay), B at distance Distance in direction Direction
// from A. A heads towards B turned by ATurn, B towards A turned by BTurn.
struct TPairCase {
    double Ax, Ay;
    double Distance, Direction;  // degrees
    double ATurn, BTurn;         // degrees
    int Ahead;                   // A's sonar 0 when known, else -1
    int AContact, BContact;      // whether A's and B's bumpers touch: 1, 0, or -1 when not stated
};

std::vector<TStartPose> PairPoses(const TPairCase& pair)
{
    const double direction = pair.Direction * Pi / 180;
    return {{pair.Ax, pair.Ay, pair.Direction + pair.ATurn},
            {pair.Ax + pair.Distance * std::cos(direction), pair.Ay + pair.Distance * std::sin(direction),
             pair.Direction + 180 + pair.BTurn}};
}

class FacingRobots : public ::testing::TestWithParam<TPairCase> {};

TEST_P(FacingRobots, ReadEachOthersOutlineWhereThePixelWalkFindsIt)
{
    const TPairCase pair = GetParam();
    const std::vector<TStartPose> poses = PairPoses(pair);
    TCanvas reference;
    MakeSurface(reference);
    DrawRobotImage(reference, poses[0].X, poses[0].Y, poses[0].Heading, TSimulation::RobotColor(1));
    DrawRobotImage(reference, poses[1].X, poses[1].Y, poses[1].Heading, TSimulation::RobotColor(2));

    // Stopped, the repaint draws both and the reading reads them; running,
    // a step draws them at their poses (speed 0) and senses.
    for (const bool running : {false, true}) {
        TSimulation simulation;
        MakeEmptyWorld(simulation);
        ASSERT_TRUE(simulation.SetRobots(poses));
        simulation.Sense();
        if (running) {
            simulation.SetRunning(true);
            simulation.Repaint();
            simulation.Step();
        }
        ASSERT_EQ(simulation.RobotCount(), 2);
        for (int number : {1, 2}) EXPECT_TRUE(ReadsAsReference(reference, simulation.RobotAt(number))) << number;
        const TRobot& a = simulation.RobotAt(1);
        const TRobot& b = simulation.RobotAt(2);
        if (pair.Ahead >= 0) {
            EXPECT_EQ(a.SonarRange[0], pair.Ahead);
        }
        if (pair.AContact >= 0) {
            EXPECT_EQ(a.AnyBumperHit(), pair.AContact == 1);
        }
        if (pair.BContact >= 0) {
            EXPECT_EQ(b.AnyBumperHit(), pair.BContact == 1);
        }
    }
}

// A at (100.5, 150.5) facing +x: B's outline meets A's row at its centre
// column less 9, 91 + distance, which sonar 0 reads at distance - 19 (5 up to
// 24, 110 from 129); B's bumper 0 touches A's outline at 20, as A's does B's.
INSTANTIATE_TEST_SUITE_P(
    Robots, FacingRobots,
    ::testing::Values(
        TPairCase{100.5, 150.5, 30, 0, 0, 0, 11, 0, 0}, TPairCase{100.5, 150.5, 24, 0, 0, 0, 5, 0, 0},
        TPairCase{100.5, 150.5, 25, 0, 0, 0, 6, 0, 0}, TPairCase{100.5, 150.5, 64, 0, 0, 0, 45, 0, 0},
        TPairCase{100.5, 150.5, 128, 0, 0, 0, 109, 0, 0}, TPairCase{100.5, 150.5, 129, 0, 0, 0, 110, 0, 0},
        TPairCase{100.5, 150.5, 20, 0, 0, 0, 5, 1, 1}, TPairCase{100.5, 150.5, 21, 0, 0, 0, 5, 0, 0},
        TPairCase{100.5, 150.5, 19, 0, 0, 0, -1, -1, -1},  // overlapping
        TPairCase{100.5, 150.5, 14, 0, 0, 0, -1, -1, -1},  // overlapping
        TPairCase{150.25, 120.75, 40, 45, 0, 0, -1, 0, 0}, TPairCase{150.25, 120.75, 21, 45, 0, 0, -1, -1, -1},
        TPairCase{150.9, 140.1, 57.3, -120, 0, 0, -1, 0, 0}, TPairCase{150.9, 140.1, 77.7, 200, 11.25, -30, -1, 0, 0},
        TPairCase{200.0, 150.0, 23.5, 90, 0, 0, -1, -1, -1}, TPairCase{200.0, 150.0, 100, 270, 33, 0, -1, 0, 0},
        TPairCase{260.4, 180.6, 60, 160, -9, 9, -1, 0, 0}));

// Alone, a robot reads nothing of itself at any heading and fractional
// position: with one robot, and with robots far apart (the tick of many).
TEST(Robots, ARobotNeverReadsItself)
{
    for (const int robots : {1, 3}) {
        TSimulation simulation;
        MakeEmptyWorld(simulation);
        for (int heading = -180; heading < 180; heading += 7) {
            for (const double fraction : {0.0, 0.13, 0.5, 0.77, 0.999}) {
                std::vector<TStartPose> poses;
                for (int k = 0; k < robots; ++k)
                    poses.push_back({60 + 140 * k + fraction, 150 + fraction / 2, heading + fraction});
                ASSERT_TRUE(simulation.SetRobots(poses));
                simulation.Sense();
                for (int number = 1; number <= robots; ++number) {
                    const TRobot& robot = simulation.RobotAt(number);
                    EXPECT_EQ(std::count(std::begin(robot.SonarRange), std::end(robot.SonarRange), 110), SonarCount)
                        << robots << " robots, heading " << heading << ", fraction " << fraction;
                    EXPECT_FALSE(robot.AnyBumperHit())
                        << robots << " robots, heading " << heading << ", fraction " << fraction;
                }
            }
        }
    }
}

// The world's pixels as bytes, bands cut off.
QByteArray PictureBytes(const TSimulation& simulation)
{
    const QImage picture = simulation.Picture();
    return QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
}

struct TRun {
    QByteArray Picture;
    std::vector<TSimulationState> States;  // in the order of the poses given
};

// A crowd moving in a room with a wall, every trace on, the robots given in
// the order `order` and each keeping its colour wherever it comes.
TRun CrowdRun(const std::vector<int>& order, int threads)
{
    std::mt19937 random(28);
    std::uniform_real_distribution<double> x(5, Width - 5), y(5, Height - 5), heading(-180, 180);
    std::uniform_real_distribution<double> speed(-30, 60), turn(-90, 90);
    struct TCrowdRobot {
        TStartPose Pose;
        double Speed, Turn;
    };
    std::vector<TCrowdRobot> crowd(order.size());
    for (TCrowdRobot& robot : crowd) robot = {{x(random), y(random), heading(random)}, speed(random), turn(random)};

    TSimulation simulation;
    MakeEmptyWorld(simulation);
    simulation.World.Width = Width;
    simulation.World.Height = Height;
    simulation.World.AddObstacle({190, 0, 200, 200});
    simulation.WorldLoaded = true;
    simulation.SetThreads(threads);
    std::vector<TStartPose> poses;
    for (const int index : order) poses.push_back(crowd[static_cast<std::size_t>(index)].Pose);
    EXPECT_TRUE(simulation.SetRobots(poses));
    for (std::size_t k = 0; k < order.size(); ++k)
        simulation.RobotAt(static_cast<int>(k) + 1).Color = TSimulation::RobotColor(order[k] + 1);
    simulation.SetTraces(true, true, true);
    simulation.Sense();
    simulation.SetRunning(true);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const TCrowdRobot& own = crowd[static_cast<std::size_t>(order[k])];
        simulation.RobotAt(static_cast<int>(k) + 1).SetVelocity(own.Speed, own.Turn);
    }
    for (int tick = 0; tick < 25; ++tick) simulation.Step();
    TRun run{PictureBytes(simulation), std::vector<TSimulationState>(order.size())};
    for (std::size_t k = 0; k < order.size(); ++k)
        run.States[static_cast<std::size_t>(order[k])] = simulation.State(static_cast<int>(k) + 1);
    return run;
}

bool SameState(const TSimulationState& a, const TSimulationState& b)
{
    return a.Tick == b.Tick && a.X == b.X && a.Y == b.Y && a.Heading == b.Heading
           && std::equal(std::begin(a.Sonars), std::end(a.Sonars), std::begin(b.Sonars))
           && std::equal(std::begin(a.Bumpers), std::end(a.Bumpers), std::begin(b.Bumpers));
}

TEST(Robots, TheRobotsOrderAndTheThreadsChangeNoByteNorReading)
{
    constexpr int Count = 150;
    std::vector<int> order(Count);
    std::iota(order.begin(), order.end(), 0);
    const TRun first = CrowdRun(order, 1);
    // The crowd meets: some read others, some touch.
    int seeing = 0, touching = 0;
    for (const TSimulationState& state : first.States) {
        seeing += std::count_if(std::begin(state.Sonars), std::end(state.Sonars), [](int r) { return r < 110; }) > 0;
        touching += std::count(std::begin(state.Bumpers), std::end(state.Bumpers), true) > 0;
    }
    EXPECT_GT(seeing, Count / 2);
    EXPECT_GT(touching, 0);

    std::mt19937 random(7);
    for (const int threads : {1, 2, 3, 8}) {
        std::shuffle(order.begin(), order.end(), random);
        const TRun other = CrowdRun(order, threads);
        EXPECT_TRUE(other.Picture == first.Picture) << threads << " threads";
        for (int k = 0; k < Count; ++k)
            EXPECT_TRUE(SameState(other.States[static_cast<std::size_t>(k)], first.States[static_cast<std::size_t>(k)]))
                << "robot of pose " << k << ", " << threads << " threads";
    }
}

// Three robots, one crossing the place of another with every trace on: its
// trail and the probes' marks go under the other images, so that each image
// is whole (as it is alone wherever the ground under it is white) and none
// is left behind; and no trace hides a robot from another's probes.
TEST(Robots, TracesLeaveEveryOutlineWholeNoImageBehindAndChangeNoReading)
{
    TSimulation simulation;
    MakeEmptyWorld(simulation);
    // B turns on the spot where A passes; C watches B from above.
    ASSERT_TRUE(simulation.SetRobots({{150.5, 150.5, 0}, {200.5, 150.5, 90}, {200.5, 100.5, 90}}));
    simulation.SetTraces(true, true, true);
    simulation.Sense();
    simulation.SetRunning(true);
    simulation.RobotAt(1).SetVelocity(20, 0);
    simulation.RobotAt(2).SetVelocity(0, 15);
    for (int tick = 0; tick < 70; ++tick) {
        simulation.Step();
        // The surface without the images (the test takes each off itself),
        // and the robots alone.
        TCanvas ground, robots;
        MakeSurface(ground);
        MakeSurface(robots);
        ground.Draw(0, 0, simulation.Surface.Image().copy());
        for (int number = 1; number <= 3; ++number) {
            const TRobot& robot = simulation.RobotAt(number);
            DrawRobotImage(ground, robot.X, robot.Y, robot.GetHeading(), robot.Color);
            DrawRobotImage(robots, robot.X, robot.Y, robot.GetHeading(), robot.Color);
        }
        int black = 0;
        for (int y = 0; y < ground.Height(); ++y)
            for (int x = 0; x < ground.Width(); ++x) black += ground.Pixel(x, y) == clBlack;
        ASSERT_EQ(black, 0) << "an image left behind after tick " << tick + 1;
        // The images whole: wherever their ground is white, the surface shows
        // them as they are alone.
        for (int y = 0; y < ground.Height(); ++y)
            for (int x = 0; x < ground.Width(); ++x)
                if (ground.Pixel(x, y) == clWhite) {
                    ASSERT_EQ(simulation.Surface.Pixel(x, y), robots.Pixel(x, y))
                        << "at (" << x << ", " << y << "), tick " << tick + 1;
                }
        for (int number = 1; number <= 3; ++number)
            ASSERT_TRUE(ReadsAsReference(robots, simulation.RobotAt(number)))
                << "robot " << number << ", tick " << tick + 1;
    }
    // A went through B's place: its trail lies under B's image; C saw B.
    EXPECT_GT(simulation.RobotAt(1).X, 250);
    EXPECT_LT(simulation.RobotAt(3).SonarRange[0], 110);
}

// Robots far off the surface, on its edges and beyond any int's range step
// and read without harm, and the others read them where they are on it.
TEST(Robots, RobotsOffTheSurfaceStepAndReadWithoutHarm)
{
    TSimulation simulation;
    MakeEmptyWorld(simulation);
    const double huge = 1e300;
    ASSERT_TRUE(simulation.SetRobots({{100.5, 150.5, 0},
                                      {130.5, 150.5, 180},
                                      {-3.5, -2.5, 45},
                                      {Width - 2.0, Height - 1.0, 10},
                                      {huge, -huge, 0},
                                      {-huge, huge, 90},
                                      {3e9, 150, 0}}));
    simulation.SetTraces(true, true, true);
    simulation.Sense();
    simulation.SetRunning(true);
    for (int number = 3; number <= simulation.RobotCount(); ++number) simulation.RobotAt(number).SetVelocity(30, 40);
    for (int tick = 0; tick < 5; ++tick) simulation.Step();
    EXPECT_EQ(simulation.Ticks(), 5u);
    EXPECT_LT(simulation.RobotAt(1).SonarRange[0], 110);  // robot 2, ahead
    for (const int number : {5, 6, 7}) {
        const TRobot& robot = simulation.RobotAt(number);
        EXPECT_EQ(std::count(std::begin(robot.SonarRange), std::end(robot.SonarRange), 110), SonarCount) << number;
        EXPECT_FALSE(robot.AnyBumperHit()) << number;
    }
}

TEST(Robots, ANumberOfRobotsOutOfBoundsChangesNothing)
{
    TSimulation simulation;
    MakeEmptyWorld(simulation);
    ASSERT_TRUE(simulation.SetRobots({{50, 60, 0}, {150, 60, 0}}));
    simulation.Sense();
    int asked = 0;
    simulation.RepaintAsked = [&] { ++asked; };
    const QByteArray before = PictureBytes(simulation);
    for (const std::size_t count : {std::size_t{0}, std::size_t{TSimulation::MaxRobots} + 1}) {
        EXPECT_FALSE(simulation.SetRobots(std::vector<TStartPose>(count, TStartPose{10, 10, 0}))) << count;
        EXPECT_EQ(simulation.RobotCount(), 2);
        EXPECT_EQ(simulation.RobotAt(2).X, 150);
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(simulation.RepaintPending());
        EXPECT_EQ(PictureBytes(simulation), before);
    }
    // The largest number is taken, and the robots numbered from 1.
    std::vector<TStartPose> most(TSimulation::MaxRobots, TStartPose{10, 10, 0});
    most.back().X = 77;
    EXPECT_TRUE(simulation.SetRobots(most));
    EXPECT_EQ(simulation.RobotCount(), TSimulation::MaxRobots);
    EXPECT_EQ(simulation.RobotAt(TSimulation::MaxRobots).X, 77);
    EXPECT_EQ(&simulation.RobotAt(1), simulation.Robot.get());
    // A number out of range is robot 1's object, and its state the tick alone.
    EXPECT_EQ(&simulation.RobotAt(0), simulation.Robot.get());
    EXPECT_EQ(&simulation.RobotAt(TSimulation::MaxRobots + 1), simulation.Robot.get());
    EXPECT_EQ(simulation.State(TSimulation::MaxRobots + 1).X, 0);
}

TEST(Robots, EachRobotHasItsOwnColourThatNoLineTurnsBlack)
{
    EXPECT_EQ(TSimulation::RobotColor(1), clRed);
    std::set<TColor> colours;
    for (int number = 1; number <= TSimulation::MaxRobots; ++number) colours.insert(TSimulation::RobotColor(number));
    EXPECT_EQ(colours.size(), std::size_t{TSimulation::MaxRobots});
    // The grounds a heading line is drawn over: white, an outline, the
    // traces, an outline over a trace.
    const TColor grounds[] = {clWhite,           clBlack,           clSilver, clBlue, clGreen, ~clSilver & clWhite,
                              ~clBlue & clWhite, ~clGreen & clWhite};
    for (const TColor colour : colours) {
        ASSERT_NE(colour, clBlack);
        ASSERT_NE(colour, clWhite);
        for (const TColor ground : grounds) ASSERT_NE(~(colour ^ ground) & clWhite, clBlack) << std::hex << colour;
        // Nor over another robot's line, nor its line under another's outline.
        ASSERT_EQ(colours.count(~colour & clWhite), 0u) << std::hex << colour;
    }
}

TEST(Robots, RecordsTakeOneRobotOrAllWithTheirNumbers)
{
    QTemporaryDir dir;
    TSimulation simulation;
    MakeEmptyWorld(simulation);
    ASSERT_TRUE(simulation.SetRobots({{50, 60, 0}, {150, 60, 90}, {250, 60, 0}}));
    simulation.SetRunning(true);
    simulation.RobotAt(2).SetVelocity(10, 0);
    TRunRecord all, second, absent, refused;
    ASSERT_TRUE(all.Open(dir.filePath("all.csv"), true));
    ASSERT_TRUE(second.Open(dir.filePath("second.csv")));
    ASSERT_TRUE(absent.Open(dir.filePath("absent.csv")));
    int allWritten = 0, secondWritten = 0, absentWritten = 0;
    ASSERT_TRUE(simulation.AttachRecord(
        all, [&](bool whole) { allWritten += whole; }, TSimulation::AllRobots));
    ASSERT_TRUE(simulation.AttachRecord(
        second, [&](bool whole) { secondWritten += whole; }, 2));
    ASSERT_TRUE(simulation.AttachRecord(
        absent, [&](bool whole) { absentWritten += whole; }, 4));
    EXPECT_FALSE(simulation.AttachRecord(refused, nullptr, -1));
    EXPECT_FALSE(simulation.AttachRecord(refused, nullptr, TSimulation::MaxRobots + 1));
    simulation.Step();
    simulation.Step();
    all.Close();
    second.Close();
    absent.Close();
    EXPECT_EQ(allWritten, 2);
    EXPECT_EQ(secondWritten, 2);
    EXPECT_EQ(absentWritten, 0);

    const auto lines = [&](const char* name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().split('\n');
    };
    const QList<QByteArray> allLines = lines("all.csv");
    ASSERT_EQ(allLines.size(), 8);  // header, two ticks of three rows, the empty end
    EXPECT_EQ(allLines[0] + '\n', QByteArray(TRunRecord::RobotsHeader()));
    EXPECT_EQ(QByteArray(TRunRecord::RobotsHeader()), "robot," + QByteArray(TRunRecord::Header()));
    EXPECT_TRUE(allLines[1].startsWith("1,1,0.1,50,60,0,0,0,"));
    EXPECT_TRUE(allLines[2].startsWith("2,1,0.1,150,61,90,10,0,"));
    EXPECT_TRUE(allLines[6].startsWith("3,2,0.2,250,60,0,0,0,"));
    const QList<QByteArray> secondLines = lines("second.csv");
    ASSERT_EQ(secondLines.size(), 4);
    EXPECT_EQ(secondLines[0] + '\n', QByteArray(TRunRecord::Header()));
    EXPECT_EQ(secondLines[1], allLines[2].mid(2));
    EXPECT_EQ(secondLines[2], allLines[5].mid(2));
    EXPECT_EQ(lines("absent.csv").size(), 2);  // the header alone
}

// One robot given as a list is the one robot of today, tick for tick.
TEST(Robots, OneRobotGivenAsAListIsTodaysRobot)
{
    TSimulation listed, placed;
    for (TSimulation* simulation : {&listed, &placed}) {
        MakeEmptyWorld(*simulation);
        simulation->World.Width = Width;
        simulation->World.Height = Height;
        simulation->World.AddObstacle({190, 0, 200, 300});
        simulation->WorldLoaded = true;
        simulation->SetTraces(true, true, true);
    }
    ASSERT_TRUE(listed.SetRobots({{120, 80, 10}, {300, 80, 0}}));
    ASSERT_TRUE(listed.SetRobots({{120, 80, 10}}));
    placed.Place(120, 80, 10);
    for (TSimulation* simulation : {&listed, &placed}) {
        simulation->Sense();
        simulation->SetRunning(true);
        simulation->Robot->SetVelocity(30, 5);
        for (int tick = 0; tick < 40; ++tick) simulation->Step();
    }
    EXPECT_EQ(listed.RobotCount(), 1);
    EXPECT_TRUE(SameState(listed.State(), placed.State()));
    EXPECT_EQ(PictureBytes(listed), PictureBytes(placed));
}

}  // namespace
