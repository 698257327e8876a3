// The commands that open the other windows, the error guard around every
// command, and the client area's forwarding of mouse presses.

#include "tests/app/MainWindowFixture.h"

#include "app/windows/RobotInfoForm.h"
#include "app/windows/RobotPosForm.h"
#include "app/windows/WorldForm.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

namespace {

// Runs the main window's commands through their actions, their buttons or direct calls, then
// compares the windows, the robot and the error report with what should have followed. Tests on
// the fixture each get new windows, with the robot at (150, 50) and no world open. The error
// report is one object for the whole process, so the two tests without the fixture reset it
// themselves, before and after.
TEST_F(MainWindowTest, RobotInfoShowsAndHidesFromEveryCommand)
{
    Form->show();
    // Each step goes through this check, so the menu item, the popup item and the button must
    // agree with the window whichever of them changed it.
    auto shown = [this] {
        const bool visible = RobotInfoForm->isVisible();
        EXPECT_EQ(Form->RobotInfoItem->isChecked(), visible);
        EXPECT_EQ(Form->PopInfo->isChecked(), visible);
        EXPECT_EQ(Form->SBRobotInfoButton->isChecked(), visible);
        return visible;
    };
    EXPECT_FALSE(shown());
    Form->RobotInfoItem->trigger();
    EXPECT_TRUE(shown());
    Form->SBRobotInfoButton->click();
    EXPECT_FALSE(shown());
    Form->PopInfo->trigger();
    EXPECT_TRUE(shown());
    // Closing the window directly goes past all three commands, yet their check marks must follow.
    RobotInfoForm->close();
    EXPECT_FALSE(shown());
}

TEST_F(MainWindowTest, RobotInfoSensesBeforeShowing)
{
    // Opening senses from (150, 50): the wall starts at 190 and the robot's rim is at 160, which
    // gives 30. From x = 100 the rim is at 110, so a new reading gives 80.
    Open(Write("wall.wld", "400 300\n190 0 200 300\n"));
    // Moved and redrawn without a reading: 30 from the old place.
    Form->Robot->SetPose(100, 50, 0);
    Form->Repaint();
    Settle();
    EXPECT_EQ(Form->Robot->GetSonar(0), 30);
    Form->RobotInfo();
    EXPECT_EQ(Form->Robot->GetSonar(0), 80);
}

// Closes whichever modal dialog the command opens, once it is up.
void AcceptNextDialog()
{
    // The zero timer fires at the next pass of the event loop, which has to be the dialog's own.
    // Call this right before the command: a Settle in between would use the timer up with no
    // dialog open.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
    });
}

TEST_F(MainWindowTest, DialogsOpenBelowAndRightOfTheWindowsCorner)
{
    Form->show();
    Settle();
    const QPoint corner = Form->frameGeometry().topLeft() + QPoint(50, 100);

    AcceptNextDialog();
    Form->FileInfo();
    EXPECT_EQ(WorldForm->World, &Form->World);
    EXPECT_EQ(WorldForm->frameGeometry().topLeft(), corner);

    Open(Write("wall.wld", "400 300\n190 0 200 300\n"));
    Settle();
    AcceptNextDialog();
    Form->RobotPos();
    EXPECT_EQ(RobotPosForm->MainWindow, Form);
    EXPECT_EQ(RobotPosForm->Robot, Form->Robot.get());
    EXPECT_EQ(RobotPosForm->frameGeometry().topLeft(), corner);
    EXPECT_EQ(Form->Robot->GetSonar(0), 30);  // sensed once the dialog closed
}

TEST_F(MainWindowTest, FailureInsideACommandIsReportedNotThrown)
{
    // An exception that escaped trigger() would end the test there, so the checks are reached only
    // if the command caught it.
    Form->ChooseWorldFile = [](const QString&) -> QString { throw std::runtime_error("disk gone"); };
    Form->FileOpenItem->trigger();
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_EQ(TErrorReport::Instance().Last(), "disk gone");
    EXPECT_FALSE(Form->WorldLoaded);
}

TEST_F(MainWindowTest, OnlyPressesBetweenTheBarsPlaceTheRobot)
{
    // The release belongs to the click because a left press on the client area starts aiming,
    // which holds an override cursor until a button is released.
    auto click = [](QWidget* target, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    };
    click(Form->SpeedBar, QPoint(300, 10));
    click(Form->StatusLine, QPoint(300, 10));
    EXPECT_EQ(Form->Robot->GetX(), 150);
    EXPECT_EQ(Form->Robot->GetY(), 50);

    // Client pixels: the world point lies 33 pixels higher.
    click(Form->Client, QPoint(200, 133));
    EXPECT_EQ(Form->Robot->GetX(), 200);
    EXPECT_EQ(Form->Robot->GetY(), 100);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(ErrorReportTest, HeadlessReportsAreCountedAndSignalled)
{
    TErrorReport& report = TErrorReport::Instance();
    report.Reset();
    QStringList seen;
    // The slot writes to a local list, so it is disconnected before that list goes out of scope.
    const auto connection =
        QObject::connect(&report, &TErrorReport::Reported, [&](const QString& message) { seen << message; });
    ReportError("first");
    ReportError("second");
    QObject::disconnect(connection);
    EXPECT_EQ(report.Count(), 2);
    EXPECT_EQ(report.Last(), "second");
    EXPECT_EQ(seen, QStringList({"first", "second"}));
    report.Reset();
    EXPECT_EQ(report.Count(), 0);
    EXPECT_EQ(report.Last(), "");
}

TEST(ErrorReportTest, HeadlessReportIsOneHarmlessLine)
{
    // A client's or a file's bytes in a message must neither split the line nor
    // reach the terminal as control sequences.
    TErrorReport::Instance().Reset();
    testing::internal::CaptureStderr();
    ReportError(QString::fromLatin1("'7\n' is bad\x1b[2J\r\x9b"));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "pranvik: error: '7\\x0A' is bad\\x1B[2J\\x0D\\x9B\n");
    // Only the printed line is escaped; the stored message keeps its characters.
    EXPECT_EQ(TErrorReport::Instance().Last(), QString::fromLatin1("'7\n' is bad\x1b[2J\r\x9b"));
    TErrorReport::Instance().Reset();
}

}  // namespace
