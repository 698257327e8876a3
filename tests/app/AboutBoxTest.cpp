// The about box: fixed places, the program's texts, and every text fitting
// its label in the application font.

#include "app/AboutBox.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

// Builds the about box and measures it from outside: its window flags and fixed geometry, then
// whether each text fits its label, and last where it lands on the screen. The fitting check is
// one helper shared by two tests, one under the usual application font and one under a 16-point
// font. That font is process-wide state, so the test that changes it also puts it back.
TEST(AboutBox, CaptionSizeAndFixedPlaces)
{
    TAcercaDe box;
    EXPECT_EQ(box.windowTitle(), "About Pranvik");
    EXPECT_EQ(box.size(), QSize(286, 165));
    EXPECT_EQ(box.minimumSize(), box.maximumSize());  // not resizable
    EXPECT_FALSE(box.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(box.windowFlags() & Qt::WindowCloseButtonHint);

    EXPECT_EQ(box.Image->geometry(), QRect(16, 16, 33, 33));
    EXPECT_EQ(box.ProductName->pos(), QPoint(64, 16));
    EXPECT_EQ(box.Version->pos(), QPoint(64, 32));
    EXPECT_EQ(box.Bevel->geometry().topLeft(), QPoint(64, 56));
    EXPECT_EQ(box.Bevel->width(), 209);
    EXPECT_EQ(box.Comments->geometry(), QRect(64, 72, 198, 26));
    EXPECT_EQ(box.Remote->geometry(), QRect(64, 112, 183, 39));

    EXPECT_EQ(box.ProductName->text(), "Pranvik");
    EXPECT_EQ(box.Version->text(), "Pre-release Version 4.0");
    EXPECT_FALSE(box.Comments->text().isEmpty());
    EXPECT_FALSE(box.Remote->text().isEmpty());
    EXPECT_FALSE(box.Image->pixmap().isNull());
}

namespace {

// Single-line labels are measured by text width and font height, wrapping ones by the height their
// text needs at the label's width. An ASSERT in here leaves only this helper, so the caller still
// runs on.
void ExpectEveryTextFits(const TAcercaDe& box)
{
    for (QLabel* label : {box.ProductName, box.Version}) {
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
        EXPECT_LE(metrics.height(), label->height()) << label->text().toStdString();
    }
    for (QLabel* label : {box.Comments, box.Remote}) {
        ASSERT_TRUE(label->wordWrap());
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
        // No single word wider than the label, which wrapping could not help.
        const QFontMetrics metrics(label->font());
        for (const QString& word : label->text().split(' '))
            EXPECT_LE(metrics.horizontalAdvance(word), label->width()) << word.toStdString();
    }
    // Nothing reaches past the client area.
    for (QWidget* part : box.findChildren<QWidget*>())
        EXPECT_TRUE(box.rect().contains(part->geometry())) << part->metaObject()->className();
}

}  // namespace

TEST(AboutBox, EveryTextFitsItsLabelInTheApplicationFont)
{
    TAcercaDe box;
    ExpectEveryTextFits(box);
    // The texts fit as they are: none needed a smaller font.
    for (QLabel* label : {box.ProductName, box.Version, box.Comments, box.Remote})
        EXPECT_EQ(label->font(), QApplication::font()) << label->text().toStdString();
}

TEST(AboutBox, ALargeDesktopFontIsScaledDownNotCutOff)
{
    const QFont usual = QApplication::font();
    QFont large = usual;
    large.setPointSize(16);
    QApplication::setFont(large);
    {
        // The large font must be set before the box is built, and the inner block destroys the box
        // before the usual font returns.
        TAcercaDe box;
        ExpectEveryTextFits(box);
    }
    // Without this the large font would stay in force for the tests that run later in the process.
    QApplication::setFont(usual);
}

TEST(AboutBox, ShownCentredOnTheScreen)
{
    TAcercaDe box;
    box.show();
    const QPoint screenCentre = box.screen()->availableGeometry().center();
    const QPoint boxCentre = box.frameGeometry().center();
    // The distance is across plus down, so 25 pixels across and 15 down just pass.
    EXPECT_LE((boxCentre - screenCentre).manhattanLength(), 40);
}
