#pragma once
// The drawing surface: an off-screen raster on which the world, the robot and
// its traces are drawn and from which the sensors read. Colours cross this
// interface as 0x00BBGGRR. Coordinates are int pixels, x right, y down.

#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

using TColor = std::uint32_t;  // 0x00BBGGRR

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGreen = 0x008000;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clFuchsia = 0xFF00FF;

enum class TPenMode { Copy, Xor, NotXor };
enum class TBrushStyle { Solid, Clear };

struct TPoint {
    int X = 0;
    int Y = 0;
};

// Right and bottom exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

struct TPen {
    TColor Color = clBlack;
    TPenMode Mode = TPenMode::Copy;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::Solid;
};

struct TFontSettings {
    TColor Color = clBlack;
    QFont Font;
};

class TCanvas {
public:
    // What a read outside the surface (or inside an excluded band) returns.
    static constexpr TColor Outside = 0xFFFFFFFF;
    // The raster's pixel format. Pictures drawn with Draw should already be in
    // it (TWorld converts once, at load); others are converted on every Draw.
    static constexpr QImage::Format PixelFormat = QImage::Format_RGBX8888;

    explicit TCanvas(int width = 0, int height = 0);
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // New size, every pixel white; pen, brush, font and bands are kept.
    void SetSize(int width, int height);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // Rows [0, top) and [Height - bottom, Height) are not part of the surface:
    // reads there return Outside and drawing there has no effect.
    void SetExcludedBands(int top, int bottom);

    // A read-only view for long runs of reads (the probe walks): Pixel with the
    // surface's bounds held in registers. Valid until the next SetSize or
    // SetExcludedBands.
    struct TReader {
        const std::uint32_t* Bits;
        int Width;
        int ClipTop;
        int ClipRows;
        TColor Pixel(int x, int y) const
        {
            if (static_cast<unsigned>(x) >= static_cast<unsigned>(Width)
                || static_cast<unsigned>(y) - static_cast<unsigned>(ClipTop) >= static_cast<unsigned>(ClipRows))
                return Outside;
            return Bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)]
                   & 0x00FFFFFF;
        }
    };
    TReader Reader() const { return {FBits.data(), FWidth, FClipTop, FClipBottom - FClipTop}; }

    // Exactly the colour last drawn at (x, y), or Outside. A direct lookup.
    TColor Pixel(int x, int y) const { return Reader().Pixel(x, y); }

    TPen Pen;
    TBrush Brush;
    TFontSettings Font;

    TPoint PenPos() const { return FPenPos; }
    void MoveTo(int x, int y);
    // One-pixel line in the pen's colour and mode: first pixel drawn, end pixel
    // not; the pen position becomes (x, y).
    void LineTo(int x, int y);
    // Outline of the ellipse inscribed in the box x1..x2-1, y1..y2-1, one pixel
    // wide and closed; the inside is filled with the brush unless it is clear.
    void Ellipse(int x1, int y1, int x2, int y2);
    // Border pixels x1, x2-1, y1, y2-1 in the pen, inside in the brush.
    void Rectangle(int x1, int y1, int x2, int y2);
    // Fills r with the brush (nothing under a clear brush).
    void FillRect(const TRect& r);
    // Fills the whole surface with white, whatever the brush.
    void Clear();
    // Copies the picture, top-left at (x, y), pixel values unchanged.
    void Draw(int x, int y, const QImage& picture);
    QSize TextExtent(const QString& text) const;
    // Text drawn top-left at (x, y) in the font colour, on the brush's colour
    // unless the brush is clear.
    void TextOut(int x, int y, const QString& text);

    // The raster as an image, sharing its memory (no copy): valid until the next
    // SetSize. For showing the surface in a window.
    QImage Image() const;

private:
    // All clipped to the surface; right and bottom ends exclusive. 64-bit
    // coordinates so that callers' sums of ints cannot overflow.
    void PutPixel(int x, int y, TColor color);                       // in the pen's mode
    void PenSpan(std::int64_t x1, std::int64_t x2, std::int64_t y);  // pen colour and mode
    void PenColumn(std::int64_t x, std::int64_t y1, std::int64_t y2);
    void FillSpan(std::int64_t x1, std::int64_t x2, std::int64_t y, TColor color);  // copy
    void FillBlock(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, TColor color);

    int FWidth = 0;
    int FHeight = 0;
    int FClipTop = 0;
    int FClipBottom = 0;  // exclusive
    int FBandTop = 0;
    int FBandBottom = 0;
    TPoint FPenPos;
    // 0xFFBBGGRR per pixel: 0x00BBGGRR with the alpha byte that the image
    // format expects, masked off on every read.
    std::vector<std::uint32_t> FBits;
};

// Which pixels of a surface are obstacles (exactly black), a bit each: a
// thirty-second of the surface's memory, for probes that walk one world's
// picture for many simulations. Outside the surface and in its bands, none.
class TObstacleMap {
public:
    explicit TObstacleMap(const TCanvas& canvas);

    // The map of canvas, made again in the memory it has when the size is the same.
    void Assign(const TCanvas& canvas);
    // The pixels of the rectangle (right and bottom exclusive, clipped) made
    // those of canvas again, which has the map's size and bands: for a map
    // kept up to date as the surface is drawn on.
    void Refresh(const TCanvas& canvas, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);
    // The same for one pixel.
    void Refresh(const TCanvas& canvas, std::int64_t x, std::int64_t y)
    {
        if (x < 0 || x >= FWidth || y < 0 || y >= FHeight) return;
        const std::size_t i =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) + static_cast<std::size_t>(x);
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (i & 7));
        if (canvas.Pixel(static_cast<int>(x), static_cast<int>(y)) == clBlack)
            FBits[i >> 3] |= bit;
        else
            FBits[i >> 3] &= static_cast<std::uint8_t>(~bit);
    }

    // Whether canvas has these obstacles: its size and bands, and black
    // exactly where this has an obstacle.
    bool Matches(const TCanvas& canvas) const;
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    struct TReader {
        const std::uint8_t* Bits;
        int Width;
        int Height;
        bool Obstacle(int x, int y) const
        {
            if (static_cast<unsigned>(x) >= static_cast<unsigned>(Width)
                || static_cast<unsigned>(y) >= static_cast<unsigned>(Height))
                return false;
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x);
            return (Bits[i >> 3] >> (i & 7)) & 1;
        }
    };
    TReader Reader() const { return {FBits.data(), FWidth, FHeight}; }
    // A direct lookup.
    bool Obstacle(int x, int y) const { return Reader().Obstacle(x, y); }

private:
    int FWidth = 0;
    int FHeight = 0;
    int FClipTop = 0;
    int FClipRows = 0;
    std::vector<std::uint8_t> FBits;
};
