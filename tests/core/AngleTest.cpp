/*
 * Checks angle reduction and double-to-int truncation against tables of expected results. The
 * angle tests first fix the results at the ends and for whole turns, then compare the reduction
 * with a plain loop over ordinary angles, and last feed it infinities, NaN and huge values. The
 * truncation tests pin rounding toward zero and clamping to the int range. The tests share no
 * state, so their order does not matter.
 */
#include "core/Robot.h"
#include "core/Truncate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct AngleCase {
    double In;
    double Out;
};

TEST(Angles, NormalizeRadiansReducesIntoTheClosedRange)
{
    // Inputs such as 3 * Pi are themselves rounded, hence the tolerance of 1e-12. 4 lies above Pi,
    // so one turn comes off: 4 - TwoPi is about -2.283.
    const AngleCase cases[] = {
        {Pi, Pi}, {-Pi, -Pi}, {3 * Pi, Pi}, {-3 * Pi, -Pi}, {2 * Pi, 0},      {-2 * Pi, 0},
        {0, 0},   {1, 1},     {-1, -1},     {4, 4 - TwoPi}, {-4, -4 + TwoPi},
    };
    for (const AngleCase& c : cases) EXPECT_NEAR(NormalizeRadians(c.In), c.Out, 1e-12) << c.In;
    // The ends are kept on the side they come from.
    EXPECT_EQ(NormalizeRadians(Pi), Pi);
    EXPECT_EQ(NormalizeRadians(-Pi), -Pi);
}

TEST(Angles, NormalizeDegreesReducesIntoTheClosedRange)
{
    // Compared exactly, since these values and small multiples of 360 are representable in a
    // double: 720.5 less two turns is exactly 0.5.
    const AngleCase cases[] = {
        {180, 180},  {-180, -180}, {540, 180}, {-540, -180}, {360, 0},
        {190, -170}, {-190, 170},  {0, 0},     {720.5, 0.5}, {-179.5, -179.5},
    };
    for (const AngleCase& c : cases) EXPECT_EQ(NormalizeDegrees(c.In), c.Out) << c.In;
}

TEST(Angles, ConversionsNormalise)
{
    EXPECT_NEAR(DegToRad(90), Pi / 2, 1e-15);
    EXPECT_NEAR(DegToRad(270), -Pi / 2, 1e-15);
    EXPECT_EQ(DegToRad(180), Pi);
    EXPECT_NEAR(RadToDeg(Pi / 2), 90, 1e-12);
    EXPECT_NEAR(RadToDeg(3 * Pi / 2), -90, 1e-12);
    EXPECT_EQ(RadToDeg(Pi), 180);
}

// Ordinary arguments give exactly what reducing one whole turn at a time gives.
TEST(Angles, OrdinaryArgumentsMatchTurnByTurnReduction)
{
    // The strict comparisons leave half itself alone. The loops end for the modest angles below,
    // but at 1e17 neighbouring doubles are 16 apart, so taking off TwoPi would change nothing.
    auto byTurns = [](double a, double half, double turn) {
        if (a > 0) {
            while (a > half) a -= turn;
        } else {
            while (a < -half) a += turn;
        }
        return a;
    };
    // 400 / TwoPi is about 63.7 turns and 22800 / 360 about 63.3; the 64-turn inputs of the next
    // test lie just beyond this sweep.
    for (double a = -400.0; a <= 400.0; a += 0.3711) {
        ASSERT_EQ(NormalizeRadians(a), byTurns(a, Pi, TwoPi)) << a;
        ASSERT_EQ(NormalizeDegrees(a * 57.0), byTurns(a * 57.0, 180.0, 360.0)) << a * 57.0;
    }
}

TEST(Angles, EveryArgumentReturnsInRange)
{
    const double odd[] = {Inf,
                          -Inf,
                          NaN,
                          1e300,
                          -1e300,
                          1e17,
                          -1e17,
                          1e308,
                          -1e308,
                          std::numeric_limits<double>::denorm_min(),
                          64 * TwoPi + 1,
                          64 * 360.0 + 1};
    for (double a : odd) {
        const double r = NormalizeRadians(a);
        const double d = NormalizeDegrees(a);
        // A NaN result fails these comparisons too, so it cannot pass as in range.
        EXPECT_TRUE(r >= -Pi && r <= Pi) << a;
        EXPECT_TRUE(d >= -180 && d <= 180) << a;
        const double r2 = DegToRad(a);
        const double d2 = RadToDeg(a);
        EXPECT_TRUE(r2 >= -Pi && r2 <= Pi) << a;
        EXPECT_TRUE(d2 >= -180 && d2 <= 180) << a;
    }
    EXPECT_EQ(NormalizeRadians(Inf), 0);
    EXPECT_EQ(NormalizeDegrees(NaN), 0);
    // Reduced in one go, large arguments still keep their direction.
    EXPECT_NEAR(NormalizeDegrees(3600000000.0 + 90), 90, 1e-6);
}

struct TruncCase {
    int X;
    double T;
    int Expected;
};

// x + t truncated toward zero as the exact sum would be, not as the rounded
// double sum: a probe with a tiny negative cosine reads the column to the left
// of a positive centre pixel.
TEST(Truncate, TruncSumTruncatesTheExactSum)
{
    // Near 150 doubles lie about 2.8e-14 apart, so 150 - 2.02e-15 rounds back to 150, while the
    // exact sum is just below it and truncates to 149. Sums beyond int clamp to the nearer end,
    // and NaN gives INT_MIN.
    const TruncCase cases[] = {
        {150, -2.0206672185931328e-15, 149},
        {1, -2.0206672185931328e-15, 0},
        {2, -1e-15, 1},
        {151, 6.7e-16, 151},
        {0, -1e-15, 0},
        {0, 1e-15, 0},
        {-5, -1e-15, -5},
        {-5, 1e-15, -4},
        {100, 7.7781745930520225, 107},
        {3, -3.5, 0},
        {3, -4.5, -1},
        {-3, 3.5, 0},
        {-3, 4.5, 1},
        {10, -10.0, 0},
        {10, 11.0, 21},
        {INT_MAX, 10, INT_MAX},
        {INT_MIN, -10, INT_MIN},
        {INT_MAX, -1e-300, INT_MAX - 1},
        {0, Inf, INT_MAX},
        {0, -Inf, INT_MIN},
        {0, NaN, INT_MIN},
        {5, 1e300, INT_MAX},
    };
    for (const TruncCase& c : cases) EXPECT_EQ(TruncSum(c.X, c.T), c.Expected) << c.X << " + " << c.T;
}

TEST(Truncate, TruncToIntTruncatesAndSaturates)
{
    const AngleCase cases[] = {
        {2.9, 2},       {-2.9, -2},      {-0.5, 0},      {1e300, INT_MAX},        {-1e300, INT_MIN},
        {Inf, INT_MAX}, {-Inf, INT_MIN}, {NaN, INT_MIN}, {2147483647.5, INT_MAX}, {-2147483648.5, INT_MIN},
    };
    // INT_MAX and INT_MIN fit a double exactly, so casting Out back loses nothing.
    for (const AngleCase& c : cases) EXPECT_EQ(TruncToInt(c.In), static_cast<int>(c.Out)) << c.In;
}

}  // namespace
