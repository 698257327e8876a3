#pragma once
// Windows and OS/2 bitmaps (".bmp"), read here rather than by Qt's reader: Qt
// 6.4 reads colour masks wider than 8 bits as 0, reads OS/2 files with short
// palettes from the wrong place and lets run-length codes run past the
// picture's edges, so that a world would gain or lose obstacles by the way
// its file was written.
//
// Read: the OS/2 1.x header (12 bytes), the OS/2 2.x header (16 or 64 bytes),
// the Windows header (40 bytes) and its versions 2 to 5 (52, 56, 108 and 124
// bytes); 1, 4 and 8 bits a pixel through a palette, 24 bits, and 16 and 32
// bits through colour masks (5-5-5 and 8-8-8 unless the file gives its own,
// each a run of set bits); rows bottom-up or top-down, plain or run-length
// encoded (8 and 4 bits a pixel). Alpha is ignored: a bitmap is drawn without blending.
//
// Colours: 8-bit values are kept exactly; a channel of any other width is
// scaled to 8 bits, its full value to 255, and a pixel with any colour bit set
// never becomes exactly black. A palette holds the entries that the header
// gives and that fit before the pixels; an index past its end, and a pixel
// that run-length codes skip, take the first entry's colour.
//
// Everything else is refused as not valid, among it a file that stops before
// its last row, masks that overlap or have gaps, and run-length codes that
// reach outside the picture or stop before its end.

#include <QImage>

class QIODevice;

// The bitmap at device's position, in TCanvas::PixelFormat; null when the
// file is not a valid bitmap of at most maxPixels pixels (checked before any
// pixel memory is taken), or when memory runs out.
QImage ReadBitmap(QIODevice& device, long long maxPixels);
