// The hints of the menus in status panel 1, disabled items included, and the
// popup's own items, which have none, through the mouse on the open menus.

#define QTEST_QPA_MOUSE_HANDLING
#include "tests/app/MainWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>

namespace {

// Moves and clicks the mouse on open menus and compares status panel 1 and the items' enabled
// states with what is expected. It needs the shown and exposed window of its base fixture, since
// the menus open as real popups. Each hint check first sets the panel to a known text, then hovers
// over an item and reads the panel, so a text left by the item before cannot pass for the result.
class MenuHintTest : public ShownMainWindowTest {
protected:
    QString Hint() const { return Form->StatusLine->Panel(1)->text(); }
    // Rests the mouse on item of the open menu.
    static void Hover(QMenu* menu, QAction* item)
    {
        ASSERT_TRUE(menu->isVisible());
        // The second move ends one pixel away, so the menu gets a real movement even if the
        // pointer already rested on the centre.
        QTest::mouseMove(menu, menu->actionGeometry(item).center());
        QTest::mouseMove(menu, menu->actionGeometry(item).center() + QPoint(1, 0));
    }
};

TEST_F(MenuHintTest, DisabledTraceItemsShowTheirHints)
{
    QMenu* traceMenu = Form->findChild<QMenu*>("TraceMenu");
    ASSERT_TRUE(traceMenu);
    const struct {
        QAction* Item;
        const char* Hint;
    } items[] = {
        {Form->TraceOnfileItem, "Trace data on file"},
        {Form->TraceDrawfileItem, "Draw data from file"},
        {Form->TraceClearItem, "Clear trace on display"},
    };
    // Alt+T opens the Trace menu by its keyboard shortcut; the menu then stays open for the whole
    // loop.
    QTest::keyClick(Form, Qt::Key_T, Qt::AltModifier);
    for (const auto& item : items) {
        SCOPED_TRACE(item.Hint);
        Form->ShowHint(QString());
        Hover(traceMenu, item.Item);
        EXPECT_EQ(traceMenu->activeAction(), item.Item);
        EXPECT_EQ(Hint().toStdString(), item.Hint);
    }
}

TEST_F(MenuHintTest, PopupItemsHaveNoHints)
{
    QTest::mousePress(Form->Client, Qt::RightButton, Qt::NoModifier, QPoint(100, 133));
    QTest::mouseRelease(Form->Client, Qt::RightButton, Qt::NoModifier, QPoint(100, 133));
    ASSERT_TRUE(Form->PopupMenu->isVisible());
    const QList<QAction*> items = Form->PopupMenu->actions();
    for (QAction* item : items) {
        if (item->isSeparator()) continue;
        SCOPED_TRACE(item->text().toStdString());
        // With a text in place beforehand, an empty panel proves that hovering cleared it.
        Form->ShowHint(QStringLiteral("before"));
        Hover(Form->PopupMenu, item);
        EXPECT_EQ(Form->PopupMenu->activeAction(), item);
        EXPECT_EQ(Hint().toStdString(), "");
    }
}

// PopStart and PopStop are enabled exactly as RobotStartItem and
// RobotStopItem; PopClear always. Each runs its command from the open popup.
TEST_F(MenuHintTest, PopupStartAndStopFollowTheRunState)
{
    // Running a command closes the popup, so each call opens it again with a right click between
    // the bars, then clicks the item's centre.
    auto clickInPopup = [this](QAction* item) {
        QTest::mousePress(Form->Client, Qt::RightButton, Qt::NoModifier, QPoint(100, 133));
        QTest::mouseRelease(Form->Client, Qt::RightButton, Qt::NoModifier, QPoint(100, 133));
        ASSERT_TRUE(Form->PopupMenu->isVisible());
        QTest::mouseClick(Form->PopupMenu, Qt::LeftButton, Qt::NoModifier,
                          Form->PopupMenu->actionGeometry(item).center());
        Settle();
        EXPECT_FALSE(Form->PopupMenu->isVisible());
    };
    auto expectStates = [this](bool running) {
        EXPECT_EQ(Form->Running(), running);
        EXPECT_EQ(Form->PopStart->isEnabled(), !running);
        EXPECT_EQ(Form->PopStop->isEnabled(), running);
        EXPECT_EQ(Form->RobotStartItem->isEnabled(), !running);
        EXPECT_EQ(Form->RobotStopItem->isEnabled(), running);
        EXPECT_TRUE(Form->PopClear->isEnabled());
    };
    expectStates(false);
    clickInPopup(Form->PopStart);
    expectStates(true);
    // The run is stopped by the button and started from the main menu, so the popup's items must
    // follow changes made elsewhere.
    Form->SBStopButton->click();
    expectStates(false);
    Form->RobotStartItem->trigger();
    expectStates(true);
    clickInPopup(Form->PopStop);
    expectStates(false);
    EXPECT_EQ(Form->Robot->GetSpeed(), 0);
}

}  // namespace
