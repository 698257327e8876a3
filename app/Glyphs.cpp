#include "app/Glyphs.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace {

constexpr int GlyphSize = 20;

QImage BlankImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void DrawNew(QPainter& p)
{
    // A sheet of paper with its top-right corner folded down.
    const QPolygon sheet({{4, 2}, {12, 2}, {16, 6}, {16, 18}, {4, 18}});
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    p.setBrush(QColor(192, 192, 192));
    p.drawPolygon(QPolygon({{12, 2}, {12, 6}, {16, 6}}));
}

void DrawOpen(QPainter& p)
{
    // A yellow folder whose front flap falls open to the right.
    p.setPen(Qt::black);
    p.setBrush(QColor(200, 160, 40));
    p.drawPolygon(QPolygon({{2, 5}, {7, 5}, {9, 7}, {15, 7}, {15, 10}, {2, 17}}));
    p.setBrush(QColor(255, 220, 80));
    p.drawPolygon(QPolygon({{2, 17}, {6, 10}, {19, 10}, {15, 17}}));
}

void DrawStart(QPainter& p)
{
    p.setPen(QColor(0, 96, 0));
    p.setBrush(QColor(0, 176, 0));
    p.drawPolygon(QPolygon({{6, 3}, {16, 10}, {6, 17}}));
}

void DrawStop(QPainter& p)
{
    p.setPen(QColor(128, 0, 0));
    p.setBrush(QColor(224, 0, 0));
    p.drawRect(4, 4, 11, 11);
}

void DrawRobotInfo(QPainter& p)
{
    // A small robot seen from above with a fan of sonar beams ahead of it.
    const QPointF centre(6.5, 10.5);
    p.setPen(QColor(0, 0, 224));
    for (const int degrees : {-44, -22, 0, 22, 44}) {
        const qreal a = qDegreesToRadians(qreal(degrees));
        const QPointF dir(qCos(a), qSin(a));
        p.drawLine(centre + dir * 7.5, centre + dir * 12.0);
    }
    p.setPen(Qt::black);
    p.setBrush(QColor(224, 224, 224));
    p.drawEllipse(1, 5, 11, 11);
    p.setPen(QColor(224, 0, 0));
    p.drawLine(6, 10, 10, 10);
}

// The greyed look of a disabled button: every dark pixel of the glyph becomes
// grey with a white highlight one pixel down and to the right, as if engraved;
// light pixels vanish.
QImage DisabledLook(const QImage& normal)
{
    QImage disabled = BlankImage(normal.width());
    auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= normal.width() || y >= normal.height()) return false;
        const QRgb pixel = normal.pixel(x, y);
        return qAlpha(pixel) > 128 && qGray(pixel) < 160;
    };
    for (int y = 0; y < normal.height(); ++y) {
        for (int x = 0; x < normal.width(); ++x) {
            if (dark(x, y))
                disabled.setPixel(x, y, qRgb(128, 128, 128));
            else if (dark(x - 1, y - 1))
                disabled.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    return disabled;
}

// Pixels of a monochrome image: set bits show black in a QBitmap.
QImage MonoImage(int size)
{
    QImage image(size, size, QImage::Format_MonoLSB);
    image.setColorCount(2);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    return image;
}

}  // namespace

QIcon SpeedButtonGlyph(TGlyph glyph)
{
    QImage normal = BlankImage(GlyphSize);
    {
        QPainter p(&normal);
        switch (glyph) {
            case TGlyph::New:
                DrawNew(p);
                break;
            case TGlyph::Open:
                DrawOpen(p);
                break;
            case TGlyph::Start:
                DrawStart(p);
                break;
            case TGlyph::Stop:
                DrawStop(p);
                break;
            case TGlyph::RobotInfo:
                DrawRobotInfo(p);
                break;
        }
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(DisabledLook(normal)), QIcon::Disabled);
    return icon;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QImage image = BlankImage(size);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        const QPointF centre(s * 0.42, s * 0.5);
        const qreal radius = s * 0.34;
        const qreal pen = qMax<qreal>(1.0, s / 24.0);

        // Sonar beams fanning out ahead of the robot.
        p.setPen(QPen(QColor(0, 64, 255), pen, Qt::SolidLine, Qt::RoundCap));
        for (const int degrees : {-50, -25, 0, 25, 50}) {
            const qreal a = qDegreesToRadians(qreal(degrees));
            const QPointF dir(qCos(a), qSin(a));
            p.drawLine(centre + dir * (radius + pen * 1.5), centre + dir * (s * 0.56));
        }

        QRadialGradient body(centre - QPointF(radius, radius) * 0.35, radius * 1.3);
        body.setColorAt(0, Qt::white);
        body.setColorAt(1, QColor(176, 176, 176));
        p.setPen(QPen(Qt::black, pen));
        p.setBrush(body);
        p.drawEllipse(centre, radius, radius);

        p.setPen(QPen(QColor(224, 0, 0), pen * 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre, centre + QPointF(radius - pen, 0));
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QCursor GiroCursor()
{
    constexpr int Size = 32;
    // The white body: a ring around (15.5, 16.5) of two arcs, each ending at
    // the top in an arrowhead; the two tips meet just under the hot spot.
    QImage body(Size, Size, QImage::Format_ARGB32);
    body.fill(Qt::transparent);
    {
        QPainter p(&body);
        const QPointF centre(15.5, 16.5);
        const qreal radius = 11.0;
        const QRectF ring(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
        QPainterPath arcs;
        // Angles in degrees counter-clockwise from 3 o'clock, as QPainterPath
        // counts them; each arc leaves a gap at the bottom between the tails.
        arcs.arcMoveTo(ring, 258);
        arcs.arcTo(ring, 258, -138);  // left arc, up to the top
        arcs.arcMoveTo(ring, 282);
        arcs.arcTo(ring, 282, 138);  // right arc, up to the top
        p.strokePath(arcs, QPen(Qt::white, 3, Qt::SolidLine, Qt::FlatCap));

        auto at = [&](qreal degrees, qreal r) {
            const qreal a = qDegreesToRadians(degrees);
            return centre + QPointF(r * qCos(a), -r * qSin(a));
        };
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Arrowheads: base across the ring at the arc's end, tip at the top.
        p.drawPolygon(QPolygonF({at(121, radius - 4.5), at(121, radius + 4.5), at(94, radius)}));
        p.drawPolygon(QPolygonF({at(59, radius - 4.5), at(59, radius + 4.5), at(86, radius)}));
    }
    auto inside = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < Size && y < Size && qAlpha(body.pixel(x, y)) > 128;
    };

    // Black where a body pixel has a neighbour outside the body: a one-pixel
    // outline around the white fill. Mask set on body and outline alike.
    QImage bits = MonoImage(Size);
    QImage mask = MonoImage(Size);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            bool nearBody = false;
            for (int dy = -1; dy <= 1 && !nearBody; ++dy)
                for (int dx = -1; dx <= 1 && !nearBody; ++dx) nearBody = inside(x + dx, y + dy);
            if (!nearBody) continue;
            mask.setPixel(x, y, 1);
            if (!inside(x, y)) bits.setPixel(x, y, 1);
        }
    }
    return QCursor(QBitmap::fromImage(bits), QBitmap::fromImage(mask), 15, 3);
}
