#include "io/PictureLoader.h"

#include "io/BitmapReader.h"
#include "io/PictureChecks.h"
#include "io/PngWithoutText.h"
#include "io/SpecialFile.h"

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <limits>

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
    return size.width() > 0 && size.height() > 0 && static_cast<long long>(size.width()) * size.height() <= maxPixels;
}

// Formats made for transparency lay translucent pixels over white; in the
// others (a bitmap's alpha mask above all) the colour alone counts.
TAlpha AlphaOf(const QByteArray& format)
{
    static const QList<QByteArray> transparent = {"png", "gif", "ico", "cur", "xpm"};
    return transparent.contains(format) ? TAlpha::OverWhite : TAlpha::Ignored;
}

// Decodes device in format with Qt's reader and converts the result.
TPictureLoad Decode(QIODevice& device, const QByteArray& format, long long maxPixels)
{
    QImage decoded;
    {
        // The reader (and a decoder that keeps frames) let go of the picture
        // here, so that the conversion can work in its memory.
        QImageReader reader(&device, format);
        reader.setAutoDetectImageFormat(false);
        reader.setAllocationLimit(AllocationLimitMB(maxPixels));
        if (!reader.canRead()) return Failure(NotValid);
        // A header may claim any size: refuse a huge one before decoding it.
        const QSize claimed = reader.size();
        if (claimed.isValid() && !FitsLimit(claimed, maxPixels)) return Failure(NotValid);
        if (!reader.read(&decoded) || !FitsLimit(decoded.size(), maxPixels)) return Failure(NotValid);
    }
    TPictureLoad load;
    load.Picture = ToCanvasPixels(std::move(decoded), AlphaOf(format));
    if (load.Picture.isNull()) return Failure(NotValid);
    return load;
}

qint64 BytesLeft(QIODevice& device)
{
    return device.isSequential() ? std::numeric_limits<qint64>::max() : device.size() - device.pos();
}

TPictureLoad DecodePng(QIODevice& device, qint64 length, long long maxPixels)
{
    TPngWithoutText png(device, length);
    return Decode(png, "png", maxPixels);
}

// Qt's icon decoder reads a PNG entry whole into memory and decodes it without
// any of the limits here, so such an entry is decoded as a PNG of its own.
TPictureLoad DecodeIcon(QIODevice& device, const QByteArray& format, long long maxPixels)
{
    const TIconEntry entry = FirstIconEntry(device);
    if (!entry.Valid || !entry.Png) return Decode(device, format, maxPixels);
    if (!device.seek(device.pos() + entry.Offset)) return Failure(NotValid);
    return DecodePng(device, std::min(entry.Bytes, BytesLeft(device)), maxPixels);
}

TPictureLoad DecodeBitmap(QIODevice& device, long long maxPixels)
{
    TPictureLoad load;
    load.Picture = ReadBitmap(device, maxPixels);
    return load.Ok() ? load : Failure(NotValid);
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

TPictureLoad DecodePicture(QIODevice& device, const QByteArray& format, long long maxPixels)
{
    if (format == "bmp") return DecodeBitmap(device, maxPixels);
    if (format == "png") return DecodePng(device, BytesLeft(device), maxPixels);
    if (format == "ico" || format == "cur") return DecodeIcon(device, format, maxPixels);
    if ((format == "jpg" || format == "jpeg") && !JpegWithinLimits(device, maxPixels)) return Failure(NotValid);
    return Decode(device, format, maxPixels);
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
