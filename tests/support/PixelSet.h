#pragma once
// The pixels of one colour on a surface, as a set that tests compare and walk.

#include "core/Canvas.h"

#include <set>
#include <utility>

using PixelSet = std::set<std::pair<int, int>>;

inline PixelSet PixelsOfColor(const TCanvas& canvas, TColor color)
{
    PixelSet result;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if (canvas.Pixel(x, y) == color) result.insert({x, y});
    return result;
}
