#pragma once
// Decoded pictures into the surface's pixel format, once, in the picture's own
// memory where its depth allows: a picture at the size limit is never held
// twice over.

#include <QImage>

// What a picture's alpha channel means.
enum class TAlpha {
    OverWhite,  // transparency: translucent pixels are laid over white
    Ignored,    // the colour alone counts, as a bitmap is drawn without blending
};

// The image in TCanvas::PixelFormat. Colours of 8 bits per channel or fewer
// keep their values exactly; deeper colours are rounded, but never to exactly
// black unless they were black. A palette index past the palette's end takes
// the first entry's colour (what the PNG decoder does for every picture it
// reads). Null when memory runs out.
QImage ToCanvasPixels(QImage image, TAlpha alpha = TAlpha::OverWhite);
