// Any bytes as a picture file: the first byte picks the extension, the rest is
// the file. Decoding must fail cleanly or give a picture within the size limit
// in the surface's format.

#include "core/Canvas.h"
#include "io/PictureLoader.h"

#include <QBuffer>
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Decoders warn about every broken input; at this rate that is only noise.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(Quiet);
    // Lives for the whole run: the image plugins are found through it.
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList extensions = PictureExtensions();
    if (size == 0 || extensions.isEmpty()) return 0;
    const QByteArray format = extensions.at(data[0] % extensions.size()).toLatin1();
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);

    // A small file may claim a large picture and rightly get it; a lower
    // limit keeps such inputs from slowing the search to a crawl.
    constexpr long long MaxPixels = 1 << 20;
    const TPictureLoad load = DecodePicture(device, format, MaxPixels);

    if (load.Ok() != load.Message.isEmpty()) std::abort();
    if (load.Ok()) {
        if (load.Picture.format() != TCanvas::PixelFormat) std::abort();
        if (static_cast<long long>(load.Picture.width()) * load.Picture.height() > MaxPixels) std::abort();
        TCanvas canvas(8, 8);
        canvas.Draw(-1, -1, load.Picture);
    }
    return 0;
}
