/*
 * Finds which scroll bars are needed by repeating a test until it settles, because one bar's
 * thickness can make the other necessary, and derives the client size and drawing rectangle from
 * the bars.
 */
#include "app/ScrollFit.h"

QSize FittedClientSize(QSize surface, QSize limit, int extent)
{
    // Each bar takes room from the other direction; the flags only ever turn
    // on, so this settles within three rounds.
    TScrollBars bars;
    for (;;) {
        const TScrollBars next{surface.width() + (bars.Vertical ? extent : 0) > limit.width(),
                               surface.height() + (bars.Horizontal ? extent : 0) > limit.height()};
        if (next == bars) break;
        bars = next;
    }
    // For a surface of 800x600, a limit of 1000x500 and an extent of 15, only the vertical bar is
    // on: 815x600 is cut to 815x500.
    return QSize(surface.width() + (bars.Vertical ? extent : 0), surface.height() + (bars.Horizontal ? extent : 0))
        .boundedTo(limit);
}

TScrollBars NeededBars(QSize client, QSize surface, int bands, int extent)
{
    const int worldHeight = surface.height() - bands;
    TScrollBars bars;
    for (;;) {
        const TScrollBars next{surface.width() > client.width() - (bars.Vertical ? extent : 0),
                               worldHeight > client.height() - bands - (bars.Horizontal ? extent : 0)};
        if (next == bars) break;
        bars = next;
    }
    return bars;
}

QRect DrawingRect(QSize client, int topBand, int bottomBand, TScrollBars bars, int extent)
{
    const int width = client.width() - (bars.Vertical ? extent : 0);
    const int height = client.height() - topBand - bottomBand - (bars.Horizontal ? extent : 0);
    // A client smaller than its bands and bars gives an empty rectangle, not a negative size.
    return QRect(0, topBand, qMax(width, 0), qMax(height, 0));
}
