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

// Whether the pixel is an obstacle, on a surface or in a map of one.
inline bool IsObstacle(TCanvas::TReader surface, int x, int y)
{
    return surface.Pixel(x, y) == clBlack;
}

inline bool IsObstacle(TObstacleMap::TReader obstacles, int x, int y)
{
    return obstacles.Obstacle(x, y);
}

// The walk near a surface, where every sum fits an int (|c|, |s| <= 1 and all
// of x, y, d within 2^29 of 0).
template <typename Reader>
inline int Walk(Reader surface, int x, int y, double c, double s, int d, int to)
{
    for (double distance = d; d < to; ++d, distance += 1.0)
        if (IsObstacle(surface, TruncSumNear(x, distance * c), TruncSumNear(y, distance * s))) break;
    return d;
}

// Walk, built twice for each reader, the running processor picking one: with
// SSE4.1 the floor in TruncSumNear is a single instruction.
__attribute__((target_clones("sse4.1", "default"))) int WalkNear(TCanvas::TReader surface, int x, int y, double c,
                                                                 double s, int d, int to)
{
    return Walk(surface, x, y, c, s, d, to);
}

__attribute__((target_clones("sse4.1", "default"))) int WalkNear(TObstacleMap::TReader obstacles, int x, int y,
                                                                 double c, double s, int d, int to)
{
    return Walk(obstacles, x, y, c, s, d, to);
}

// The first distance d from `from` on, below `to`, whose probe pixel is an
// obstacle; `to` (or `from`, if larger) when there is none.
template <typename Surface>
int FirstObstacle(const Surface& read, int x, int y, double c, double s, int from, int to)
{
    constexpr int NearLimit = 1 << 29;
    const auto reader = read.Reader();
    if (std::isfinite(c) && std::isfinite(s) && x > -NearLimit && x < NearLimit && y > -NearLimit && y < NearLimit
        && from > -NearLimit && to < NearLimit)
        return WalkNear(reader, x, y, c, s, from, to);
    int d = from;
    for (; d < to; ++d)
        if (IsObstacle(reader, TruncSum(x, d * c), TruncSum(y, d * s))) break;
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

template <typename Surface>
int SonarSense(const TSensor& probe, const Surface& read, TCanvas& draw, int x, int y, double angle, bool trace)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // 64-bit sums: the fields are public and may hold any int.
    const int d = FirstObstacle(read, x, y, c, s, ClampToInt(std::int64_t{probe.Offset} + 1), probe.MaxRange);
    const int r = d < probe.MinRange ? probe.MinRange : d;
    if (trace) DrawProbe(draw, probe.Color, x, y, c, s, probe.MinRange, r);
    return ClampToInt(std::int64_t{r} - probe.Offset);
}

template <typename Surface>
int BumperSense(const TSensor& probe, const Surface& read, TCanvas& draw, int x, int y, double angle, bool trace)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const int d = FirstObstacle(read, x, y, c, s, probe.MinRange, probe.MaxRange);
    if (trace) DrawProbe(draw, probe.Color, x, y, c, s, probe.MinRange, d);
    return d < probe.MaxRange ? 1 : 0;
}

}  // namespace

TSensor::TSensor(TColor color, int offset, int minRange, int maxRange)
    : Color(color), Offset(offset), MinRange(minRange), MaxRange(maxRange)
{
}

TSonar::TSonar(TColor color, int offset, int minRange, int maxRange) : TSensor(color, offset, minRange, maxRange) {}

int TSonar::Sense(const TCanvas& read, TCanvas& draw, int x, int y, double angle, bool trace)
{
    return SonarSense(*this, read, draw, x, y, angle, trace);
}

int TSonar::Sense(const TObstacleMap& read, TCanvas& draw, int x, int y, double angle, bool trace)
{
    return SonarSense(*this, read, draw, x, y, angle, trace);
}

void TSonar::DrawMark(TCanvas& draw, int x, int y, double angle, int reading) const
{
    DrawProbe(draw, Color, x, y, std::cos(angle), std::sin(angle), MinRange,
              ClampToInt(std::int64_t{reading} + Offset));
}

TBumper::TBumper(TColor color, int offset) : TSensor(color, offset, offset, ClampToInt(std::int64_t{offset} + 1)) {}

int TBumper::Sense(const TCanvas& read, TCanvas& draw, int x, int y, double angle, bool trace)
{
    return BumperSense(*this, read, draw, x, y, angle, trace);
}

int TBumper::Sense(const TObstacleMap& read, TCanvas& draw, int x, int y, double angle, bool trace)
{
    return BumperSense(*this, read, draw, x, y, angle, trace);
}

void TBumper::DrawMark(TCanvas& draw, int x, int y, double angle, bool hit) const
{
    DrawProbe(draw, Color, x, y, std::cos(angle), std::sin(angle), MinRange, hit ? MinRange : MaxRange);
}
