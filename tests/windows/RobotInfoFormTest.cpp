// The robot information window: its values, its two pictures, and the check
// marks that follow it however it is shown or hidden.

#include "app/windows/RobotInfoForm.h"
#include "tests/windows/FormsFixture.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>

namespace {

// Drives the information window through the main form and reads back its labels, canvases and
// check marks. MainForm->RobotInfo() toggles the window, so one call shows it and the next hides
// it. Changes to the robot's pose, velocity or readings reach the window only with
// RefreshRobotInfo(), and only while it is visible, so a test shows the window first, changes the
// robot, refreshes and then looks. Beam positions are given as offsets from this centre: 117 / 2 =
// 58, rounded down.
constexpr int Centre = TRobotInfoForm::ImageSize / 2;  // 58

bool IsBlue(const TCanvas& canvas, int x, int y)
{
    return canvas.Pixel(x, y) == clBlue;
}

int CountNotWhite(const TCanvas& canvas)
{
    int n = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) n += canvas.Pixel(x, y) != clWhite;
    return n;
}

// Whether text appears on canvas exactly as TextOut at (x, y) would draw it on
// white, compared over the text's box.
bool TextDrawnAt(const TCanvas& canvas, const QString& text, int x, int y)
{
    // Of the same size as canvas, so that text running over a border is cut off in the same place
    // on both.
    TCanvas reference(canvas.Width(), canvas.Height());
    reference.Font = canvas.Font;
    // The numbers are drawn in blue, so the copied font is set to blue whatever colour it holds at
    // this moment.
    reference.Font.Color = clBlue;
    reference.TextOut(x, y, text);
    const QSize extent = reference.TextExtent(text);
    int ink = 0;
    for (int j = y; j < y + extent.height(); ++j)
        for (int i = x; i < x + extent.width(); ++i) {
            // The text's box may reach past the border; only pixels that exist are compared.
            if (i < 0 || j < 0 || i >= canvas.Width() || j >= canvas.Height()) continue;
            if (canvas.Pixel(i, j) != reference.Pixel(i, j)) return false;
            ink += reference.Pixel(i, j) != clWhite;
        }
    // Without any ink the comparison would be blank against blank, and text lying wholly off the
    // canvas would count as found.
    return ink > 0;
}

class RobotInfoFormTest : public FormsTest {
protected:
    // Changes only the robot; the window shows the new readings at the next refresh.
    void SetReadings(int reading)
    {
        for (int& r : Robot().SonarRange) r = reading;
    }
    TRobotInfoForm& Info() { return *RobotInfoForm; }
};

TEST_F(RobotInfoFormTest, IsAFixedToolWindowThatStaysOnTop)
{
    EXPECT_EQ(Info().windowTitle(), "Robot Info");
    EXPECT_TRUE(Info().windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Info().windowType(), Qt::Tool);
    EXPECT_EQ(Info().size(), QSize(265, 193));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(Info().minimumSize(), Info().maximumSize());
    // The window is created hidden, and its value labels stay empty until it is first shown.
    EXPECT_FALSE(Info().isVisible());
    for (QLabel* value : {Info().LblX, Info().LblY, Info().LblA, Info().LblV, Info().LblW})
        EXPECT_TRUE(value->text().isEmpty());
}

TEST_F(RobotInfoFormTest, ShowsTheStartPoseRightAligned)
{
    MainForm->RobotInfo();
    ASSERT_TRUE(Info().isVisible());
    // Values have two decimals and are padded with spaces to eight characters: 150 becomes two
    // spaces and 150.00.
    EXPECT_EQ(Info().LblX->text(), "  150.00");
    EXPECT_EQ(Info().LblY->text(), "   50.00");
    EXPECT_EQ(Info().LblA->text(), "    0.00");
    EXPECT_EQ(Info().LblV->text(), "    0.00");
    EXPECT_EQ(Info().LblW->text(), "    0.00");
    for (QLabel* value : {Info().LblX, Info().LblY, Info().LblA, Info().LblV, Info().LblW}) {
        EXPECT_TRUE(value->alignment() & Qt::AlignRight);
        EXPECT_EQ(value->size(), QSize(40, 13));
    }
    EXPECT_EQ(Info().Label3->text(), QString(QChar(0x00D7)));
}

TEST_F(RobotInfoFormTest, ShowsVelocitiesAndNegativeValues)
{
    MainForm->RobotInfo();
    // The third decimal is rounded, not cut: -12.345 shows as -12.35.
    Robot().SetPose(-12.345, 1000, -90);
    Robot().SetVelocity(25.5, -30);
    MainForm->RefreshRobotInfo();
    EXPECT_EQ(Info().LblX->text(), "  -12.35");
    EXPECT_EQ(Info().LblY->text(), " 1000.00");
    EXPECT_EQ(Info().LblA->text(), "  -90.00");
    EXPECT_EQ(Info().LblV->text(), "   25.50");
    EXPECT_EQ(Info().LblW->text(), "  -30.00");
}

TEST_F(RobotInfoFormTest, EveryTextFitsItsLabel)
{
    MainForm->RobotInfo();
    // Long values, with four whole digits or a sign and three, to strain the width of the labels.
    Robot().SetPose(1000, -180, -179.99);
    MainForm->RefreshRobotInfo();
    for (QLabel* label : Info().findChildren<QLabel*>()) {
        // These two labels hold the pictures and have no text to measure.
        if (label == Info().Sonar || label == Info().Data) continue;
        // Trimmed, because the padding spaces may run over the edge without hiding a digit.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text().trimmed()), label->width())
            << label->text().toStdString();
        EXPECT_LE(label->fontMetrics().height(), label->height());
    }
    // Captions end before the values they introduce begin.
    EXPECT_LE(Info().Label1->geometry().right(), Info().LblX->x());
    EXPECT_LE(Info().Label2->geometry().right(), Info().LblA->x());
}

// One beam and the pixels it must cover. The sign of inner tells which way the beam runs from the
// centre, and outer lies further out on the same side, one step past the last blue pixel.
struct BeamCase {
    int reading;
    int sonar;   // 0 right, 4 down, 8 left, 12 up
    int inner;   // first blue pixel, signed offset from the centre along the beam's axis
    int outer;   // first white pixel past the beam
    int across;  // the beam's column or row
};

TEST_F(RobotInfoFormTest, DrawsEachBeamFromAnEighthOfTheHalfSizeInProportionToItsReading)
{
    // A beam starts at an eighth of the half size, 58 / 8 = 7.25, which truncates to 7. It ends at
    // 58 * reading / 120: reading 60 gives 29, and reading 20 gives 9.67, truncated to 9, so that
    // only the pixels 7 and 8 are blue.
    const BeamCase cases[] = {
        {110, 0, 7, 53, Centre},  // 58 * 110 / 120 = 53.2; the end pixel is not drawn
        {110, 4, 7, 53, Centre},
        {110, 8, -8, -54, Centre},  // truncation toward zero: 50.75 -> 50, 4.8 -> 4
        // cos(3 pi / 2) is a hair below zero: 57.99... truncates to 57.
        {110, 12, -8, -54, Centre - 1},
        {60, 0, 7, 29, Centre},
        {20, 4, 7, 9, Centre},
    };
    MainForm->RobotInfo();
    for (const BeamCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "reading " << c.reading << " sonar " << c.sonar);
        SetReadings(c.reading);
        MainForm->RefreshRobotInfo();
        const TCanvas& plot = Info().SonarCanvas;
        const bool horizontal = c.sonar == 0 || c.sonar == 8;
        // Walks outwards from the centre: up the coordinates for right and down, down them for
        // left and up.
        const int step = c.inner > 0 ? 1 : -1;
        auto at = [&](int offset) {
            return horizontal ? plot.Pixel(Centre + offset, c.across) : plot.Pixel(c.across, Centre + offset);
        };
        // The pixel just inside the beam must be white, which pins the start as the check after
        // the loop pins the end.
        EXPECT_EQ(at(c.inner - step), clWhite);
        for (int offset = c.inner; offset != c.outer; offset += step)
            EXPECT_EQ(at(offset), clBlue) << "offset " << offset;
        EXPECT_EQ(at(c.outer), clWhite);
    }
}

TEST_F(RobotInfoFormTest, AllSixteenBeamsOfEqualReadingReachTheSameRadius)
{
    MainForm->RobotInfo();
    SetReadings(110);
    MainForm->RefreshRobotInfo();
    const TCanvas& plot = Info().SonarCanvas;
    // Starts above any distance in the picture, so the first blue pixel replaces it.
    double nearest = 1e9;
    double farthest = 0;
    for (int y = 0; y < plot.Height(); ++y)
        for (int x = 0; x < plot.Width(); ++x)
            if (IsBlue(plot, x, y)) {
                const double d = std::hypot(x - Centre, y - Centre);
                nearest = std::min(nearest, d);
                farthest = std::max(farthest, d);
            }
    // The exact radii are 7.25 and 53.17; the limits leave room for the truncation of both
    // coordinates and for the undrawn end pixel.
    EXPECT_GE(nearest, 6.0);
    EXPECT_LT(nearest, 8.5);
    EXPECT_GT(farthest, 52.0);
    EXPECT_LE(farthest, 54.0);
}

TEST_F(RobotInfoFormTest, ReadingsOfFifteenOrLessGiveBeamsOfZeroLength)
{
    MainForm->RobotInfo();
    // At 15 the end, 58 * 15 / 120 = 7.25, falls exactly on the start, so nothing is drawn.
    // Smaller readings would end inside the start and must not give a beam running backwards.
    for (int reading : {15, 10, 5, 0}) {
        // Full beams are drawn first, so that an empty picture also proves the old ones were
        // wiped.
        SetReadings(110);
        MainForm->RefreshRobotInfo();
        SetReadings(reading);
        MainForm->RefreshRobotInfo();
        EXPECT_EQ(CountNotWhite(Info().SonarCanvas), 0) << "reading " << reading;
    }
}

TEST_F(RobotInfoFormTest, RingNumbersTouchTheBorders)
{
    MainForm->RobotInfo();
    SetReadings(110);
    // Different numbers at the three places tested, so that a number drawn at the wrong sonar is
    // noticed.
    Robot().SonarRange[0] = 7;
    Robot().SonarRange[8] = 88;
    Robot().SonarRange[12] = 12;
    MainForm->RefreshRobotInfo();
    const TCanvas& ring = Info().DataCanvas;
    const int size = TRobotInfoForm::ImageSize;

    // Sonar 0 ends at the right border, within a pixel, vertically centred.
    const QSize e0 = ring.TextExtent("7");
    const int y0 = (Centre - e0.height() / 2);
    // Two columns are accepted: flush with the border or one pixel short of it.
    EXPECT_TRUE(TextDrawnAt(ring, "7", size - e0.width(), y0) || TextDrawnAt(ring, "7", size - 1 - e0.width(), y0));
    // Sonar 8 starts at x = 0, sonar 12 at y = 0.
    const QSize e8 = ring.TextExtent("88");
    EXPECT_TRUE(TextDrawnAt(ring, "88", 0, Centre - e8.height() / 2));
    const QSize e12 = ring.TextExtent("12");
    const int x12 = Centre - e12.width() / 2;
    // The row must be exactly 0, while the column may be one to the left of the centred one.
    EXPECT_TRUE(TextDrawnAt(ring, "12", x12, 0) || TextDrawnAt(ring, "12", x12 - 1, 0));
    // The numbers are blue on white.
    EXPECT_GT(CountNotWhite(ring), 0);
}

TEST_F(RobotInfoFormTest, ThePicturesShowTheCanvases)
{
    MainForm->RobotInfo();
    MainForm->RefreshRobotInfo();
    // Both images are brought to one format, so that the comparison turns on the pixels alone.
    const QImage sonar = Info().Sonar->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = Info().SonarCanvas.Image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(sonar, expected);
    EXPECT_EQ(Info().Sonar->size(), QSize(117, 117));
    EXPECT_EQ(Info().Data->size(), QSize(117, 117));
    // Mapped to the window, so the position holds even if the label sits inside another widget.
    EXPECT_EQ(Info().Sonar->mapTo(&Info(), QPoint(0, 0)), QPoint(10, 66));
    EXPECT_EQ(Info().Data->mapTo(&Info(), QPoint(0, 0)), QPoint(138, 66));
}

// Each way of showing and hiding the window keeps both marks and the speed
// button in step with it, and every showing places it anew.
TEST_F(RobotInfoFormTest, MarksFollowTheWindowThroughEveryCommandAndTheCloseBox)
{
    // The menu item, the popup item and the speed button must agree with the window after each
    // step.
    auto expectShown = [&](bool shown) {
        EXPECT_EQ(Info().isVisible(), shown);
        EXPECT_EQ(MainForm->RobotInfoItem->isChecked(), shown);
        EXPECT_EQ(MainForm->PopInfo->isChecked(), shown);
        EXPECT_EQ(MainForm->SBRobotInfoButton->isChecked(), shown);
    };
    // Reads the main window's frame at each call, so the expectation follows the move made below.
    // Left + width is written out because QRect::right() is one less.
    auto expectPlaced = [&] {
        const QRect main = MainForm->frameGeometry();
        EXPECT_EQ(Info().frameGeometry().topLeft(), QPoint(main.left() + main.width() - 50, main.top() + 100));
    };
    expectShown(false);

    MainForm->RobotInfoItem->trigger();
    expectShown(true);
    expectPlaced();
    EXPECT_EQ(Info().LblX->text(), "  150.00");
    MainForm->RobotInfoItem->trigger();
    expectShown(false);

    // Moved while the information window is hidden, so a position kept from the first showing
    // would fail.
    MainForm->move(40, 30);
    MainForm->PopInfo->trigger();
    expectShown(true);
    expectPlaced();
    MainForm->PopInfo->trigger();
    expectShown(false);

    MainForm->SBRobotInfoButton->click();
    expectShown(true);
    // Closes the window itself, past the main form's commands; the marks must still be cleared.
    Info().close();
    expectShown(false);
}

TEST_F(RobotInfoFormTest, ARefreshWhileHiddenLeavesEverythingUntouched)
{
    MainForm->RobotInfo();
    SetReadings(110);
    MainForm->RefreshRobotInfo();
    // The second call hides the window again.
    MainForm->RobotInfo();
    ASSERT_FALSE(Info().isVisible());
    // Deep copies, so later drawing on the canvases cannot change what they are compared with.
    const QImage sonar = Info().SonarCanvas.Image().copy();
    const QImage data = Info().DataCanvas.Image().copy();
    // A pixmap's key changes when it is replaced or redrawn, so this notices even a refresh that
    // yields the same picture.
    const qint64 pixmap = Info().Sonar->pixmap().cacheKey();

    Robot().SetPose(10, 20, 30);
    SetReadings(40);
    MainForm->RefreshRobotInfo();
    // The window is also asked directly, since it must ignore the call while hidden and not rely
    // on the main form to hold it back.
    Info().ShowRobot(Robot());

    EXPECT_EQ(Info().LblX->text(), "  150.00");
    EXPECT_EQ(Info().LblA->text(), "    0.00");
    EXPECT_EQ(Info().SonarCanvas.Image(), sonar);
    EXPECT_EQ(Info().DataCanvas.Image(), data);
    EXPECT_EQ(Info().Sonar->pixmap().cacheKey(), pixmap);

    // The next showing refreshes at once.
    MainForm->RobotInfo();
    EXPECT_EQ(Info().LblX->text(), "   10.00");
}

}  // namespace
