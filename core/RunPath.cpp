#include "core/RunPath.h"

#include "core/Truncate.h"

#include <climits>
#include <cmath>

namespace {

// Times are tick x 0.1: 3.0000000000000004 is second 3, and a time that comes
// out a hair under a whole second still counts as it.
constexpr double SecondTolerance = 1e-9;
constexpr int MarkHalf = 2;

// The one pixel that LineTo leaves out at the end of a line.
void EndPixel(TCanvas& canvas)
{
    const TPoint at = canvas.PenPos();
    if (at.X == INT_MAX) return;  // off every surface
    canvas.LineTo(at.X + 1, at.Y);
    canvas.MoveTo(at.X, at.Y);
}

void Mark(TCanvas& canvas, int x, int y)
{
    const auto shifted = [](int v, int by) { return ClampToInt(std::int64_t{v} + by); };
    canvas.Rectangle(shifted(x, -MarkHalf), shifted(y, -MarkHalf), shifted(x, MarkHalf + 1), shifted(y, MarkHalf + 1));
}

}  // namespace

void DrawRunPath(TCanvas& canvas, const std::vector<TRunPoint>& points, int dx, int dy)
{
    const TPen savedPen = canvas.Pen;
    const TBrush savedBrush = canvas.Brush;
    const TPoint savedPos = canvas.PenPos();
    canvas.Pen = {RunPathColor, TPenMode::Copy};
    canvas.Brush.Style = TBrushStyle::Clear;

    bool lineOpen = false;  // the pen stands at the previous point's pixel
    bool haveSecond = false;
    double second = 0;  // the whole second of the previous timed point
    for (const TRunPoint& point : points) {
        if (!std::isfinite(point.X) || !std::isfinite(point.Y)) {
            if (lineOpen) EndPixel(canvas);
            lineOpen = false;
            continue;
        }
        const int x = TruncToInt(dx + point.X);
        const int y = TruncToInt(dy + point.Y);
        if (lineOpen)
            canvas.LineTo(x, y);  // draws the previous pixel, not this one
        else
            canvas.MoveTo(x, y);
        lineOpen = true;

        const double whole = std::floor(point.Time + SecondTolerance);
        if (std::isfinite(whole)) {
            if (haveSecond && whole > second) Mark(canvas, x, y);
            second = whole;
            haveSecond = true;
        }
    }
    if (lineOpen) EndPixel(canvas);

    canvas.Pen = savedPen;
    canvas.Brush = savedBrush;
    canvas.MoveTo(savedPos.X, savedPos.Y);
}
