#pragma once
// Checks made on a picture file's structure before it is decoded, where the
// decoders themselves would fail late, leave pixels undefined, or run away in
// time or memory. Each reads from the device's current position and leaves it
// there; a structure it cannot make sense of is left to the decoder.

#include <QIODevice>

// Most scans a JPEG may have: careful tools stop at a few hundred, where the
// usual progressive file has about ten.
constexpr int MaxJpegScans = 300;
// Most blocks that a JPEG's scans may decode together, in whole pictures: a
// progressive file decodes its picture about five times over, and a file can
// repeat cheap scans that each walk every block.
constexpr int MaxJpegPasses = 12;

// False for a JPEG whose decoding would run away: more than MaxJpegScans
// scans, scans that walk more than MaxJpegPasses times the picture's blocks,
// or (for progressive and multi-scan files, which the decoder holds whole as
// coefficients of 2 bytes) more coefficients than three full-size components
// of maxPixels. Reads the file to its end marker.
bool JpegWithinLimits(QIODevice& device, long long maxPixels);

// The first picture of an icon or cursor file (the one decoded): where it
// lies and whether it is a PNG. Invalid when the directory cannot be read.
struct TIconEntry {
    bool Valid = false;
    bool Png = false;
    qint64 Offset = 0;  // from the device's position
    qint64 Bytes = 0;
};

TIconEntry FirstIconEntry(QIODevice& device);
