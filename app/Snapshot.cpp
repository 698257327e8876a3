#include "Snapshot.h"

#include "ClientArea.h"
#include "MainForm.h"
#include "OutputFile.h"

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>

QImage DrawingArea(const TMainForm& form)
{
    const QImage surface = form.Surface.Image();
    const int top = form.SpeedBarHeight();
    const int bottom = form.Surface.Height() - TStatusLine::BarHeight;
    return surface.copy(0, top, surface.width(), std::max(0, bottom - top));
}

bool WriteSnapshot(const TMainForm& form, const QString& path, QString& error, int wakeHandle)
{
    const QString failed = QStringLiteral("Could not write the picture \"%1\": %2");
    // Made whole in memory first: the file gets it as one unit, written or
    // cut back to nothing, and every error of the write is seen.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(DrawingArea(form))) {
        error = failed.arg(path, writer.errorString());
        return false;
    }
    TOutputFile file(static_cast<std::size_t>(png.size()));
    if (!file.Open(path) || !file.Write(png.constData(), static_cast<std::size_t>(png.size()))
        || !file.Drain(SnapshotWaitMs, wakeHandle) || !file.Close()) {
        error = failed.arg(path, file.Error());
        return false;
    }
    return true;
}
