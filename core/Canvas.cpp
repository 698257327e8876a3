/*
 * Draws pixels, lines, ellipses, rectangles, pictures and text into one array of 32-bit pixels,
 * and keeps a one-bit-per-pixel map of its black ones. Shapes are first cut to the surface width
 * and the rows FClipTop to FClipBottom, so the inner loops index the array without further checks.
 * Outlines go through Apply in the pen's mode, while fills and pictures overwrite. SetSize and
 * SetExcludedBands are what set the clip rows, and the size change has to come before the clip is
 * worked out. TObstacleMap holds a snapshot: it follows later drawing only when Refresh or Assign
 * is called.
 */
#include "core/Canvas.h"

#include "core/Truncate.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>

#include <sys/mman.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t AlphaBits = 0xFF000000u;
constexpr std::uint32_t ColorBits = 0x00FFFFFFu;

// Surfaces of at least so many pixels (4 MB) are laid in huge pages.
constexpr std::size_t LargePixels = std::size_t{1} << 20;

// The raster stores 0xFFBBGGRR; the alpha byte never changes.
inline std::uint32_t Stored(TColor color)
{
    return AlphaBits | (color & ColorBits);
}

// Either Xor mode undoes itself when the same pen is applied a second time, so a pixel visited
// twice in one shape would vanish. Over white, Xor with 0x0000FF gives 0xFFFF00, while NotXor
// gives 0x0000FF, the pen's own colour. The alpha bits are put back in each case because the
// complement and the exclusive or work on colour bits alone.
inline void Apply(std::uint32_t& pixel, std::uint32_t pen, TPenMode mode)
{
    switch (mode) {
        case TPenMode::Copy:
            pixel = AlphaBits | pen;
            break;
        case TPenMode::Xor:
            pixel = AlphaBits | ((pen ^ pixel) & ColorBits);
            break;
        case TPenMode::NotXor:
            pixel = AlphaBits | (~(pen ^ pixel) & ColorBits);
            break;
    }
}

// Red sits in the low byte of a TColor, so clRed, 0x0000FF, becomes QColor(255, 0, 0).
QColor ToQColor(TColor color)
{
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// Half-width k of the inside of an ellipse in the row at vertical offset Y
// (twice the distance from the centre row): the largest k with
// (2k)^2 B^2 + Y^2 A^2 <= A^2 B^2, or -1 when the row is outside. A and B are
// odd and positive (the doubled diameters).
std::int64_t EllipseHalfWidth(std::int64_t a, std::int64_t b, std::int64_t y)
{
    if (y < 0) y = -y;
    if (y > b) return -1;
    // Small boxes (every robot body) in 64-bit integers: A^2 B^2 < 2^60.
    constexpr std::int64_t SmallLimit = std::int64_t{1} << 15;
    if (a < SmallLimit && b < SmallLimit) {
        // The condition rearranged as (2k)^2 B^2 <= A^2 (B^2 - Y^2), with the difference of
        // squares as a product.
        const std::int64_t limit = a * a * ((b - y) * (b + y));
        const std::int64_t bb = b * b;
        // The floating-point root is only a starting guess; the two loops then settle k in exact
        // integers. For a = b = 5 and y = 2 the limit is 25 * 21 = 525 and the guess is 2: k = 2
        // gives 400, which fits, and k = 3 gives 900, which does not.
        std::int64_t k = TruncToInt64(static_cast<double>(a) * std::sqrt(static_cast<double>((b - y) * (b + y)))
                                      / static_cast<double>(2 * b));
        while (k >= 0 && 4 * k * k * bb > limit) --k;
        while (4 * (k + 1) * (k + 1) * bb <= limit) ++k;
        return k;
    }
    // Exact in 128-bit integers while A and B stay below 2^31 (A^2 B^2 < 2^124).
    constexpr std::int64_t ExactLimit = std::int64_t{1} << 31;
    const long double root = std::sqrt(static_cast<long double>(b - y) * static_cast<long double>(b + y));
    std::int64_t k =
        TruncToInt64(static_cast<double>(static_cast<long double>(a) * root / (2.0L * static_cast<long double>(b))));
    // Beyond the exact range the guess is taken as it is, capped at (a - 1) / 2, the half-width of
    // the centre row, so that rounding cannot push a row outside the box.
    if (a >= ExactLimit || b >= ExactLimit) return std::min(k, (a - 1) / 2);
    using I = __int128;
    const I limit = static_cast<I>(a) * a * (static_cast<I>(b) * b - static_cast<I>(y) * y);
    const I bb = static_cast<I>(b) * b;
    auto fits = [&](std::int64_t kk) { return static_cast<I>(2 * kk) * (2 * kk) * bb <= limit; };
    while (k >= 0 && !fits(k)) --k;
    while (fits(k + 1)) ++k;
    return k;
}

}  // namespace

TCanvas::TCanvas(int width, int height)
{
    SetSize(width, height);
}

void TCanvas::SetSize(int width, int height)
{
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    // An empty surface has both sides zero, which lets the other methods test FWidth alone.
    if (FWidth == 0 || FHeight == 0) FWidth = FHeight = 0;
    const std::size_t pixels = static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    // A large surface set again to the capacity it already has keeps its block. Otherwise the old
    // block is released by the swap before the new one is reserved, so the two do not exist
    // together.
    if (pixels >= LargePixels && FBits.capacity() != pixels) {
        // Asked for in huge pages where the system has them, before it is
        // touched: many robots draw and read all over a large surface.
        std::vector<std::uint32_t>().swap(FBits);
        FBits.reserve(pixels);
        constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
        const auto start = reinterpret_cast<std::uintptr_t>(FBits.data());
        // The start is rounded up and the end down to whole 2 MB pages, so the advice stays inside
        // the block. A 4 MB block that begins 1 MB past a boundary contains one whole huge page.
        // The result of madvise is not checked, since it is only a hint and the memory works
        // without it.
        const std::uintptr_t from = (start + HugePage - 1) & ~(HugePage - 1);
        const std::uintptr_t to = (start + pixels * sizeof(std::uint32_t)) & ~(HugePage - 1);
        if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    // This is the first write to a newly reserved block, so it must follow the advice above for
    // the pages to be laid out accordingly.
    FBits.assign(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), Stored(clWhite));
    // The clip rows depend on the height, so they are worked out again from the bands as they were
    // asked for.
    SetExcludedBands(FBandTop, FBandBottom);
}

void TCanvas::SetExcludedBands(int top, int bottom)
{
    // The bands are kept without being cut to the height, so they regain their full size if the
    // surface grows later.
    FBandTop = std::max(top, 0);
    FBandBottom = std::max(bottom, 0);
    FClipTop = std::min(FBandTop, FHeight);
    // Bands that meet or overlap leave an empty clip, not a negative one: with height 100, top 30
    // and bottom 80, both ends are 30. The readers compare rows as unsigned numbers and need
    // ClipRows to be at least zero.
    FClipBottom = std::max(FClipTop, FHeight - std::min(FBandBottom, FHeight));
}

void TCanvas::PutPixel(int x, int y, TColor color)
{
    // The clip rows lie within 0 to FHeight, so they also guard against rows off the surface.
    if (x < 0 || x >= FWidth || y < FClipTop || y >= FClipBottom) return;
    Apply(FBits[static_cast<std::size_t>(y) * FWidth + x], color & ColorBits, Pen.Mode);
}

void TCanvas::PenSpan(std::int64_t x1, std::int64_t x2, std::int64_t y)
{
    if (y < FClipTop || y >= FClipBottom) return;
    x1 = std::max<std::int64_t>(x1, 0);
    x2 = std::min<std::int64_t>(x2, FWidth);
    if (x1 >= x2) return;
    std::uint32_t* row = FBits.data() + static_cast<std::size_t>(y) * FWidth;
    // Held in a local because the pixels written have the same type as Pen.Color, and the compiler
    // might otherwise have to read the colour again after each write.
    const std::uint32_t pen = Pen.Color & ColorBits;
    const TPenMode mode = Pen.Mode;
    for (std::int64_t x = x1; x < x2; ++x) Apply(row[x], pen, mode);
}

void TCanvas::PenColumn(std::int64_t x, std::int64_t y1, std::int64_t y2)
{
    if (x < 0 || x >= FWidth) return;
    // A range that is empty or reversed after clipping draws nothing; Rectangle relies on this for
    // boxes one or two rows high.
    y1 = std::max<std::int64_t>(y1, FClipTop);
    y2 = std::min<std::int64_t>(y2, FClipBottom);
    const std::uint32_t pen = Pen.Color & ColorBits;
    const TPenMode mode = Pen.Mode;
    for (std::int64_t y = y1; y < y2; ++y) Apply(FBits[static_cast<std::size_t>(y) * FWidth + x], pen, mode);
}

void TCanvas::FillSpan(std::int64_t x1, std::int64_t x2, std::int64_t y, TColor color)
{
    if (y < FClipTop || y >= FClipBottom) return;
    x1 = std::max<std::int64_t>(x1, 0);
    x2 = std::min<std::int64_t>(x2, FWidth);
    // std::fill needs an ordered range, so spans wholly off one side must stop here.
    if (x1 >= x2) return;
    std::uint32_t* row = FBits.data() + static_cast<std::size_t>(y) * FWidth;
    std::fill(row + x1, row + x2, Stored(color));
}

void TCanvas::FillBlock(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, TColor color)
{
    y1 = std::max<std::int64_t>(y1, FClipTop);
    y2 = std::min<std::int64_t>(y2, FClipBottom);
    for (std::int64_t y = y1; y < y2; ++y) FillSpan(x1, x2, y, color);
}

void TCanvas::MoveTo(int x, int y)
{
    FPenPos = {x, y};
}

// The line's pixel t (0 <= t < n, n = the larger of |dx| and |dy|) steps once
// along the major axis and round(t * minor / n), halves rounding up, along the
// minor one. That closed form lets the clip be computed before any pixel is
// visited.
void TCanvas::LineTo(int x, int y)
{
    const std::int64_t x0 = FPenPos.X;
    const std::int64_t y0 = FPenPos.Y;
    // Set before any early return, so the pen moves even when no pixel of the line is visible.
    FPenPos = {x, y};
    const std::int64_t dx = static_cast<std::int64_t>(x) - x0;
    const std::int64_t dy = static_cast<std::int64_t>(y) - y0;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const std::int64_t n = xMajor ? std::llabs(dx) : std::llabs(dy);
    // A line of no length draws nothing, and the divisions by 2n below need n above zero.
    if (n == 0 || FClipTop >= FClipBottom || FWidth == 0) return;

    const std::int64_t major0 = xMajor ? x0 : y0;
    const std::int64_t minor0 = xMajor ? y0 : x0;
    const std::int64_t majorSign = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const std::int64_t minorDelta = xMajor ? dy : dx;
    const std::int64_t minorSign = minorDelta < 0 ? -1 : 1;
    const std::int64_t m = std::llabs(minorDelta);
    // Inclusive clip bounds on each axis.
    const std::int64_t majorLo = xMajor ? 0 : FClipTop;
    const std::int64_t majorHi = xMajor ? FWidth - 1 : FClipBottom - 1;
    const std::int64_t minorLo = xMajor ? FClipTop : 0;
    const std::int64_t minorHi = xMajor ? FClipBottom - 1 : FWidth - 1;

    // t range where the major coordinate is inside.
    std::int64_t tLo = 0;
    std::int64_t tHi = n - 1;
    // Solves major0 + majorSign * t for the clip bounds. A line from x = -3 to x = 10 on a surface
    // 5 wide has n = 13 and keeps t from 3 to 7, which are columns 0 to 4.
    if (majorSign > 0) {
        tLo = std::max(tLo, majorLo - major0);
        tHi = std::min(tHi, majorHi - major0);
    } else {
        tLo = std::max(tLo, major0 - majorHi);
        tHi = std::min(tHi, major0 - majorLo);
    }
    if (tLo > tHi) return;

    // The minor offset f(t) grows with t; find where it stays inside.
    using I = __int128;
    // 2 m t + n stays below 2^62 for lines shorter than 2^30.
    const bool shortLine = n < (std::int64_t{1} << 30);
    // Adding n before dividing by 2n rounds halves up: for n = 4 and m = 2 the offsets at t = 0 to
    // 3 are 0, 1, 1, 2.
    auto offset = [&](std::int64_t t) {
        if (shortLine) return (2 * m * t + n) / (2 * n);
        return static_cast<std::int64_t>((2 * static_cast<I>(m) * t + n) / (2 * static_cast<I>(n)));
    };
    // The offset counts away from minor0, so for a line running towards smaller values the bounds
    // swap roles and are subtracted from minor0.
    const std::int64_t fLo = minorSign > 0 ? minorLo - minor0 : minor0 - minorHi;
    const std::int64_t fHi = minorSign > 0 ? minorHi - minor0 : minor0 - minorLo;
    // The offset never falls as t grows, which makes a binary search valid. Ending at tHi + 1
    // means that no t qualifies, and the check after it returns.
    if (offset(tLo) < fLo) {
        // First t with offset(t) >= fLo.
        std::int64_t lo = tLo, hi = tHi + 1;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (offset(mid) >= fLo)
                hi = mid;
            else
                lo = mid + 1;
        }
        tLo = lo;
    }
    if (tLo > tHi) return;
    if (offset(tHi) > fHi) {
        // Last t with offset(t) <= fHi.
        std::int64_t lo = tLo - 1, hi = tHi;
        while (lo < hi) {
            // The middle is rounded up because lo moves to mid itself; rounded down, a range of
            // two would never shrink. The start value tLo - 1 stands for no match.
            const std::int64_t mid = lo + (hi - lo + 1) / 2;
            if (offset(mid) <= fHi)
                lo = mid;
            else
                hi = mid - 1;
        }
        tHi = lo;
    }
    if (tLo > tHi) return;

    // Walk the clipped range incrementally: num = 2 m t + n, f = num / 2n.
    const std::int64_t twoN = 2 * n;
    std::int64_t f = offset(tLo);
    // The remainder of num over 2n at the first visible pixel, taken in 128 bits because the
    // product can exceed 64 for long lines.
    std::int64_t rest = static_cast<std::int64_t>(2 * static_cast<I>(m) * tLo + n - static_cast<I>(f) * twoN);
    const std::uint32_t pen = Pen.Color & ColorBits;
    const TPenMode mode = Pen.Mode;
    const std::ptrdiff_t stride = FWidth;
    for (std::int64_t t = tLo; t <= tHi; ++t) {
        const std::int64_t major = major0 + majorSign * t;
        const std::int64_t minor = minor0 + minorSign * f;
        const std::int64_t px = xMajor ? major : minor;
        const std::int64_t py = xMajor ? minor : major;
        // Both coordinates were clipped through the range of t, so no check is needed for each
        // pixel.
        Apply(FBits[static_cast<std::size_t>(py * stride + px)], pen, mode);
        rest += 2 * m;
        // m is at most n, so one step adds at most 2n and a single subtraction is enough. With n =
        // 4 and m = 2 the remainder goes 4, 0, 4, 0 while f goes 0, 1, 1, 2.
        if (rest >= twoN) {
            rest -= twoN;
            ++f;
        }
    }
}

// Inside: pixels (i, j) with X^2 B^2 + Y^2 A^2 <= A^2 B^2, where X and Y are
// twice the offsets from the centre pixel and A, B are the box's odd inner
// diameters. The outline is every inside pixel with a 4-neighbour outside.
void TCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x1 == x2 || y1 == y2) return;
    const std::int64_t w = static_cast<std::int64_t>(x2) - x1;
    const std::int64_t h = static_cast<std::int64_t>(y2) - y1;
    const std::int64_t cx = x1 + w / 2;
    const std::int64_t cy = y1 + h / 2;
    // The diameters are forced odd so that the shape is symmetric about a centre pixel. A box 9
    // wide from 0 has centre 4 and covers columns 0 to 8; one 10 wide has centre 5 and covers 1 to
    // 9.
    const std::int64_t a = 2 * ((w - 1) / 2) + 1;
    const std::int64_t b = 2 * ((h - 1) / 2) + 1;
    const std::int64_t rowLo = std::max<std::int64_t>(y1, FClipTop);
    const std::int64_t rowHi = std::min<std::int64_t>(y2, FClipBottom);
    if (rowLo >= rowHi || FWidth == 0) return;

    auto half = [&](std::int64_t j) { return EllipseHalfWidth(a, b, 2 * (j - cy)); };
    const bool fill = Brush.Style == TBrushStyle::Solid;
    // Computed even when that row is clipped away, so an ellipse cut by a band shows its true
    // outline there and not a closing line. The three half-widths then slide down a row at a time,
    // one new root for each.
    std::int64_t above = half(rowLo - 1);
    std::int64_t here = half(rowLo);
    for (std::int64_t j = rowLo; j < rowHi; ++j) {
        const std::int64_t below = half(j + 1);
        if (here >= 0) {
            // A pixel is interior when the rows above and below also cover its column and it is
            // not the end of its own row. With both diameters 5 the half-widths are 1, 2, 2, 2, 1:
            // the top row gives -1 and is all outline, and the next gives min(1, 2, 1) = 1, so
            // only its two end pixels are outline.
            const std::int64_t inner = std::min({above, below, here - 1});
            if (inner < 0) {
                PenSpan(cx - here, cx + here + 1, j);
            } else {
                // The two outline pieces and the fill share no pixel, so the Xor modes touch each
                // outline pixel once.
                PenSpan(cx - here, cx - inner, j);
                PenSpan(cx + inner + 1, cx + here + 1, j);
                if (fill) FillSpan(cx - inner, cx + inner + 1, j, Brush.Color);
            }
        }
        above = here;
        here = below;
    }
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x1 == x2 || y1 == y2) return;
    const std::int64_t left = x1, top = y1, right = static_cast<std::int64_t>(x2) - 1,
                       bottom = static_cast<std::int64_t>(y2) - 1;
    // The rows take the corners and the columns run strictly between them, so no border pixel is
    // drawn twice and cancelled in an Xor mode. The two comparisons do the same for boxes one
    // pixel high or wide.
    PenSpan(left, right + 1, top);
    if (bottom != top) PenSpan(left, right + 1, bottom);
    PenColumn(left, top + 1, bottom);
    if (right != left) PenColumn(right, top + 1, bottom);
    if (Brush.Style == TBrushStyle::Solid) FillBlock(left + 1, top + 1, right, bottom, Brush.Color);
}

void TCanvas::FillRect(const TRect& r)
{
    if (Brush.Style != TBrushStyle::Solid) return;
    // Reversed edges are accepted and put in order here.
    FillBlock(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
              std::max(r.Top, r.Bottom), Brush.Color);
}

void TCanvas::Clear()
{
    // Rows in the excluded bands keep their old pixels, which still show in Image.
    FillBlock(0, FClipTop, FWidth, FClipBottom, clWhite);
}

void TCanvas::Draw(int x, int y, const QImage& picture)
{
    if (picture.isNull()) return;
    if (picture.format() != PixelFormat) {
        // The converted picture has the right format, so this recurses once; a failed conversion
        // gives a null image, which the first check drops.
        Draw(x, y, picture.convertToFormat(PixelFormat));
        return;
    }
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t right = std::min<std::int64_t>(static_cast<std::int64_t>(x) + picture.width(), FWidth);
    const std::int64_t top = std::max<std::int64_t>(y, FClipTop);
    const std::int64_t bottom = std::min<std::int64_t>(static_cast<std::int64_t>(y) + picture.height(), FClipBottom);
    if (left >= right || top >= bottom) return;
    const std::size_t bytes = static_cast<std::size_t>(right - left) * sizeof(std::uint32_t);
    for (std::int64_t row = top; row < bottom; ++row) {
        // Skips the part of the picture cut off by the clip: at x = -10, left is 0 and each row
        // starts 10 pixels, or 40 bytes, in.
        const uchar* source = picture.constScanLine(static_cast<int>(row - y)) + (left - x) * sizeof(std::uint32_t);
        // The bytes go in as they are, whatever the pen's mode; the RGBX format expects 0xFF in
        // the fourth byte, as the raster does.
        std::memcpy(FBits.data() + static_cast<std::size_t>(row) * FWidth + left, source, bytes);
    }
}

QSize TCanvas::TextExtent(const QString& text) const
{
    const QFontMetrics metrics(Font.Font);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

void TCanvas::TextOut(int x, int y, const QString& text)
{
    if (FClipTop >= FClipBottom || FWidth == 0) return;
    const QSize extent = TextExtent(text);
    // Text far off the surface is dropped before Qt sees coordinates that
    // would overflow its int geometry.
    if (static_cast<std::int64_t>(x) >= FWidth || static_cast<std::int64_t>(x) + extent.width() < 0
        || static_cast<std::int64_t>(y) >= FClipBottom || static_cast<std::int64_t>(y) + extent.height() < FClipTop)
        return;
    // The image wraps the raster's own memory, so the painter draws straight into FBits and
    // nothing is copied back.
    QImage target(reinterpret_cast<uchar*>(FBits.data()), FWidth, FHeight, FWidth * 4, PixelFormat);
    QPainter painter(&target);
    // The painter knows nothing of the excluded bands, so this clip is what keeps text out of
    // them.
    painter.setClipRect(0, FClipTop, FWidth, FClipBottom - FClipTop);
    painter.setFont(Font.Font);
    if (Brush.Style == TBrushStyle::Solid)
        painter.fillRect(QRect(x, y, extent.width(), extent.height()), ToQColor(Brush.Color));
    painter.setPen(ToQColor(Font.Color));
    // Qt places text by its baseline, so the ascent is added to make y the top.
    painter.drawText(QPoint(x, y + QFontMetrics(Font.Font).ascent()), text);
}

TObstacleMap::TObstacleMap(const TCanvas& canvas)
{
    Assign(canvas);
}

void TObstacleMap::Assign(const TCanvas& canvas)
{
    FWidth = canvas.Width();
    FHeight = canvas.Height();
    FClipTop = canvas.Reader().ClipTop;
    FClipRows = canvas.Reader().ClipRows;
    const std::size_t pixels = static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    // Bits run on from row to row without padding: at width 10 the pixel (3, 1) is number 13,
    // which is bit 5 of byte 1. All start clear, so only black pixels need a write; band rows read
    // as Outside and stay clear.
    FBits.assign((pixels + 7) / 8, 0);
    std::size_t i = 0;
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x, ++i)
            if (canvas.Pixel(x, y) == clBlack) FBits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
}

void TObstacleMap::Refresh(const TCanvas& canvas, std::int64_t left, std::int64_t top, std::int64_t right,
                           std::int64_t bottom)
{
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min<std::int64_t>(right, FWidth);
    bottom = std::min<std::int64_t>(bottom, FHeight);
    const TCanvas::TReader pixels = canvas.Reader();
    for (std::int64_t y = top; y < bottom; ++y) {
        // Worked out afresh for each row, because the rectangle may be narrower than the map.
        std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) + static_cast<std::size_t>(left);
        for (std::int64_t x = left; x < right; ++x, ++i) {
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << (i & 7));
            // Bits are cleared as well as set, since a pixel that was black may have been drawn
            // over.
            if (pixels.Pixel(static_cast<int>(x), static_cast<int>(y)) == clBlack)
                FBits[i >> 3] |= bit;
            else
                FBits[i >> 3] &= static_cast<std::uint8_t>(~bit);
        }
    }
}

bool TObstacleMap::Matches(const TCanvas& canvas) const
{
    const TCanvas::TReader pixels = canvas.Reader();
    // Equal sizes must be settled first, since the loops below use the map's size for both. The
    // bands are compared as clipped rows, so different requests that leave the same rows count as
    // equal.
    if (canvas.Width() != FWidth || canvas.Height() != FHeight || pixels.ClipTop != FClipTop
        || pixels.ClipRows != FClipRows)
        return false;
    const TReader obstacles = Reader();
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x)
            if ((pixels.Pixel(x, y) == clBlack) != obstacles.Obstacle(x, y)) return false;
    return true;
}

QImage TCanvas::Image() const
{
    if (FWidth == 0) return QImage();
    // Built on const data, so Qt copies the pixels before any change made through the image, and
    // the raster cannot be altered by way of it. Later drawing on the canvas does show in it.
    return QImage(reinterpret_cast<const uchar*>(FBits.data()), FWidth, FHeight, FWidth * 4, PixelFormat);
}
