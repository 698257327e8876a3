/*
 * Checks the pixels that TCanvas::Ellipse draws, among other ways against an integer rule worked
 * out here. Outline draws one ellipse without a fill and returns its pixels as a set; the two
 * helpers before it serve to show that such a set is a single closed ring. Further tests cover the
 * fill, empty boxes, clipping at surface edges and bands, and corners at the ends of the int
 * range.
 */
#include "core/Canvas.h"
#include "tests/support/PixelSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <utility>

namespace {

// In a closed ring one pixel wide each pixel has exactly two neighbours; a gap leaves ends with
// fewer, a thick spot has more. p itself is not counted.
int EightNeighbours(const PixelSet& set, std::pair<int, int> p)
{
    int count = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if ((dx || dy) && set.count({p.first + dx, p.second + dy})) ++count;
    return count;
}

// Pixels reachable from the first one through 8-neighbours.
PixelSet ConnectedPart(const PixelSet& set)
{
    PixelSet seen;
    if (set.empty()) return seen;
    PixelSet frontier{*set.begin()};
    while (!frontier.empty()) {
        // Copied, not referenced, because the erase on the next line destroys the element.
        const auto p = *frontier.begin();
        frontier.erase(frontier.begin());
        if (!seen.insert(p).second) continue;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const std::pair<int, int> q{p.first + dx, p.second + dy};
                if (set.count(q) && !seen.count(q)) frontier.insert(q);
            }
    }
    return seen;
}

PixelSet Outline(int x1, int y1, int x2, int y2, int size = 64)
{
    TCanvas canvas(size, size);
    // White xor white is black, and a second touch makes the pixel white again. A pixel drawn
    // twice is therefore missing from the result, so comparing outlines also checks for double
    // touches.
    canvas.Pen = {clWhite, TPenMode::Xor};
    canvas.Brush.Style = TBrushStyle::Clear;
    canvas.Ellipse(x1, y1, x2, y2);
    return PixelsOfColor(canvas, clBlack);
}

// The robot's body box and the boxes that truncating a position near the
// origin can give it: a closed ring one pixel wide, inside the box.
TEST(Ellipse, BodySizedOutlinesAreClosedOnePixelRingsInsideTheBox)
{
    const std::pair<int, int> sizes[] = {{20, 20}, {19, 20}, {20, 19}, {19, 19}, {21, 21}};
    for (const auto& [w, h] : sizes) {
        const PixelSet ring = Outline(10, 12, 10 + w, 12 + h);
        ASSERT_FALSE(ring.empty());
        for (const auto& p : ring) {
            EXPECT_GE(p.first, 10);
            EXPECT_LT(p.first, 10 + w);
            EXPECT_GE(p.second, 12);
            EXPECT_LT(p.second, 12 + h);
            EXPECT_EQ(EightNeighbours(ring, p), 2) << w << "x" << h << " at " << p.first << "," << p.second;
        }
        // Two separate rings would also pass the neighbour test, so the flood fill from one pixel
        // must reach the whole set.
        EXPECT_EQ(ConnectedPart(ring), ring) << w << "x" << h;
    }
    EXPECT_EQ(Outline(10, 10, 30, 30).size(), 52u);
}

// Inside by the exact integer rule; the outline is every inside pixel with a
// 4-neighbour outside. Checked against the rasteriser over many box sizes.
TEST(Ellipse, OutlineIsTheInsideBorderForEveryBoxSize)
{
    // Heights run from 1 to 8 one by one, then 11, 14 and so on to 32. The largest box ends before
    // column 39 and row 39, well inside the 64 pixel surface, so nothing is clipped.
    for (int w = 1; w <= 34; ++w)
        for (int h = 1; h <= 34; h += (h < 8 ? 1 : 3)) {
            const int x1 = 5, y1 = 7;
            const std::int64_t cx = x1 + w / 2, cy = y1 + h / 2;
            // a and b are odd full axes and the offsets are doubled to match, so x²/a² + y²/b² <=
            // 1 can be tested in integers after multiplying by a * a * b * b. For w = 20, a is 19
            // and cx is x1 + 10: the ellipse spans x1 + 1 to x1 + 19 and leaves column x1 of the
            // box empty.
            const std::int64_t a = 2 * ((w - 1) / 2) + 1, b = 2 * ((h - 1) / 2) + 1;
            auto inside = [&](std::int64_t i, std::int64_t j) {
                const std::int64_t x = 2 * (i - cx), y = 2 * (j - cy);
                return x * x * b * b + y * y * a * a <= a * a * b * b;
            };
            PixelSet expected;
            for (int j = 0; j < 64; ++j)
                for (int i = 0; i < 64; ++i)
                    if (inside(i, j) && !(inside(i - 1, j) && inside(i + 1, j) && inside(i, j - 1) && inside(i, j + 1)))
                        expected.insert({i, j});
            ASSERT_EQ(Outline(x1, y1, x1 + w, y1 + h), expected) << w << "x" << h;
            // Reversed corners give the same outline.
            ASSERT_EQ(Outline(x1 + w, y1 + h, x1, y1), expected) << w << "x" << h;
        }
}

TEST(Ellipse, SolidBrushFillsTheInsideClearBrushLeavesIt)
{
    TCanvas canvas(40, 40);
    canvas.Pen.Color = clRed;
    canvas.Brush.Color = clBlue;
    canvas.Ellipse(5, 5, 25, 25);
    const PixelSet outline = PixelsOfColor(canvas, clRed);
    const PixelSet inside = PixelsOfColor(canvas, clBlue);
    EXPECT_EQ(outline, Outline(5, 5, 25, 25));
    EXPECT_TRUE(inside.count({15, 15}));
    EXPECT_GT(inside.size(), 200u);
    for (const auto& p : inside) EXPECT_FALSE(outline.count(p));

    // The second pass redraws the ring in green and must leave the blue pixels as they were.
    canvas.Brush.Style = TBrushStyle::Clear;
    canvas.Pen.Color = clGreen;
    canvas.Ellipse(5, 5, 25, 25);
    EXPECT_EQ(PixelsOfColor(canvas, clBlue), inside);
}

TEST(Ellipse, EmptyBoxesDrawNothing)
{
    EXPECT_TRUE(Outline(5, 5, 5, 20).empty());
    EXPECT_TRUE(Outline(5, 5, 20, 5).empty());
    EXPECT_EQ(Outline(5, 5, 6, 6), (PixelSet{{5, 5}}));
}

// Clipped ellipses draw exactly the visible part of the whole one, in time
// that depends on the visible part only.
TEST(Ellipse, ClippedAndHugeBoxes)
{
    constexpr int Shift = 40;
    TCanvas whole(64 + 2 * Shift, 64 + 2 * Shift);
    whole.Pen = {clWhite, TPenMode::Xor};
    whole.Brush.Style = TBrushStyle::Clear;
    // Shifted by 40, the box spans columns 15 to 59 and rows 70 to 129 of a 144 pixel surface, so
    // this ellipse is whole. Unshifted, its columns left of 0 and its rows from 60 down are cut.
    whole.Ellipse(-25 + Shift, 30 + Shift, 20 + Shift, 90 + Shift);
    TCanvas part(64, 64);
    part.SetExcludedBands(3, 4);
    part.Pen = {clWhite, TPenMode::Xor};
    part.Brush.Style = TBrushStyle::Clear;
    part.Ellipse(-25, 30, 20, 90);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool visible = y >= 3 && y < 60;
            ASSERT_EQ(part.Pixel(x, y) == clBlack, visible && whole.Pixel(x + Shift, y + Shift) == clBlack)
                << x << "," << y;
        }

    // The first box is 4294967295 pixels wide and high, so the products of the integer rule above
    // would not fit 64 bits. The fourth has reversed corners and, like the last, lies wholly off
    // the surface.
    const int boxes[][4] = {
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {-2000000000, -5, 2000000000, 70},
        {-1000000000, -1000000000, 30, 30},   {INT_MAX, INT_MAX, INT_MAX - 20, INT_MAX - 20},
        {INT_MIN, 0, INT_MIN + 20, 20},
    };
    for (const auto& box : boxes) {
        TCanvas canvas(64, 64);
        canvas.Brush.Color = clBlue;
        canvas.Ellipse(box[0], box[1], box[2], box[3]);
        canvas.Pen = {clWhite, TPenMode::Xor};
        canvas.Brush.Style = TBrushStyle::Clear;
        canvas.Ellipse(box[0], box[1], box[2], box[3]);
    }
    // The huge box's inside covers the whole surface; its outline lies far away.
    TCanvas canvas(64, 64);
    canvas.Brush.Color = clBlue;
    canvas.Ellipse(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(PixelsOfColor(canvas, clBlue).size(), 64u * 64u);
}

}  // namespace
