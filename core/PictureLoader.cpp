#include "PictureLoader.h"

#include "Canvas.h"
#include "SpecialFile.h"

#include <QFile>
#include <QImageReader>
#include <QRgba64>
#include <algorithm>

namespace {

const QString NotValid = QStringLiteral("Bitmap image is not valid");

// What a decoder may take for one picture of maxPixels, in megabytes: room for
// 8 bytes a pixel, the deepest format that the decoders here produce.
int AllocationLimitMB(long long maxPixels)
{
    return static_cast<int>(std::min<long long>(maxPixels / (1 << 17) + 1, 1 << 20));
}

TPictureLoad Failure(const QString& message)
{
    TPictureLoad load;
    load.Message = message;
    return load;
}

bool FitsLimit(const QSize& size, long long maxPixels)
{
    return size.width() > 0 && size.height() > 0
        && static_cast<long long>(size.width()) * size.height() <= maxPixels;
}

// Formats whose every colour is exact in 8 bits per channel and opaque, so a
// plain conversion keeps the values.
bool IsOpaqueAndShallow(const QImage& image)
{
    if (image.hasAlphaChannel()) return false;
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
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

// Qt decodes an uncompressed bitmap whose pixel rows stop short and leaves
// the missing rows undefined: such a file must hold every row that its header
// promises. Headers it cannot make sense of are left to the decoder.
bool BitmapRowsComplete(QIODevice& device)
{
    if (device.isSequential()) return true;
    const QByteArray head = device.peek(34);
    if (head.size() < 26) return true;
    const auto u16 = [&](int at) { return quint32(uchar(head[at])) | quint32(uchar(head[at + 1])) << 8; };
    const auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    const quint32 dataOffset = u32(10);
    const quint32 headerSize = u32(14);
    qint64 width = 0;
    qint64 height = 0;
    quint32 bitsPerPixel = 0;
    quint32 compression = 0;
    if (headerSize == 12) {  // OS/2 core header: 16-bit sizes, never compressed
        width = u16(18);
        height = u16(20);
        bitsPerPixel = u16(24);
    } else {
        if (head.size() < 34) return true;
        width = static_cast<qint32>(u32(18));
        height = static_cast<qint32>(u32(22));
        bitsPerPixel = u16(28);
        compression = u32(30);
    }
    constexpr quint32 Plain = 0, BitFields = 3, AlphaBitFields = 6;
    if (compression != Plain && compression != BitFields && compression != AlphaBitFields) return true;
    if (width <= 0 || bitsPerPixel == 0 || bitsPerPixel > 32) return true;
    const qint64 rowBytes = (width * bitsPerPixel + 31) / 32 * 4;  // at most 2^33
    const qint64 rows = height < 0 ? -height : height;               // at most 2^31
    const qint64 available = device.size() - device.pos() - dataOffset;
    // Divided, not multiplied: the product of the two may pass 2^63.
    return available >= 0 && available / rowBytes >= rows;
}

// 16-bit channel to 8 bits, rounded to nearest.
inline quint8 To8(quint32 channel16)
{
    return static_cast<quint8>((channel16 * 255 + 32767) / 65535);
}

// Through 16 bits per channel, premultiplied, so that laying a pixel over
// white is one addition per channel: c + (1 - alpha).
QImage FlattenOnWhite(const QImage& image)
{
    const QImage wide = image.convertToFormat(QImage::Format_RGBA64_Premultiplied);
    if (wide.isNull()) return {};
    QImage flat(wide.size(), TCanvas::PixelFormat);
    if (flat.isNull()) return {};
    for (int y = 0; y < wide.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgba64*>(wide.constScanLine(y));
        uchar* target = flat.scanLine(y);
        for (int x = 0; x < wide.width(); ++x, target += 4) {
            const QRgba64 c = source[x];
            const quint32 lack = 65535u - c.alpha();
            const quint32 r = std::min(65535u, c.red() + lack);
            const quint32 g = std::min(65535u, c.green() + lack);
            const quint32 b = std::min(65535u, c.blue() + lack);
            target[0] = To8(r);
            target[1] = To8(g);
            target[2] = To8(b);
            target[3] = 0xFF;
            // Black is an obstacle: a colour only near it must stay free.
            if ((target[0] | target[1] | target[2]) == 0 && (r | g | b) != 0)
                target[0] = target[1] = target[2] = 1;
        }
    }
    return flat;
}

}  // namespace

QStringList PictureExtensions()
{
    static const QStringList extensions = [] {
        const QStringList known = {QStringLiteral("bmp"), QStringLiteral("png"), QStringLiteral("gif"),
                                   QStringLiteral("ico"), QStringLiteral("cur"), QStringLiteral("pbm"),
                                   QStringLiteral("pgm"), QStringLiteral("ppm"), QStringLiteral("xbm"),
                                   QStringLiteral("xpm"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
        const QList<QByteArray> decoded = QImageReader::supportedImageFormats();
        QStringList usable;
        for (const QString& extension : known)
            if (decoded.contains(extension.toLatin1())) usable << extension;
        return usable;
    }();
    return extensions;
}

QString PictureExtension(const QString& path)
{
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= nameStart ? path.mid(dot) : QString();
}

QImage ToCanvasPixels(const QImage& image)
{
    if (IsOpaqueAndShallow(image)) return image.convertToFormat(TCanvas::PixelFormat);
    return FlattenOnWhite(image);
}

TPictureLoad DecodePicture(QIODevice& device, const QByteArray& format, long long maxPixels)
{
    // Before the reader moves the device on from the header.
    if (format == "bmp" && !BitmapRowsComplete(device)) return Failure(NotValid);
    QImageReader reader(&device, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(AllocationLimitMB(maxPixels));
    if (!reader.canRead()) return Failure(NotValid);
    // A header may claim any size: refuse a huge one before decoding it.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !FitsLimit(claimed, maxPixels)) return Failure(NotValid);

    QImage decoded;
    if (!reader.read(&decoded) || !FitsLimit(decoded.size(), maxPixels)) return Failure(NotValid);
    TPictureLoad load;
    load.Picture = ToCanvasPixels(decoded);
    if (load.Picture.isNull()) return Failure(NotValid);
    return load;
}

TPictureLoad LoadPicture(const QString& path)
{
    const QString extension = PictureExtension(path);
    const QString format = extension.mid(1).toLower();
    if (format.isEmpty() || !PictureExtensions().contains(format))
        return Failure(QStringLiteral("Unknown picture file extension (%1)").arg(extension));

    const QString cannotOpen = QStringLiteral("Cannot open picture file \"%1\": %2");
    if (IsSpecialFile(path)) return Failure(cannotOpen.arg(path, SpecialFileReason()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Failure(cannotOpen.arg(path, file.errorString()));
    return DecodePicture(file, format.toLatin1());
}
