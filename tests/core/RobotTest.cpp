#include "core/Robot.h"
#include "core/Truncate.h"

#include "tests/support/PixelSet.h"
#include "tests/support/Scenes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<TColor> Snapshot(const TCanvas& canvas)
{
    std::vector<TColor> result;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) result.push_back(canvas.Pixel(x, y));
    return result;
}

bool AllWhite(const TCanvas& canvas)
{
    return PixelsOfColor(canvas, clWhite).size() == static_cast<std::size_t>(canvas.Width()) * canvas.Height();
}

// A white surface with a robot built as the main window builds it.
struct RobotOnWhite : ::testing::Test {
    TCanvas Canvas{320, 200};
    TRobot Robot{Canvas, 150, 50, 0, 0.1};
};

TEST_F(RobotOnWhite, StartsAtItsPoseStandingWithNothingSensed)
{
    EXPECT_EQ(Robot.GetX(), 150);
    EXPECT_EQ(Robot.GetY(), 50);
    EXPECT_EQ(Robot.GetHeading(), 0);
    EXPECT_EQ(Robot.GetSpeed(), 0);
    EXPECT_EQ(Robot.GetTurnRate(), 0);
    EXPECT_EQ(Robot.Color, clRed);
    EXPECT_EQ(Robot.TimeStep, 0.1);
    EXPECT_FALSE(Robot.ShowTrail || Robot.ShowSonar || Robot.ShowBumper);
    for (int i = 0; i < SonarCount; ++i) EXPECT_EQ(Robot.GetSonar(i), 110);
    EXPECT_FALSE(Robot.AnyBumperHit());
    EXPECT_EQ(Robot.FirstBumperHit(), -1);
    EXPECT_EQ(Robot.SonarSensor->Color, clBlue);
    EXPECT_EQ(Robot.SonarSensor->Offset, 10);
    EXPECT_EQ(Robot.SonarSensor->MinRange, 15);
    EXPECT_EQ(Robot.SonarSensor->MaxRange, 120);
    EXPECT_EQ(Robot.BumperSensor->Color, clGreen);
    EXPECT_TRUE(AllWhite(Canvas));  // the constructor neither draws nor senses
}

TEST_F(RobotOnWhite, PoseAndVelocities)
{
    Robot.SetVelocity(20, 10);
    EXPECT_EQ(Robot.GetSpeed(), 20);
    EXPECT_NEAR(Robot.GetTurnRate(), 10, 1e-12);
    Robot.SetPose(100, 200, 270);
    EXPECT_EQ(Robot.GetX(), 100);
    EXPECT_EQ(Robot.GetY(), 200);
    EXPECT_NEAR(Robot.GetHeading(), -90, 1e-12);
    EXPECT_EQ(Robot.GetSpeed(), 0);
    EXPECT_EQ(Robot.GetTurnRate(), 0);

    struct RateCase {
        double In, Out;
    };
    const RateCase rates[] = {{270, -90}, {360, 0}, {-180, -180}, {180, 180}, {-450, -90}, {Inf, 0}, {NaN, 0}};
    for (const RateCase& r : rates) {
        Robot.SetTurnRate(r.In);
        EXPECT_NEAR(Robot.GetTurnRate(), r.Out, 1e-12) << r.In;
        EXPECT_TRUE(Robot.TurnRate >= -Pi && Robot.TurnRate <= Pi);
    }
}

struct MotionCase {
    double Heading, Speed, TurnRate;
    double Dx, Dy, NewHeading;
};

TEST_F(RobotOnWhite, OneStepMovesAlongTheOldHeadingThenTurns)
{
    const MotionCase cases[] = {
        {0, 10, 90, 1, 0, 9},  {90, 10, 0, 0, 1, 90},        {0, -10, 0, -1, 0, 0},      {179, 0, 20, 0, 0, -179},
        {0, 0, 270, 0, 0, -9}, {-90, 30, -180, 0, -3, -108}, {-175, 0, -100, 0, 0, 175},
    };
    for (const MotionCase& c : cases) {
        Robot.SetPose(150, 100, c.Heading);
        Robot.SetVelocity(c.Speed, c.TurnRate);
        Robot.Step(0, 0);
        EXPECT_NEAR(Robot.GetX(), 150 + c.Dx, 1e-12) << c.Heading << " " << c.Speed;
        EXPECT_NEAR(Robot.GetY(), 100 + c.Dy, 1e-12) << c.Heading << " " << c.Speed;
        EXPECT_NEAR(Robot.GetHeading(), c.NewHeading, 1e-9) << c.Heading << " " << c.TurnRate;
        EXPECT_EQ(Robot.GetSpeed(), c.Speed);
        Robot.Erase(0, 0);
    }
    // From heading 0 the first step keeps y exactly.
    Robot.SetPose(150, 50, 0);
    Robot.SetVelocity(10, 90);
    Robot.Step(0, 0);
    EXPECT_EQ(Robot.GetX(), 151);
    EXPECT_EQ(Robot.GetY(), 50);
}

TEST_F(RobotOnWhite, DrivesOffTheWorldWithoutLimit)
{
    Robot.SetPose(10, 10, 180);
    Robot.SetSpeed(1000);
    for (int i = 0; i < 50; ++i) Robot.Step(0, 0);
    EXPECT_NEAR(Robot.GetX(), 10 - 5000, 1e-9);
    EXPECT_TRUE(AllWhite(Canvas));
    for (int i = 0; i < SonarCount; ++i) EXPECT_EQ(Robot.GetSonar(i), 110);
}

TEST_F(RobotOnWhite, ReadingQueries)
{
    for (int i : {-1, 16, INT_MIN, INT_MAX}) EXPECT_EQ(Robot.GetSonar(i), 110) << i;
    Robot.SonarRange[7] = 42;
    EXPECT_EQ(Robot.GetSonar(7), 42);
    Robot.BumperHit[17] = true;
    EXPECT_TRUE(Robot.AnyBumperHit());
    EXPECT_EQ(Robot.FirstBumperHit(), 17);
    Robot.BumperHit[3] = true;
    EXPECT_EQ(Robot.FirstBumperHit(), 3);
}

TEST_F(RobotOnWhite, DrawShowsRedHeadingLineAndBlackBodyAndUndoesItself)
{
    Robot.Draw(0, 0);
    EXPECT_EQ(Canvas.Pixel(150, 50), clRed);
    PixelSet line;
    for (int x = 150; x <= 158; ++x) line.insert({x, 50});
    EXPECT_EQ(PixelsOfColor(Canvas, clRed), line);

    TCanvas body(320, 200);
    body.Pen = {clWhite, TPenMode::Xor};
    body.Brush.Style = TBrushStyle::Clear;
    body.Ellipse(140, 40, 160, 60);
    EXPECT_EQ(PixelsOfColor(Canvas, clBlack), PixelsOfColor(body, clBlack));

    // Pen and brush come back as they were.
    EXPECT_EQ(Canvas.Pen.Color, clBlack);
    EXPECT_EQ(Canvas.Pen.Mode, TPenMode::Copy);
    EXPECT_EQ(Canvas.Brush.Style, TBrushStyle::Solid);

    Robot.Draw(0, 0);
    EXPECT_TRUE(AllWhite(Canvas));
}

TEST_F(RobotOnWhite, DrawTwiceRestoresAnyGroundAtAnyPose)
{
    Scenes::DrawBlock(Canvas, 100, 20, 170, 60, 0, 0);
    Canvas.Pen.Color = 0x8040C0;
    Canvas.MoveTo(0, 0);
    Canvas.LineTo(319, 199);
    const std::vector<TColor> before = Snapshot(Canvas);
    for (double h = -180; h <= 180; h += 7.5) {
        const double x = 90 + h * 0.4, y = 40 + h * 0.1;
        Robot.SetPose(x, y, h);
        Robot.Draw(0, 0);
        Robot.Draw(0, 0);
        ASSERT_EQ(Snapshot(Canvas), before) << h;
    }
}

TEST_F(RobotOnWhite, EraseOnlyWhenTheCentrePixelIsNotWhite)
{
    Robot.Erase(0, 0);
    EXPECT_TRUE(AllWhite(Canvas));

    Robot.Draw(0, 0);
    Robot.Erase(0, 0);
    EXPECT_TRUE(AllWhite(Canvas));

    // On non-white ground the image is drawn and stays behind.
    Canvas.Brush.Color = clSilver;
    Canvas.FillRect({0, 0, 320, 200});
    Robot.Erase(0, 0);
    EXPECT_EQ(Canvas.Pixel(150, 50), 0x3F3FC0u);  // red NOT-XOR silver
    EXPECT_EQ(Canvas.Pixel(141, 50), 0x3F3F3Fu);  // white XOR silver

    // On ground of the robot's own colour the centre reads white once drawn, so
    // the next erase leaves the image in place.
    Canvas.Brush.Color = clRed;
    Canvas.FillRect({0, 0, 320, 200});
    Robot.Draw(0, 0);
    EXPECT_EQ(Canvas.Pixel(150, 50), clWhite);
    const std::vector<TColor> drawn = Snapshot(Canvas);
    Robot.Erase(0, 0);
    EXPECT_EQ(Snapshot(Canvas), drawn);
}

TEST_F(RobotOnWhite, StepWithTrailLeavesTheMarkAndOneImage)
{
    Robot.ShowTrail = true;
    Robot.SetSpeed(50);
    Robot.Draw(0, 0);
    Robot.Step(0, 0);
    EXPECT_EQ(Robot.GetX(), 155);
    EXPECT_EQ(Robot.GetY(), 50);
    const PixelSet border = {{149, 49}, {150, 49}, {151, 49}, {149, 50}, {151, 50}, {149, 51}, {150, 51}, {151, 51}};
    EXPECT_EQ(PixelsOfColor(Canvas, clSilver), border);

    TCanvas expected(320, 200);
    TRobot reference(expected, 150, 50, 0, 0.1);
    reference.DrawTrace(0, 0);
    EXPECT_EQ(expected.Pixel(150, 50), clWhite);
    reference.SetPose(155, 50, 0);
    reference.Draw(0, 0);
    EXPECT_EQ(Snapshot(Canvas), Snapshot(expected));
}

TEST_F(RobotOnWhite, StepWithoutTrailOrSpeedRedrawsInPlaceAndRenewsReadings)
{
    Robot.Draw(0, 0);
    const std::vector<TColor> drawn = Snapshot(Canvas);
    Robot.SonarRange[0] = 7;
    Robot.BumperHit[0] = true;
    Robot.Step(0, 0);
    EXPECT_EQ(Snapshot(Canvas), drawn);
    EXPECT_EQ(Robot.GetSonar(0), 110);
    EXPECT_FALSE(Robot.AnyBumperHit());
}

// A repaint during a run wipes the image; the next step must not draw a second
// one at the old pose.
TEST_F(RobotOnWhite, StepAfterARepaintLeavesExactlyOneImage)
{
    Robot.SetPose(150, 100, 20);
    Robot.SetVelocity(30, 15);
    Robot.Draw(0, 0);
    Robot.Step(0, 0);
    Canvas.Clear();
    Scenes::DrawBlock(Canvas, 10, 10, 30, 30, 0, 0);
    Robot.Step(0, 0);

    TCanvas expected(320, 200);
    Scenes::DrawBlock(expected, 10, 10, 30, 30, 0, 0);
    TRobot reference(expected, 0, 0, 0, 0.1);
    reference.SetPose(Robot.GetX(), Robot.GetY(), Robot.GetHeading());
    reference.Draw(0, 0);
    EXPECT_EQ(Snapshot(Canvas), Snapshot(expected));
}

TEST_F(RobotOnWhite, SensingRightAfterSetPoseSeesTheOldImage)
{
    Robot.Draw(0, 0);
    Robot.SetPose(165, 50, 0);
    Robot.SenseAll(0, 0);
    EXPECT_EQ(Robot.GetSonar(8), 14);  // the old outline's left edge, column 141
    EXPECT_EQ(Robot.GetSonar(0), 110);
}

TEST_F(RobotOnWhite, TracesAreDrawnButNeverSensed)
{
    Robot.ShowSonar = true;
    Robot.ShowBumper = true;
    Robot.Draw(0, 0);
    Robot.SenseAll(0, 0);
    EXPECT_FALSE(PixelsOfColor(Canvas, clBlue).empty());
    EXPECT_FALSE(PixelsOfColor(Canvas, clGreen).empty());
    for (int pass = 0; pass < 2; ++pass) {
        Robot.SenseAll(0, 0);
        for (int i = 0; i < SonarCount; ++i) EXPECT_EQ(Robot.GetSonar(i), 110) << i;
        EXPECT_FALSE(Robot.AnyBumperHit());
    }
}

struct RoomCase {
    double X, Y, Heading;
    int Sonar, Expected;
};

// The walled room on the main window's surface, offset by the speed bar.
TEST(RobotInRoom, SonarsAndBumpersReadTheWalls)
{
    TCanvas canvas;
    Scenes::MakeWalledRoom(canvas);
    TRobot robot(canvas, 0, 0, 0, 0.1);
    const RoomCase cases[] = {
        {470.5, 120, 0, 0, 16},                          // right wall from x = 496
        {470.5, 120, 0, 8, 110},                         // left: nothing within range
        {100, 30, -90, 0, 16},                           // top wall up to y = 4
        {100, 30, 0, 12, 16},                            // the same wall, seen from the side
        {100, 26, 0, 12, 12},    {100, 15.9, 0, 12, 5},  // the dead zone next to the rim
        {200, 120, 0, 0, 20},                            // the pillar from x = 230
    };
    for (const RoomCase& c : cases) {
        robot.SetPose(c.X, c.Y, c.Heading);
        robot.SenseAll(Scenes::WorldDx, Scenes::WorldDy);
        EXPECT_EQ(robot.GetSonar(c.Sonar), c.Expected) << c.X << "," << c.Y << " sonar " << c.Sonar;
    }
    robot.SetPose(100, 15.5, 0);
    robot.SenseAll(Scenes::WorldDx, Scenes::WorldDy);
    EXPECT_EQ(robot.FirstBumperHit(), 14);  // 14 to 16 point up into the top wall
    EXPECT_TRUE(robot.BumperHit[15]);
    EXPECT_FALSE(robot.BumperHit[13]);
    robot.SetPose(100, 16.5, 0);
    robot.SenseAll(Scenes::WorldDx, Scenes::WorldDy);
    EXPECT_FALSE(robot.AnyBumperHit());
}

// The robot never senses its own image: for centre pixels near the origin,
// with odd and even coordinates and with negative offsets, and for headings
// swept finely, no probe of either ring reads an outline pixel. The outline is
// drawn black on white, so any such pixel would read as an obstacle. And the
// centre pixel is the heading line's first alone (red on white), the outline
// far from it: what the erase of an image held back from the surface finds
// (TSimulation, sharing a world's obstacles).
TEST(RobotBody, NoProbeEverReadsTheRobotsOwnOutline)
{
    struct Placement {
        double X, Y;
        int Dx, Dy;
    };
    const Placement placements[] = {
        {150, 50, 0, 0},        {150.5, 50.5, 0, 0}, {151.99, 51.01, 0, 0},      {10.2, 10.7, 0, 0},
        {0.3, 0.9, 0, 0},       {-0.5, -0.5, 0, 0},  {-0.999, 40.5, 0, 0},       {55.5, -0.25, 0, 0},
        {1, 1, 0, 0},           {11, 12, 0, 0},      {250.25, 80.75, -100, -20}, {99.999, 30.001, 1, 2},
        {-37.5, -12.5, 40, 33}, {9.5, 9.5, 0, 0},
    };
    for (const Placement& p : placements) {
        TCanvas canvas(320, 200);
        TRobot robot(canvas, 0, 0, 0, 0.1);
        for (int step = 0; step <= 3600; ++step) {
            const double heading = -180 + step * 0.1;
            robot.SetPose(p.X, p.Y, heading);
            robot.Draw(p.Dx, p.Dy);
            const int cx = TruncToInt(p.Dx + p.X), cy = TruncToInt(p.Dy + p.Y);
            if (cx >= 0 && cx < canvas.Width() && cy >= 0 && cy < canvas.Height()) {
                ASSERT_EQ(canvas.Pixel(cx, cy), clRed) << p.X << "," << p.Y << " heading " << heading;
            }
            robot.SenseAll(p.Dx, p.Dy);
            for (int i = 0; i < SonarCount; ++i)
                ASSERT_EQ(robot.GetSonar(i), 110) << p.X << "," << p.Y << " heading " << heading << " sonar " << i;
            ASSERT_FALSE(robot.AnyBumperHit())
                << p.X << "," << p.Y << " heading " << heading << " bumper " << robot.FirstBumperHit();
            robot.Draw(p.Dx, p.Dy);
        }
        EXPECT_TRUE(AllWhite(canvas)) << p.X << "," << p.Y;
    }
}

TEST(RobotBody, NonFiniteAndFarPositionsDrawNothingAndReadFree)
{
    const double positions[][2] = {{1e300, 50}, {-1e300, 50}, {Inf, 10},  {-Inf, -Inf},     {NaN, 50},
                                   {50, NaN},   {3e9, 50},    {-3e9, 50}, {2147483600, 50}, {50, -2147483600}};
    for (const auto& pos : positions) {
        TCanvas canvas(100, 100);
        TRobot robot(canvas, pos[0], pos[1], 0, 0.1);
        robot.ShowTrail = robot.ShowSonar = robot.ShowBumper = true;
        robot.SetVelocity(0, 45);
        robot.Draw(0, 0);
        robot.Erase(0, 0);
        robot.DrawTrace(0, 0);
        robot.Step(0, 0);
        robot.SetSpeed(1e300);
        robot.Step(0, 0);
        robot.Step(0, 0);
        EXPECT_TRUE(AllWhite(canvas)) << pos[0] << "," << pos[1];
        for (int i = 0; i < SonarCount; ++i) EXPECT_EQ(robot.GetSonar(i), 110);
        EXPECT_FALSE(robot.AnyBumperHit());
        EXPECT_TRUE(robot.Heading >= -Pi && robot.Heading <= Pi);
    }
    // A non-finite heading or time step has no direction: the robot still steps.
    TCanvas canvas(100, 100);
    TRobot robot(canvas, 50, 50, NaN, Inf);
    robot.SetVelocity(1, Inf);
    robot.Step(0, 0);
    EXPECT_TRUE(robot.Heading >= -Pi && robot.Heading <= Pi);
}

}  // namespace
