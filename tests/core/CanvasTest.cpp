/*
 * Drives a TCanvas through its drawing calls and checks the raster pixel by pixel. Pen, brush, pen
 * position and excluded bands are state on the canvas that steers later calls, so the tests set
 * them before drawing. Results come back in two ways: Pixel, which answers Outside beyond the
 * surface and in the bands, and Image, which shows the stored values there too. Several tests
 * compare a clipped or repeated drawing with a whole or untouched one.
 */
#include "core/Canvas.h"

#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

using Pixels = std::vector<TColor>;

// Every colour of the raster row by row, band rows included (read through the
// image, since Pixel answers Outside there).
Pixels Snapshot(const TCanvas& canvas)
{
    // Values are stored row after row, so pixel (x, y) sits at index y * Width() + x; the text
    // test relies on this to compare just the top rows.
    Pixels result;
    const QImage image = canvas.Image();
    for (int y = 0; y < canvas.Height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < canvas.Width(); ++x) result.push_back(row[x]);
    }
    return result;
}

// Reads through Pixel, so pixels in a band answer Outside and do not turn up in the set for an
// ordinary colour.
std::set<std::pair<int, int>> PixelsOfColor(const TCanvas& canvas, TColor color)
{
    std::set<std::pair<int, int>> result;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if (canvas.Pixel(x, y) == color) result.insert({x, y});
    return result;
}

TEST(Canvas, FreshSurfaceIsWhiteWithBlackCopyPenAndSolidWhiteBrush)
{
    TCanvas canvas(4, 3);
    EXPECT_EQ(canvas.Pixel(0, 0), clWhite);
    EXPECT_EQ(canvas.Pixel(3, 2), clWhite);
    EXPECT_EQ(canvas.Pen.Color, clBlack);
    EXPECT_EQ(canvas.Pen.Mode, TPenMode::Copy);
    EXPECT_EQ(canvas.Brush.Color, clWhite);
    EXPECT_EQ(canvas.Brush.Style, TBrushStyle::Solid);
}

TEST(Canvas, ReadsOutsideTheSurfaceOrInABandAreOutside)
{
    TCanvas canvas(10, 10);
    canvas.SetExcludedBands(2, 3);
    // Of ten rows the bands take 0 and 1 at the top and 7 to 9 at the bottom; rows 2 and 6, read
    // below, are the first and last still visible.
    const std::pair<int, int> outside[] = {{-1, 5},      {10, 5},      {5, -1},     {5, 10},
                                           {0, 1},       {9, 7},       {0, 9},      {INT_MIN, INT_MIN},
                                           {INT_MAX, 5}, {5, INT_MAX}, {5, INT_MIN}};
    for (const auto& [x, y] : outside) EXPECT_EQ(canvas.Pixel(x, y), TCanvas::Outside) << x << "," << y;
    EXPECT_EQ(canvas.Pixel(0, 2), clWhite);
    EXPECT_EQ(canvas.Pixel(9, 6), clWhite);

    TCanvas empty(0, 5);
    EXPECT_EQ(empty.Pixel(0, 0), TCanvas::Outside);
    // A negative size behaves as an empty surface: the drawing calls must return without effect,
    // and the image is null.
    TCanvas negative(-3, -3);
    EXPECT_EQ(negative.Pixel(0, 0), TCanvas::Outside);
    negative.LineTo(5, 5);
    negative.Rectangle(-1, -1, 3, 3);
    negative.Ellipse(-1, -1, 3, 3);
    negative.Clear();
    EXPECT_TRUE(negative.Image().isNull());
}

TEST(Canvas, DrawingInTheBandsHasNoEffect)
{
    TCanvas canvas(12, 12);
    canvas.SetExcludedBands(3, 2);
    const Pixels before = Snapshot(canvas);
    canvas.Brush.Color = clBlack;
    canvas.FillRect({0, 0, 12, 3});
    canvas.FillRect({0, 10, 12, 12});
    canvas.MoveTo(0, 1);
    canvas.LineTo(12, 1);
    canvas.Rectangle(2, -5, 8, 3);
    EXPECT_EQ(Snapshot(canvas), before);

    // A block across a band is drawn only inside the surface.
    canvas.Rectangle(2, 0, 5, 12);
    const QImage image = canvas.Image();
    // Reads the image directly, since Pixel would answer Outside in rows 2 and 10. Those rows must
    // stay white, while rows 3 and 9, the ends of the drawable part, turn black.
    const auto raw = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x]; };
    EXPECT_EQ(raw(3, 2), 0xFFFFFFFFu);
    EXPECT_EQ(raw(3, 10), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.Pixel(3, 3), clBlack);
    EXPECT_EQ(canvas.Pixel(3, 9), clBlack);
}

struct PenModeCase {
    TPenMode Mode;
    TColor Ground;
    TColor Pen;
    TColor Expected;
};

TEST(Canvas, PenModesActOnTheColourBits)
{
    // Xor gives ground ^ pen: 0x0F0F0F ^ 0xFF00FF = 0xF00FF0. NotXor inverts that within the 24
    // colour bits: black with clRed, 0x0000FF, gives 0xFFFF00.
    const PenModeCase cases[] = {
        {TPenMode::Copy, clWhite, clRed, clRed},
        {TPenMode::Copy, clBlack, 0x123456, 0x123456},
        {TPenMode::Xor, clWhite, clWhite, clBlack},
        {TPenMode::Xor, clBlack, clWhite, clWhite},
        {TPenMode::Xor, 0x0F0F0F, 0xFF00FF, 0xF00FF0},
        {TPenMode::NotXor, clWhite, clRed, clRed},
        {TPenMode::NotXor, clBlack, clRed, 0xFFFF00},
        {TPenMode::NotXor, clRed, clRed, clWhite},
        // Bits above the 24 colour bits of the pen are ignored.
        {TPenMode::Copy, clWhite, 0xFF000080, 0x000080},
        {TPenMode::Xor, clWhite, 0xFF000000, clWhite},
    };
    for (const PenModeCase& c : cases) {
        TCanvas canvas(3, 1);
        canvas.Pen = {c.Ground, TPenMode::Copy};
        canvas.MoveTo(0, 0);
        canvas.LineTo(3, 0);
        canvas.Pen = {c.Pen, c.Mode};
        canvas.MoveTo(1, 0);
        canvas.LineTo(2, 0);
        EXPECT_EQ(canvas.Pixel(1, 0), c.Expected) << static_cast<int>(c.Mode) << " " << std::hex << c.Ground;
        EXPECT_EQ(canvas.Pixel(0, 0), c.Ground & 0xFFFFFF);
        EXPECT_EQ(canvas.Pixel(2, 0), c.Ground & 0xFFFFFF);
    }
}

TEST(Canvas, XorModesUndoThemselves)
{
    // Both modes are their own inverse: g ^ p ^ p is g, and the two inversions of NotXor cancel. A
    // pixel hit k times in one pass is hit 2k times in two, so the ground returns, provided both
    // passes hit the same pixels.
    for (TPenMode mode : {TPenMode::Xor, TPenMode::NotXor}) {
        TCanvas canvas(40, 40);
        canvas.Pen.Color = 0x808080;
        canvas.Rectangle(5, 5, 30, 30);  // a ground that is not all white
        const Pixels before = Snapshot(canvas);
        canvas.Pen = {0x3377FF, mode};
        canvas.Brush.Style = TBrushStyle::Clear;
        for (int pass = 0; pass < 2; ++pass) {
            canvas.MoveTo(-3, 2);
            canvas.LineTo(37, 33);
            canvas.MoveTo(20, 45);
            canvas.LineTo(21, -6);
            canvas.Ellipse(3, 4, 24, 31);
            canvas.Rectangle(10, 2, 11, 38);
            canvas.Rectangle(1, 1, 39, 2);
            canvas.Rectangle(8, 8, 20, 26);
        }
        EXPECT_EQ(Snapshot(canvas), before) << static_cast<int>(mode);
    }
}

TEST(Canvas, LineDrawsItsFirstPixelButNotItsEnd)
{
    TCanvas canvas(20, 20);
    canvas.MoveTo(2, 3);
    canvas.LineTo(7, 3);
    EXPECT_EQ(PixelsOfColor(canvas, clBlack), (std::set<std::pair<int, int>>{{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}));
    // The pen moves to the end although that pixel is not drawn. The next LineTo starts there, so
    // joined lines touch their common point once.
    EXPECT_EQ(canvas.PenPos().X, 7);
    EXPECT_EQ(canvas.PenPos().Y, 3);

    TCanvas single(20, 20);
    single.MoveTo(4, 4);
    // The larger of |dx| and |dy| is 0, so nothing is drawn. The pen stays at (4, 4), and the next
    // line, of length 1, draws just that pixel.
    single.LineTo(4, 4);
    EXPECT_TRUE(PixelsOfColor(single, clBlack).empty());
    single.LineTo(4, 5);
    EXPECT_EQ(PixelsOfColor(single, clBlack), (std::set<std::pair<int, int>>{{4, 4}}));
}

// Every line is n pixels (n the larger of |dx| and |dy|), 8-connected, from the
// start to a neighbour of the end, and the same pixels whichever way the clip
// cuts it: a line clipped by a small surface matches the same line drawn whole
// on a large one.
TEST(Canvas, ClippedLinesAreTheWholeLinesCut)
{
    // Coordinates run from -200 to 260, so the shift puts them at 100 to 560, inside the 660 by
    // 650 surface: the large canvas clips nothing.
    constexpr int Shift = 300;
    TCanvas small(60, 50);
    small.SetExcludedBands(7, 5);
    TCanvas large(60 + 2 * Shift, 50 + 2 * Shift);
    // The fixed seed gives the same 400 lines in each run, so a failure can be repeated. The shift
    // by 8 drops the low bits, which repeat quickly in a generator of this kind.
    std::uint32_t seed = 12345;
    auto next = [&](int lo, int hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
    };
    for (int i = 0; i < 400; ++i) {
        const int x0 = next(-200, 260), y0 = next(-200, 250), x1 = next(-200, 260), y1 = next(-200, 250);
        small.Clear();
        large.Clear();
        small.MoveTo(x0, y0);
        small.LineTo(x1, y1);
        large.MoveTo(x0 + Shift, y0 + Shift);
        large.LineTo(x1 + Shift, y1 + Shift);

        const auto whole = PixelsOfColor(large, clBlack);
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        ASSERT_EQ(static_cast<int>(whole.size()), n);
        if (n > 0) {
            EXPECT_TRUE(whole.count({x0 + Shift, y0 + Shift}));
            EXPECT_FALSE(whole.count({x1 + Shift, y1 + Shift}));
        }
        for (int y = 0; y < small.Height(); ++y)
            for (int x = 0; x < small.Width(); ++x) {
                // The bands leave rows 7 to 44, as 50 - 5 = 45. A band pixel reads Outside and so
                // must not count as black.
                const bool inside = y >= 7 && y < 45;
                const bool expected = inside && whole.count({x + Shift, y + Shift});
                ASSERT_EQ(small.Pixel(x, y) == clBlack, expected)
                    << "(" << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ") at " << x << "," << y;
            }
    }
}

struct HugeLine {
    int X0, Y0, X1, Y1;
    std::set<std::pair<int, int>> Expected;
};

TEST(Canvas, LinesWithHugeCoordinatesDrawOnlyTheirVisiblePart)
{
    // Differences such as INT_MAX - INT_MIN do not fit an int, and stepping from the start pixel
    // by pixel would take billions of steps. The line from (INT_MIN, INT_MAX) to (INT_MAX,
    // INT_MIN) keeps x + y at -1, so it passes (-1, 0) and (0, -1) and misses the surface by one
    // pixel.
    const HugeLine lines[] = {
        {-2000000000, 5, 2000000000, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}},
        {INT_MAX, 2, INT_MIN, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}}},
        {3, INT_MIN, 3, INT_MAX, {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}}},
        {-1000000000,
         -1000000000,
         1000000000,
         1000000000,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
        {INT_MIN, INT_MIN, INT_MAX, INT_MIN, {}},
        {INT_MIN, INT_MAX, INT_MAX, INT_MIN, {}},
        {-2000000000, 3, -1999999000, 4, {}},
    };
    for (const HugeLine& line : lines) {
        TCanvas canvas(8, 8);
        canvas.MoveTo(line.X0, line.Y0);
        canvas.LineTo(line.X1, line.Y1);
        EXPECT_EQ(PixelsOfColor(canvas, clBlack), line.Expected) << line.X0 << "," << line.Y0;
    }
}

TEST(Canvas, RectangleBorderInThePenInsideInTheBrush)
{
    TCanvas canvas(10, 10);
    canvas.Pen.Color = clRed;
    canvas.Brush.Color = clBlue;
    canvas.Rectangle(6, 7, 2, 3);  // reversed corners
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // With the corners put in order the box covers columns 2 to 5 and rows 3 to 6, since
            // right and bottom are exclusive.
            const bool inBox = x >= 2 && x < 6 && y >= 3 && y < 7;
            const bool border = inBox && (x == 2 || x == 5 || y == 3 || y == 6);
            const TColor expected = border ? clRed : inBox ? clBlue : clWhite;
            EXPECT_EQ(canvas.Pixel(x, y), expected) << x << "," << y;
        }

    TCanvas block(6, 6);
    block.Brush.Color = clBlack;
    block.Rectangle(1, 1, 4, 4);
    EXPECT_EQ(PixelsOfColor(block, clBlack).size(), 9u);

    TCanvas clear(6, 6);
    clear.Brush.Style = TBrushStyle::Clear;
    clear.Rectangle(0, 0, 5, 5);
    // A 5 x 5 box less its 3 x 3 inside leaves 16 border pixels.
    EXPECT_EQ(PixelsOfColor(clear, clBlack).size(), 16u);
    EXPECT_EQ(clear.Pixel(2, 2), clWhite);

    TCanvas flat(6, 6);
    flat.Rectangle(1, 1, 1, 5);
    flat.Rectangle(1, 3, 5, 3);
    EXPECT_TRUE(PixelsOfColor(flat, clBlack).empty());

    // Huge rectangles cost only what they cover.
    TCanvas huge(6, 6);
    huge.Brush.Color = clRed;
    // The border lies at the ends of the int range, far off the surface, so the 36 visible pixels
    // come from the brush.
    huge.Rectangle(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(PixelsOfColor(huge, clRed).size(), 36u);
    huge.FillRect({INT_MAX, INT_MAX, INT_MIN, INT_MIN});
    EXPECT_EQ(PixelsOfColor(huge, clRed).size(), 36u);
}

TEST(Canvas, ThinRectanglesTouchEachBorderPixelOnce)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 4}, {4, 1}, {2, 2}, {2, 5}, {5, 2}};
    for (const auto& [w, h] : sizes) {
        TCanvas canvas(8, 8);
        // White xor white is black, and a second touch turns it white again, so a corner drawn by
        // two sides would be missing from the count. With one side of at most two pixels these
        // boxes have no inside, which makes the border w * h pixels.
        canvas.Pen = {clWhite, TPenMode::Xor};
        canvas.Rectangle(1, 1, 1 + w, 1 + h);
        EXPECT_EQ(static_cast<int>(PixelsOfColor(canvas, clBlack).size()), w * h) << w << "x" << h;
    }
}

TEST(Canvas, FillRectUsesTheBrushAndIsRightBottomExclusive)
{
    TCanvas canvas(6, 6);
    canvas.Pen.Mode = TPenMode::Xor;  // fills ignore the pen mode
    canvas.Brush.Color = clGreen;
    canvas.FillRect({1, 2, 4, 3});
    EXPECT_EQ(PixelsOfColor(canvas, clGreen), (std::set<std::pair<int, int>>{{1, 2}, {2, 2}, {3, 2}}));
    canvas.Brush.Style = TBrushStyle::Clear;
    canvas.FillRect({0, 0, 6, 6});
    EXPECT_EQ(PixelsOfColor(canvas, clGreen).size(), 3u);
    // The brush is still green and of Clear style here, yet the surface turns white: clearing does
    // not depend on the brush.
    canvas.Clear();
    EXPECT_EQ(PixelsOfColor(canvas, clWhite).size(), 36u);
}

TEST(Canvas, SetSizeClearsAndKeepsPenBrushAndBands)
{
    TCanvas canvas(5, 5);
    canvas.Pen = {clRed, TPenMode::Xor};
    canvas.Brush = {clBlue, TBrushStyle::Clear};
    canvas.SetExcludedBands(1, 1);
    canvas.FillRect({0, 0, 5, 5});
    canvas.SetSize(8, 6);
    EXPECT_EQ(canvas.Width(), 8);
    EXPECT_EQ(canvas.Height(), 6);
    EXPECT_EQ(canvas.Pen.Color, clRed);
    EXPECT_EQ(canvas.Pen.Mode, TPenMode::Xor);
    EXPECT_EQ(canvas.Brush.Style, TBrushStyle::Clear);
    EXPECT_EQ(canvas.Pixel(0, 0), TCanvas::Outside);
    EXPECT_EQ(canvas.Pixel(0, 5), TCanvas::Outside);
    // The bands keep their heights and follow the new bottom edge: 6 - 1 - 1 leaves 4 rows of 8,
    // which is 32 pixels.
    EXPECT_EQ(PixelsOfColor(canvas, clWhite).size(), 32u);
}

TEST(Canvas, PictureIsCopiedUnchangedAndClipped)
{
    QImage picture(3, 2, TCanvas::PixelFormat);
    const TColor values[2][3] = {{0x000000, 0x010203, 0xFFFFFE}, {0x123456, 0x0000FF, 0xFEFEFE}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const TColor v = values[y][x];
            // TColor holds red in its low byte and blue in its third, the reverse of QRgb, so the
            // channels are picked apart here: 0x0000FF becomes red 255.
            picture.setPixel(x, y, qRgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF));
        }
    TCanvas canvas(6, 6);
    canvas.SetExcludedBands(1, 0);
    canvas.Draw(2, 3, picture);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.Pixel(2 + x, 3 + y), values[y][x]);

    TCanvas clipped(6, 6);
    clipped.SetExcludedBands(1, 0);
    // The shift left cuts picture column 0 and the band hides picture row 0, so (0, 1) shows
    // values[1][1] and (1, 1) shows values[1][2].
    clipped.Draw(-1, 0, picture);
    EXPECT_EQ(clipped.Pixel(0, 0), TCanvas::Outside);
    EXPECT_EQ(clipped.Pixel(0, 1), 0x0000FF);
    EXPECT_EQ(clipped.Pixel(1, 1), 0xFEFEFE);
    EXPECT_EQ(clipped.Pixel(2, 1), clWhite);
    // INT_MAX + 3 does not fit an int, so clipping must not work out the far edge that way.
    clipped.Draw(INT_MAX, INT_MAX, picture);
    clipped.Draw(INT_MIN, INT_MIN, picture);

    // Another format is converted first; the values still arrive unchanged.
    QImage other(1, 1, QImage::Format_RGB32);
    other.setPixel(0, 0, qRgb(1, 2, 3));
    canvas.Draw(0, 1, other);
    EXPECT_EQ(canvas.Pixel(0, 1), 0x030201);
}

TEST(Canvas, ImageSharesTheRasterWithOpaquePixels)
{
    TCanvas canvas(4, 4);
    canvas.Pen.Color = 0x0000FF;
    canvas.MoveTo(0, 0);
    canvas.LineTo(4, 0);
    const QImage image = canvas.Image();
    EXPECT_EQ(image.format(), TCanvas::PixelFormat);
    // qRgb sets alpha to 255, so equality also proves these pixels opaque.
    EXPECT_EQ(image.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
}

TEST(Canvas, TextIsDrawnInTheFontColourOnTheBrush)
{
    TCanvas canvas(120, 60);
    canvas.SetExcludedBands(10, 10);
    // Text size depends on the font at hand, so the checks below work from the measured extent
    // instead of fixed numbers.
    const QSize extent = canvas.TextExtent("Hello");
    ASSERT_GT(extent.width(), 0);
    ASSERT_GT(extent.height(), 0);
    canvas.Font.Color = clRed;
    canvas.Brush.Color = clGreen;
    canvas.TextOut(5, 12, "Hello");
    EXPECT_EQ(canvas.Pixel(5, 12), clGreen);  // the background under the text
    // Glyph edges may be smoothed: look for ink, reddish, on the green ground.
    int ink = 0;
    for (int y = 12; y < 12 + extent.height(); ++y)
        for (int x = 5; x < 5 + extent.width(); ++x) {
            const TColor c = canvas.Pixel(x, y);
            // Red is the low byte and green the next, so a smoothed edge pixel counts as ink once
            // its red outweighs its green.
            if (c != clGreen && (c & 0xFF) > ((c >> 8) & 0xFF)) ++ink;
        }
    EXPECT_GT(ink, 5);
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) {
            const bool inText = x >= 5 && x < 5 + extent.width() && y >= 12 && y < 12 + extent.height();
            if (!inText && canvas.Pixel(x, y) != TCanvas::Outside) {
                ASSERT_EQ(canvas.Pixel(x, y), clWhite) << x << "," << y;
            }
        }
    // Into a band, or far away: nothing, and no crash.
    const Pixels before = Snapshot(canvas);
    canvas.TextOut(5, 0, "x");
    canvas.TextOut(INT_MAX, INT_MAX, "far");
    canvas.TextOut(INT_MIN, INT_MIN, "far");
    const Pixels after = Snapshot(canvas);
    // The first 120 * 5 values are rows 0 to 4, inside the top band of ten rows. Rows below the
    // band are not compared, since text placed at row 0 may reach them if it is taller than the
    // band.
    for (int i = 0; i < 120 * 5; ++i) ASSERT_EQ(after[i], before[i]);
}

}  // namespace
