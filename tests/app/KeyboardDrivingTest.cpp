// Driving the robot with the arrow keys and Space, and the menu shortcuts, all
// through real key events on the shown window.

#include "app/KeyboardDriving.h"
#include "app/windows/RobotInfoForm.h"
#include "tests/app/MainWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <vector>

namespace {

// Checks key handling by its visible results: the robot's speed and turn rate, the run state, the
// status line's panel and the windows that open or close. SetUp brings the main window up active,
// since key events and shortcuts depend on focus. Driving tests then send keys through Press and
// read the outcome back through Speed, TurnRate and Panel1. Shortcut tests click keys on the form
// itself and look at the commands' effects.
class KeyboardTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Form->show();
        Form->activateWindow();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against an
        // inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
        Settle();
    }
    // To whatever has the focus in the window, as the keyboard sends them.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // With no focus widget the key goes to the form, so keyClick is not handed a null target.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Form;
        QTest::keyClick(target, key, modifiers);
    }
    double Speed() const { return Form->Robot->GetSpeed(); }
    double TurnRate() const { return Form->Robot->GetTurnRate(); }
    QString Panel1() const { return Form->StatusLine->Panel(1)->text(); }
};

// One row: the keys pressed from a standstill, and the state expected after the last of them.
struct TDrive {
    const char* What;
    std::vector<Qt::Key> Keys;
    double Speed, TurnRate;
    bool Running;
};

TEST_F(KeyboardTest, ArrowsChangeTheVelocitiesAndStartTheRunSpaceStopsTheRobot)
{
    using K = Qt::Key;
    // An arrow adds 5 in/s or 10 deg/s, so up, up, down gives 5 + 5 - 5 = 5. Twenty presses of
    // Right would add up to 200, which is why those rows show the limit of 180.
    const std::vector<TDrive> drives = {
        {"up", {K::Key_Up}, 5, 0, true},
        {"up up down", {K::Key_Up, K::Key_Up, K::Key_Down}, 5, 0, true},
        {"down backs", {K::Key_Down, K::Key_Down}, -10, 0, true},
        {"right turns clockwise", {K::Key_Right}, 0, 10, true},
        {"left left", {K::Key_Left, K::Key_Left}, 0, -20, true},
        {"turn rate stops at 180", std::vector<K>(20, K::Key_Right), 0, 180, true},
        {"and at -180", std::vector<K>(20, K::Key_Left), 0, -180, true},
        {"space stops the robot, not the run", {K::Key_Up, K::Key_Right, K::Key_Space}, 0, 0, true},
        {"space alone starts nothing", {K::Key_Space}, 0, 0, false},
    };
    for (const TDrive& drive : drives) {
        SCOPED_TRACE(drive.What);
        // Rows share one form, so each must begin stopped and at zero velocity. Left over from the
        // 180 row, twenty presses of Left would end at -20 instead of -180.
        Form->RobotStop();
        for (Qt::Key key : drive.Keys) Press(key);
        EXPECT_NEAR(Speed(), drive.Speed, 1e-9);
        EXPECT_NEAR(TurnRate(), drive.TurnRate, 1e-9);
        EXPECT_EQ(Form->Running(), drive.Running);
        if (drive.Running) {
            EXPECT_TRUE(Form->SBStart->isChecked());
            EXPECT_FALSE(Form->RobotStartItem->isEnabled());
        }
        EXPECT_EQ(Panel1(), TKeyboardDriving::VelocityText(drive.Speed, drive.TurnRate));
    }
    // Rounding noise must not reach the panel: the tail of -10.000000000000002 is dropped, and
    // -1e-15 reads as 0, without a minus sign.
    EXPECT_EQ(TKeyboardDriving::VelocityText(15, -10.000000000000002), "Speed 15 in/s, turn rate -10 deg/s");
    EXPECT_EQ(TKeyboardDriving::VelocityText(2.5, -1e-15), "Speed 2.5 in/s, turn rate 0 deg/s");
}

TEST_F(KeyboardTest, TheRobotInfoWindowFollowsTheKeys)
{
    RobotInfoForm->show();
    // Showing the second window can take the activation, and Press follows the focus, so the main
    // window is made active again first.
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
    Press(Qt::Key_Up);
    Press(Qt::Key_Up);
    // Two presses give 10 in/s, shown with two decimals and padded to eight characters.
    EXPECT_EQ(RobotInfoForm->LblV->text(), "   10.00");
}

TEST_F(KeyboardTest, AFocusedSpeedButtonNeitherTakesTheKeysNorClicks)
{
    // Information stays enabled during the run that the first arrow starts.
    Form->SBRobotInfoButton->setFocus();
    // Without the focus really on the button, the presses below would prove nothing about it.
    ASSERT_EQ(QApplication::focusWidget(), Form->SBRobotInfoButton);
    Press(Qt::Key_Right);
    Press(Qt::Key_Space);  // would show the information window
    Press(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), Form->SBRobotInfoButton);
    EXPECT_FALSE(RobotInfoForm->isVisible());
    // Right gives a turn rate of 10, Space clears it, Down gives -5. A turn rate still at 10 would
    // mean that Space had not reached the driving.
    EXPECT_NEAR(Speed(), -5, 1e-9);
    EXPECT_NEAR(TurnRate(), 0, 1e-9);
}

TEST_F(KeyboardTest, KeysWithModifiersAreNotDriving)
{
    Press(Qt::Key_Up, Qt::ShiftModifier);
    Press(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(Speed(), 0);
    EXPECT_EQ(TurnRate(), 0);
    EXPECT_FALSE(Form->Running());
    // The keypad's arrows are arrows.
    Press(Qt::Key_Up, Qt::KeypadModifier);
    // Exactly one step from 0, so the modified presses before it left nothing behind.
    EXPECT_EQ(Speed(), 5);
}

TEST_F(KeyboardTest, WhileAClientIsServedTheKeysDoNothing)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, Form->ServerSocket->serverPort());
    QElapsedTimer waited;
    waited.start();
    // Client and server share this thread, so the connection is made only while events are
    // processed; the loop gives up after 5 seconds.
    while (!Form->ClientConnected && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(Form->ClientConnected);
    // Both values are nonzero so that a key that got through would show: Up would make the speed
    // 25, Space would make it 0.
    Form->Robot->SetVelocity(20, 30);
    const QString shown = Panel1();
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Space}) Press(key);
    EXPECT_EQ(Speed(), 20);
    EXPECT_NEAR(TurnRate(), 30, 1e-9);
    EXPECT_EQ(Panel1(), shown);
    // Its hint is not offered either.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(Form->Client, &enter);
    EXPECT_EQ(Panel1(), shown);

    client.disconnectFromHost();
    waited.restart();
    while (Form->ClientConnected && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(Form->ClientConnected);
    Press(Qt::Key_Up);
    // The speed is 5, not 25: the 20 set while the client was connected is gone once it has left.
    EXPECT_EQ(Speed(), 5);
}

TEST_F(KeyboardTest, TheDrawingAreaHintTellsTheKeys)
{
    QEvent enter(QEvent::Enter);
    // Sent straight to the widget, so the hint does not depend on where the pointer is.
    QCoreApplication::sendEvent(Form->Client, &enter);
    EXPECT_EQ(Panel1(), "Arrow keys drive the robot, Space stops it");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(Form->Client, &leave);
    EXPECT_EQ(Panel1(), "");
}

TEST_F(KeyboardTest, OtherWindowsKeepTheirKeys)
{
    RobotInfoForm->show();
    // The key is aimed at this window by name, not through Press, which would follow the focus.
    QTest::keyClick(RobotInfoForm, Qt::Key_Up);
    EXPECT_EQ(Speed(), 0);
    EXPECT_FALSE(Form->Running());
}

struct TShortcut {
    const char* Item;
    const char* Keys;  // as the menus show them
};

TEST_F(KeyboardTest, MenuItemsShowTheirShortcuts)
{
    const TShortcut shortcuts[] = {
        {"FileOpenItem", "Ctrl+O"},    {"FileMergeItem", "Ctrl+M"}, {"RobotStartItem", "F5"},
        {"RobotStopItem", "Shift+F5"}, {"RobotInfoItem", "Ctrl+I"}, {"HelpContentsItem", "F1"},
        {"FileExitItem", "Ctrl+Q"},
    };
    for (const TShortcut& s : shortcuts) {
        const QAction* action = Form->findChild<QAction*>(s.Item);
        // findChild gives null for an unknown object name; the assertion ends the test before the
        // pointer is used.
        ASSERT_NE(action, nullptr) << s.Item;
        // PortableText keeps the spelling the same on each platform, where the native form may use
        // other symbols.
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), s.Keys) << s.Item;
    }
}

TEST_F(KeyboardTest, ShortcutsRunTheirCommands)
{
    const QString world = Write("w.wld", "400 300\n");
    NextFile = world;
    QTest::keyClick(Form, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(Titles, QStringList({"Open"}));
    EXPECT_TRUE(Form->WorldLoaded);
    // NextFile still names the same world, so Merge is given the file that Open loaded.
    QTest::keyClick(Form, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(Titles, QStringList({"Open", "Merge"}));

    QTest::keyClick(Form, Qt::Key_F5);
    EXPECT_TRUE(Form->Running());
    // Open and Merge are not offered during a run: their keys do nothing.
    QTest::keyClick(Form, Qt::Key_O, Qt::ControlModifier);
    // Still two titles: the third Ctrl+O did not ask for a file.
    EXPECT_EQ(Titles.size(), 2);
    QTest::keyClick(Form, Qt::Key_F5, Qt::ShiftModifier);
    EXPECT_FALSE(Form->Running());

    QTest::keyClick(Form, Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(RobotInfoForm->isVisible());
    EXPECT_TRUE(Form->RobotInfoItem->isChecked());
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
    QTest::keyClick(Form, Qt::Key_I, Qt::ControlModifier);
    EXPECT_FALSE(RobotInfoForm->isVisible());

    // Exit asks nothing, also during a run.
    QTest::keyClick(Form, Qt::Key_F5);
    QTest::keyClick(Form, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Form->Running());
    // Leaving also ends the listening, not just the run and the window.
    EXPECT_FALSE(Form->ServerSocket->isListening());
}

}  // namespace
