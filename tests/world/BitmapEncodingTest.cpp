// Bitmap worlds however their files are written: every encoding of one
// picture gives the same surface, so that no world gains or loses obstacles
// by its file's header, depth, colour masks, palette or run-length codes; and
// files whose codes reach outside the picture are refused.

#include "tests/world/PictureFiles.h"
#include "tests/world/WorldTestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

// The picture, top row first: ink 0 is black, 1 white, 2 the darkest colour
// of the encoding that is not black, 3 magenta (full red and blue).
const char* const Picture[] = {
    "000112300", "100000001", "123012301", "333333222", "011111110",
};
constexpr int Width = 9;
constexpr int Height = 5;

using TRows = std::vector<std::vector<std::uint32_t>>;

// The picture with each ink written as value(ink); an encoding of two
// colours writes inks 2 and 3 as white.
TRows Rows(const std::function<std::uint32_t(int ink)>& value, int inks = 4)
{
    TRows rows;
    for (const char* line : Picture) {
        std::vector<std::uint32_t> row;
        for (int x = 0; x < Width; ++x) {
            const int ink = line[x] - '0';
            row.push_back(value(ink < inks ? ink : 1));
        }
        rows.push_back(row);
    }
    return rows;
}

struct TEncoding {
    const char* Name;
    std::function<QByteArray()> File;
    int Inks = 4;
};

void PrintTo(const TEncoding& e, std::ostream* os)
{
    *os << e.Name;
}

// Pixels of bits through masks (red, green, blue): ink 2 is the lowest bit of
// green, and alpha, if any, stays 0.
TEncoding Masked(const char* name, int headerSize, int bits, int compression, std::vector<std::uint32_t> masks)
{
    return {name, [=] {
                const std::uint32_t colour[] = {0, masks[0] | masks[1] | masks[2], masks[1] & (0u - masks[1]),
                                                masks[0] | masks[2]};
                TBitmapFile file;
                file.HeaderSize = headerSize;
                file.Bits = bits;
                file.Compression = compression;
                if (compression != 0) file.Masks = masks;
                file.Pixels = PlainRows(bits, Rows([&](int ink) { return colour[ink]; }));
                return file.Bytes(Width, Height);
            }};
}

// 0xRRGGBB, stored B, G, R.
constexpr std::uint32_t Rgb[] = {0x000000, 0xFFFFFF, 0x000100, 0xFF00FF};

TEncoding Direct(const char* name, int headerSize, bool topDown = false)
{
    return {name, [=] {
                TBitmapFile file;
                file.HeaderSize = headerSize;
                file.TopDown = topDown;
                file.Pixels = PlainRows(24, Rows([](int ink) { return Rgb[ink]; }), topDown);
                return file.Bytes(Width, Height);
            }};
}

// Inks as palette indexes, with a palette of the inks' colours alone (two
// for 1 bit): shorter than the depth allows.
TEncoding Indexed(const char* name, int headerSize, int bits, int compression = 0)
{
    const int inks = bits == 1 ? 2 : 4;
    return {name,
            [=] {
                TBitmapFile file;
                file.HeaderSize = headerSize;
                file.Bits = bits;
                file.Compression = compression;
                for (int ink = 0; ink < inks; ++ink) file.Palette.push_back(Rgb[ink]);
                const TRows rows = Rows([](int ink) { return std::uint32_t(ink); }, inks);
                file.Pixels = compression == 0 ? PlainRows(bits, rows) : RunLengthRows(bits, rows);
                return file.Bytes(Width, Height);
            },
            inks};
}

const TEncoding Encodings[] = {
    Direct("24 bits", 40),
    Direct("24 bits, top-down", 40, true),
    Direct("OS/2 1.x, 24 bits", 12),
    Masked("16 bits, 5-5-5 by default", 40, 16, 0, {0x7C00, 0x03E0, 0x001F}),
    Masked("16 bits, 5-6-5", 40, 16, 3, {0xF800, 0x07E0, 0x001F}),
    Masked("16 bits, 5-6-5 in a version 2 header", 52, 16, 3, {0xF800, 0x07E0, 0x001F}),
    Masked("16 bits, 3-10-3", 40, 16, 3, {0xE000, 0x1FF8, 0x0007}),
    Masked("32 bits, 10-10-10-2 in a version 5 header", 124, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}),
    Masked("32 bits, 11-11-10", 40, 32, 3, {0xFFE00000, 0x001FFC00, 0x000003FF}),
    Masked("32 bits, 7-18-7 in a version 3 header", 56, 32, 3, {0xFE000000, 0x01FFFF80, 0x0000007F, 0}),
    Masked("32 bits, 8-8-8 with an alpha mask after the header", 40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
    Indexed("8 bits, 4 colours", 40, 8),
    Indexed("4 bits, 4 colours", 40, 4),
    Indexed("1 bit", 40, 1),
    Indexed("OS/2 1.x, 8 bits, 4 colours", 12, 8),
    Indexed("OS/2 1.x, 4 bits, 4 colours", 12, 4),
    Indexed("OS/2 2.x short header, 8 bits, 4 colours", 16, 8),
    Indexed("run-length coded 8 bits with moves and literal runs", 40, 8, 1),
    Indexed("run-length coded 4 bits with moves and literal runs", 40, 4, 2),
};

// Loads bytes into world as a file of its own, named like a bitmap.
TLoadResult LoadBitmap(TWorld& world, const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("world.bmp"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {false, QStringLiteral("not written")};
    file.close();
    return world.LoadFromFile(path);
}

class BitmapEncoding : public ::testing::TestWithParam<TEncoding> {};

// Black where the picture is black and nowhere else; white and magenta exact.
TEST_P(BitmapEncoding, GivesThePictureExactly)
{
    const TEncoding& e = GetParam();
    TWorld world(100);
    const TLoadResult result = LoadBitmap(world, e.File());
    ASSERT_TRUE(result.Ok) << result.Message.toStdString();
    EXPECT_EQ(world.Width, Width);
    EXPECT_EQ(world.Height, Height);
    TCanvas canvas(Width, Height);
    world.Draw(canvas, 0, 0);

    const auto inkAt = [&](int x, int y) {
        const int ink = Picture[y][x] - '0';
        return ink < e.Inks ? ink : 1;
    };
    EXPECT_EQ(BlackMismatches(canvas, [&](int x, int y) { return inkAt(x, y) == 0; }), QString());
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const int ink = inkAt(x, y);
            if (ink == 1) {
                EXPECT_EQ(canvas.Pixel(x, y), clWhite) << "at " << x << ", " << y;
            }
            if (ink == 3) {
                EXPECT_EQ(canvas.Pixel(x, y), 0xFF00FFu) << "at " << x << ", " << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Files, BitmapEncoding, ::testing::ValuesIn(Encodings));

struct TBadBitmap {
    const char* Name;
    QByteArray Bytes;
};

void PrintTo(const TBadBitmap& b, std::ostream* os)
{
    *os << b.Name;
}

// A 4 x 2 picture of two colours, run-length coded with codes given as text
// bytes.
QByteArray RunLengths(int bits, const QByteArray& codes)
{
    TBitmapFile file;
    file.Bits = bits;
    file.Compression = bits == 8 ? 1 : 2;
    file.Palette = {0xFFFFFF, 0x000000};
    file.Pixels = codes;
    return file.Bytes(4, 2);
}

QByteArray Masks16(std::vector<std::uint32_t> masks)
{
    TBitmapFile file;
    file.Bits = 16;
    file.Compression = 3;
    file.Masks = std::move(masks);
    file.Pixels = QByteArray(8, '\xFF');
    return file.Bytes(2, 2);
}

const QByteArray EndOfRow("\0\0", 2);
const QByteArray EndOfPicture("\0\1", 2);
const QByteArray FourBlack("\4\1", 2);

const TBadBitmap BadBitmaps[] = {
    {"a run past the row's end", RunLengths(8, QByteArray("\5\1", 2) + EndOfRow + FourBlack + EndOfRow + EndOfPicture)},
    {"a literal run past the row's end",
     RunLengths(8, QByteArray("\0\5\1\1\1\1\1\0", 8) + EndOfRow + FourBlack + EndOfPicture)},
    {"a 4-bit run past the row's end",
     RunLengths(4, QByteArray("\5\x11", 2) + EndOfRow + QByteArray("\4\x11", 2) + EndOfPicture)},
    {"a move past the right edge", RunLengths(8, QByteArray("\0\2\5\0\1\1", 6) + EndOfRow + FourBlack + EndOfPicture)},
    {"a move past the last row", RunLengths(8, QByteArray("\0\2\0\3\1\1", 6) + EndOfPicture)},
    {"pixels after the last row",
     RunLengths(8, FourBlack + EndOfRow + FourBlack + EndOfRow + FourBlack + EndOfPicture)},
    {"codes that stop before the last row", RunLengths(8, FourBlack + EndOfRow)},
    {"overlapping masks", Masks16({0xFF00, 0x0FF0, 0x000F})},
    {"a mask with a gap", Masks16({0xF00F, 0x0F00, 0x00F0})},
    {"a mask wider than the pixel", Masks16({0x1F0000, 0x07E0, 0x001F})},
    {"no colour mask", Masks16({0, 0, 0})},
};

class BadBitmap : public ::testing::TestWithParam<TBadBitmap> {};

TEST_P(BadBitmap, IsRefusedAsNotValid)
{
    TWorld world(100);
    const TLoadResult result = LoadBitmap(world, GetParam().Bytes);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Message, QStringLiteral("Bitmap image is not valid"));
    EXPECT_EQ(world.Picture(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, BadBitmap, ::testing::ValuesIn(BadBitmaps));

}  // namespace
