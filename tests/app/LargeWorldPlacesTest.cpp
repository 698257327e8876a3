// Beside a world larger than the screen (3000 x 2000 on Qt's 800 x 800
// offscreen screen): every auxiliary window opens within the screen's
// available area, and the first view shows the robot where it starts.

#include "app/AboutBox.h"
#include "app/HelpWindow.h"
#include "app/scripted/ScriptedRun.h"
#include "app/windows/RobotInfoForm.h"
#include "app/windows/RobotPosForm.h"
#include "app/windows/WorldForm.h"
#include "tests/app/MainWindowFixture.h"

#include <QAction>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace {

class LargeWorldPlacesTest : public ShownMainWindowTest {
protected:
    QRect Available() const { return Form->screen()->availableGeometry(); }
};

TEST_F(LargeWorldPlacesTest, EveryAuxiliaryWindowOpensWithinTheScreen)
{
    Open(Write("large.wld", "3000 2000\n"));
    Settle();
    ASSERT_TRUE(Available().contains(Form->frameGeometry()));

    // The modal ones are looked at while they are open, then closed.
    const struct {
        const char* Name;
        QAction* Item;
        QWidget* Window;
    } modals[] = {
        {"World > Information", Form->FileInfoItem, WorldForm},
        {"Robot > Position", Form->RobotPosItem, RobotPosForm},
        {"Help > About", Form->HelpAboutItem, AcercaDe},
    };
    for (const auto& modal : modals) {
        QRect opened;
        QTimer::singleShot(0, modal.Window, [&] {
            opened = modal.Window->frameGeometry();
            modal.Window->close();
        });
        modal.Item->trigger();
        EXPECT_TRUE(Available().contains(opened)) << modal.Name << " at " << opened.x() << "," << opened.y() << " "
                                                  << opened.width() << "x" << opened.height();
    }

    // Robot > Information, through its speed button, beside the main window's right edge.
    QTest::mouseClick(Form->SBRobotInfoButton, Qt::LeftButton);
    Settle();
    ASSERT_TRUE(RobotInfoForm->isVisible());
    const QRect info = RobotInfoForm->frameGeometry();
    EXPECT_TRUE(Available().contains(info)) << "at " << info.x() << "," << info.y();

    // The help window, larger than this screen allows, is made to fit.
    if (THelpWindow* open = ExistingHelpWindow()) open->close();
    Form->HelpContentsItem->trigger();
    Settle();
    QWidget* help = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<THelpWindow*>(window)) help = window;
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(Available().contains(help->frameGeometry()));
    help->close();
}

// The start pose of the command line, in a world named there: the window
// shows the robot from its first showing.
TEST(LargeWorldFirstViewTest, TheFirstViewShowsTheStartPose)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("large.wld"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("3000 2000\n");
    file.close();
    const struct {
        double X, Y;
    } poses[] = {{2500, 1800}, {2970, 100}, {100, 1970}, {1500, 1000}, {50, 50}};
    for (const auto& pose : poses) {
        SCOPED_TRACE(testing::Message() << "start pose " << pose.X << "," << pose.Y);
        TErrorReport::Instance().Reset();
        TSettings settings;
        settings.Port = 0;
        settings.StartX = pose.X;
        settings.StartY = pose.Y;
        settings.Worlds = {file.fileName()};
        CreateForms(settings);
        {
            TScriptedRun run(settings, MainForm->Host);
            ASSERT_FALSE(run.Begin().has_value());
            MainForm->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
            QCoreApplication::processEvents();
            const QPoint robot = QPoint(static_cast<int>(pose.X), static_cast<int>(pose.Y) + MainForm->SpeedBarHeight())
                                 - MainForm->Client->ScrollPosition();
            // With its body and some room around it.
            EXPECT_TRUE(MainForm->Client->DrawingArea().adjusted(20, 20, -20, -20).contains(robot))
                << "shown at " << robot.x() << "," << robot.y();
        }
        DestroyForms();
    }
}

}  // namespace
