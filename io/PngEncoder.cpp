#include "io/PngEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Fast, and the files stay small: the rows are mostly zeros once filtered.
constexpr int CompressionLevel = 3;
constexpr uint8_t FilterUp = 2;

void PutBigEndian(QByteArray& out, uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

// Ends the chunk that OpenChunk began at lengthAt, once its data is
// appended: its length goes in front, the CRC of its type and data after.
void CloseChunk(QByteArray& out, qsizetype lengthAt)
{
    const qsizetype typeAt = lengthAt + 4;
    const auto length = static_cast<uint32_t>(out.size() - typeAt - 4);
    for (int i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<char>(length >> (24 - 8 * i));
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.constData() + typeAt), static_cast<uInt>(length + 4));
    PutBigEndian(out, static_cast<uint32_t>(crc));
}

// Begins a chunk: room for its length, then its type. Returns where it begins.
qsizetype OpenChunk(QByteArray& out, const char* type)
{
    const qsizetype at = out.size();
    out.append(4, '\0');
    out.append(type, 4);
    return at;
}

// One row as RGB bytes, filtered against the row above.
void FilterRow(const QImage& picture, int y, std::vector<uint8_t>& row, std::vector<uint8_t>& last)
{
    // last holds the unfiltered row above (zeros above the first row, where
    // Up leaves the bytes as they are).
    const auto* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    const int width = picture.width();
    uint8_t* out = row.data() + 1;
    uint8_t* above = last.data() + 1;
    for (int x = 0; x < width; ++x, out += 3, above += 3) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(qRed(pixels[x])), static_cast<uint8_t>(qGreen(pixels[x])),
                                static_cast<uint8_t>(qBlue(pixels[x]))};
        for (int c = 0; c < 3; ++c) {
            out[c] = static_cast<uint8_t>(rgb[c] - above[c]);
            above[c] = rgb[c];
        }
    }
    row[0] = FilterUp;
}

}  // namespace

QByteArray EncodePng(const QImage& source, QString& error)
{
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) {
        error = QStringLiteral("Image is empty");
        return {};
    }
    const QImage picture = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                               ? source
                               : source.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) {
        error = QStringLiteral("Out of memory");
        return {};
    }

    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    qsizetype chunk = OpenChunk(out, "IHDR");
    PutBigEndian(out, static_cast<uint32_t>(picture.width()));
    PutBigEndian(out, static_cast<uint32_t>(picture.height()));
    out.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
    CloseChunk(out, chunk);
    if (picture.dotsPerMeterX() > 0 && picture.dotsPerMeterY() > 0) {
        chunk = OpenChunk(out, "pHYs");
        PutBigEndian(out, static_cast<uint32_t>(picture.dotsPerMeterX()));
        PutBigEndian(out, static_cast<uint32_t>(picture.dotsPerMeterY()));
        out.append('\x01');  // per metre
        CloseChunk(out, chunk);
    }

    z_stream stream{};
    if (deflateInit(&stream, CompressionLevel) != Z_OK) {
        error = QStringLiteral("Out of memory");
        return {};
    }
    const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(picture.width());
    std::vector<uint8_t> row(rowBytes), last(rowBytes, 0);
    std::vector<uint8_t> compressed(std::max<std::size_t>(64 * 1024, rowBytes));
    chunk = OpenChunk(out, "IDAT");
    bool failed = false;
    for (int y = 0; y <= picture.height() && !failed; ++y) {
        const bool end = y == picture.height();
        if (!end) FilterRow(picture, y, row, last);
        stream.next_in = end ? nullptr : row.data();
        stream.avail_in = end ? 0 : static_cast<uInt>(rowBytes);
        int status = Z_OK;
        do {
            stream.next_out = compressed.data();
            stream.avail_out = static_cast<uInt>(compressed.size());
            status = deflate(&stream, end ? Z_FINISH : Z_NO_FLUSH);
            failed = status == Z_STREAM_ERROR;
            out.append(reinterpret_cast<const char*>(compressed.data()),
                       static_cast<qsizetype>(compressed.size() - stream.avail_out));
        } while (!failed && (stream.avail_out == 0 || (end && status != Z_STREAM_END)));
    }
    deflateEnd(&stream);
    // A chunk's length is 32 bits: a picture whose compressed rows would not
    // fit one (gigapixels of noise) is refused rather than written wrongly.
    if (failed || out.size() - chunk - 8 > 0x7fffffff) {
        error = QStringLiteral("The picture cannot be compressed");
        return {};
    }
    CloseChunk(out, chunk);
    CloseChunk(out, OpenChunk(out, "IEND"));
    return out;
}
