// The main window itself: its components, the surface and its repaint, the
// simulation tick, the hints, the fitting to the world and the listening socket.

#include "app/MainForm.h"

#include "app/ClientArea.h"
#include "app/DisplayRate.h"
#include "host/ErrorReport.h"
#include "host/server/ExtendedRequests.h"
#include "app/FileChoice.h"
#include "app/Forms.h"
#include "app/Glyphs.h"
#include "host/Guarded.h"
#include "app/KeyboardDriving.h"
#include "app/windows/RobotInfoForm.h"
#include "host/TraceRecorder.h"
#include "host/server/TrialLimits.h"
#include "core/Truncate.h"
#include "app/WorldFileDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include <sys/resource.h>

static_assert(TSimulation::StepMs == TSimulationClock::BaseInterval,
              "a tick of the clock is one step of the simulation");

namespace {

constexpr int StartClientWidth = 501;
constexpr int StartClientHeight = 293;
// A world's size is whatever its file says: the drawing area stays within this.
constexpr int LargestWorldSide = 4096;

TSettings OnPort(quint16 port)
{
    TSettings settings;
    settings.Port = port;
    return settings;
}

TStartPose StartPose(const TSettings& settings)
{
    return {settings.StartX, settings.StartY, settings.StartHeading};
}

}  // namespace

TMainForm::TMainForm(quint16 port, QWidget* parent) : TMainForm(OnPort(port), parent) {}

TMainForm::TMainForm(const TSettings& settings, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                              | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                              | Qt::WindowCloseButtonHint),
      Simulation(StartPose(settings)), FSettings(settings)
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
    Simulation.SetBands(TSpeedBar::BarHeight, TStatusLine::BarHeight);
    SetClientSize(StartClientWidth, StartClientHeight);
    // A repaint is carried out once the current handler has returned, or as
    // soon as the run needs it.
    Simulation.RepaintAsked = [this] {
        QMetaObject::invokeMethod(this, [this] { FinishRepaint(); }, Qt::QueuedConnection);
    };
    Simulation.Repainted = [this] { Client->update(); };
    Simulation.Sensed = [this] {
        Client->update();  // the probes may have drawn their traces
        RefreshRobotInfo();
    };

    Timer = new TSimulationClock(this);
    Timer->SetPace(FSettings.Pace);
    connect(Timer, &TSimulationClock::RunningChanged, this, [this](bool on) { Simulation.SetRunning(on); });
    connect(Timer, &TSimulationClock::Tick, this, [this] { Guarded([this] { TimerTick(); }); });
    if (FSettings.Extended)
        Extended = new TExtendedRequests(*this, this);
    if (FSettings.MaxTicks > 0 || FSettings.IdleSeconds > 0)
        Limits = new TTrialLimits(*this, FSettings.MaxTicks, FSettings.IdleSeconds, this);
    FShowSteps = new TDisplayRate([this] {
        // The view follows the robot in a world larger than the screen.
        Client->KeepInSight(TruncToInt(Robot->GetX()), TruncToInt(SpeedBarHeight() + Robot->GetY()));
        Client->update();
        RefreshRobotInfo();
    }, this);

    // One dialog for the run: it starts where the last pick was.
    ChooseWorldFile = [this, dialog = std::make_shared<TWorldFileDialog>()](const QString& title) {
        return dialog->Choose(this, title);
    };
    ChooseFile = [this](const TFileChoice& choice) { return ChooseFileDialog(this, choice); };

    CreateActions();
    CreateMenus();
    CreateSpeedButtons();

    Guarded([this] { FormCreate(); });
    new TKeyboardDriving(*this);
    // The first repaint draws the robot.
    Repaint();
}

TMainForm::~TMainForm()
{
    // FormDestroy. Nothing from the sockets may reach a window being destroyed.
    delete Extended;
    Extended = nullptr;
    delete Limits;
    Limits = nullptr;
    // Recorders detach their records from the run, which goes before them.
    qDeleteAll(findChildren<TTraceRecorder*>(Qt::FindDirectChildrenOnly));
    FRecorder = nullptr;
    Timer->stop();
    if (ServerSocket) {
        for (QTcpSocket* socket : ServerSocket->findChildren<QTcpSocket*>())
            socket->disconnect(this);
        ServerSocket->disconnect(this);
        delete ServerSocket;
        ServerSocket = nullptr;
        ServedSocket = nullptr;
    }
    Simulation.RepaintAsked = nullptr;
    Simulation.Repainted = nullptr;
    Simulation.Sensed = nullptr;
}

void TMainForm::FormCreate()
{
    AimCursor = GiroCursor();
    // The default cursor: no aiming cursor over the window.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    // Hints reach ShowHint through event(): every status tip of a menu item or
    // a control under the mouse arrives there.
    WorldLoaded = false;
    // The robot stands at the start pose since the run was made.
    Simulation.SetTraces(TraceRobotItem->isChecked(), TraceSonarItem->isChecked(), TraceBumperItem->isChecked());
    PopRobot->setChecked(TraceRobotItem->isChecked());
    PopSonar->setChecked(TraceSonarItem->isChecked());
    PopBumper->setChecked(TraceBumperItem->isChecked());
    // No run and no world: Merge, Information and Stop disabled, SBStop down.
    ShowRunState(false);
    StartServer();
}

void TMainForm::StartServer()
{
    ServerSocket = new QTcpServer(this);
    if (!ServerSocket->listen(FSettings.ListenAddress, FSettings.Port)) {
        // The program runs on without remote control; panel 0 stays empty.
        ReportError(QStringLiteral("Could not listen on port %1: %2")
                        .arg(FSettings.Port)
                        .arg(ServerSocket->errorString()));
        return;
    }
    connect(ServerSocket, &QTcpServer::newConnection, this, &TMainForm::ServeNewConnections);
    ClientConnected = false;
    StatusLine->Panel(0)->setText(QStringLiteral("Listening..."));
}

// How many connections may be open at once: the descriptors the system allows
// the program, less a reserve for its own files and windows. At the limit the
// listener stops accepting, and waiting clients stay queued by the system until
// a connection closes; an accept that failed for want of descriptors would wake
// the event loop again at once, for as long as the clients wait.
static int ConnectionLimit()
{
    constexpr rlim_t Reserve = 64;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    return limit.rlim_cur > Reserve + 1 ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur - Reserve, 1 << 20)) : 1;
}

void TMainForm::ServeNewConnections()
{
    static const int Limit = ConnectionLimit();
    while (FOpenConnections < Limit) {
        QTcpSocket* socket = ServerSocket->nextPendingConnection();
        if (!socket)
            break;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            // It left while it waited to be taken: nothing to serve.
            socket->deleteLater();
            continue;
        }
        ++FOpenConnections;
        // Bound to the listener, so that nothing runs while it is being destroyed.
        QTcpServer* server = ServerSocket;
        connect(socket, &QObject::destroyed, server, [this, server] {
            --FOpenConnections;
            if (server->isListening() && FOpenConnections < Limit) {
                server->resumeAccepting();
                // Connections the listener took while paused wait in its own
                // list, and it accepts no more until that list is drained.
                QMetaObject::invokeMethod(this, &TMainForm::ServeNewConnections, Qt::QueuedConnection);
            }
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            Guarded([&] { ClientRead(socket); });
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            Guarded([&] { ClientDisconnect(socket); });
            socket->deleteLater();
        });
        Guarded([&] {
            ClientConnect(socket);
            Accept(socket);
        });
    }
    if (FOpenConnections >= Limit)
        ServerSocket->pauseAccepting();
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
    // A trial that a limit has ended runs no more ticks.
    if (Limits && Limits->Ended())
        return;
    Simulation.Step();
    // The screen and the information window at most at the display's rate:
    // at a high pace most steps are never shown, and none waits for a paint.
    FShowSteps->Request();
    emit Stepped();
}

bool TMainForm::RobotInfoVisible() const
{
    return RobotInfoForm && RobotInfoForm->isVisible();
}

void TMainForm::RefreshRobotInfo()
{
    if (RobotInfoVisible())
        RobotInfoForm->ShowRobot(*Robot);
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
    if (event->isAccepted())
        QCoreApplication::quit();
}

void TMainForm::FitToWorld()
{
    // The surface holds the whole world, W x H pixels, which the drawing area
    // shows whole or, beyond the screen's size, scrolled. A world narrower
    // than the menu bar leaves white space on the right of it.
    const int width = std::clamp<int>(World.Width, 1, LargestWorldSide);
    const int height = std::clamp<int>(World.Height, 1, LargestWorldSide);
    const int narrowest = menuBar()->sizeHint().width();
    SetClientSize(std::max(width, narrowest), height + SpeedBarHeight() + StatusLine->height());
    // A world larger than the screen opens with the robot in view.
    Client->KeepInSight(TruncToInt(Robot->GetX()), TruncToInt(SpeedBarHeight() + Robot->GetY()));
}

void TMainForm::SetClientSize(int width, int height)
{
    // What the window shows until the next repaint stays where it is, as on
    // a screen; the newly uncovered part is white.
    const QImage shown = Surface.Image().copy();
    Surface.SetSize(width, height);
    Surface.Draw(0, 0, shown);
    // Shown whole, or scrolled when the screen is too small for it.
    Client->FitToSurface();
}
