// The robot information window, while shown, follows every change of what it
// shows: the velocities a leaving client's stop zeroes, and the pose and the
// readings after Open, Merge, Position and the mouse, once the window shows the
// world as repainted.

#define QTEST_QPA_MOUSE_HANDLING
#include "tests/app/MainWindowFixture.h"

#include "app/windows/RobotInfoForm.h"
#include "app/windows/RobotPosForm.h"
#include "tests/support/RunUntil.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// What the window shows.
struct TShown {
    QStringList Labels;
    QImage Sonar, Data;
    bool operator==(const TShown&) const = default;
};

TShown Shown()
{
    const TRobotInfoForm& f = *RobotInfoForm;
    return {{f.LblX->text(), f.LblY->text(), f.LblA->text(), f.LblV->text(), f.LblW->text()},
            f.Sonar->pixmap().toImage(),
            f.Data->pixmap().toImage()};
}

class RobotInfoRefreshTest : public ShownMainWindowTest {
protected:
    void SetUp() override
    {
        ShownMainWindowTest::SetUp();
        Form->RobotInfoItem->trigger();
        ASSERT_TRUE(RobotInfoForm->isVisible());
        Settle();
    }

    // The window shows what sensing the surface as it is now gives.
    static void ExpectShowsTheFinalState()
    {
        const TShown shown = Shown();
        MainForm->Sense();
        EXPECT_TRUE(Shown() == shown) << "shown: " << shown.Labels.join('|').toStdString();
    }
};

TEST_F(RobotInfoRefreshTest, AClientThatLeavesLeavesTheVelocitiesShownAtZero)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, Form->ServerSocket->serverPort());
    ASSERT_TRUE(RunUntil([&] { return Form->Running(); }));
    client.write("V0100-050");
    ASSERT_TRUE(RunUntil([&] { return client.bytesAvailable() > 0; }));
    EXPECT_EQ(client.readAll(), "V");
    // A tick shows the velocities.
    ASSERT_TRUE(RunUntil([] { return RobotInfoForm->LblV->text() == "   10.00"; }));
    EXPECT_EQ(RobotInfoForm->LblW->text().toStdString(), "   -5.00");

    client.disconnectFromHost();
    ASSERT_TRUE(RunUntil([&] { return !Form->Running(); }));
    EXPECT_EQ(RobotInfoForm->LblV->text().toStdString(), "    0.00");
    EXPECT_EQ(RobotInfoForm->LblW->text().toStdString(), "    0.00");
}

// With the run stopped by hand, no tick comes to show what a client sets.
TEST_F(RobotInfoRefreshTest, VelocitiesAClientSetsWhileStoppedShowAtOnce)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, Form->ServerSocket->serverPort());
    ASSERT_TRUE(RunUntil([&] { return Form->Running(); }));
    Form->RobotStopItem->trigger();
    for (const auto& [request, speed] : {std::pair{"V0100-050", "   10.00"}, std::pair{"A", "    0.00"}}) {
        client.write(request);
        ASSERT_TRUE(RunUntil([&] { return client.bytesAvailable() > 0; }));
        client.readAll();
        EXPECT_EQ(RobotInfoForm->LblV->text().toStdString(), speed) << request;
    }
}

struct TChange {
    const char* What;
    std::function<void()> Make;
    int Sonar;    // a sonar whose reading changes
    int Reading;  // its reading once the world is repainted
};

TEST_F(RobotInfoRefreshTest, OpenMergeAndTheMouseShowTheRepaintedWorld)
{
    // A wall 30 pixels ahead of the robot's rim at the start pose.
    const QString wall = Write("wall.wld", "400 300\n190 0 200 300\n");
    const QString empty = Write("empty.wld", "400 300\n");
    const TChange changes[] = {
        {"Open", [&] { Open(wall); }, 0, 30},
        {"Merge",
         [&] {
             Open(empty);
             Settle();
             Merge(wall);
         },
         0, 30},
        // The robot's image at its old place, 25 pixels to its left, is gone
        // once the window is repainted.
        {"left press",
         [] {
             QTest::mousePress(MainForm->Client, Qt::LeftButton, Qt::NoModifier, QPoint(175, 83));
             QTest::mouseRelease(MainForm->Client, Qt::LeftButton, Qt::NoModifier, QPoint(175, 83));
         },
         8, 110},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.What);
        Form->FileNew();
        Form->Robot->SetPose(150, 50, 0);
        Settle();
        change.Make();
        Settle();
        EXPECT_EQ(Form->Robot->GetSonar(change.Sonar), change.Reading);
        ExpectShowsTheFinalState();
    }
    EXPECT_EQ(RobotInfoForm->LblX->text().toStdString(), "  175.00");
}

// Apply sets the pose with the dialog still open; OK sets it and closes.
TEST_F(RobotInfoRefreshTest, PositionShowsTheNewPoseAtOnce)
{
    for (QPushButton* TRobotPosForm::*button : {&TRobotPosForm::BtnApply, &TRobotPosForm::BtnOk}) {
        Form->Robot->SetPose(150, 50, 0);
        Form->TraceClear();
        Settle();
        bool answered = false;
        QTimer::singleShot(0, [&] {
            RobotPosForm->EdtX->setText("175");
            (RobotPosForm->*button)->click();
            Settle();
            EXPECT_EQ(RobotInfoForm->LblX->text().toStdString(), "  175.00");
            EXPECT_EQ(Form->Robot->GetSonar(8), 110);
            ExpectShowsTheFinalState();
            answered = true;
            RobotPosForm->reject();
        });
        Form->RobotPosItem->trigger();
        ASSERT_TRUE(answered);
        Settle();
        EXPECT_EQ(RobotInfoForm->LblX->text().toStdString(), "  175.00");
        ExpectShowsTheFinalState();
    }
}

}  // namespace
