// Bitmap worlds: formats by extension, exact colours, refusals that leave the
// world alone, and merging with text worlds.

#include "io/PictureLoader.h"
#include "tests/world/PictureFiles.h"
#include "tests/world/WorldTestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

namespace {

// tiny.bmp, as 0x00BBGGRR: black, white, almost black, a colour; and so on.
constexpr TColor Tiny[3][4] = {
    {0x000000, 0xFFFFFF, 0x010101, 0x563412},
    {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000},
    {0x808080, 0xFFFFFF, 0x000000, 0xFFFFFF},
};

void ExpectTinyAt(const TCanvas& canvas, int dx, int dy)
{
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.Pixel(x + dx, y + dy), Tiny[y][x]) << "at " << x << ", " << y;
}

TEST(PictureWorld, BitmapKeepsEveryColourExactly)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("three-then-five.wld")).Ok);

    const TLoadResult result = world.LoadFromFile(Fixture("tiny.bmp"));

    ASSERT_TRUE(result.Ok) << result.Message.toStdString();
    EXPECT_EQ(world.Name, Fixture("tiny.bmp"));
    EXPECT_EQ(world.Width, 4);
    EXPECT_EQ(world.Height, 3);
    EXPECT_EQ(world.Count, 2);
    ASSERT_NE(world.Picture(), nullptr);
    EXPECT_EQ(world.Picture()->format(), TCanvas::PixelFormat);

    TWorld pictureOnly(100);
    ASSERT_TRUE(pictureOnly.LoadFromFile(Fixture("tiny.bmp")).Ok);
    TCanvas canvas(10, 10);
    pictureOnly.Draw(canvas, 3, 5);
    ExpectTinyAt(canvas, 3, 5);
    EXPECT_EQ(canvas.Pixel(2, 5), clWhite);
    EXPECT_EQ(canvas.Pixel(7, 5), clWhite);
}

TEST(PictureWorld, ExtensionIsComparedWithoutRegardToCase)
{
    TWorld world(100);
    const TLoadResult result = world.LoadFromFile(Fixture("tiny-upper.BMP"));
    EXPECT_TRUE(result.Ok) << result.Message.toStdString();
    EXPECT_EQ(world.Width, 4);
}

struct TRefusal {
    const char* File;
    const char* Message;
};

void PrintTo(const TRefusal& r, std::ostream* os)
{
    *os << r.File;
}

const TRefusal Refusals[] = {
    {"WORLD.WLD", "Unknown picture file extension (.WLD)"},
    {"notes.txt", "Unknown picture file extension (.txt)"},
    {"no-extension", "Unknown picture file extension ()"},
    {"", "Unknown picture file extension ()"},
    {"damaged.bmp", "Bitmap image is not valid"},
    {"truncated.bmp", "Bitmap image is not valid"},
    {"huge.bmp", "Bitmap image is not valid"},
    {"overflowing.bmp", "Bitmap image is not valid"},
    {"png-inside.bmp", "Bitmap image is not valid"},
    {"text-inside.bmp", "Bitmap image is not valid"},
    {"bmp-inside.png", "Bitmap image is not valid"},
};

class PictureRefusal : public ::testing::TestWithParam<TRefusal> {};

// Whatever the fault, the world keeps its picture, size, name and obstacles.
TEST_P(PictureRefusal, LeavesTheWorldAsItWas)
{
    const TRefusal& r = GetParam();
    const QString path = *r.File ? Fixture(r.File) : QString();
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("tiny.bmp")).Ok);
    ASSERT_TRUE(world.LoadFromFile(Fixture("room-200x100.wld")).Ok);
    const QImage* picture = world.Picture();

    const TLoadResult result = world.LoadFromFile(path);

    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Message, QString::fromUtf8(r.Message));
    EXPECT_EQ(world.Picture(), picture);
    EXPECT_EQ(world.Name, Fixture("room-200x100.wld"));
    EXPECT_EQ(world.Width, 200);
    EXPECT_EQ(world.Height, 100);
    EXPECT_EQ(world.Count, 1);
    TCanvas canvas(8, 8);
    world.Draw(canvas, 0, 0);
    EXPECT_EQ(canvas.Pixel(2, 0), 0x010101u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PictureRefusal, ::testing::ValuesIn(Refusals));

TEST(PictureWorld, MissingPictureNamesThePath)
{
    TWorld world(100);
    const QString path = Fixture("nowhere.bmp");
    const TLoadResult result = world.LoadFromFile(path);
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Message.contains(path)) << result.Message.toStdString();
    EXPECT_EQ(world.Picture(), nullptr);
}

// The picture used for the format round trips: the tiny pattern as a QImage.
QImage TinyImage()
{
    QImage image(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const TColor c = Tiny[y][x];
            image.setPixel(x, y, qRgb(c & 0xFF, (c >> 8) & 0xFF, c >> 16));
        }
    return image;
}

enum class TFidelity { Exact, BlackAndWhite, SizeOnly };

struct TFormat {
    const char* Extension;
    TFidelity Fidelity;
};

void PrintTo(const TFormat& f, std::ostream* os)
{
    *os << f.Extension;
}

const TFormat Formats[] = {
    {"bmp", TFidelity::Exact},         {"png", TFidelity::Exact},         {"ppm", TFidelity::Exact},
    {"xpm", TFidelity::Exact},         {"ico", TFidelity::Exact},         {"cur", TFidelity::Exact},
    {"pgm", TFidelity::BlackAndWhite}, {"pbm", TFidelity::BlackAndWhite}, {"xbm", TFidelity::BlackAndWhite},
    {"gif", TFidelity::SizeOnly},      {"jpg", TFidelity::SizeOnly},      {"jpeg", TFidelity::SizeOnly},
};

class PictureFormat : public ::testing::TestWithParam<TFormat> {};

// Each format is written here by Qt when it can, else taken from a fixture.
TEST_P(PictureFormat, LoadsByExtension)
{
    const TFormat& f = GetParam();
    ASSERT_TRUE(PictureExtensions().contains(QString::fromUtf8(f.Extension)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sample.") + f.Extension);
    const QString fixture = Fixture((std::string("sample.") + f.Extension).c_str());
    if (QFile::exists(fixture)) {
        ASSERT_TRUE(QFile::copy(fixture, path));
    } else {
        ASSERT_TRUE(QImageWriter(path).write(TinyImage())) << path.toStdString();
    }

    TWorld world(100);
    const TLoadResult result = world.LoadFromFile(path);

    ASSERT_TRUE(result.Ok) << result.Message.toStdString();
    const QSize expected = f.Extension == std::string("gif") ? QSize(1, 1) : QSize(4, 3);
    EXPECT_EQ(QSize(world.Width, world.Height), expected);
    TCanvas canvas(4, 3);
    world.Draw(canvas, 0, 0);
    if (f.Fidelity == TFidelity::Exact) {
        ExpectTinyAt(canvas, 0, 0);
    }
    if (f.Fidelity == TFidelity::BlackAndWhite) {
        EXPECT_EQ(canvas.Pixel(0, 0), clBlack);
        EXPECT_EQ(canvas.Pixel(1, 0), clWhite);
        EXPECT_EQ(canvas.Pixel(1, 1), clBlack);
    }
    if (f.Extension == std::string("gif")) {
        EXPECT_EQ(canvas.Pixel(0, 0), clBlack);
    }
}

INSTANTIATE_TEST_SUITE_P(Extensions, PictureFormat, ::testing::ValuesIn(Formats));

TEST(PictureWorld, TranslucentPixelsLieOverWhiteAndOpaqueOnesKeepTheirValues)
{
    QImage image(5, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    image.setPixel(2, 0, qRgba(0, 0, 0, 128));
    image.setPixel(3, 0, qRgba(0x12, 0x34, 0x56, 255));
    image.setPixel(4, 0, qRgba(1, 1, 1, 255));

    const QImage flat = ToCanvasPixels(image);

    ASSERT_EQ(flat.format(), TCanvas::PixelFormat);
    TCanvas canvas(5, 1);
    canvas.Draw(0, 0, flat);
    EXPECT_EQ(canvas.Pixel(0, 0), clBlack);
    EXPECT_EQ(canvas.Pixel(1, 0), clWhite);
    EXPECT_EQ(canvas.Pixel(2, 0) & 0xFF, 127u);
    EXPECT_EQ(canvas.Pixel(3, 0), 0x563412u);
    EXPECT_EQ(canvas.Pixel(4, 0), 0x010101u);
}

TEST(PictureWorld, DeepColoursNeverRoundToBlack)
{
    QImage image(3, 1, QImage::Format_RGBX64);
    image.setPixelColor(0, 0, QColor::fromRgba64(0, 0, 0));
    image.setPixelColor(1, 0, QColor::fromRgba64(0, 0, 1));
    image.setPixelColor(2, 0, QColor::fromRgba64(0xFFFF, 0x8080, 0));
    QImage gray(1, 1, QImage::Format_Grayscale16);
    *reinterpret_cast<quint16*>(gray.scanLine(0)) = 100;

    TCanvas canvas(4, 1);
    canvas.Draw(0, 0, ToCanvasPixels(image));
    canvas.Draw(3, 0, ToCanvasPixels(gray));

    EXPECT_EQ(canvas.Pixel(0, 0), clBlack);
    EXPECT_NE(canvas.Pixel(1, 0), clBlack);
    EXPECT_EQ(canvas.Pixel(2, 0), 0x0080FFu);
    EXPECT_NE(canvas.Pixel(3, 0), clBlack);
}

// The surface pixels of row 0 after loading bytes as a world file named name.
std::vector<TColor> LoadedRow(const QString& name, const QByteArray& bytes, int width)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    file.close();
    TWorld world(100);
    const TLoadResult result = world.LoadFromFile(path);
    EXPECT_TRUE(result.Ok) << name.toStdString() << ": " << result.Message.toStdString();
    TCanvas canvas(width, 1);
    world.Draw(canvas, 0, 0);
    std::vector<TColor> row;
    for (int x = 0; x < width; ++x) row.push_back(canvas.Pixel(x, 0));
    return row;
}

TEST(PictureWorld, BitmapAlphaIsIgnoredWherePngAlphaLiesOverWhite)
{
    // Opaque black, clear black, half-clear black, clear colour.
    const std::vector<QRgb> pixels = {qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 128),
                                      qRgba(0x12, 0x34, 0x56, 0)};
    QByteArray pngRow(1, '\0');
    for (QRgb p : pixels) pngRow += QByteArray() + char(qRed(p)) + char(qGreen(p)) + char(qBlue(p)) + char(qAlpha(p));

    // A bitmap is drawn without blending: its colour alone counts.
    EXPECT_EQ(LoadedRow("alpha.bmp", AlphaBitmap(pixels), 4),
              (std::vector<TColor>{clBlack, clBlack, clBlack, 0x563412}));
    const std::vector<TColor> png = LoadedRow("alpha.png", Png(4, 1, 8, 6, pngRow), 4);
    ASSERT_EQ(png.size(), 4u);
    EXPECT_EQ(png[0], clBlack);
    EXPECT_EQ(png[1], clWhite);
    EXPECT_EQ(png[2], 0x7F7F7Fu);
    EXPECT_EQ(png[3], clWhite);
}

TEST(PictureWorld, SixteenBitTranslucencyLiesOverWhiteAsEightBitDoes)
{
    // Half-clear black, a translucent colour, opaque black.
    const quint8 pixels[3][4] = {{0, 0, 0, 128}, {0x12, 0x34, 0x56, 200}, {0, 0, 0, 255}};
    QByteArray eightBits(1, '\0');
    QByteArray sixteenBits(1, '\0');
    for (const auto& pixel : pixels)
        for (quint8 channel : pixel) {
            eightBits += char(channel);
            sixteenBits += Be16(channel * 257);
        }

    const std::vector<TColor> eight = LoadedRow("eight.png", Png(3, 1, 8, 6, eightBits), 3);
    ASSERT_EQ(eight.size(), 3u);
    EXPECT_EQ(eight[0], 0x7F7F7Fu);
    EXPECT_EQ(eight[2], clBlack);
    EXPECT_EQ(LoadedRow("sixteen.png", Png(3, 1, 16, 6, sixteenBits), 3), eight);
}

// A pixel whose palette index is past the palette's end takes the first
// entry's colour, in a bitmap as in a PNG (whose decoder does that itself).
TEST(PictureWorld, IndexPastThePaletteTakesTheFirstEntryInBitmapAndPng)
{
    for (const QRgb first : {qRgb(0x10, 0x20, 0x30), qRgb(0, 0, 0)}) {
        SCOPED_TRACE(first);
        const TColor firstOnSurface = qRed(first) | qGreen(first) << 8 | qBlue(first) << 16;
        const std::vector<TColor> expected = {firstOnSurface, clWhite, firstOnSurface};
        const QByteArray indexes("\x00\x01\x05", 3);  // two entries: 5 is past the end

        const QByteArray bitmap = Bitmap(3, 1, 8, 0, indexes + '\0', {first, qRgb(255, 255, 255)});
        EXPECT_EQ(LoadedRow("short.bmp", bitmap, 3), expected);

        const QByteArray palette =
            QByteArray() + char(qRed(first)) + char(qGreen(first)) + char(qBlue(first)) + "\xFF\xFF\xFF";
        const QByteArray png = Png(3, 1, 8, 3, '\0' + indexes, PngChunk("PLTE", palette));
        EXPECT_EQ(LoadedRow("short.png", png, 3), expected);
    }
}

TEST(PictureWorld, MergingATextWorldKeepsThePictureUnderTheRectangles)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("tiny.bmp")).Ok);
    const QImage* picture = world.Picture();
    ASSERT_TRUE(world.LoadFromFile(Fixture("reversed.wld")).Ok);

    EXPECT_EQ(world.Picture(), picture);
    EXPECT_EQ(world.Width, 100);
    EXPECT_EQ(world.Height, 100);
    TCanvas canvas(60, 60);
    world.Draw(canvas, 0, 0);
    EXPECT_EQ(canvas.Pixel(1, 0), clWhite);
    EXPECT_EQ(canvas.Pixel(10, 20), clBlack);
}

TEST(PictureWorld, MergingAPictureKeepsTheRectanglesOverIt)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("one-line.wld")).Ok);
    ASSERT_TRUE(world.AddObstacle({1, 0, 2, 1}));
    ASSERT_TRUE(world.LoadFromFile(Fixture("tiny.bmp")).Ok);

    EXPECT_EQ(world.Count, 2);
    EXPECT_EQ(world.Width, 4);
    TCanvas canvas(60, 60);
    world.Draw(canvas, 0, 0);
    EXPECT_EQ(canvas.Pixel(1, 0), clBlack);  // white in the picture, under a rectangle
    EXPECT_EQ(canvas.Pixel(2, 0), 0x010101u);
    EXPECT_EQ(canvas.Pixel(30, 30), clBlack);
}

TEST(PictureWorld, ClearReleasesThePictureAndKeepsTheSize)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("tiny.bmp")).Ok);
    world.Clear();
    EXPECT_EQ(world.Picture(), nullptr);
    EXPECT_EQ(world.Width, 4);
    EXPECT_EQ(world.Name, Fixture("tiny.bmp"));
}

}  // namespace
