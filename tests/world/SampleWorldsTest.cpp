// The sample worlds open cleanly and leave the robot's start pose free.

#include "tests/world/WorldTestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr int StartX = 150;
constexpr int StartY = 50;
// Robot radius 10 and a margin: no obstacle pixel this close to the start.
constexpr int Clearance = 15;

class SampleWorld : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleWorld, OpensWithTheStartPoseInFreeSpace)
{
    TWorld world(100);
    const TLoadResult result = world.LoadFromFile(::SampleWorld(GetParam()));

    ASSERT_TRUE(result.Ok) << result.Message.toStdString();
    EXPECT_GE(world.Width, 400);
    EXPECT_LE(world.Width, 640);
    EXPECT_GE(world.Height, 300);
    EXPECT_LE(world.Height, 480);
    TCanvas canvas(world.Width, world.Height);
    world.Draw(canvas, 0, 0);

    int black = 0;
    for (int y = 0; y < world.Height; ++y)
        for (int x = 0; x < world.Width; ++x) {
            if (canvas.Pixel(x, y) != clBlack) continue;
            ++black;
            const int ex = x - StartX, ey = y - StartY;
            ASSERT_GT(ex * ex + ey * ey, Clearance * Clearance) << "black at " << x << ", " << y;
        }
    EXPECT_GT(black, 0);
    // Walled in: the frame of the world is black all round.
    for (int x = 0; x < world.Width; ++x) {
        EXPECT_EQ(canvas.Pixel(x, 0), clBlack) << x;
        EXPECT_EQ(canvas.Pixel(x, world.Height - 1), clBlack) << x;
    }
    for (int y = 0; y < world.Height; ++y) {
        EXPECT_EQ(canvas.Pixel(0, y), clBlack) << y;
        EXPECT_EQ(canvas.Pixel(world.Width - 1, y), clBlack) << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Worlds, SampleWorld, ::testing::Values("room.wld", "maze.wld", "arena.bmp"));

}  // namespace
