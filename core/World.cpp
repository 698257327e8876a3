/*
 * Fills a world from a text file or a picture and draws it on a canvas. Both loaders read and
 * check the whole input first and change members only after the last possible failure. Loading
 * adds to what is there: obstacles are appended and a new picture replaces the old one, so a fresh
 * start needs Clear first.
 */
#include "core/World.h"

#include "core/Truncate.h"
#include "io/BoundedRead.h"
#include "io/PictureLoader.h"
#include "io/SpecialFile.h"
#include "io/TextWorldReader.h"

#include <QFile>
#include <algorithm>
#include <string_view>

namespace {

// Text beyond this is refused: a full world of 100 records is a few
// kilobytes.
constexpr qint64 MaxTextWorldBytes = 4 << 20;

QString FaultMessage(const QString& path, const TTextWorldFault& fault)
{
    // Both values go in with one arg call, so a path that itself contains %2 is left as it is.
    const QString where = QStringLiteral("World file \"%1\", line %2: ").arg(path, QString::number(fault.Line));
    const QString text = QString::fromUtf8(fault.Text.data(), static_cast<qsizetype>(fault.Text.size()));
    if (fault.Kind == TTextWorldFault::TKind::OutOfRange)
        return where + QStringLiteral("%1 is out of range (-2147483648 to 2147483647)").arg(text);
    return where + QStringLiteral("\"%1\" is not a whole number").arg(text);
}

}  // namespace

// A negative capacity counts as 0, giving a world that accepts no obstacle. Only the first Count
// entries of the array hold obstacles.
TWorld::TWorld(int capacity)
    : Capacity(capacity > 0 ? capacity : 0),
      Obstacles(new TObstacle[static_cast<std::size_t>(capacity > 0 ? capacity : 0)])
{
}

void TWorld::Clear()
{
    Count = 0;
    FPicture.reset();
}

void TWorld::CopyFrom(const TWorld& other)
{
    if (&other == this) return;
    Name = other.Name;
    Width = other.Width;
    Height = other.Height;
    // Capacity is fixed for life, so obstacles beyond this world's own room are dropped: 100
    // copied into room for 60 leaves the first 60.
    Count = std::min(other.Count, Capacity);
    std::copy(other.Obstacles.get(), other.Obstacles.get() + Count, Obstacles.get());
    FPicture = other.FPicture ? std::make_unique<QImage>(*other.FPicture) : nullptr;
}

void TWorld::SetName(const QString& path)
{
    Name = path;
}

bool TWorld::AddObstacle(const TObstacle& obstacle)
{
    if (Count >= Capacity) return false;
    Obstacles[Count++] = obstacle;
    return true;
}

TLoadResult TWorld::LoadFromFile(const QString& path)
{
    if (path.endsWith(QLatin1Char('d'))) return LoadText(path);
    return LoadPicture(path);
}

TLoadResult TWorld::LoadText(const QString& path)
{
    const QString cannotOpen = QStringLiteral("Cannot open world file \"%1\": %2");
    if (IsSpecialFile(path)) return {false, cannotOpen.arg(path, SpecialFileReason())};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {false, cannotOpen.arg(path, file.errorString())};
    QByteArray bytes;
    switch (ReadBounded(file, MaxTextWorldBytes, bytes, EndOfData)) {
        case TBoundedRead::Ok:
            break;
        case TBoundedRead::Failed:
            return {false, cannotOpen.arg(path, file.errorString())};
        case TBoundedRead::TooLarge:
            return {false, QStringLiteral("World file \"%1\" is too large: more than %2 MB of text")
                               .arg(path, QString::number(MaxTextWorldBytes >> 20))};
    }

    // The limit is the room left, so every AddObstacle below succeeds: with 98 of 100 places
    // taken, a file of five records adds its first two.
    const TTextWorld text = ReadTextWorld(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                          static_cast<std::size_t>(Capacity - Count));
    if (text.Fault.Kind != TTextWorldFault::TKind::None) return {false, FaultMessage(path, text.Fault)};
    // A file that ends before a number leaves that dimension as it was; an empty file changes only
    // the name.
    if (text.Width) Width = *text.Width;
    if (text.Height) Height = *text.Height;
    SetName(path);
    for (const TObstacle& obstacle : text.Obstacles) AddObstacle(obstacle);
    return {};
}

TLoadResult TWorld::LoadPicture(const QString& path)
{
    // The leading :: picks the free function; without it the name would find this member.
    TPictureLoad load = ::LoadPicture(path);
    if (!load.Ok()) return {false, load.Message};
    FPicture = std::make_unique<QImage>(std::move(load.Picture));
    SetName(path);
    Width = FPicture->width();
    Height = FPicture->height();
    return {};
}

void TWorld::Draw(TCanvas& canvas, int dx, int dy) const
{
    // Drawn first, so that the obstacles lie on top of the picture.
    if (FPicture) canvas.Draw(dx, dy, *FPicture);

    const TColor penColor = canvas.Pen.Color;
    const TColor brushColor = canvas.Brush.Color;
    canvas.Pen.Color = clBlack;
    canvas.Brush.Color = clBlack;
    // Added in 64 bits because the int sum could overflow: 2147483647 shifted by 10 stays at
    // 2147483647.
    const auto shifted = [](std::int32_t v, int offset) { return ClampToInt(static_cast<std::int64_t>(v) + offset); };
    for (int i = 0; i < Count; ++i) {
        const TObstacle& o = Obstacles[i];
        canvas.Rectangle(shifted(o.X1, dx), shifted(o.Y1, dy), shifted(o.X2, dx), shifted(o.Y2, dy));
    }
    canvas.Pen.Color = penColor;
    canvas.Brush.Color = brushColor;
}
