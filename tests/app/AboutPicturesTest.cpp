// The pictures drawn in code: the speed-button glyphs, the program icon and
// the aiming cursor.

#include "app/Glyphs.h"

#include <gtest/gtest.h>
#include <QBitmap>
#include <QImage>

// Renders the glyphs, the aiming cursor and the program icon to images and judges them by their
// pixels. No reference pictures are compared: the tests count opaque, black, white and clear
// pixels against loose limits and probe a few fixed points, so a drawing may change in detail but
// not in kind.
TEST(SpeedButtonGlyph, TwentyPixelsWithADifferentDisabledLook)
{
    for (const TGlyph glyph : {TGlyph::New, TGlyph::Open, TGlyph::Start, TGlyph::Stop, TGlyph::RobotInfo}) {
        const QIcon icon = SpeedButtonGlyph(glyph);
        const QImage normal = icon.pixmap(20, 20, QIcon::Normal).toImage();
        const QImage disabled = icon.pixmap(20, 20, QIcon::Disabled).toImage();
        EXPECT_EQ(normal.size(), QSize(20, 20));
        EXPECT_EQ(disabled.size(), QSize(20, 20));
        // Both are brought to one format first, so that a difference lies in the pixels and not in
        // how they are stored.
        EXPECT_NE(normal.convertToFormat(QImage::Format_ARGB32), disabled.convertToFormat(QImage::Format_ARGB32))
            << int(glyph);
        // Something is drawn, and the edges are left clear.
        int opaque = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) opaque += qAlpha(normal.pixel(x, y)) > 0;
        EXPECT_GT(opaque, 20) << int(glyph);
        EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0) << int(glyph);
    }
}

TEST(GiroCursor, BlackOutlineWhiteFillTransparentAround)
{
    const QCursor cursor = GiroCursor();
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), QPoint(15, 3));
    const QImage bits = cursor.bitmap().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage mask = cursor.mask().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(bits.size(), QSize(32, 32));
    ASSERT_EQ(mask.size(), QSize(32, 32));

    // A bitmap cursor has two one-bit planes, and a set bit reads back as black. Bit and mask set
    // give black, mask alone white, neither transparent, and the bit alone may invert the screen.
    int black = 0, white = 0, clear = 0, inverted = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool set = bits.pixel(x, y) == qRgb(0, 0, 0);
            const bool opaque = mask.pixel(x, y) == qRgb(0, 0, 0);
            if (opaque)
                (set ? black : white)++;
            else
                (set ? inverted : clear)++;
        }
    }
    EXPECT_GT(black, 50);
    EXPECT_GT(white, 50);
    EXPECT_GT(clear, 400);
    EXPECT_EQ(inverted, 0);  // no screen-inverting pixels
    // The centre of the ring shows the screen through it.
    EXPECT_NE(mask.pixel(15, 16), qRgb(0, 0, 0));
}

TEST(ProgramIcon, RoundRobotAtEverySize)
{
    const QIcon icon = ProgramIcon();
    for (const int size : {16, 32, 48, 64}) {
        // The size must be one the icon holds itself, as pixmap() could otherwise scale a larger
        // picture down.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Transparent corners around an opaque body.
        EXPECT_EQ(qAlpha(image.pixel(0, size - 1)), 0) << size;
        // Integer arithmetic: size 16 probes (6, 8) and size 64 probes (26, 32).
        EXPECT_EQ(qAlpha(image.pixel(size * 42 / 100, size / 2)), 255) << size;
    }
}
