#include "core/Robot.h"
#include "core/Sensor.h"
#include "core/Truncate.h"
#include "tests/support/PixelSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace {

void Plot(TCanvas& canvas, int x, int y, TColor color)
{
    const TPen saved = canvas.Pen;
    canvas.Pen = {color, TPenMode::Copy};
    canvas.MoveTo(x, y);
    canvas.LineTo(x + 1, y);
    canvas.Pen = saved;
}

// The robot's probes.
struct Probes {
    TSonar Sonar{clBlue, 10, 15, 120};
    TBumper Bumper{clGreen, 11};
};

struct RangeCase {
    int ObstacleX;  // -1: none
    int Expected;
};

TEST(Sonar, ReadsTheDistanceFromTheRimWithADeadZoneAndNothingBeyond120)
{
    const RangeCase cases[] = {
        {111, 5},
        {112, 5},
        {115, 5},
        {116, 6},
        {150, 40},
        {219, 109},
        {220, 110},
        {230, 110},
        {-1, 110},
        // Pixels at distance 10 and less are never read.
        {110, 110},
        {105, 110},
    };
    for (const RangeCase& c : cases) {
        TCanvas canvas(300, 200);
        if (c.ObstacleX >= 0) Plot(canvas, c.ObstacleX, 100, clBlack);
        Probes probes;
        EXPECT_EQ(probes.Sonar.Sense(canvas, 100, 100, 0.0, false), c.Expected) << c.ObstacleX;
    }
}

TEST(Sonar, OnlyExactBlackIsAnObstacle)
{
    for (TColor ground : {TColor{0x010101}, TColor{0x000001}, TColor{0x010000}, clRed, clBlue}) {
        TCanvas canvas(300, 200);
        canvas.Brush.Color = ground;
        canvas.FillRect({0, 0, 300, 200});
        Probes probes;
        EXPECT_EQ(probes.Sonar.Sense(canvas, 100, 100, 1.0, false), 110) << std::hex << ground;
        EXPECT_EQ(probes.Bumper.Sense(canvas, 100, 100, 1.0, false), 0) << std::hex << ground;
    }
}

TEST(Sonar, RaysLeavingTheSurfaceReadFree)
{
    TCanvas canvas(50, 50);
    canvas.SetExcludedBands(10, 0);
    canvas.Brush.Color = clBlack;
    canvas.FillRect({0, 10, 50, 13});  // a wall just below the top band
    Probes probes;
    EXPECT_EQ(probes.Sonar.Sense(canvas, 25, 40, 0.0, false), 110);     // leaves to the right
    EXPECT_EQ(probes.Sonar.Sense(canvas, 25, 40, -Pi / 2, false), 18);  // meets row 12 at distance 28
    EXPECT_EQ(probes.Sonar.Sense(canvas, 25, 40, Pi / 2, false), 110);  // leaves at the bottom
    // Far off the surface, or from a centre at the int limits, every ray is free.
    EXPECT_EQ(probes.Sonar.Sense(canvas, INT_MAX, INT_MIN, 2.0, false), 110);
    EXPECT_EQ(probes.Sonar.Sense(canvas, INT_MIN, INT_MAX, -2.0, true), 110);
    EXPECT_EQ(probes.Bumper.Sense(canvas, INT_MAX, INT_MAX, 0.3, true), 0);
    EXPECT_EQ(probes.Sonar.Sense(canvas, 25, 40, std::numeric_limits<double>::quiet_NaN(), true), 110);
    EXPECT_EQ(probes.Sonar.Sense(canvas, 25, 40, std::numeric_limits<double>::infinity(), true), 110);
}

struct BumperCase {
    int ObstacleX;
    int Expected;
};

TEST(Bumper, ReadsTheSinglePixelAtDistance11)
{
    const BumperCase cases[] = {{111, 1}, {112, 0}, {110, 0}, {-1, 0}};
    for (const BumperCase& c : cases) {
        TCanvas canvas(300, 200);
        if (c.ObstacleX >= 0) Plot(canvas, c.ObstacleX, 100, clBlack);
        Probes probes;
        EXPECT_EQ(probes.Bumper.Sense(canvas, 100, 100, 0.0, false), c.Expected) << c.ObstacleX;
    }
    Probes probes;
    EXPECT_EQ(probes.Bumper.Offset, 11);
    EXPECT_EQ(probes.Bumper.MinRange, 11);
    EXPECT_EQ(probes.Bumper.MaxRange, 12);
}

TEST(Probes, TracesPaintOnlyTheWalkedPixels)
{
    struct TraceCase {
        bool UseSonar;
        int ObstacleX;
        int Result;
        int FirstPainted, LastPainted;  // along row 100; First > Last: nothing
        TColor Color;
    };
    const TraceCase cases[] = {
        {true, -1, 110, 115, 219, clBlue}, {true, 116, 6, 115, 115, clBlue},  {true, 113, 5, 1, 0, clBlue},
        {true, 115, 5, 1, 0, clBlue},      {false, -1, 0, 111, 111, clGreen}, {false, 111, 1, 1, 0, clGreen},
    };
    for (const TraceCase& c : cases) {
        TCanvas canvas(300, 200);
        if (c.ObstacleX >= 0) Plot(canvas, c.ObstacleX, 100, clBlack);
        canvas.Pen.Color = 0x123456;
        Probes probes;
        TSensor& probe = c.UseSonar ? static_cast<TSensor&>(probes.Sonar) : probes.Bumper;
        EXPECT_EQ(probe.Sense(canvas, 100, 100, 0.0, true), c.Result);
        PixelSet expected;
        for (int x = c.FirstPainted; x <= c.LastPainted; ++x) expected.insert({x, 100});
        EXPECT_EQ(PixelsOfColor(canvas, c.Color), expected) << c.UseSonar << " " << c.ObstacleX;
        if (c.ObstacleX >= 0) {
            EXPECT_EQ(canvas.Pixel(c.ObstacleX, 100), clBlack);
        }
        EXPECT_EQ(canvas.Pen.Color, 0x123456u);
        EXPECT_EQ(canvas.Pen.Mode, TPenMode::Copy);
    }
}

TEST(Probes, ProbePixelsAreTruncatedTowardZero)
{
    TCanvas canvas(300, 200);
    Plot(canvas, 107, 107, clBlack);
    Probes probes;
    EXPECT_EQ(probes.Bumper.Sense(canvas, 100, 100, Pi / 4, false), 1);
    EXPECT_EQ(probes.Sonar.Sense(canvas, 100, 100, Pi / 4, false), 5);
}

// The robot's up-pointing probes at heading 0 have a cosine of about -1.8e-16:
// from a centre pixel with positive x they read the column one to the left,
// the down-pointing ones the centre's own column, and from x = 0 both read
// column 0. The left-pointing ones read the centre's own row.
TEST(Probes, NearlyAxialProbesFollowTheExactSum)
{
    const double sonarUp = 2 * 12 * Pi * 0.0625;
    const double sonarDown = 2 * 4 * Pi * 0.0625;
    const double sonarLeft = 2 * 8 * Pi * 0.0625;
    const double bumperUp = 2 * 15 * Pi * 0.05;
    const double bumperDown = 2 * 5 * Pi * 0.05;
    const double bumperLeft = 2 * 10 * Pi * 0.05;
    struct AxisCase {
        int CentreX, CentreY;
        double Angle;
        bool Sonar;
        int ReadX, ReadY;  // the pixel at distance 11 (sonar: first obstacle distance 30 along)
    };
    const AxisCase cases[] = {
        {150, 150, sonarUp, true, 149, 120},     {1, 150, sonarUp, true, 0, 120},
        {2, 150, sonarUp, true, 1, 120},         {151, 150, sonarUp, true, 150, 120},
        {0, 150, sonarUp, true, 0, 120},         {150, 50, sonarDown, true, 150, 80},
        {0, 50, sonarDown, true, 0, 80},         {150, 150, sonarLeft, true, 120, 150},
        {150, 150, bumperUp, false, 149, 139},   {1, 150, bumperUp, false, 0, 139},
        {77, 150, bumperUp, false, 76, 139},     {150, 50, bumperDown, false, 150, 61},
        {150, 150, bumperLeft, false, 139, 150}, {33, 7, bumperLeft, false, 22, 7},
    };
    for (const AxisCase& c : cases) {
        TCanvas canvas(300, 200);
        Probes probes;
        Plot(canvas, c.ReadX, c.ReadY, clBlack);
        if (c.Sonar)
            EXPECT_EQ(probes.Sonar.Sense(canvas, c.CentreX, c.CentreY, c.Angle, false), 20)
                << c.CentreX << " " << c.Angle;
        else
            EXPECT_EQ(probes.Bumper.Sense(canvas, c.CentreX, c.CentreY, c.Angle, false), 1)
                << c.CentreX << " " << c.Angle;
    }
}

// x + t truncated toward zero, from the exact split t = i + f.
int ReferenceTrunc(int x, double t)
{
    const auto i = static_cast<std::int64_t>(t);
    const double f = t - static_cast<double>(i);
    std::int64_t n = x + i;
    if (n > 0 && f < 0) --n;
    if (n < 0 && f > 0) ++n;
    return static_cast<int>(n);
}

TEST(Probes, TruncSumMatchesTheExactSplit)
{
    const int origins[] = {-1000000, -130, -2, -1, 0, 1, 2, 149, 150, 1000000};
    for (int x : origins)
        for (int k = -4000; k <= 4000; ++k) {
            const double t = k * 0.03125 + (k % 3 - 1) * 1e-15 * (k % 7);
            ASSERT_EQ(TruncSum(x, t), ReferenceTrunc(x, t)) << x << " + " << t;
        }
}

// The sonar's walk against a plain walk over the same pixels, on a surface with
// scattered black pixels and bands, for centres on, beside and near the edges
// of the surface and for directions swept finely (including those of the
// robot's rings at heading 0, whose cosines or sines are tiny).
// Over a surface and over the map of its obstacles, crowded and sparse.
TEST(Probes, WalkMatchesAPlainWalkOverManyCentresAndAngles)
{
    for (const std::uint32_t crowding : {6u, 1u}) {
        TCanvas canvas(200, 150);
        canvas.SetExcludedBands(10, 5);
        std::uint32_t seed = 99;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                seed = seed * 1664525u + 1013904223u;
                if ((seed >> 24) < crowding) Plot(canvas, x, y, clBlack);
            }
        const TObstacleMap obstacles(canvas);
        std::vector<double> angles;
        for (int i = 0; i < 720; ++i) angles.push_back(i * TwoPi / 720 - Pi);
        for (int i = 0; i < 16; ++i) angles.push_back(2 * i * Pi * 0.0625);
        for (int i = 0; i < 20; ++i) angles.push_back(2 * i * Pi * 0.05);
        const int centres[] = {-130, -12, -1, 0, 1, 5, 11, 77, 148, 149, 150, 199, 200, 211};
        Probes probes;
        for (int x : centres)
            for (int y : centres)
                for (double angle : angles) {
                    const double c = std::cos(angle), s = std::sin(angle);
                    int d = 11;
                    while (d < 120 && canvas.Pixel(ReferenceTrunc(x, d * c), ReferenceTrunc(y, d * s)) != clBlack) ++d;
                    const int expected = (d < 15 ? 15 : d) - 10;
                    ASSERT_EQ(probes.Sonar.Sense(canvas, x, y, angle, false), expected)
                        << x << "," << y << " " << angle;
                    ASSERT_EQ(probes.Sonar.Sense(obstacles, canvas, x, y, angle, false), expected)
                        << "map: " << x << "," << y << " " << angle << ", crowding " << crowding;
                }
    }
}

}  // namespace
