// Drawing a world: rectangles by the surface's rule, the surface's settings
// left as found, and coordinates that would overflow.

#include "tests/world/WorldTestSupport.h"

#include <gtest/gtest.h>
#include <climits>

namespace {

TEST(WorldDraw, RoomShiftedUnderABandBlackensExactlyItsBlock)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("room-200x100.wld")).Ok);
    TCanvas canvas(200, 140);

    world.Draw(canvas, 0, 33);

    // The right and bottom edges are exclusive: the room spans 10 to 50, so x ends at 49, and y
    // runs from 10 + 33 = 43 to 50 + 33 - 1 = 82.
    EXPECT_EQ(BlackMismatches(canvas, [](int x, int y) { return x >= 10 && x <= 49 && y >= 43 && y <= 82; }),
              QString());
}

TEST(WorldDraw, ClearThenDrawDrawsNothing)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("tiny.bmp")).Ok);
    ASSERT_TRUE(world.LoadFromFile(Fixture("room-200x100.wld")).Ok);
    // Removes what would be drawn but keeps name and size, as the last three checks show. Without
    // it the room would blacken pixels inside this 60 x 60 surface.
    world.Clear();
    TCanvas canvas(60, 60);

    world.Draw(canvas, 0, 0);

    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) ASSERT_EQ(canvas.Pixel(x, y), clWhite) << x << ", " << y;
    EXPECT_EQ(world.Name, Fixture("room-200x100.wld"));
    EXPECT_EQ(world.Width, 200);
    EXPECT_EQ(world.Height, 100);
}

TEST(WorldDraw, RestoresPenAndBrushWithAndWithoutObstacles)
{
    for (const bool withObstacles : {false, true}) {
        TWorld world(100);
        if (withObstacles) {
            ASSERT_TRUE(world.LoadFromFile(Fixture("room-200x100.wld")).Ok);
        }
        TCanvas canvas(60, 60);
        // Red and silver differ from the black that Draw uses, so a colour it failed to put back
        // would show.
        canvas.Pen.Color = clRed;
        canvas.Brush.Color = clSilver;

        world.Draw(canvas, 0, 0);

        EXPECT_EQ(canvas.Pen.Color, clRed);
        EXPECT_EQ(canvas.Pen.Mode, TPenMode::Copy);
        EXPECT_EQ(canvas.Brush.Color, clSilver);
        EXPECT_EQ(canvas.Brush.Style, TBrushStyle::Solid);
        EXPECT_EQ(canvas.Pixel(20, 20), withObstacles ? clBlack : clWhite);
    }
}

// Reversed corners reach the surface as stored: the same pixels as the
// surface's own Rectangle given those corners.
TEST(WorldDraw, PassesReversedCornersUnchanged)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("reversed.wld")).Ok);
    TCanvas drawn(80, 80);
    TCanvas reference(80, 80);
    reference.Pen.Color = clBlack;
    reference.Brush.Color = clBlack;

    world.Draw(drawn, 3, 4);
    // The stored corners (50, 40) and (10, 20) moved by (3, 4), still in reversed order.
    reference.Rectangle(53, 44, 13, 24);

    EXPECT_EQ(BlackMismatches(drawn, [&](int x, int y) { return reference.Pixel(x, y) == clBlack; }), QString());
    // Guards against a match between two blank surfaces.
    EXPECT_EQ(drawn.Pixel(13, 24), clBlack);
}

TEST(WorldDraw, SaturatesCoordinatesNearTheIntLimits)
{
    TWorld world(100);
    world.AddObstacle({INT_MAX - 5, 0, INT_MAX, 10});  // pushed beyond the right edge
    world.AddObstacle({INT_MIN, 0, INT_MIN + 3, 5});   // pushed beyond the left edge
    world.AddObstacle({INT_MIN, 20, INT_MAX, 22});     // a band across everything
    world.AddObstacle({0, INT_MAX - 1, 40, INT_MAX});  // far below
    TCanvas canvas(40, 40);

    // At +100 the band's right edge, INT_MAX, would wrap to the far left, and at -100 its left
    // edge would wrap to the far right; either way the band would be lost. The last call moves it
    // to rows 120 and 121, below the surface, and adds nothing.
    world.Draw(canvas, 100, 0);
    world.Draw(canvas, -100, 0);
    world.Draw(canvas, 0, 100);

    EXPECT_EQ(BlackMismatches(canvas, [](int, int y) { return y == 20 || y == 21; }), QString());
}

TEST(WorldDraw, AddObstacleRefusesBeyondCapacity)
{
    TWorld world(2);
    EXPECT_TRUE(world.AddObstacle({1, 1, 2, 2}));
    EXPECT_TRUE(world.AddObstacle({3, 3, 4, 4}));
    // A refused obstacle returns false and leaves the held records as they were.
    EXPECT_FALSE(world.AddObstacle({5, 5, 6, 6}));
    EXPECT_EQ(world.Count, 2);
    EXPECT_EQ(world.Obstacle(1), (TObstacle{3, 3, 4, 4}));
}

}  // namespace
