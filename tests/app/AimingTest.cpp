// Aiming through the window system's own mouse path: presses, moves and
// releases reach the main window as they would from a real mouse, so that a
// menu that opens mid-gesture takes the mouse as it does for the user.

#define QTEST_QPA_MOUSE_HANDLING
#include "tests/app/MainWindowFixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

namespace {

class AimingTest : public ShownMainWindowTest {
protected:
    void TearDown() override
    {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
        ShownMainWindowTest::TearDown();
    }
    static bool Aiming() { return QGuiApplication::overrideCursor() != nullptr; }
    // Client pixels of world point (x, y).
    static QPoint At(int x, int y) { return {x, y + 33}; }
};

struct TMenuOpener {
    const char* What;
    void (*Open)(TMainForm& form);
    QPoint Pointer;  // where the buttons are released, in client pixels
};

const TMenuOpener MenuOpeners[] = {
    {"a right press opens the popup",
     [](TMainForm& form) { QTest::mousePress(form.Client, Qt::RightButton, Qt::NoModifier, QPoint(100, 133)); },
     QPoint(100, 133)},
    {"the menu key opens the popup",
     [](TMainForm& form) {
         QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(100, 133), form.mapToGlobal(QPoint(100, 133)));
         QCoreApplication::sendEvent(form.windowHandle(), &key);
     },
     QPoint(100, 133)},
    {"Alt+R opens the Robot menu", [](TMainForm& form) { QTest::keyClick(&form, Qt::Key_R, Qt::AltModifier); },
     QPoint(100, 133)},
};

// A menu takes the mouse as it opens: no release reaches the client area, so
// aiming ends before the menu shows, and later moves with no button held
// neither turn the robot nor sense.
TEST_F(AimingTest, AMenuThatOpensMidGestureEndsAiming)
{
    for (const TMenuOpener& opener : MenuOpeners) {
        SCOPED_TRACE(opener.What);
        QTest::mousePress(Form->Client, Qt::LeftButton, Qt::NoModifier, At(100, 100));
        ASSERT_TRUE(Aiming());
        opener.Open(*Form);
        ASSERT_NE(QApplication::activePopupWidget(), nullptr);
        EXPECT_FALSE(Aiming());
        // Both releases go to the open menu.
        QTest::mouseRelease(Form->Client, Qt::RightButton, Qt::NoModifier, opener.Pointer);
        QTest::mouseRelease(Form->Client, Qt::LeftButton, Qt::NoModifier, opener.Pointer);
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        Settle();
        EXPECT_FALSE(Aiming());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        Form->Robot->SonarRange[5] = 7;  // only a sense puts 110 back
        QTest::mouseMove(Form->Client, At(90, 110));
        Settle();
        EXPECT_EQ(Form->Robot->GetHeading(), 0);
        EXPECT_EQ(Form->Robot->GetSonar(5), 7);
    }
}

// A modal box that opens mid-gesture (an error report, say) blocks the window,
// so the release never reaches it: the next move, with no button held, ends
// the gesture instead of turning the robot.
TEST_F(AimingTest, AReleaseLostToAModalBoxStillEndsAiming)
{
    QTest::mousePress(Form->Client, Qt::LeftButton, Qt::NoModifier, At(100, 100));
    ASSERT_TRUE(Aiming());
    QDialog box(Form);
    box.setModal(true);
    box.show();
    Settle();
    QTest::mouseRelease(Form->Client, Qt::LeftButton, Qt::NoModifier, At(100, 100));
    box.close();
    Settle();

    QTest::mouseMove(Form->Client, At(90, 110));
    Settle();
    EXPECT_FALSE(Aiming());
    EXPECT_EQ(Form->Robot->GetHeading(), 0);
}

// The same gesture without a menu: the left release ends it, and the next
// left press starts a fresh one.
TEST_F(AimingTest, PressDragReleaseAimsAndEnds)
{
    QTest::mousePress(Form->Client, Qt::LeftButton, Qt::NoModifier, At(100, 100));
    QTest::mouseMove(Form->Client, At(90, 110));
    EXPECT_DOUBLE_EQ(Form->Robot->GetHeading(), -45);
    QTest::mouseRelease(Form->Client, Qt::LeftButton, Qt::NoModifier, At(90, 110));
    EXPECT_FALSE(Aiming());
    QTest::mouseMove(Form->Client, At(110, 90));
    EXPECT_DOUBLE_EQ(Form->Robot->GetHeading(), -45);
}

}  // namespace
