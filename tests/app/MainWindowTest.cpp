// The main window: its start, the fitting to a world, the repaint rules, the
// hints, the trace pairs, failed loads, the tick and Exit.

#include "tests/app/MainWindowFixture.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <functional>

namespace {

// The robot's centre pixel reads red while its image is drawn on white ground.
bool RobotDrawnAt(const TMainForm& f, int x, int y)
{
    // Surface rows count from the top of the client area, speed bar included, so world row 50 is
    // read at surface row 83.
    return f.Surface.Pixel(x, y + f.SpeedBarHeight()) == clRed;
}

TEST_F(MainWindowTest, StartsStoppedWithoutWorldAndRobotDrawn)
{
    EXPECT_EQ(Form->windowTitle(), "Pranvik");
    EXPECT_EQ(Form->Client->size(), QSize(501, 293));
    EXPECT_EQ(QSize(Form->Surface.Width(), Form->Surface.Height()), QSize(501, 293));
    EXPECT_EQ(Form->SpeedBarHeight(), 33);
    EXPECT_EQ(Form->StatusLine->height(), 20);
    EXPECT_EQ(Form->StatusLine->Panel(0)->width(), 160);
    EXPECT_EQ(Form->StatusLine->Panel(0)->text(), "Listening...");
    EXPECT_EQ(Form->StatusLine->Panel(1)->text(), "");
    EXPECT_FALSE(Form->ClientConnected);
    EXPECT_TRUE(Form->ServerSocket->isListening());

    EXPECT_EQ(Form->Robot->GetX(), 150);
    EXPECT_EQ(Form->Robot->GetY(), 50);
    EXPECT_EQ(Form->Robot->GetHeading(), 0);
    EXPECT_DOUBLE_EQ(Form->Robot->TimeStep, 0.1);
    EXPECT_TRUE(Form->Robot->ShowTrail);
    EXPECT_FALSE(Form->Robot->ShowSonar);
    EXPECT_FALSE(Form->Robot->ShowBumper);
    EXPECT_TRUE(Form->PopRobot->isChecked());
    EXPECT_FALSE(Form->PopSonar->isChecked());
    EXPECT_FALSE(Form->PopBumper->isChecked());
    EXPECT_TRUE(RobotDrawnAt(*Form, 150, 50));
    // The bars are not part of the surface.
    EXPECT_EQ(Form->Surface.Pixel(10, 10), TCanvas::Outside);
    // The status line takes the last 20 of the 293 rows, from 273 on, so row 290 lies under it.
    EXPECT_EQ(Form->Surface.Pixel(10, 290), TCanvas::Outside);
}

TEST_F(MainWindowTest, SpeedButtonsSitOnTheBar)
{
    const QToolButton* buttons[] = {Form->SBNewButton, Form->SBOpenButton, Form->SBStartButton, Form->SBStopButton,
                                    Form->SBRobotInfoButton};
    // Neighbours in a group share one pixel column: the first button covers 8 to 32 and the second
    // starts at 32. From 32 to 60 the step is 28, which leaves three free columns between the
    // groups.
    const int lefts[] = {8, 32, 60, 84, 108};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(buttons[i]->geometry(), QRect(lefts[i], 4, 25, 25)) << i;
        EXPECT_EQ(buttons[i]->parentWidget(), Form->SpeedBar) << i;
    }
    EXPECT_EQ(Form->SBOpenButton->toolTip(), "Open");
}

// One world header and the drawing area it must lead to. The expected height includes the 33 rows
// of the speed bar and the 20 of the status line.
struct TFitCase {
    const char* Name;
    QByteArray Header;  // a text world's width and height
    int ClientWidth;    // 0: the menu bar's width
    int ClientHeight;
    // Larger than the screen: the surface has the size above, and the client
    // area is as large as the screen allows and scrolls.
    bool Scrolled = false;
};

// Joins the window fixture with a case parameter, so each case runs on its own new set of windows.
class FitToWorldTest : public MainWindowTest, public ::testing::WithParamInterface<TFitCase> {};

TEST_P(FitToWorldTest, DrawingAreaShowsTheWholeWorld)
{
    Form->show();
    // Taken once the window is shown, so that the later comparison proves the refit changes the
    // size without moving the window.
    const QPoint corner = Form->pos();
    // The header alone is a complete world with no rectangles in it.
    Open(Write("w.wld", GetParam().Header + "\n"));
    Settle();
    const int width = GetParam().ClientWidth ? GetParam().ClientWidth : Form->menuBar()->sizeHint().width();
    EXPECT_EQ(QSize(Form->Surface.Width(), Form->Surface.Height()), QSize(width, GetParam().ClientHeight));
    EXPECT_EQ(Form->Client->size(),
              GetParam().Scrolled ? Form->Client->LargestSize() : QSize(width, GetParam().ClientHeight));
    // bottom() is the last row inside the rectangle, hence the height less one.
    EXPECT_EQ(Form->StatusLine->geometry().bottom(), Form->Client->height() - 1);
    // Equal limits mean the user cannot resize the window away from the world's size.
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize());
    EXPECT_EQ(Form->pos(), corner);
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);
}

// An ordinary height of 300 gives 300 + 53 = 353. Zero and negative heights count as one row,
// giving 54, and a huge one is cut to 4096 before the bars are added. A width below the menu bar's
// gives way to the menu bar's. The names become part of the test names, where only letters, digits
// and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Worlds, FitToWorldTest,
                         ::testing::Values(TFitCase{"Ordinary", "400 300", 400, 353},
                                           TFitCase{"NarrowerThanTheMenu", "20 100", 0, 153},
                                           TFitCase{"ZeroSize", "0 0", 0, 54}, TFitCase{"Negative", "-400 -300", 0, 54},
                                           TFitCase{"Huge", "2000000000 99999", 4096, 4096 + 53, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MainWindowTest, MergeRefitsToTheFileMergedLast)
{
    Open(Write("big.wld", "600 400\n"));
    Merge(Write("small.wld", "450 100\n10 10 20 20\n"));
    // The size comes from the merged file alone, 100 + 53 = 153 rows, although the first world was
    // larger. The one rectangle counted is also from the merged file, as the first has none.
    EXPECT_EQ(Form->Client->size(), QSize(450, 153));
    EXPECT_EQ(Form->World.Count, 1);
    EXPECT_TRUE(Form->WorldLoaded);
}

TEST_F(MainWindowTest, RepaintWipesTracesAndDrawsRobotOnlyWhileStopped)
{
    // The wall at 300 to 310 stands clear of the robot's path, so its pixel tells whether the
    // world itself is drawn.
    Open(Write("w.wld", "400 300\n300 0 310 300\n"));
    Settle();
    EXPECT_EQ(WorldPixel(305, 100), clBlack);
    EXPECT_TRUE(RobotDrawnAt(*Form, 150, 50));

    // At 50 pixels per second a tick of 0.1 s moves the robot by 5, from 150 to 155 and then to
    // 160.
    Form->Robot->SetVelocity(50, 0);
    Form->RobotStart();
    Form->TimerTick();
    EXPECT_EQ(WorldPixel(149, 49), clSilver);  // the trail mark at the old position
    EXPECT_TRUE(RobotDrawnAt(*Form, 155, 50));

    Form->TraceClear();
    EXPECT_EQ(WorldPixel(149, 49), clSilver);  // requested only
    Settle();
    EXPECT_EQ(WorldPixel(149, 49), clWhite);
    EXPECT_EQ(WorldPixel(155, 50), clWhite);  // no robot during a run
    EXPECT_EQ(WorldPixel(305, 100), clBlack);

    Form->TimerTick();  // the step notices the wiped image and draws one
    EXPECT_TRUE(RobotDrawnAt(*Form, 160, 50));
    Form->RobotStop();
    Form->TraceClear();
    Settle();
    EXPECT_TRUE(RobotDrawnAt(*Form, 160, 50));
}

TEST_F(MainWindowTest, RepaintRequestsCoalesce)
{
    Form->Robot->Draw(0, Form->SpeedBarHeight());  // a second image cancels the first
    Form->TraceClear();
    Form->TraceClear();
    // New asks for a repaint too, so three requests are waiting when Settle runs.
    Form->FileNew();
    Settle();
    // One repaint draws one image; two would have cancelled each other.
    EXPECT_TRUE(RobotDrawnAt(*Form, 150, 50));
}

TEST_F(MainWindowTest, SenseAfterOpenReadsTheWorldAsDrawn)
{
    // A wall 30 pixels ahead of the robot's rim.
    const QString world = Write("wall.wld", "400 300\n190 0 200 300\n");
    // There is no Settle before the first reading: the sonar reads the drawn surface, so opening
    // has to draw the wall itself instead of leaving that to the queued repaint.
    Open(world);
    EXPECT_EQ(Form->Robot->GetSonar(0), 30);  // drawn before it is read
    EXPECT_EQ(WorldPixel(195, 100), clBlack);
    Settle();
    Form->Sense();
    EXPECT_EQ(Form->Robot->GetSonar(0), 30);
}

TEST_F(MainWindowTest, NewClearsTheWorldAndKeepsSizeAndPose)
{
    Open(Write("wall.wld", "400 300\n190 0 200 300\n"));
    Settle();
    // A pose unlike the starting one, so that a New which put the robot back would be noticed.
    Form->Robot->SetPose(100, 60, 45);
    Form->FileNew();
    EXPECT_EQ(Form->World.Count, 0);
    EXPECT_FALSE(Form->WorldLoaded);
    Settle();
    // This is the closed world's size, 300 + 53 rows, and not the 501 by 293 the window starts
    // with.
    EXPECT_EQ(Form->Client->size(), QSize(400, 353));
    EXPECT_EQ(WorldPixel(195, 100), clWhite);
    EXPECT_EQ(Form->Robot->GetX(), 100);
    EXPECT_EQ(Form->Robot->GetHeading(), 45);
}

// A file that must fail to load. The file name matters as much as the content, because the
// extension takes part in deciding how the file is read.
struct TBadWorld {
    const char* Name;
    const char* File;
    QByteArray Content;
};

class FailedOpenTest : public MainWindowTest, public ::testing::WithParamInterface<TBadWorld> {};

TEST_P(FailedOpenTest, ReportsOnceAndLeavesTheWorldClosed)
{
    // A good world comes first, so that the failed open has a size to keep and a drawn rectangle
    // to clear away.
    Open(Write("good.wld", "400 300\n10 10 50 50\n"));
    Settle();
    const QSize size = Form->Client->size();
    // Reset after the good load, so the count covers the bad file alone.
    TErrorReport::Instance().Reset();

    Open(Write(GetParam().File, GetParam().Content));
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_FALSE(TErrorReport::Instance().Last().isEmpty());
    EXPECT_FALSE(Form->WorldLoaded);
    EXPECT_EQ(Form->World.Picture(), nullptr);
    EXPECT_EQ(Form->Client->size(), size);
    // As after New: no Merge or Information, and the cleared world on show.
    EXPECT_FALSE(Form->FileMergeItem->isEnabled());
    EXPECT_FALSE(Form->FileInfoItem->isEnabled());
    Settle();
    // The point lies inside the good world's rectangle from 10 to 50 and would still be black if
    // that world were drawn.
    EXPECT_EQ(WorldPixel(20, 20), clWhite);
}

// The upper-case file holds a header that loads under a lower-case name, so its name alone makes
// it fail. The last file has a good name and header and fails at the letter among its numbers.
INSTANTIATE_TEST_SUITE_P(Files, FailedOpenTest,
                         ::testing::Values(TBadWorld{"DamagedBitmap", "bad.bmp", "BM this is no bitmap"},
                                           TBadWorld{"UnknownExtension", "notes.txt", "hello"},
                                           TBadWorld{"UpperCaseWld", "ROOM.WLD", "400 300\n"},
                                           TBadWorld{"TextWithALetter", "letter.wld", "400 300\n1 2 x 4\n"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MainWindowTest, FailedMergeKeepsTheWorldOpen)
{
    Open(Write("good.wld", "400 300\n10 10 50 50\n"));
    // Unlike a failed open, a failed merge must leave the world as it was, with its one rectangle
    // and its loaded flag.
    Merge(Write("bad.bmp", "BM broken"));
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_TRUE(Form->WorldLoaded);
    EXPECT_EQ(Form->World.Count, 1);
}

TEST_F(MainWindowTest, HintsGoToPanelOne)
{
    Form->show();
    Settle();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(Form->SBOpenButton, &enter);
    EXPECT_EQ(Form->StatusLine->Panel(1)->text(), "Open an existing world");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(Form->SBOpenButton, &leave);
    EXPECT_EQ(Form->StatusLine->Panel(1)->text(), "");

    QMenu* worldMenu = Form->findChild<QMenu*>("FileMenu");
    ASSERT_TRUE(worldMenu);
    Form->menuBar()->setActiveAction(worldMenu->menuAction());
    Settle();
    // Making the item active only highlights it, which is enough to show its hint; Exit is not
    // run.
    worldMenu->setActiveAction(Form->FileExitItem);
    EXPECT_EQ(Form->StatusLine->Panel(1)->text(), "Exit Pranvik");
    worldMenu->hide();
    // Panel 0 is the connection's.
    EXPECT_EQ(Form->StatusLine->Panel(0)->text(), "Listening...");

    // However long, a hint never widens the window.
    const QSize size = Form->size();
    Form->ShowHint(QString(2000, 'x'));
    Settle();
    EXPECT_EQ(Form->size(), size);
}

TEST_F(MainWindowTest, TracePairsMoveTogether)
{
    // One trace setting with its main menu item, its popup item, the robot's flag and the handler.
    // The flag is a pointer to member, so one loop can read a different field for each pair.
    struct TPair {
        QAction* Item;
        QAction* Pop;
        bool TRobot::*Flag;
        std::function<void()> Handler;
    };
    const TPair pairs[] = {
        {Form->TraceRobotItem, Form->PopRobot, &TRobot::ShowTrail, [this] { Form->TraceRobot(); }},
        {Form->TraceSonarItem, Form->PopSonar, &TRobot::ShowSonar, [this] { Form->TraceSonar(); }},
        {Form->TraceBumperItem, Form->PopBumper, &TRobot::ShowBumper, [this] { Form->TraceBumper(); }},
    };
    for (const TPair& pair : pairs) {
        // The starting state is read for each pair because the trail starts on and the other two
        // off. Three switches follow, by popup item, menu item and direct call, so each pair ends
        // opposite to where it began.
        const bool before = pair.Item->isChecked();
        pair.Pop->trigger();
        EXPECT_EQ(pair.Item->isChecked(), !before);
        EXPECT_EQ(pair.Pop->isChecked(), !before);
        EXPECT_EQ((*Form->Robot).*pair.Flag, !before);
        pair.Item->trigger();
        EXPECT_EQ(pair.Pop->isChecked(), before);
        EXPECT_EQ((*Form->Robot).*pair.Flag, before);
        pair.Handler();
        EXPECT_EQ(pair.Item->isChecked(), !before);
        EXPECT_EQ(pair.Pop->isChecked(), !before);
        EXPECT_EQ((*Form->Robot).*pair.Flag, !before);
    }
}

TEST_F(MainWindowTest, SonarTraceShowsAtTheNextStep)
{
    Settle();
    Form->PopSonar->trigger();
    // The point is ten pixels beyond the robot's rim at 160, on the line straight ahead. Switching
    // the trace on changes the flag and the check marks, and the beam appears only when a step
    // draws it.
    EXPECT_EQ(WorldPixel(170, 50), clWhite);  // nothing redrawn
    Form->RobotStart();
    Form->TimerTick();
    EXPECT_EQ(WorldPixel(170, 50), clBlue);
}

TEST_F(MainWindowTest, TimerDrivesTheStepWithATenthOfASecond)
{
    EXPECT_EQ(Form->Timer->interval(), 100);
    // Where the first tick leaves the robot: a busy machine may run a second
    // one before the loop below looks again.
    double x = 150, y = 0;
    int ticks = 0;
    // Only the first tick stores the position. Both start values differ from the expected ones, so
    // the test also fails if no tick comes within five seconds.
    QObject::connect(Form, &TMainForm::Stepped, Form, [&] {
        if (ticks++ == 0) {
            x = Form->Robot->GetX();
            y = Form->Robot->GetY();
        }
    });
    Form->RobotStart();
    Form->Robot->SetVelocity(10, 0);
    QElapsedTimer waited;
    waited.start();
    while (ticks == 0 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // 10 pixels per second for one tick of 0.1 s.
    EXPECT_DOUBLE_EQ(x, 151);
    EXPECT_DOUBLE_EQ(y, 50);
}

TEST_F(MainWindowTest, BarsKeepTheirPressesToThemselves)
{
    for (QWidget* bar : {static_cast<QWidget*>(Form->SpeedBar), static_cast<QWidget*>(Form->StatusLine)}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 10), QPointF(300, 10), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // A new event counts as accepted, so it is marked ignored first; it can then read as
        // accepted only if a handler took it. Qt offers an ignored press to the parent widget.
        press.ignore();
        QCoreApplication::sendEvent(bar, &press);
        EXPECT_TRUE(press.isAccepted());
    }
}

TEST_F(MainWindowTest, ExitStopsTheRunClosesTheServerAndTheWindow)
{
    Form->show();
    Form->RobotStart();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, Form->ServerSocket->serverPort());
    ASSERT_TRUE(client.waitForConnected(2000));
    // The client counts as connected as soon as the system has queued it, before the server takes
    // it over. The loop runs events until the server owns a socket for it, so that the next
    // connection is surely the second.
    QElapsedTimer waited;
    waited.start();
    while (Form->ServerSocket->findChildren<QTcpSocket*>().isEmpty() && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // A second connection, never served, is closed too.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, Form->ServerSocket->serverPort());
    ASSERT_TRUE(second.waitForConnected(2000));
    waited.restart();
    while (Form->Unserved.Count() == 0 && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Without this, Exit could run before the second connection was taken over, and its closing
    // would not be tested.
    ASSERT_EQ(Form->Unserved.Count(), 1);

    Form->FileExitItem->trigger();
    EXPECT_FALSE(Form->Timer->isActive());
    EXPECT_FALSE(Form->ServerSocket->isListening());
    EXPECT_FALSE(Form->isVisible());
    for (QTcpSocket* peer : {&client, &second}) {
        // The close reaches each peer with a delay, so its state is polled in short waits, for two
        // seconds at most.
        waited.restart();
        while (peer->state() == QAbstractSocket::ConnectedState && waited.elapsed() < 2000)
            peer->waitForDisconnected(20);
        EXPECT_NE(peer->state(), QAbstractSocket::ConnectedState);
    }
}

TEST(MainWindowPortTest, TakenPortIsReportedOnceAndTheWindowWorksOn)
{
    QTcpServer taken;
    // Port 0 lets the system pick a free port. Holding it while the form is built makes the form's
    // own attempt to listen fail.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    TErrorReport::Instance().Reset();
    TMainForm form(taken.serverPort());
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_TRUE(TErrorReport::Instance().Last().contains(QString::number(taken.serverPort())));
    EXPECT_EQ(form.StatusLine->Panel(0)->text(), "");
    form.RobotStart();
    EXPECT_TRUE(form.Running());
    form.RobotStop();
}

}  // namespace
