#pragma once
// Picture files built byte by byte for the world tests, so that a test sets
// exactly what a decoder meets (lying headers, short palettes, alpha masks,
// text chunks, scans) and no large or odd file lives in the tree.

#include <QByteArray>
#include <QRgb>
#include <algorithm>
#include <cstdint>
#include <vector>

inline QByteArray Le16(int v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char((v >> 8) & 0xFF);
    return b;
}

inline QByteArray Le32(std::int64_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

inline QByteArray Be16(int v)
{
    return QByteArray(1, char((v >> 8) & 0xFF)) + char(v & 0xFF);
}

inline QByteArray Be32(std::uint32_t v)
{
    return Be16(int(v >> 16)) + Be16(int(v & 0xFFFF));
}

// A Windows bitmap: file header, 40-byte info header, a palette for 8 bits or
// fewer (first entry black, the rest white, unless given), then pixels as given.
inline QByteArray Bitmap(std::int32_t width, std::int32_t height, int bitsPerPixel, int compression,
                         const QByteArray& pixels, const std::vector<QRgb>& palette = {})
{
    std::vector<QRgb> colours = palette;
    if (colours.empty() && bitsPerPixel <= 8) {
        colours.assign(std::size_t(1) << bitsPerPixel, 0xFFFFFF);
        colours[0] = 0;
    }
    const int dataOffset = 14 + 40 + 4 * int(colours.size());
    QByteArray b = "BM" + Le32(dataOffset + pixels.size()) + Le32(0) + Le32(dataOffset);
    b += Le32(40) + Le32(width) + Le32(height) + Le16(1) + Le16(bitsPerPixel) + Le32(compression) + Le32(pixels.size())
         + Le32(2835) + Le32(2835) + Le32(qint64(palette.size())) + Le32(0);
    for (QRgb c : colours) b += Le32(c & 0xFFFFFF);
    return b + pixels;
}

// A 32-bit bitmap with a version 5 header whose masks include alpha, as image
// editors save "A8R8G8B8". One row, left to right.
inline QByteArray AlphaBitmap(const std::vector<QRgb>& row)
{
    QByteArray pixels;
    for (QRgb p : row) pixels += Le32(qint64(p));  // B, G, R, A in the file
    QByteArray info = Le32(124) + Le32(qint64(row.size())) + Le32(1) + Le16(1) + Le16(32) + Le32(3)
                      + Le32(pixels.size()) + Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
    info += Le32(0x00FF0000) + Le32(0x0000FF00) + Le32(0x000000FF) + Le32(0xFF000000);
    info += Le32(0x73524742) + QByteArray(36, '\0') + Le32(0) + Le32(0) + Le32(0);  // sRGB
    info += Le32(4) + Le32(0) + Le32(0) + Le32(0);
    return "BM" + Le32(14 + info.size() + pixels.size()) + Le32(0) + Le32(14 + info.size()) + info + pixels;
}

// A bitmap of any header, depth and coding. The header is sized HeaderSize:
// 12 is OS/2's first (16-bit sizes, 3-byte palette entries); from 16 on the
// Windows fields in their order, as far as the size goes, with the masks
// inside it from 52 bytes on and after it at 40.
struct TBitmapFile {
    int HeaderSize = 40;
    int Bits = 24;
    int Compression = 0;
    bool TopDown = false;
    std::vector<std::uint32_t> Masks;  // red, green, blue and maybe alpha
    std::vector<QRgb> Palette;         // as many as the file holds
    QByteArray Pixels;

    QByteArray Bytes(int width, int height) const
    {
        QByteArray info;
        if (HeaderSize == 12) {
            info = Le32(12) + Le16(width) + Le16(height) + Le16(1) + Le16(Bits);
        } else {
            info = Le32(HeaderSize) + Le32(width) + Le32(TopDown ? -height : height) + Le16(1) + Le16(Bits)
                   + Le32(Compression) + Le32(Pixels.size()) + Le32(2835) + Le32(2835) + Le32(qint64(Palette.size()))
                   + Le32(0);
            if (HeaderSize > 40)
                for (std::uint32_t mask : Masks) info += Le32(mask);
            info = (info + QByteArray(std::max<qsizetype>(0, HeaderSize - info.size()), '\0')).left(HeaderSize);
        }
        QByteArray after;
        if (HeaderSize == 40)
            for (std::uint32_t mask : Masks) after += Le32(mask);
        for (QRgb c : Palette) after += HeaderSize == 12 ? Le32(c & 0xFFFFFF).left(3) : Le32(c & 0xFFFFFF);
        const int dataOffset = 14 + int(info.size() + after.size());
        return "BM" + Le32(dataOffset + Pixels.size()) + Le32(0) + Le32(dataOffset) + info + after + Pixels;
    }
};

// Uncompressed rows of values of bits each (1 to 32), rows[0] the top one,
// stored bottom-up unless topDown, each padded to whole 32-bit words.
inline QByteArray PlainRows(int bits, const std::vector<std::vector<std::uint32_t>>& rows, bool topDown = false)
{
    QByteArray out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::uint32_t>& row = rows[topDown ? i : rows.size() - 1 - i];
        QByteArray packed;
        if (bits >= 8) {
            for (std::uint32_t v : row) packed += Le32(v).left(bits / 8);
        } else {
            packed.fill('\0', qsizetype((row.size() * bits + 7) / 8));
            for (std::size_t x = 0; x < row.size(); ++x) {
                const std::size_t bit = x * bits;
                packed[qsizetype(bit / 8)] = char(uchar(packed[qsizetype(bit / 8)]) | row[x] << (8 - bits - bit % 8));
            }
        }
        out += packed + QByteArray((4 - packed.size() % 4) % 4, '\0');
    }
    return out;
}

// Rows of 8-bit (bits 8) or 4-bit (bits 4) palette indexes, rows[0] the top
// one, run-length encoded bottom-up as writers do: runs of equal indexes,
// literal runs of three or more, a move over runs of index 0 of three or more
// within a row, the row's end mark instead of index 0 at its end, and the
// picture's end mark.
inline QByteArray RunLengthRows(int bits, const std::vector<std::vector<std::uint32_t>>& rows)
{
    QByteArray out;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const std::size_t width = row->size();
        std::size_t end = width;
        while (end > 0 && (*row)[end - 1] == 0) --end;
        std::size_t x = 0;
        while (x < end) {
            std::size_t run = 1;
            while (x + run < end && (*row)[x + run] == (*row)[x] && run < 255) ++run;
            const std::uint32_t index = (*row)[x];
            if (index == 0 && run >= 3) {
                out += QByteArray("\0\2", 2) + char(run) + '\0';
            } else if (run >= 2) {
                out += QByteArray(1, char(run)) + char(bits == 4 ? index << 4 | index : index);
            } else {
                // Literal: up to the next run of two.
                std::size_t n = 1;
                while (x + n < end && n < 255 && !(x + n + 1 < end && (*row)[x + n] == (*row)[x + n + 1])) ++n;
                if (n < 3) {
                    out += QByteArray(1, '\1') + char(bits == 4 ? index << 4 : index);
                    run = 1;
                } else {
                    QByteArray literal;
                    for (std::size_t i = 0; i < n; i += bits == 4 ? 2 : 1) {
                        const std::uint32_t high = (*row)[x + i];
                        const std::uint32_t low = bits == 4 && i + 1 < n ? (*row)[x + i + 1] : 0;
                        literal += char(bits == 4 ? high << 4 | low : high);
                    }
                    if (literal.size() % 2) literal += '\0';
                    out += QByteArray(1, '\0') + char(n) + literal;
                    run = n;
                }
            }
            x += run;
        }
        out += QByteArray("\0\0", 2);
    }
    return out + QByteArray("\0\1", 2);
}

inline std::uint32_t Crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray PngChunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type) + data;
    return Be32(std::uint32_t(data.size())) + typed + Be32(Crc32(typed));
}

// A zlib stream of bytes (qCompress prefixes the length, which zlib lacks).
inline QByteArray Zlib(const QByteArray& bytes)
{
    return qCompress(bytes, 9).mid(4);
}

// A PNG: colourType and depth as in its header, rawRows the filtered rows
// (a filter byte before each), chunks placed between the header and the data.
inline QByteArray Png(int width, int height, int depth, int colourType, const QByteArray& rawRows,
                      const QByteArray& chunks = {})
{
    const QByteArray header =
        Be32(std::uint32_t(width)) + Be32(std::uint32_t(height)) + char(depth) + char(colourType) + QByteArray(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + chunks + PngChunk("IDAT", Zlib(rawRows))
           + PngChunk("IEND", {});
}

// Filtered rows of a size x size picture whose every row is firstRow: the
// first row as it is, the others as "same as above" (filter Up, all zero).
inline QByteArray RepeatedRows(int size, const QByteArray& firstRow)
{
    const qsizetype rowBytes = firstRow.size() + 1;
    QByteArray rows(rowBytes * size, '\0');
    std::copy(firstRow.begin(), firstRow.end(), rows.begin() + 1);
    for (int y = 1; y < size; ++y) rows[y * rowBytes] = 2;
    return rows;
}

// An icon file (kind 1) or cursor (kind 2) whose one entry is image.
inline QByteArray Icon(const QByteArray& image, int width, int height, int kind = 1)
{
    const QByteArray entry = QByteArray(1, char(width & 0xFF)) + char(height & 0xFF) + QByteArray(2, '\0') + Le16(1)
                             + Le16(32) + Le32(image.size()) + Le32(6 + 16);
    return Le16(0) + Le16(kind) + Le16(1) + entry + image;
}

// Writes bits most significant first, with the JPEG's byte stuffing.
class TJpegBits {
public:
    void Put(std::uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i) {
            FByte = (FByte << 1) | ((value >> i) & 1);
            if (++FCount == 8) Flush();
        }
    }
    QByteArray Done()
    {
        if (FCount) Put(0xFF, 8 - FCount);  // pad with ones
        return FOut;
    }

private:
    void Flush()
    {
        FOut += char(FByte);
        if (FByte == 0xFF) FOut += '\0';
        FByte = 0;
        FCount = 0;
    }
    QByteArray FOut;
    std::uint32_t FByte = 0;
    int FCount = 0;
};

inline QByteArray JpegSegment(int marker, const QByteArray& body)
{
    return QByteArray(1, '\xFF') + char(marker) + Be16(int(body.size()) + 2) + body;
}

// A progressive JPEG of size x size grey (mid level) with components of
// sampling 1 x 1 (3: YCbCr; 4: CMYK): one DC scan of all components, then
// dcRepeats more such DC scans, then acScans scans of one component each in
// which a few end-of-band runs cover every block. Every scan walks every block
// of its components, which is what a decoder's time grows with; the AC scans
// take some 40 bytes each.
inline QByteArray ProgressiveJpeg(int size, int components, int dcRepeats, int acScans)
{
    QByteArray f("\xFF\xD8", 2);
    f += JpegSegment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray frame = QByteArray(1, '\x08') + Be16(size) + Be16(size) + char(components);
    for (int c = 1; c <= components; ++c) frame += QByteArray(1, char(c)) + '\x11' + '\0';
    f += JpegSegment(0xC2, frame);
    // DC table: one code ("0") for a difference of 0. AC table: 4-bit codes
    // for the 15 end-of-band runs EOB0 to EOB14.
    QByteArray tables = QByteArray(1, '\x00') + '\x01' + QByteArray(15, '\0') + '\x00';
    tables += QByteArray(1, '\x10') + QByteArray(3, '\0') + '\x0F' + QByteArray(12, '\0');
    for (int r = 0; r < 15; ++r) tables += char(r << 4);
    f += JpegSegment(0xC4, tables);

    const std::int64_t blocks = std::int64_t((size + 7) / 8) * ((size + 7) / 8);
    QByteArray dcHeader(1, char(components));
    for (int c = 1; c <= components; ++c) dcHeader += QByteArray(1, char(c)) + '\0';
    dcHeader += QByteArray(3, '\0');  // spectral 0 to 0, no approximation
    TJpegBits dc;
    for (std::int64_t i = 0; i < blocks * components; ++i) dc.Put(0, 1);
    const QByteArray dcScan = JpegSegment(0xDA, dcHeader) + dc.Done();
    for (int s = 0; s <= dcRepeats; ++s) f += dcScan;

    TJpegBits runs;
    for (std::int64_t left = blocks; left > 0;) {
        const std::int64_t run = std::min<std::int64_t>(left, 32767);
        int r = 0;
        while ((std::int64_t{2} << r) <= run) ++r;
        runs.Put(std::uint32_t(r), 4);
        runs.Put(std::uint32_t(run - (std::int64_t{1} << r)), r);
        left -= run;
    }
    const QByteArray runData = runs.Done();
    for (int s = 0; s < acScans; ++s) {
        const char component = char(1 + s % components);
        f += JpegSegment(0xDA, QByteArray(1, '\x01') + component + '\0' + QByteArray("\x01\x3F\x00", 3)) + runData;
    }
    return f + QByteArray("\xFF\xD9", 2);
}
