// The robot position dialog: its states, its conversions in the user's
// locale, and the fields it refuses.

#include "app/windows/RobotPosForm.h"
#include "host/ErrorReport.h"
#include "tests/windows/FormsFixture.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

namespace {

// Runs the position dialog against the real main form and robot. Showing the dialog fills its
// edits from the robot; a test then types text, presses a button and reads back the pose, the
// error report and the dialog's state. Whether the main window was repainted is told by a green
// line that MarkSurface draws and a repaint wipes, so the mark goes on just before the button is
// pressed. The error report and the default locale outlive a test, so the one is cleared in SetUp
// and the other put back in TearDown.
class RobotPosFormTest : public FormsTest {
protected:
    void SetUp() override
    {
        // The forms must exist before the dialog can be linked to them.
        FormsTest::SetUp();
        // Most tests show the dialog directly instead of through the main window's command, so its
        // links are set here.
        Dialog().MainWindow = MainForm;
        Dialog().Robot = MainForm->Robot.get();
        Dialog().Simulation = &MainForm->Simulation;
        TErrorReport::Instance().Reset();
    }
    void TearDown() override
    {
        // The default locale belongs to the whole process; left German, it would change how later
        // tests read and write numbers.
        QLocale::setDefault(QLocale::c());
        FormsTest::TearDown();
    }
    TRobotPosForm& Dialog() { return *RobotPosForm; }

    // A mark on the main window's surface that only a repaint removes.
    void MarkSurface()
    {
        QCoreApplication::processEvents();  // no repaint still pending
        TCanvas& surface = MainForm->Surface;
        surface.Pen.Color = clGreen;
        surface.MoveTo(400, 200);
        surface.LineTo(420, 200);
        // Puts the pen back to black, so that later drawing on the surface is not green.
        surface.Pen.Color = clBlack;
    }
    bool MarkWiped()
    {
        // Lets a repaint that the dialog has only requested take place before the pixel is read.
        QCoreApplication::processEvents();
        // Column 410 is the middle of the line from 400 to 420.
        return MainForm->Surface.Pixel(410, 200) != clGreen;
    }
    void ExpectPose(double x, double y, double heading)
    {
        EXPECT_DOUBLE_EQ(Robot().GetX(), x);
        EXPECT_DOUBLE_EQ(Robot().GetY(), y);
        EXPECT_DOUBLE_EQ(Robot().GetHeading(), heading);
    }
    // Writes the numbers in the current default locale, the one the dialog reads them in. It only
    // fills the edits; a button must still be pressed.
    void Type(double x, double y, double heading)
    {
        Dialog().EdtX->setText(QLocale().toString(x));
        Dialog().EdtY->setText(QLocale().toString(y));
        Dialog().EdtA->setText(QLocale().toString(heading));
    }
};

TEST_F(RobotPosFormTest, IsAFixedDialogWithItsControlsInPlace)
{
    EXPECT_EQ(Dialog().windowTitle(), "Robot Position");
    EXPECT_EQ(Dialog().size(), QSize(314, 114));
    EXPECT_EQ(Dialog().minimumSize(), Dialog().maximumSize());
    EXPECT_EQ(Dialog().EdtX->geometry(), QRect(72, 17, 73, 21));
    EXPECT_EQ(Dialog().EdtY->geometry(), QRect(224, 18, 73, 21));
    EXPECT_EQ(Dialog().EdtA->geometry(), QRect(72, 43, 73, 21));
    EXPECT_EQ(Dialog().BtnOk->geometry(), QRect(56, 80, 75, 25));
    EXPECT_EQ(Dialog().BtnCancel->geometry(), QRect(144, 80, 75, 25));
    EXPECT_EQ(Dialog().BtnApply->geometry(), QRect(232, 80, 75, 25));
    EXPECT_TRUE(Dialog().BtnOk->isDefault());
    EXPECT_EQ(Dialog().BtnApply->text(), "&Apply");
    // Each caption ends before its edit begins, and the accelerators reach the edits.
    for (auto [label, edit] : {std::pair{Dialog().LblX, Dialog().EdtX}, std::pair{Dialog().LblY, Dialog().EdtY},
                               std::pair{Dialog().LblA, Dialog().EdtA}}) {
        // The ampersand marks the accelerator and is not drawn, so it is left out of the width.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text().remove('&')), label->width());
        EXPECT_LT(label->geometry().right(), edit->x());
        EXPECT_EQ(label->buddy(), edit);
    }
}

TEST_F(RobotPosFormTest, ShowingFillsThePoseFocusesXAndDisablesApply)
{
    Dialog().show();
    EXPECT_EQ(Dialog().EdtX->text(), "150");
    EXPECT_EQ(Dialog().EdtY->text(), "50");
    EXPECT_EQ(Dialog().EdtA->text(), "0");
    // Asks the dialog for its own focus widget, which does not depend on the window being active
    // on the screen.
    EXPECT_EQ(Dialog().focusWidget(), Dialog().EdtX);
    EXPECT_EQ(Dialog().BtnCancel->text(), "Cancel");
    EXPECT_FALSE(Dialog().BtnApply->isEnabled());
}

TEST_F(RobotPosFormTest, WritesFifteenDigitsWithTheUsersDecimalSeparatorAndReadsItBack)
{
    // Set before the dialog is shown, because showing it is what turns the pose into text.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Robot().SetPose(163.42786512839121, 1234.5, -90);
    Dialog().show();
    // Fifteen significant digits: three before the comma leave twelve after it, so the final 21 of
    // the pose is dropped.
    EXPECT_EQ(Dialog().EdtX->text(), "163,427865128391");
    EXPECT_EQ(Dialog().EdtY->text(), "1234,5");  // no thousands separator
    EXPECT_EQ(Dialog().EdtA->text(), "-90");
    // Spaces around a number are accepted, and so is an exponent: 1,5e2 is read as 150.
    Dialog().EdtX->setText(" 12,5 ");
    Dialog().EdtY->setText("1,5e2");
    Dialog().ApplyClick();
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);
    ExpectPose(12.5, 150, -90);
}

TEST_F(RobotPosFormTest, ApplySetsThePoseAndStaysOpenUntilAFurtherChange)
{
    Dialog().show();
    // A moving robot, so that the zero velocities checked after Apply show that setting the pose
    // stops it.
    Robot().SetVelocity(20, 10);
    Dialog().EdtY->setText("75");
    EXPECT_TRUE(Dialog().BtnApply->isEnabled());
    MarkSurface();
    Dialog().BtnApply->click();
    ExpectPose(150, 75, 0);
    EXPECT_EQ(Robot().GetSpeed(), 0);
    EXPECT_EQ(Robot().GetTurnRate(), 0);
    EXPECT_TRUE(MarkWiped());
    EXPECT_TRUE(Dialog().isVisible());
    // Apply is disabled by its own success, and the focus is now on OK.
    EXPECT_EQ(Dialog().focusWidget(), Dialog().BtnOk);
    EXPECT_EQ(Dialog().BtnCancel->text(), "Close");
    EXPECT_FALSE(Dialog().BtnApply->isEnabled());

    Dialog().EdtA->setText("-45");
    EXPECT_TRUE(Dialog().BtnApply->isEnabled());
    // Editing again enables Apply but does not bring back Cancel; only the next showing does.
    EXPECT_EQ(Dialog().BtnCancel->text(), "Close");

    // Close keeps what Apply set; the next showing starts from it.
    Dialog().BtnCancel->click();
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Dialog().result(), QDialog::Rejected);
    // The -45 was typed but not applied, so closing drops it and the heading is still 0.
    ExpectPose(150, 75, 0);
    Dialog().show();
    EXPECT_EQ(Dialog().EdtY->text(), "75");
    EXPECT_EQ(Dialog().EdtA->text(), "0");
    EXPECT_EQ(Dialog().BtnCancel->text(), "Cancel");
    EXPECT_FALSE(Dialog().BtnApply->isEnabled());
}

TEST_F(RobotPosFormTest, OkSetsThePoseAndCloses)
{
    Dialog().show();
    Type(10, 20, 30);
    MarkSurface();
    Dialog().BtnOk->click();
    ExpectPose(10, 20, 30);
    EXPECT_TRUE(MarkWiped());
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Dialog().result(), QDialog::Accepted);
}

TEST_F(RobotPosFormTest, EnterIsOkAndEscapeIsCancel)
{
    auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        // Sent to the dialog itself and handled before the call returns, so the results can be
        // checked at once.
        QCoreApplication::sendEvent(&Dialog(), &event);
    };
    Dialog().show();
    Dialog().EdtX->setText("99");
    press(Qt::Key_Escape);
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Dialog().result(), QDialog::Rejected);
    // The 99 typed before Escape never reaches the robot.
    ExpectPose(150, 50, 0);

    Dialog().show();
    Dialog().EdtX->setText("99");
    press(Qt::Key_Return);
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Dialog().result(), QDialog::Accepted);
    ExpectPose(99, 50, 0);
}

// The texts for the three edits and the report they must cause. Where two fields are bad the
// message shows the order of reading: with x as 1x and y as y, the y is reported, since it is read
// before x. Text that is no number and a number that is not finite get different messages.
struct Refused {
    const char* x;
    const char* y;
    const char* heading;
    QString message;
};

// Conversions run heading, y, x and stop at the first refusal: the message
// names that field's text, and nothing is set or repainted.
const Refused RefusedCases[] = {
    {"10", "20", "abc", "'abc' is not a valid floating point value"},
    {"", "20", "30", "'' is not a valid floating point value"},
    {"1x", "y", "30", "'y' is not a valid floating point value"},
    {"10", "20", "1,5", "'1,5' is not a valid floating point value"},  // not the C locale's separator
    {"10", "2 0", "30", "'2 0' is not a valid floating point value"},
    {"1e999", "20", "30", "'1e999' is out of range: a position and a heading must be finite numbers"},
    {"10", "-inf", "30", "'-inf' is out of range: a position and a heading must be finite numbers"},
    {"10", "20", "nan", "'nan' is out of range: a position and a heading must be finite numbers"},
};

TEST_F(RobotPosFormTest, OkWithARefusedFieldReportsItAndClosesWithThePoseUnchanged)
{
    for (const Refused& c : RefusedCases) {
        SCOPED_TRACE(c.message.toStdString());
        // The rounds share one robot and one report, so both are put back before each.
        Robot().SetPose(150, 50, 0);
        TErrorReport::Instance().Reset();
        // Showing refills the edits, so the case's texts must be set after it.
        Dialog().show();
        Dialog().EdtX->setText(c.x);
        Dialog().EdtY->setText(c.y);
        Dialog().EdtA->setText(c.heading);
        MarkSurface();
        Dialog().BtnOk->click();
        // Exactly one report, even when more than one field is bad.
        EXPECT_EQ(TErrorReport::Instance().Count(), 1);
        EXPECT_EQ(TErrorReport::Instance().Last(), c.message);
        ExpectPose(150, 50, 0);
        EXPECT_FALSE(MarkWiped());
        EXPECT_FALSE(Dialog().isVisible());
        // OK closes the dialog as accepted even when a field was refused, so the result alone does
        // not tell whether the pose was set.
        EXPECT_EQ(Dialog().result(), QDialog::Accepted);
    }
}

TEST_F(RobotPosFormTest, ApplyWithARefusedFieldReportsItAndStaysAsItWas)
{
    for (const Refused& c : RefusedCases) {
        SCOPED_TRACE(c.message.toStdString());
        Robot().SetPose(150, 50, 0);
        TErrorReport::Instance().Reset();
        Dialog().show();
        Dialog().EdtX->setText(c.x);
        Dialog().EdtY->setText(c.y);
        Dialog().EdtA->setText(c.heading);
        // A successful Apply leaves the focus on OK; starting from the y edit shows that a refused
        // one does not move it.
        Dialog().EdtY->setFocus();
        MarkSurface();
        Dialog().BtnApply->click();
        EXPECT_EQ(TErrorReport::Instance().Last(), c.message);
        ExpectPose(150, 50, 0);
        EXPECT_FALSE(MarkWiped());
        EXPECT_TRUE(Dialog().isVisible());
        // Nothing was applied, so Apply stays available and the other button still reads Cancel.
        EXPECT_TRUE(Dialog().BtnApply->isEnabled());
        EXPECT_EQ(Dialog().BtnCancel->text(), "Cancel");
        EXPECT_EQ(Dialog().focusWidget(), Dialog().EdtY);
        EXPECT_EQ(Dialog().EdtX->text(), c.x);
        // Closes the dialog, so that the next round's show() is a real showing and fills the edits
        // again.
        Dialog().reject();
    }
}

// Through the Position command: the dialog runs modally at the main window's
// top left + (50, 100), and the robot is sensed after it closes.
TEST_F(RobotPosFormTest, ThePositionCommandShowsItModallyAndSensesAfterwards)
{
    MainForm->move(60, 40);
    // A false reading that only a new sensing can replace.
    Robot().SonarRange[3] = 7;
    QPoint placed;
    bool wasModal = false;
    // RobotPos() does not return until the dialog is closed, so the inspection is queued
    // beforehand and runs in the dialog's own event loop. The click on OK ends that loop; without
    // it the test would hang. The captured locals are still alive, because the call returns before
    // they go.
    QTimer::singleShot(0, &Dialog(), [&] {
        placed = Dialog().frameGeometry().topLeft();
        wasModal = Dialog().isVisible() && Dialog().isModal();
        Dialog().EdtX->setText("210");
        Dialog().BtnOk->click();
    });
    const QRect main = MainForm->frameGeometry();
    MainForm->RobotPos();
    EXPECT_EQ(placed, QPoint(main.left() + 50, main.top() + 100));
    EXPECT_TRUE(wasModal);
    ExpectPose(210, 50, 0);
    // The planted 7 has given way to a fresh reading.
    EXPECT_EQ(Robot().GetSonar(3), 110);
}

}  // namespace
