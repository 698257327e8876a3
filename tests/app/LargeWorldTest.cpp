// A world larger than the screen: the window stays within the screen's
// available area and the drawing area scrolls, while the surface holds the
// whole world. Qt's offscreen screen is 800 x 800 pixels. Presses go through
// the window system's mouse path, as a real mouse's do.

#define QTEST_QPA_MOUSE_HANDLING
#include "app/DisplayRate.h"
#include "app/ScrollFit.h"
#include "tests/app/MainWindowFixture.h"

#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

namespace {

class LargeWorldTest : public ShownMainWindowTest {
protected:
    // 2000 x 1500 with a pillar near the far corner.
    void OpenLarge()
    {
        Open(Write("large.wld", "2000 1500\n1900 1400 1950 1450\n"));
        Settle();
    }
    QRect Available() const { return Form->screen()->availableGeometry(); }
};

TEST_F(LargeWorldTest, TheWindowStaysOnTheScreenAndTheDrawingAreaScrolls)
{
    ASSERT_LT(Available().width(), 2000);
    OpenLarge();
    EXPECT_TRUE(Available().contains(Form->frameGeometry())) << "window reaches past the screen";
    EXPECT_EQ(Form->Client->size(), Form->Client->LargestSize());
    // The surface still holds the whole world.
    EXPECT_EQ(Form->Surface.Width(), 2000);
    EXPECT_EQ(Form->Surface.Height(), 1500 + 53);
    EXPECT_EQ(WorldPixel(1920, 1420), clBlack);
    ASSERT_TRUE(Form->Client->HorizontalBar()->isVisible());
    ASSERT_TRUE(Form->Client->VerticalBar()->isVisible());

    // Scrolled to the far corner, the bars stay where they are and the drawing
    // area shows the world's last pixels.
    const QRect speedBar = Form->SpeedBar->geometry();
    const QRect statusLine = Form->StatusLine->geometry();
    Form->Client->ScrollTo({1 << 20, 1 << 20});
    const QRect area = Form->Client->DrawingArea();
    EXPECT_EQ(Form->Client->ScrollPosition(), QPoint(2000 - area.width(), 1500 - area.height()));
    EXPECT_EQ(Form->SpeedBar->geometry(), speedBar);
    EXPECT_EQ(Form->StatusLine->geometry(), statusLine);
    EXPECT_EQ(statusLine.bottom(), Form->Client->height() - 1);
    const QImage shown = Form->Client->grab().toImage();
    const QPoint pillar = QPoint(1920, 1420 + 33) - Form->Client->ScrollPosition();
    ASSERT_TRUE(area.contains(pillar));
    EXPECT_EQ(shown.pixelColor(pillar), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(area.bottomRight()), QColor(Qt::white));
}

TEST_F(LargeWorldTest, APlacementMapsThroughTheScrollPositionExactly)
{
    OpenLarge();
    const QRect area = Form->Client->DrawingArea();
    const struct {
        QPoint Scroll;  // asked for; the bars keep it within their ranges
        QPoint Press;   // in the drawing area, relative to its top-left corner
    } cases[] = {
        {{0, 0}, {0, 0}},         {{0, 0}, {area.width() - 1, area.height() - 1}},
        {{137, 0}, {10, 20}},     {{0, 401}, {300, 5}},
        {{555, 777}, {123, 456}}, {{1 << 20, 1 << 20}, {area.width() - 1, area.height() - 1}},
    };
    for (const auto& c : cases) {
        Form->Client->ScrollTo(c.Scroll);
        const QPoint scroll = Form->Client->ScrollPosition();
        const QPoint at = area.topLeft() + c.Press;
        QTest::mousePress(Form->Client, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(Form->Client, Qt::LeftButton, Qt::NoModifier, at);
        SCOPED_TRACE(testing::Message() << "scroll " << scroll.x() << "," << scroll.y());
        EXPECT_EQ(Form->Robot->GetX(), c.Press.x() + scroll.x());
        EXPECT_EQ(Form->Robot->GetY(), c.Press.y() + scroll.y());
        EXPECT_EQ(Form->Robot->GetHeading(), 0);
    }
    // The last pixel of the world, placed there through the scrolled view.
    EXPECT_EQ(Form->Robot->GetX(), 1999);
    EXPECT_EQ(Form->Robot->GetY(), 1499);
}

TEST_F(LargeWorldTest, SensingReadsTheWholeWorldWhateverIsInView)
{
    OpenLarge();
    ASSERT_EQ(Form->Client->ScrollPosition(), QPoint(0, 0));
    // Out of view, 30 pixels left of the pillar's left side.
    Form->Robot->SetPose(1860, 1425, 0);
    Form->Sense();
    EXPECT_EQ(Form->Robot->GetSonar(0), 30);
}

TEST_F(LargeWorldTest, DuringARunTheViewKeepsTheRobotInSight)
{
    OpenLarge();
    Form->Robot->SetPose(100, 100, 45);
    Form->RobotStart();
    Form->Robot->SetVelocity(200, 0);
    const QRect area = Form->Client->DrawingArea();
    int scrolls = 0;
    QPoint last = Form->Client->ScrollPosition();
    for (int tick = 0; tick < 60; ++tick) {
        // The view follows at the display's rate: one frame a tick.
        QTest::qWait(TDisplayRate::FrameMs + 1);
        Form->TimerTick();
        const QPoint shownAt = QPoint(static_cast<int>(Form->Robot->GetX()), static_cast<int>(Form->Robot->GetY()) + 33)
                               - Form->Client->ScrollPosition();
        EXPECT_TRUE(area.adjusted(10, 10, -10, -10).contains(shownAt)) << "tick " << tick;
        scrolls += Form->Client->ScrollPosition() != last;
        last = Form->Client->ScrollPosition();
    }
    Form->RobotStop();
    EXPECT_GT(scrolls, 0);
    // Stopped, nothing scrolls by itself.
    Form->Robot->SetPose(100, 100, 0);
    Form->Sense();
    EXPECT_EQ(Form->Client->ScrollPosition(), last);
}

TEST_F(LargeWorldTest, AWorldThatFitsShowsWholeWithoutBars)
{
    OpenLarge();
    Form->Client->ScrollTo({300, 300});
    Open(Write("room.wld", "400 300\n"));
    Settle();
    EXPECT_EQ(Form->Client->size(), QSize(400, 353));
    EXPECT_EQ(Form->Client->ScrollPosition(), QPoint(0, 0));
    EXPECT_EQ(Form->Client->DrawingArea(), QRect(0, 33, 400, 300));
    EXPECT_FALSE(Form->Client->HorizontalBar()->isVisible());
    EXPECT_FALSE(Form->Client->VerticalBar()->isVisible());
}

TEST_F(LargeWorldTest, AWideWorldScrollsOneWayOnly)
{
    Open(Write("wide.wld", "3000 200\n"));
    Settle();
    EXPECT_TRUE(Form->Client->HorizontalBar()->isVisible());
    EXPECT_FALSE(Form->Client->VerticalBar()->isVisible());
    // The bar's height is added, so that all 200 rows still show.
    EXPECT_EQ(Form->Client->DrawingArea().height(), 200);
    EXPECT_TRUE(Available().contains(Form->frameGeometry()));
}

// Opened before the window is first shown, when its frame is not yet known
// (a world named on the command line): the first showing fits it again.
TEST(LargeWorldBeforeShowTest, TheFirstShowingFitsTheWindowToTheScreen)
{
    TErrorReport::Instance().Reset();
    CreateForms(0);
    QTemporaryDir dir;
    const QString path = dir.filePath("large.wld");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("2000 1500\n");
    file.close();
    MainForm->ChooseWorldFile = [path](const QString&) { return path; };
    MainForm->FileOpen();
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    QCoreApplication::processEvents();
    EXPECT_TRUE(MainForm->screen()->availableGeometry().contains(MainForm->frameGeometry()));
    EXPECT_EQ(MainForm->Client->size(), MainForm->Client->LargestSize());
    DestroyForms();
}

struct TFitRule {
    const char* What;
    QSize Surface, Limit, Client;
    TScrollBars Bars;
};

TEST(ScrollFitTest, TheClientGrowsToTheLimitAndTheBarsFollow)
{
    constexpr int Extent = 16;
    constexpr int Bands = 53;
    const TFitRule rules[] = {
        {"fits", {400, 353}, {800, 700}, {400, 353}, {false, false}},
        {"fits exactly", {800, 700}, {800, 700}, {800, 700}, {false, false}},
        {"too wide: a bar's height more", {2000, 253}, {800, 700}, {800, 269}, {true, false}},
        {"too wide, and then too high", {2000, 690}, {800, 700}, {800, 700}, {true, true}},
        {"too high: a bar's width more", {300, 1553}, {800, 700}, {316, 700}, {false, true}},
        {"too large both ways", {2000, 1553}, {800, 700}, {800, 700}, {true, true}},
    };
    for (const TFitRule& rule : rules) {
        SCOPED_TRACE(rule.What);
        const QSize client = FittedClientSize(rule.Surface, rule.Limit, Extent);
        EXPECT_EQ(client, rule.Client);
        EXPECT_EQ(NeededBars(client, rule.Surface, Bands, Extent), rule.Bars);
        // Whatever is not scrolled shows whole.
        const QRect area = DrawingRect(client, 33, 20, rule.Bars, Extent);
        if (!rule.Bars.Horizontal) {
            EXPECT_EQ(area.width(), rule.Surface.width());
        }
        if (!rule.Bars.Vertical) {
            EXPECT_EQ(area.height(), rule.Surface.height() - Bands);
        }
    }
}

}  // namespace
