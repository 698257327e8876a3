// Drawing a recorded path: where its pixels go, its second marks, and that no
// probe reads it.

#include "core/Robot.h"
#include "core/RunPath.h"
#include "core/Truncate.h"
#include "tests/support/PixelSet.h"
#include "tests/support/Scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int Dy = Scenes::WorldDy;

// The 16 outline pixels of the 5 x 5 mark around surface pixel (x, y).
PixelSet MarkAround(int x, int y)
{
    PixelSet ring;
    for (int i = -2; i <= 2; ++i) {
        ring.insert({x + i, y - 2});
        ring.insert({x + i, y + 2});
        ring.insert({x - 2, y + i});
        ring.insert({x + 2, y + i});
    }
    return ring;
}

// Every non-white pixel of the surface.
PixelSet Drawn(const TCanvas& canvas)
{
    PixelSet drawn;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if (canvas.Pixel(x, y) != clWhite && canvas.Pixel(x, y) != TCanvas::Outside) drawn.insert({x, y});
    return drawn;
}

TEST(RunPath, JoinsThePixelsOfThePointsInItsOwnColour)
{
    TCanvas canvas;
    Scenes::MakeMainSurface(canvas);
    const std::vector<TRunPoint> points = {{0.1, 10.7, 20.2}, {0.2, 30.1, 20.9}, {0.3, 30.5, 40.5}};
    DrawRunPath(canvas, points, 0, Dy);

    // A straight run along row 20 + Dy, then down column 30: first and last
    // pixels included, truncated as the robot's centre is.
    PixelSet expected;
    for (int x = 10; x <= 30; ++x) expected.insert({x, 20 + Dy});
    for (int y = 20; y <= 40; ++y) expected.insert({30, y + Dy});
    EXPECT_EQ(PixelsOfColor(canvas, RunPathColor), expected);
    // Nothing else is drawn, and never black.
    EXPECT_EQ(Drawn(canvas), expected);
}

TEST(RunPath, MarksTheFirstPointOfEachNewWholeSecond)
{
    TCanvas canvas;
    Scenes::MakeMainSurface(canvas);
    // Times as tick x 0.1 gives them, steps of 10 pixels to the right: the
    // marks fall at 1.0 (10 x 0.1) and at 3.0000000000000004 (30 x 0.1), and
    // the gap from 1.1 to 2.95 leaves second 2 to the point at 2.95.
    std::vector<TRunPoint> points;
    const double times[] = {0.8, 0.9, 10 * 0.1, 1.1, 2.95, 29 * 0.1, 30 * 0.1, 3.5};
    int x = 20;
    for (double t : times) {
        points.push_back({t, static_cast<double>(x), 100});
        x += 10;
    }
    DrawRunPath(canvas, points, 0, Dy);

    PixelSet expected;
    for (int px = 20; px <= 20 + 70; ++px) expected.insert({px, 100 + Dy});
    for (int marked : {40, 60, 80})
        for (const auto& pixel : MarkAround(marked, 100 + Dy)) expected.insert(pixel);
    EXPECT_EQ(PixelsOfColor(canvas, RunPathColor), expected);
}

TEST(RunPath, APointThatIsNotFiniteBreaksTheLine)
{
    TCanvas canvas;
    Scenes::MakeMainSurface(canvas);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<TRunPoint> points = {{0.1, 10, 10}, {0.2, 20, 10},  {0.3, nan, 10},
                                           {0.4, 40, 10}, {0.5, 50, inf}, {0.6, 60, 10}};
    DrawRunPath(canvas, points, 0, Dy);
    PixelSet expected;
    for (int x = 10; x <= 20; ++x) expected.insert({x, 10 + Dy});
    expected.insert({40, 10 + Dy});
    expected.insert({60, 10 + Dy});
    EXPECT_EQ(PixelsOfColor(canvas, RunPathColor), expected);
}

TEST(RunPath, FarPointsAndEmptyRecordsDrawOnlyWhatLiesOnTheSurface)
{
    TCanvas canvas;
    Scenes::MakeMainSurface(canvas);
    DrawRunPath(canvas, {}, 0, Dy);
    EXPECT_TRUE(Drawn(canvas).empty());
    const double huge = std::numeric_limits<double>::max();
    DrawRunPath(canvas, {{0, -huge, 100}, {1, huge, 100}, {2, huge, -huge}, {3, 3e9, 3e9}}, 0, Dy);
    // The first segment crosses the surface along row 100 + Dy.
    PixelSet row;
    for (int x = 0; x < canvas.Width(); ++x) row.insert({x, 100 + Dy});
    EXPECT_EQ(PixelsOfColor(canvas, RunPathColor), row);
}

TEST(RunPath, LeavesPenBrushAndPenPositionAsTheyWere)
{
    TCanvas canvas;
    Scenes::MakeMainSurface(canvas);
    canvas.Pen = {clGreen, TPenMode::Xor};
    canvas.Brush = {clBlue, TBrushStyle::Solid};
    canvas.MoveTo(7, 8);
    DrawRunPath(canvas, {{0.1, 10, 10}, {1.1, 20, 20}}, 0, Dy);
    EXPECT_EQ(canvas.Pen.Color, clGreen);
    EXPECT_EQ(canvas.Pen.Mode, TPenMode::Xor);
    EXPECT_EQ(canvas.Brush.Color, clBlue);
    EXPECT_EQ(canvas.Brush.Style, TBrushStyle::Solid);
    EXPECT_EQ(canvas.PenPos().X, 7);
    EXPECT_EQ(canvas.PenPos().Y, 8);
}

// No probe reads the path: every sonar and bumper of a robot in the walled
// room reads the same with a path drawn across all of them, and around them.
TEST(RunPath, ChangesNoProbeReading)
{
    TCanvas canvas;
    Scenes::MakeWalledRoom(canvas);
    TRobot robot(canvas, Scenes::RoomStartX, Scenes::RoomStartY, 30, 0.1);
    robot.Draw(0, Dy);
    robot.SenseAll(0, Dy);
    int sonars[SonarCount];
    bool bumpers[BumperCount];
    for (int i = 0; i < SonarCount; ++i) sonars[i] = robot.GetSonar(i);
    for (int i = 0; i < BumperCount; ++i) bumpers[i] = robot.BumperHit[i];

    std::vector<TRunPoint> path;
    // A spiral through the robot's rim, its beams and the walls, a mark a second.
    for (int i = 0; i < 400; ++i) {
        const double angle = i * 0.1;
        const double radius = 2 + i * 0.4;
        path.push_back(
            {i * 0.1, Scenes::RoomStartX + radius * std::cos(angle), Scenes::RoomStartY + radius * std::sin(angle)});
    }
    robot.Erase(0, Dy);
    DrawRunPath(canvas, path, 0, Dy);
    robot.Draw(0, Dy);
    ASSERT_GT(PixelsOfColor(canvas, RunPathColor).size(), 1000u);
    robot.SenseAll(0, Dy);
    for (int i = 0; i < SonarCount; ++i) EXPECT_EQ(robot.GetSonar(i), sonars[i]) << "sonar " << i;
    for (int i = 0; i < BumperCount; ++i) EXPECT_EQ(robot.BumperHit[i], bumpers[i]) << "bumper " << i;
}

}  // namespace
