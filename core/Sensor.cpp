#include "core/Sensor.h"

#include "core/Truncate.h"

#include <cmath>
#include <cstdint>

namespace {

// The probe pixel at distance d along (c, s) from (x, y), truncated toward
// zero as the exact sums would be.
inline TPoint ProbePixel(int x, int y, int d, double c, double s)
{
    return {TruncSum(x, d * c), TruncSum(y, d * s)};
}

// The walk near a surface, where every sum fits an int (|c|, |s| <= 1 and all
// of x, y, d within 2^29 of 0). Built twice, the running processor picking one:
// with SSE4.1 the floor in TruncSumNear is a single instruction.
__attribute__((target_clones("sse4.1", "default")))
int WalkNear(TCanvas::TReader surface, int x, int y, double c, double s, int d, int to)
{
    for (double distance = d; d < to; ++d, distance += 1.0)
        if (surface.Pixel(TruncSumNear(x, distance * c), TruncSumNear(y, distance * s)) == clBlack) break;
    return d;
}

// The first distance d from `from` on, below `to`, whose probe pixel is black;
// `to` (or `from`, if larger) when there is none.
int FirstObstacle(const TCanvas& canvas, int x, int y, double c, double s, int from, int to)
{
    constexpr int NearLimit = 1 << 29;
    if (std::isfinite(c) && std::isfinite(s) && x > -NearLimit && x < NearLimit && y > -NearLimit && y < NearLimit
        && from > -NearLimit && to < NearLimit)
        return WalkNear(canvas.Reader(), x, y, c, s, from, to);
    int d = from;
    for (; d < to; ++d)
        if (canvas.Pixel(TruncSum(x, d * c), TruncSum(y, d * s)) == clBlack) break;
    return d;
}

// The drawn probe: from distance from to distance to, the end pixel left alone,
// in Color and the surface's current pen mode.
void DrawProbe(TCanvas& canvas, TColor color, int x, int y, double c, double s, int from, int to)
{
    const TColor saved = canvas.Pen.Color;
    canvas.Pen.Color = color;
    const TPoint start = ProbePixel(x, y, from, c, s);
    const TPoint end = ProbePixel(x, y, to, c, s);
    canvas.MoveTo(start.X, start.Y);
    canvas.LineTo(end.X, end.Y);
    canvas.Pen.Color = saved;
}

}  // namespace

TSensor::TSensor(TColor color, int offset, int minRange, int maxRange)
    : Color(color), Offset(offset), MinRange(minRange), MaxRange(maxRange)
{
}

TSonar::TSonar(TColor color, int offset, int minRange, int maxRange)
    : TSensor(color, offset, minRange, maxRange)
{
}

int TSonar::Sense(TCanvas& canvas, int x, int y, double angle, bool trace)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // 64-bit sums: the fields are public and may hold any int.
    const int d = FirstObstacle(canvas, x, y, c, s, ClampToInt(std::int64_t{Offset} + 1), MaxRange);
    const int r = d < MinRange ? MinRange : d;
    if (trace) DrawProbe(canvas, Color, x, y, c, s, MinRange, r);
    return ClampToInt(std::int64_t{r} - Offset);
}

TBumper::TBumper(TColor color, int offset)
    : TSensor(color, offset, offset, ClampToInt(std::int64_t{offset} + 1))
{
}

int TBumper::Sense(TCanvas& canvas, int x, int y, double angle, bool trace)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const int d = FirstObstacle(canvas, x, y, c, s, MinRange, MaxRange);
    if (trace) DrawProbe(canvas, Color, x, y, c, s, MinRange, d);
    return d < MaxRange ? 1 : 0;
}
