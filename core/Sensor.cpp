#include "Sensor.h"

#include "Truncate.h"

#include <cmath>

namespace {

// The probe pixel at distance d along (c, s) from (x, y), truncated toward
// zero as the exact sums would be.
inline TPoint ProbePixel(int x, int y, int d, double c, double s)
{
    return {TruncSum(x, d * c), TruncSum(y, d * s)};
}

inline bool IsObstacle(const TCanvas& canvas, TPoint p)
{
    return canvas.Pixel(p.X, p.Y) == clBlack;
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
    int d = Offset + 1;
    while (d < MaxRange && !IsObstacle(canvas, ProbePixel(x, y, d, c, s))) ++d;
    const int r = d < MinRange ? MinRange : d;
    if (trace) DrawProbe(canvas, Color, x, y, c, s, MinRange, r);
    return r - Offset;
}

TBumper::TBumper(TColor color, int offset)
    : TSensor(color, offset, offset, offset + 1)
{
}

int TBumper::Sense(TCanvas& canvas, int x, int y, double angle, bool trace)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    int d = MinRange;
    while (d < MaxRange && !IsObstacle(canvas, ProbePixel(x, y, d, c, s))) ++d;
    if (trace) DrawProbe(canvas, Color, x, y, c, s, MinRange, d);
    return d < MaxRange ? 1 : 0;
}
