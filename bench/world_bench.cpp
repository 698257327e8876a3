// The cost of drawing a world at every repaint, against a bare copy of the
// same number of pixels; of reading a large text world; and of reading a large
// bitmap with the program's own reader, against Qt's reader and the
// conversion that it needs.

#include "core/Canvas.h"
#include "core/CanvasPixels.h"
#include "core/World.h"
#include "io/PictureLoader.h"
#include "io/TextWorldReader.h"

#include <benchmark/benchmark.h>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int Side = 4000;
constexpr int Obstacles = 100;

// A 4000 x 4000 bitmap world with 100 rectangles over it, loaded once.
struct TPictureWorld {
    TPictureWorld() : World(Obstacles)
    {
        QImage picture(Side, Side, QImage::Format_RGB32);
        for (int y = 0; y < Side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < Side; ++x)
                line[x] = ((x / 50 + y / 50) % 7 == 0) ? qRgb(0, 0, 0) : qRgb(x % 256, y % 256, 200);
        }
        const QString path = Folder.filePath("big.bmp");
        Ok = picture.save(path, "BMP") && World.LoadFromFile(path).Ok;
        std::mt19937 random(1040);
        std::uniform_int_distribution<int> corner(0, Side - 200), extent(10, 200);
        for (int i = 0; i < Obstacles; ++i) {
            const int x = corner(random), y = corner(random);
            World.AddObstacle({x, y, x + extent(random), y + extent(random)});
        }
    }
    QTemporaryDir Folder;
    TWorld World;
    bool Ok = false;
};

void BM_DrawPictureWorld(benchmark::State& state)
{
    static TPictureWorld scene;
    if (!scene.Ok) {
        state.SkipWithError("could not make the picture world");
        return;
    }
    TCanvas canvas(Side, Side);
    for (auto _ : state) {
        scene.World.Draw(canvas, 0, 0);
        benchmark::DoNotOptimize(canvas.Pixel(Side / 2, Side / 2));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{Side} * Side * 4);
}
BENCHMARK(BM_DrawPictureWorld)->Unit(benchmark::kMillisecond);

// The baseline: the same number of 32-bit pixels copied with one memcpy.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const std::vector<std::uint32_t> source(std::size_t{Side} * Side, 0xFF123456u);
    std::vector<std::uint32_t> target(source.size(), 0xFFFFFFFFu);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(std::uint32_t));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{Side} * Side * 4);
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

// About 1 MB of text world: a size line, then records of varied numbers.
QByteArray MegabyteWorld()
{
    QByteArray text = "4000 4000\n";
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-5000, 5000);
    while (text.size() < (1 << 20))
        text += QByteArray::number(value(random)) + ' ' + QByteArray::number(value(random)) + ' '
                + QByteArray::number(value(random)) + ' ' + QByteArray::number(value(random)) + "\r\n";
    return text;
}

void BM_ReadTextWorldBytes(benchmark::State& state)
{
    const QByteArray text = MegabyteWorld();
    for (auto _ : state) {
        const TTextWorld world = ReadTextWorld(std::string_view(text.constData(), text.size()), Obstacles);
        benchmark::DoNotOptimize(world.Obstacles.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ReadTextWorldBytes)->Unit(benchmark::kMillisecond);

// The whole load as the Open command does it: Clear, then the file.
void BM_LoadTextWorldFile(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("big.wld");
    const QByteArray text = MegabyteWorld();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        state.SkipWithError("could not write the text world");
        return;
    }
    file.close();
    TWorld world(Obstacles);
    for (auto _ : state) {
        world.Clear();
        benchmark::DoNotOptimize(world.LoadFromFile(path).Ok);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_LoadTextWorldFile)->Unit(benchmark::kMillisecond);

// A 4000 x 4000 bitmap of 24 bits, as Qt writes it, made once.
struct TBitmapFile {
    TBitmapFile()
    {
        QImage picture(Side, Side, QImage::Format_RGB32);
        for (int y = 0; y < Side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < Side; ++x)
                line[x] = ((x / 50 + y / 50) % 7 == 0) ? qRgb(0, 0, 0) : qRgb(x % 256, y % 256, 200);
        }
        Path = Folder.filePath("big.bmp");
        Ok = picture.save(Path, "BMP");
    }
    QTemporaryDir Folder;
    QString Path;
    bool Ok = false;
};

const TBitmapFile& BigBitmap()
{
    static const TBitmapFile file;
    return file;
}

void BM_LoadBitmapFile(benchmark::State& state)
{
    if (!BigBitmap().Ok) {
        state.SkipWithError("could not write the bitmap");
        return;
    }
    for (auto _ : state) {
        const TPictureLoad load = LoadPicture(BigBitmap().Path);
        if (!load.Ok()) state.SkipWithError("the bitmap did not load");
        benchmark::DoNotOptimize(load.Picture.constBits());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{Side} * Side);
}
BENCHMARK(BM_LoadBitmapFile)->Unit(benchmark::kMillisecond);

// The baseline: Qt's reader and the conversion to the surface's pixels.
void BM_QtBitmapReaderBaseline(benchmark::State& state)
{
    if (!BigBitmap().Ok) {
        state.SkipWithError("could not write the bitmap");
        return;
    }
    for (auto _ : state) {
        QImageReader reader(BigBitmap().Path, "bmp");
        const QImage picture = ToCanvasPixels(reader.read(), TAlpha::Ignored);
        if (picture.isNull()) state.SkipWithError("the bitmap did not load");
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{Side} * Side);
}
BENCHMARK(BM_QtBitmapReaderBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
