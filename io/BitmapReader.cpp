#include "io/BitmapReader.h"

#include "core/Canvas.h"
#include "io/ByteReader.h"

#include <QIODevice>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

constexpr qint64 FileHeaderBytes = 14;

// Compression codes of the header.
constexpr quint32 Plain = 0;
constexpr quint32 Rle8 = 1;
constexpr quint32 Rle4 = 2;
constexpr quint32 BitFields = 3;
constexpr quint32 AlphaBitFields = 6;

// Header sizes: OS/2 1.x, OS/2 2.x (short and full), Windows and its versions.
constexpr quint32 CoreHeader = 12;
constexpr quint32 Os2ShortHeader = 16;
constexpr quint32 Os2Header = 64;
constexpr quint32 InfoHeader = 40;

bool KnownHeaderSize(quint32 size)
{
    switch (size) {
        case CoreHeader:
        case Os2ShortHeader:
        case InfoHeader:
        case 52:
        case 56:
        case Os2Header:
        case 108:
        case 124:
            return true;
        default:
            return false;
    }
}

// One pixel as the surface holds it: R, G, B, X bytes in memory.
using TQuad = std::array<uchar, 4>;

constexpr TQuad Quad(uchar red, uchar green, uchar blue)
{
    return {red, green, blue, 0xFF};
}

inline void Put(uchar* row, qint64 x, const TQuad& quad)
{
    std::memcpy(row + 4 * x, quad.data(), 4);
}

// What the headers say.
struct TLayout {
    qint64 Width = 0;
    qint64 Height = 0;
    bool TopDown = false;
    int Bits = 0;
    quint32 Compression = Plain;
    quint32 Masks[3] = {};  // red, green, blue, for 16 and 32 bits
    qint64 PaletteEntries = 0;
    int PaletteEntryBytes = 4;
    qint64 PixelsAt = 0;  // from the file's start
};

// A colour channel of a mask: its bits scaled to 8 bits through a table of
// at most 2^16 entries (a wider channel keeps its 16 highest bits).
class TChannel {
public:
    explicit TChannel(quint32 mask)
    {
        if (mask == 0) return;
        FShift = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        FMask = mask;
        FDrop = bits > 16 ? bits - 16 : 0;
        const quint64 top = (quint64{1} << (bits - FDrop)) - 1;
        FScaled.resize(top + 1);
        for (quint64 v = 0; v <= top; ++v) FScaled[v] = static_cast<uchar>((v * 255 + top / 2) / top);
    }

    uchar Of(quint32 pixel) const { return FMask == 0 ? 0 : FScaled[((pixel & FMask) >> FShift) >> FDrop]; }

private:
    quint32 FMask = 0;
    int FShift = 0;
    int FDrop = 0;
    std::vector<uchar> FScaled;
};

// A mask is one run of set bits within the pixel; the three do not overlap,
// and at least one is not empty.
bool ValidMasks(const quint32 (&masks)[3], int bits)
{
    const quint64 within = (quint64{1} << bits) - 1;
    quint32 seen = 0;
    for (const quint32 mask : masks) {
        if (mask == 0) continue;
        const quint32 run = mask >> std::countr_zero(mask);
        if ((run & (run + 1)) != 0 || mask > within || (seen & mask) != 0) return false;
        seen |= mask;
    }
    return seen != 0;
}

bool ReadExactly(QIODevice& device, char* to, qint64 count)
{
    while (count > 0) {
        const qint64 got = device.read(to, count);
        if (got <= 0) return false;
        to += got;
        count -= got;
    }
    return true;
}

QByteArray ReadBytes(QIODevice& device, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    return ReadExactly(device, bytes.data(), count) ? bytes : QByteArray();
}

// Reads the headers and masks up to the palette; *read counts the bytes.
bool ReadLayout(QIODevice& device, TLayout& layout, qint64& read)
{
    const QByteArray file = ReadBytes(device, FileHeaderBytes + 4);
    if (file.size() != FileHeaderBytes + 4 || !file.startsWith("BM")) return false;
    const quint32 pixelsAt = Le32At(file, 10);
    const quint32 headerSize = Le32At(file, FileHeaderBytes);
    if (!KnownHeaderSize(headerSize)) return false;
    const QByteArray header = file.mid(FileHeaderBytes) + ReadBytes(device, headerSize - 4);
    if (header.size() != qsizetype(headerSize)) return false;
    read = FileHeaderBytes + headerSize;

    int planes = 0;
    quint32 coloursUsed = 0;
    if (headerSize == CoreHeader) {
        layout.Width = Le16At(header, 4);
        layout.Height = Le16At(header, 6);
        planes = int(Le16At(header, 8));
        layout.Bits = int(Le16At(header, 10));
        layout.PaletteEntryBytes = 3;
    } else {
        layout.Width = qint32(Le32At(header, 4));
        const qint64 height = qint32(Le32At(header, 8));
        layout.TopDown = height < 0;
        layout.Height = height < 0 ? -height : height;
        planes = int(Le16At(header, 12));
        layout.Bits = int(Le16At(header, 14));
        if (headerSize >= 20) layout.Compression = Le32At(header, 16);
        if (headerSize >= 36) coloursUsed = Le32At(header, 32);
    }
    if (planes != 1 || layout.Width <= 0 || layout.Height <= 0) return false;

    const int bits = layout.Bits;
    const bool os2 = headerSize == Os2ShortHeader || headerSize == Os2Header;
    switch (layout.Compression) {
        case Plain:
            if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
            break;
        case Rle8:
            if (bits != 8) return false;
            break;
        case Rle4:
            if (bits != 4) return false;
            break;
        case BitFields:
        case AlphaBitFields:
            // In an OS/2 file, 3 is Huffman coding and 4 run-length coded 24 bits.
            if (os2 || (bits != 16 && bits != 32)) return false;
            break;
        default:
            return false;  // JPEG or PNG inside, or unknown
    }

    if (layout.Compression == BitFields || layout.Compression == AlphaBitFields) {
        QByteArray masks = header.mid(InfoHeader, 12);
        if (headerSize == InfoHeader) {
            // They follow the header; the alpha mask is not needed.
            const qint64 count = layout.Compression == AlphaBitFields ? 16 : 12;
            masks = ReadBytes(device, count).left(12);
            read += count;
        }
        if (masks.size() != 12) return false;
        for (int i = 0; i < 3; ++i) layout.Masks[i] = Le32At(masks, 4 * i);
        if (!ValidMasks(layout.Masks, bits)) return false;
    } else if (bits == 16) {
        layout.Masks[0] = 0x7C00;
        layout.Masks[1] = 0x03E0;
        layout.Masks[2] = 0x001F;
    } else if (bits == 32) {
        layout.Masks[0] = 0x00FF0000;
        layout.Masks[1] = 0x0000FF00;
        layout.Masks[2] = 0x000000FF;
    }

    if (bits <= 8) {
        const qint64 most = qint64{1} << bits;
        layout.PaletteEntries = coloursUsed == 0 ? most : std::min<qint64>(coloursUsed, most);
        // Writers leave unused entries out of the palette, the offset of the
        // pixels telling how many they wrote; an offset inside the headers
        // (some writers leave it 0) puts the pixels after the whole palette.
        if (pixelsAt > read)
            layout.PaletteEntries =
                std::min<qint64>(layout.PaletteEntries, (pixelsAt - read) / layout.PaletteEntryBytes);
        if (layout.PaletteEntries == 0) return false;
    }
    layout.PixelsAt = std::max<qint64>(pixelsAt, read + layout.PaletteEntries * layout.PaletteEntryBytes);
    return true;
}

// The palette as surface pixels, made whole: entries past its end take the
// first entry's colour.
bool ReadPalette(QIODevice& device, const TLayout& layout, std::array<TQuad, 256>& palette)
{
    const QByteArray entries = ReadBytes(device, layout.PaletteEntries * layout.PaletteEntryBytes);
    if (entries.isEmpty()) return false;
    for (qint64 i = 0; i < 256; ++i) {
        const qint64 at = (i < layout.PaletteEntries ? i : 0) * layout.PaletteEntryBytes;
        palette[i] = Quad(uchar(entries[at + 2]), uchar(entries[at + 1]), uchar(entries[at]));
    }
    return true;
}

// Rows are padded to whole 32-bit words.
qint64 RowBytes(const TLayout& layout)
{
    return (layout.Width * layout.Bits + 31) / 32 * 4;
}

// Uncompressed rows, in file order.
bool ReadRows(QIODevice& device, const TLayout& layout, const std::array<TQuad, 256>& palette, QImage& image)
{
    const qint64 rowBytes = RowBytes(layout);
    const TChannel red(layout.Masks[0]);
    const TChannel green(layout.Masks[1]);
    const TChannel blue(layout.Masks[2]);
    const quint32 colourBits = layout.Masks[0] | layout.Masks[1] | layout.Masks[2];
    std::vector<uchar> row(static_cast<std::size_t>(rowBytes));
    for (qint64 fileRow = 0; fileRow < layout.Height; ++fileRow) {
        if (!ReadExactly(device, reinterpret_cast<char*>(row.data()), rowBytes)) return false;
        uchar* out = image.scanLine(int(layout.TopDown ? fileRow : layout.Height - 1 - fileRow));
        const uchar* in = row.data();
        switch (layout.Bits) {
            case 1:
            case 4:
            case 8: {
                const int bits = layout.Bits;
                const int perByte = 8 / bits;
                const int lowest = (1 << bits) - 1;
                for (qint64 x = 0; x < layout.Width; ++x) {
                    const int shift = 8 - bits * int(x % perByte + 1);
                    Put(out, x, palette[(in[x / perByte] >> shift) & lowest]);
                }
                break;
            }
            case 24:
                for (qint64 x = 0; x < layout.Width; ++x, in += 3) Put(out, x, Quad(in[2], in[1], in[0]));
                break;
            default: {
                const int bytes = layout.Bits / 8;
                for (qint64 x = 0; x < layout.Width; ++x, in += bytes) {
                    const quint32 pixel =
                        bytes == 2 ? quint32(in[0]) | quint32(in[1]) << 8
                                   : quint32(in[0]) | quint32(in[1]) << 8 | quint32(in[2]) << 16 | quint32(in[3]) << 24;
                    TQuad quad = Quad(red.Of(pixel), green.Of(pixel), blue.Of(pixel));
                    // Black is an obstacle: a colour only near it stays free.
                    if ((quad[0] | quad[1] | quad[2]) == 0 && (pixel & colourBits) != 0) quad = Quad(1, 1, 1);
                    Put(out, x, quad);
                }
                break;
            }
        }
    }
    return true;
}

// Run-length encoded rows: each code a count of pixels and their indexes, or
// an escape (end of row, end of picture, a move, or a count of literal
// indexes padded to an even number of bytes). The image already holds the
// first entry's colour where codes skip pixels.
bool ReadRunLengths(QIODevice& device, const TLayout& layout, const std::array<TQuad, 256>& palette, QImage& image)
{
    const qint64 width = layout.Width;
    const qint64 height = layout.Height;
    const bool four = layout.Bits == 4;
    TByteReader in(device);
    qint64 x = 0;
    qint64 y = 0;  // in file order
    const auto row = [&] { return image.scanLine(int(layout.TopDown ? y : height - 1 - y)); };
    // Every code but a move of (0, 0) advances through the picture, so a
    // picture of width x height needs fewer codes than this.
    qint64 codesLeft = 2 * (width + 1) * height + 2;
    for (; codesLeft > 0; --codesLeft) {
        const int count = in.Next();
        const int second = in.Next();
        if (count < 0 || second < 0) return y == height || (y == height - 1 && x == width);  // no end mark
        if (count > 0) {
            if (y >= height || x + count > width) return false;
            uchar* out = row();
            const TQuad& even = palette[four ? second >> 4 : second];
            const TQuad& odd = palette[four ? second & 15 : second];
            for (int i = 0; i < count; ++i) Put(out, x + i, i % 2 ? odd : even);
            x += count;
            continue;
        }
        switch (second) {
            case 0:  // end of row
                x = 0;
                if (++y > height) return false;
                break;
            case 1:  // end of picture
                return true;
            case 2: {  // a move along the row and on to later rows
                const int along = in.Next();
                const int on = in.Next();
                if (along < 0 || on < 0) return false;
                x += along;
                y += on;
                if (x > width || y > height || (y == height && x > 0)) return false;
                break;
            }
            default: {  // second literal indexes
                if (y >= height || x + second > width) return false;
                uchar* out = row();
                int byte = 0;
                for (int i = 0; i < second; ++i) {
                    if (!four || i % 2 == 0) byte = in.Next();
                    if (byte < 0) return false;
                    Put(out, x + i, palette[four ? (i % 2 ? byte & 15 : byte >> 4) : byte]);
                }
                x += second;
                const int bytes = four ? (second + 1) / 2 : second;
                if (bytes % 2 != 0) in.Next();
                break;
            }
        }
    }
    return false;
}

}  // namespace

QImage ReadBitmap(QIODevice& device, long long maxPixels)
{
    TLayout layout;
    qint64 read = 0;
    if (!ReadLayout(device, layout, read)) return {};
    if (layout.Width * layout.Height > maxPixels) return {};

    std::array<TQuad, 256> palette{};
    if (layout.PaletteEntries > 0) {
        if (!ReadPalette(device, layout, palette)) return {};
        read += layout.PaletteEntries * layout.PaletteEntryBytes;
    }
    if (layout.PixelsAt > read && device.skip(layout.PixelsAt - read) != layout.PixelsAt - read) return {};

    const bool runLengths = layout.Compression == Rle8 || layout.Compression == Rle4;
    // Plain rows must all be there before their memory is taken.
    if (!runLengths && !device.isSequential() && device.size() - device.pos() < RowBytes(layout) * layout.Height)
        return {};
    QImage image(int(layout.Width), int(layout.Height), TCanvas::PixelFormat);
    if (image.isNull()) return {};
    if (runLengths) {
        quint32 first = 0;
        std::memcpy(&first, palette[0].data(), 4);
        image.fill(first);
        if (!ReadRunLengths(device, layout, palette, image)) return {};
    } else if (!ReadRows(device, layout, palette, image)) {
        return {};
    }
    return image;
}
