#include "core/CanvasPixels.h"

#include "core/Canvas.h"

#include <QList>
#include <QRgba64>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Rows converted at a time on the way through 16 bits per channel.
constexpr int BandRows = 64;

// Formats whose every colour is exact in 8 bits per channel and opaque, so a
// plain conversion keeps the values.
bool IsOpaqueAndShallow(const QImage& image)
{
    if (image.hasAlphaChannel()) return false;
    switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_RGB16:
        case QImage::Format_RGB666:
        case QImage::Format_RGB555:
        case QImage::Format_RGB888:
        case QImage::Format_RGB444:
        case QImage::Format_RGBX8888:
        case QImage::Format_Grayscale8:
        case QImage::Format_BGR888:
            return true;
        default:
            return false;
    }
}

// 16-bit channel to 8 bits, rounded to nearest.
inline quint8 To8(quint32 channel16)
{
    return static_cast<quint8>((channel16 * 255 + 32767) / 65535);
}

// One pixel, c not premultiplied, as the surface holds it (R, G, B, X bytes).
// Laid over white, a channel becomes c * alpha + (1 - alpha).
inline void Flat(QRgba64 c, TAlpha alpha, uchar* target)
{
    quint32 r = c.red();
    quint32 g = c.green();
    quint32 b = c.blue();
    if (alpha == TAlpha::OverWhite) {
        const quint32 a = c.alpha();
        const quint32 lack = 65535u - a;
        r = (r * a + 32767) / 65535 + lack;
        g = (g * a + 32767) / 65535 + lack;
        b = (b * a + 32767) / 65535 + lack;
    }
    target[0] = To8(r);
    target[1] = To8(g);
    target[2] = To8(b);
    target[3] = 0xFF;
    // Black is an obstacle: a colour only near it must stay free.
    if ((target[0] | target[1] | target[2]) == 0 && (r | g | b) != 0) target[0] = target[1] = target[2] = 1;
}

// An indexed picture with its palette made whole and opaque: entries past the
// end take the first entry's colour, and each entry is flattened as a pixel of
// that colour would be. Qt reads an empty palette as grey levels: left alone.
QImage WithWholeOpaquePalette(QImage image, TAlpha alpha)
{
    QList<QRgb> palette = image.colorTable();
    if (palette.isEmpty()) return image;
    const qsizetype entries = image.format() == QImage::Format_Indexed8 ? 256 : 2;
    while (palette.size() < entries) palette.append(palette.first());
    for (QRgb& entry : palette) {
        uchar rgbx[4];
        Flat(QRgba64::fromArgb32(entry), alpha, rgbx);
        entry = qRgb(rgbx[0], rgbx[1], rgbx[2]);
    }
    image.setColorTable(palette);
    return image;
}

// Converts image band by band through 16 bits per channel and hands each
// result row (width RGBX pixels) to put(y, row). put may overwrite source row
// y and those above it: they have been read by then. False when memory runs
// out. The bands are not premultiplied: Qt 6.4 squares the alpha when it
// premultiplies 16-bit colours.
template <typename TPut>
bool FlattenRows(const QImage& image, TAlpha alpha, TPut put)
{
    constexpr QImage::Format wide = QImage::Format_RGBA64;
    const int width = image.width();
    std::vector<uchar> row(static_cast<std::size_t>(width) * 4);
    for (int top = 0; top < image.height(); top += BandRows) {
        const int rows = std::min(BandRows, image.height() - top);
        const QImage band = image.copy(0, top, width, rows).convertToFormat(wide);
        if (band.isNull()) return false;
        for (int y = 0; y < rows; ++y) {
            const auto* source = reinterpret_cast<const QRgba64*>(band.constScanLine(y));
            for (int x = 0; x < width; ++x) Flat(source[x], alpha, &row[4 * static_cast<std::size_t>(x)]);
            put(top + y, row.data());
        }
    }
    return true;
}

QImage Flatten(QImage image, TAlpha alpha)
{
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
    switch (image.depth()) {
        case 32: {
            // Each result row takes the very bytes of its source row.
            const bool ok = FlattenRows(
                image, alpha, [&](int y, const uchar* row) { std::memcpy(image.scanLine(y), row, rowBytes); });
            if (!ok || !image.reinterpretAsFormat(TCanvas::PixelFormat)) return {};
            return image;
        }
        case 64: {
            // Written back as opaque 16-bit colours that are exact in 8 bits, then
            // narrowed by Qt within the same memory.
            const bool ok = FlattenRows(image, alpha, [&](int y, const uchar* row) {
                auto* target = reinterpret_cast<QRgba64*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x, row += 4)
                    target[x] = QRgba64::fromRgba64(row[0] * 257, row[1] * 257, row[2] * 257, 65535);
            });
            if (!ok || !image.reinterpretAsFormat(QImage::Format_RGBX64)) return {};
            return std::move(image).convertToFormat(TCanvas::PixelFormat);
        }
        default: {
            QImage flat(image.size(), TCanvas::PixelFormat);
            if (flat.isNull()) return {};
            const bool ok = FlattenRows(image, alpha,
                                        [&](int y, const uchar* row) { std::memcpy(flat.scanLine(y), row, rowBytes); });
            return ok ? flat : QImage();
        }
    }
}

}  // namespace

QImage ToCanvasPixels(QImage image, TAlpha alpha)
{
    switch (image.format()) {
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
        case QImage::Format_Indexed8:
            return WithWholeOpaquePalette(std::move(image), alpha).convertToFormat(TCanvas::PixelFormat);
        default:
            break;
    }
    if (IsOpaqueAndShallow(image)) return std::move(image).convertToFormat(TCanvas::PixelFormat);
    return Flatten(std::move(image), alpha);
}
