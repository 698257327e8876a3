// The main window itself: its components, what it shows of the host (the
// surface, the run state, the server's state, the messages), the hints and the
// fitting to the world.

#include "app/MainForm.h"

#include "app/ClientArea.h"
#include "app/DisplayRate.h"
#include "app/FileChoice.h"
#include "app/Forms.h"
#include "app/Glyphs.h"
#include "app/KeyboardDriving.h"
#include "app/WorldFileDialog.h"
#include "app/windows/RobotInfoForm.h"
#include "core/Truncate.h"
#include "host/ErrorReport.h"
#include "host/Guarded.h"
#include "host/TraceRecorder.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <algorithm>

static_assert(TSpeedBar::BarHeight == THost::TopBand && TStatusLine::BarHeight == THost::BottomBand,
              "the host's surface has the bars' bands over and under the world");

namespace {

TSettings OnPort(quint16 port)
{
    TSettings settings;
    settings.Port = port;
    return settings;
}

}  // namespace

TMainForm::TMainForm(quint16 port, QWidget* parent) : TMainForm(OnPort(port), parent) {}

TMainForm::TMainForm(const TSettings& settings, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FHost(std::make_unique<THost>(settings)),
      Host(*FHost)
{
    setWindowTitle(QStringLiteral("Pranvik"));
    Client = new TClientArea(*this, Surface, this);
    QPalette white = Client->palette();
    white.setColor(QPalette::Window, Qt::white);
    Client->setPalette(white);
    SpeedBar = Client->SpeedBar();
    StatusLine = Client->StatusLine();
    setCentralWidget(Client);
    // The window is exactly as large as its menu bar and client area: only
    // FitToWorld changes it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // The client area is the host's surface, 501 x 293 at start.
    Client->FitToSurface();

    FShowSteps = new TDisplayRate(
        [this] {
            // The view follows the (selected) robot in a world larger than the screen.
            const TRobot& followed = SelectedRobot();
            Client->KeepInSight(TruncToInt(followed.GetX()), TruncToInt(SpeedBarHeight() + followed.GetY()));
            Client->update();
            RefreshRobotInfo();
        },
        this);
    FollowHost();

    // One dialog for the run: it starts where the last pick was.
    ChooseWorldFile = [this, dialog = std::make_shared<TWorldFileDialog>()](const QString& title) {
        return dialog->Choose(this, title);
    };
    ChooseFile = [this](const TFileChoice& choice) { return ChooseFileDialog(this, choice); };

    CreateActions();
    CreateMenus();
    CreateSpeedButtons();
    // A world narrower than the menu bar leaves white space on its right.
    Host.Narrowest = menuBar()->sizeHint().width();

    Guarded([this] { FormCreate(); });
    new TKeyboardDriving(*this);
    FShownRobots = Simulation.RobotCount();
    ShowSelection();
    // The first repaint draws the robot.
    Repaint();
}

void TMainForm::FollowHost()
{
    connect(&Host, &THost::Repainted, this, [this] {
        // The robots may have been replaced, by a different number of them.
        ShowSelection();
        Client->update();
    });
    connect(&Host, &THost::Sensed, this, [this] {
        Client->update();  // the probes may have drawn their traces
        RefreshRobotInfo();
    });
    connect(&Host, &THost::Fitted, this, [this] {
        // Shown whole, or scrolled when the screen is too small for it; a
        // world larger than the screen opens with the robot in view.
        Client->FitToSurface();
        const TRobot& shown = SelectedRobot();
        Client->KeepInSight(TruncToInt(shown.GetX()), TruncToInt(SpeedBarHeight() + shown.GetY()));
    });
    connect(&Host, &THost::Stepped, this, [this] {
        // The screen and the information window at most at the display's
        // rate: at a high pace most steps are never shown, and none waits for
        // a paint.
        FShowSteps->Request();
        emit Stepped();
    });
    connect(&Host, &THost::RunStateChanged, this, [this](bool running) {
        ShowRunState(running);
        // No tick shows the zeroed velocities any more.
        if (!running) RefreshRobotInfo();
    });
    connect(&Host, &THost::WorldChanged, this, [this] { ShowWorldCommands(WorldLoaded); });
    connect(&Host, &THost::RobotChanged, this, &TMainForm::RefreshRobotInfo);
    connect(&Host, &THost::Listening, this, [this] { StatusLine->Panel(0)->setText(QStringLiteral("Listening...")); });
    connect(&Host, &THost::ClientCame, this, [this](const QString& address) {
        StatusLine->Panel(0)->setText(QStringLiteral("Connected to ") + address);
    });
    connect(&Host, &THost::ClientLeft, this, [this] { StatusLine->Panel(0)->setText(QStringLiteral("Listening...")); });
    connect(&Host, &THost::MessageShown, this, [this](const QString& text) { StatusLine->Panel(1)->setText(text); });
    connect(&Host, &THost::Ended, this, &QWidget::close);
}

TMainForm::~TMainForm()
{
    // FormDestroy. Nothing from the host may reach a window being destroyed.
    FHost->disconnect(this);
    // Recorders detach their records from the run, which goes before them.
    qDeleteAll(findChildren<TTraceRecorder*>(Qt::FindDirectChildrenOnly));
    FRecorder = nullptr;
}

void TMainForm::FormCreate()
{
    AimCursor = GiroCursor();
    // The default cursor: no aiming cursor over the window.
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    // Hints reach ShowHint through event(): every status tip of a menu item or
    // a control under the mouse arrives there.
    WorldLoaded = false;
    // The robot stands at the start pose since the run was made.
    Simulation.SetTraces(TraceRobotItem->isChecked(), TraceSonarItem->isChecked(), TraceBumperItem->isChecked());
    ApplyTraces();
    PopRobot->setChecked(TraceRobotItem->isChecked());
    PopSonar->setChecked(TraceSonarItem->isChecked());
    PopBumper->setChecked(TraceBumperItem->isChecked());
    // No run and no world: Merge, Information and Stop disabled, SBStop down.
    ShowRunState(false);
    StartServer();
}

void TMainForm::StartServer()
{
    // Panel 0 shows "Listening..." once it listens, and stays empty when it
    // cannot: the program runs on without remote control.
    Host.Listen();
}

int TMainForm::SpeedBarHeight() const
{
    return SpeedBar->height();
}

bool TMainForm::Running() const
{
    return Timer->isActive();
}

void TMainForm::Repaint()
{
    Simulation.Repaint();
}

void TMainForm::FinishRepaint()
{
    Simulation.FinishRepaint();
}

void TMainForm::FormPaint()
{
    Simulation.Paint();
}

void TMainForm::Sense()
{
    Simulation.Sense();
}

void TMainForm::TimerTick()
{
    Host.TimerTick();
}

bool TMainForm::RobotInfoVisible() const
{
    return RobotInfoForm && RobotInfoForm->isVisible();
}

void TMainForm::RefreshRobotInfo()
{
    if (RobotInfoVisible()) RobotInfoForm->ShowRobot(SelectedRobot());
}

void TMainForm::ShowHint(const QString& hint)
{
    StatusLine->Panel(1)->setText(hint);
}

bool TMainForm::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // Closing the main window ends the program, whatever else is still shown.
    if (event->isAccepted()) QCoreApplication::quit();
}

void TMainForm::FitToWorld()
{
    // The surface holds the whole world, which the drawing area shows whole
    // or, beyond the screen's size, scrolled (Fitted).
    Host.FitToWorld();
}

// The server's handlers are the host's.
void TMainForm::Accept(QTcpSocket* socket)
{
    Host.Accept(socket);
}

void TMainForm::ClientConnect(QTcpSocket* socket)
{
    Host.ClientConnect(socket);
}

void TMainForm::ClientDisconnect(QTcpSocket* socket)
{
    Host.ClientDisconnect(socket);
}

void TMainForm::ClientRead(QTcpSocket* socket)
{
    Host.ClientRead(socket);
}

void TMainForm::ServeRequest(QTcpSocket& socket, const QByteArray& chunk)
{
    Host.ServeRequest(socket, chunk);
}

void TMainForm::SendReply(QTcpSocket& socket, const QByteArray& reply)
{
    Host.SendReply(socket, reply);
}
