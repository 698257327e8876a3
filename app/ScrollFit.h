#pragma once
// How the client area fits a surface that may be larger than the screen: the
// client grows with the surface up to a limit (what the screen's available
// area leaves it), and beyond that the drawing area scrolls. Pure functions of
// sizes in pixels, so that the rules read and test on their own.
//
// The surface is the client area's raster: the world between two bands that
// the speed bar (top) and the status line (bottom) cover. Scroll bars, each
// `extent` thick, go at the drawing area's right and bottom edges, inside the
// bands; where both show, a square corner joins them.

#include <QRect>
#include <QSize>

struct TScrollBars {
    bool Horizontal = false;
    bool Vertical = false;
    bool operator==(const TScrollBars&) const = default;
};

// The client size for a surface: the surface's own size when it fits the
// limit (no bars), else the limit, less in a direction that needs no more
// room than the surface plus the other direction's bar.
QSize FittedClientSize(QSize surface, QSize limit, int extent);

// The bars a client of this size needs to show the surface's world part,
// which is bands rows shorter than the surface.
TScrollBars NeededBars(QSize client, QSize surface, int bands, int extent);

// The drawing area within the client, in client pixels: below the top band,
// above the bottom band and the horizontal bar, left of the vertical bar.
QRect DrawingRect(QSize client, int topBand, int bottomBand, TScrollBars bars, int extent);
