// The host: the run, its clock, the listener and the commands. The served
// connections' requests are server/MainServer.cpp's.

#include "host/Host.h"

#include "host/ErrorReport.h"
#include "host/Guarded.h"
#include "host/server/ExtendedRequests.h"
#include "host/server/TrialLimits.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include <sys/resource.h>

static_assert(TSimulation::StepMs == TSimulationClock::BaseInterval,
              "a tick of the clock is one step of the simulation");

namespace {

TStartPose StartPose(const TSettings& settings)
{
    return {settings.StartX, settings.StartY, settings.StartHeading};
}

// How many connections may be open at once: the descriptors the system allows
// the program, less a reserve for its own files and windows. At the limit the
// listener stops accepting, and waiting clients stay queued by the system until
// a connection closes; an accept that failed for want of descriptors would wake
// the event loop again at once, for as long as the clients wait.
int ConnectionLimit()
{
    constexpr rlim_t Reserve = 64;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    return limit.rlim_cur > Reserve + 1 ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur - Reserve, 1 << 20)) : 1;
}

}  // namespace

THost::THost(const TSettings& settings, QObject* parent)
    : QObject(parent), Simulation(StartPose(settings)), FSettings(settings)
{
    // The empty drawing area between the bars, as the window starts.
    Simulation.SetBands(TopBand, BottomBand);
    SetSurfaceSize(TSimulation::EmptyWidth, TSimulation::EmptyHeight + TopBand + BottomBand);
    // The robot's trail traced, as the Trace menu starts.
    Simulation.SetTraces(true, false, false);
    // A repaint is carried out once the current handler has returned, or as
    // soon as the run needs it.
    Simulation.RepaintAsked = [this] {
        QMetaObject::invokeMethod(
            this, [this] { Simulation.FinishRepaint(); }, Qt::QueuedConnection);
    };
    Simulation.Repainted = [this] { emit Repainted(); };
    Simulation.Sensed = [this] { emit Sensed(); };

    Clock = new TSimulationClock(this);
    Clock->SetPace(FSettings.Pace);
    connect(Clock, &TSimulationClock::RunningChanged, this, [this](bool on) { Simulation.SetRunning(on); });
    connect(Clock, &TSimulationClock::Tick, this, [this] { Guarded([this] { TimerTick(); }); });
    if (FSettings.Extended) {
        Extended = new TExtendedRequests(*this, this);
        Extended->RefusePlace = FSettings.RefusePlace;
        Extended->WaitForRobots = FSettings.WaitForRobots;
    }
    if (FSettings.MaxTicks > 0 || FSettings.IdleSeconds > 0)
        Limits = new TTrialLimits(*this, FSettings.MaxTicks, FSettings.IdleSeconds, this);
    // Robots beyond the first, as the command line gives them.
    if (FSettings.Robots.size() > 1) Simulation.SetRobots(FSettings.Robots);
    // The first repaint draws the robots.
    Simulation.Repaint();
}

THost::~THost()
{
    // Nothing from the sockets may reach a host being destroyed.
    delete Extended;
    Extended = nullptr;
    delete Limits;
    Limits = nullptr;
    Clock->stop();
    if (ServerSocket) {
        for (QTcpSocket* socket : ServerSocket->findChildren<QTcpSocket*>()) socket->disconnect(this);
        ServerSocket->disconnect(this);
        delete ServerSocket;
        ServerSocket = nullptr;
        ServedSocket = nullptr;
    }
    Simulation.RepaintAsked = nullptr;
    Simulation.Repainted = nullptr;
    Simulation.Sensed = nullptr;
}

bool THost::Running() const
{
    return Clock->isActive();
}

bool THost::Listen()
{
    ServerSocket = new QTcpServer(this);
    if (!ServerSocket->listen(FSettings.ListenAddress, FSettings.Port)) {
        // The program runs on without remote control.
        ReportError(
            QStringLiteral("Could not listen on port %1: %2").arg(FSettings.Port).arg(ServerSocket->errorString()));
        return false;
    }
    connect(ServerSocket, &QTcpServer::newConnection, this, &THost::ServeNewConnections);
    ClientConnected = false;
    emit Listening();
    return true;
}

void THost::ServeNewConnections()
{
    static const int Limit = ConnectionLimit();
    while (FOpenConnections < Limit) {
        QTcpSocket* socket = ServerSocket->nextPendingConnection();
        if (!socket) break;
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
                QMetaObject::invokeMethod(this, &THost::ServeNewConnections, Qt::QueuedConnection);
            }
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Guarded([&] { ClientRead(socket); }); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            Guarded([&] { ClientDisconnect(socket); });
            socket->deleteLater();
        });
        Guarded([&] {
            ClientConnect(socket);
            Accept(socket);
        });
    }
    if (FOpenConnections >= Limit) ServerSocket->pauseAccepting();
}

void THost::Start()
{
    // A second Start during a run keeps the clock's rhythm.
    if (!Clock->isActive()) Clock->start();
    emit RunStateChanged(true);
}

void THost::Stop()
{
    for (int robot = 1; robot <= Simulation.RobotCount(); ++robot) Simulation.RobotAt(robot).SetVelocity(0, 0);
    Clock->stop();
    // No repaint: the robot stays drawn where the last tick left it.
    emit RunStateChanged(false);
}

void THost::NewWorld()
{
    Simulation.NewWorld();
    emit WorldChanged();
    Simulation.Sense();
}

TLoadResult THost::OpenWorld(const QString& path)
{
    const TLoadResult loaded = Simulation.OpenWorld(path);
    // A failed load keeps nothing of the file: the cleared world, the size
    // as it was.
    if (loaded.Ok) FitToWorld();
    emit WorldChanged();
    Simulation.Sense();
    return loaded;
}

TLoadResult THost::MergeWorld(const QString& path)
{
    const TLoadResult loaded = Simulation.MergeWorld(path);
    if (!loaded.Ok) return loaded;
    // WorldLoaded, and so the commands' state, stay as they were.
    FitToWorld();
    Simulation.Sense();
    return loaded;
}

void THost::FitToWorld()
{
    // The surface holds the whole world, W x H pixels. A world narrower than
    // the window's menu bar leaves white space on the right of it.
    const TWorld& world = Simulation.World;
    const int width = std::clamp<int>(world.Width, 1, TSimulation::LargestSide);
    const int height = std::clamp<int>(world.Height, 1, TSimulation::LargestSide);
    SetSurfaceSize(std::max(width, Narrowest), height + TopBand + BottomBand);
}

void THost::SetSurfaceSize(int width, int height)
{
    // What the surface shows until the next repaint stays where it is, as on
    // a screen; the newly uncovered part is white.
    TCanvas& surface = Simulation.Surface;
    const QImage shown = surface.Image().copy();
    surface.SetSize(width, height);
    surface.Draw(0, 0, shown);
    emit Fitted();
}

void THost::Place(double x, double y, double heading)
{
    Simulation.Place(x, y, heading);
    Simulation.Sense();
}

void THost::Place(int number, double x, double y, double heading)
{
    Simulation.Place(number, x, y, heading);
    Simulation.Sense();
}

void THost::TimerTick()
{
    // A trial that a limit has ended runs no more ticks.
    if (Limits && Limits->Ended()) return;
    Simulation.Step();
    emit Stepped();
}

void THost::Exit()
{
    Clock->stop();
    if (ServerSocket) {
        ServerSocket->close();
        for (QTcpSocket* socket : ServerSocket->findChildren<QTcpSocket*>()) socket->abort();
        Unserved.CloseAll();
    }
    emit Ended();
}
