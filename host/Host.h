#pragma once
// The host of one run, without a window: the simulation (core/SimulationRun.h)
// with its surface, the clock and its pace (SimulationClock.h), the
// remote-control server (server/: the listener, the served and the unserved
// connections, the back-pressure on a client that does not read, the extended
// requests, the trial limits), and the record and the snapshot that the run
// writes. Its commands are those a front end gives (start, stop, open or
// merge a world with a load result, place, a fresh trial, exit); its signals
// say what changed, for a front end to show.
//
// The window (app/MainForm.h) is one view of it: it binds its actions to these
// commands, draws the surface and shows the run state and the server's.
// Headless and scripted runs are the host alone, with no widget at all.
//
// Everything runs on the thread of the event loop: the clock's ticks, the
// sockets' events and the commands never overlap. A repaint that the run asks
// for is carried out from the event loop once the current handler returns.

#include "core/SimulationRun.h"
#include "host/Settings.h"
#include "host/server/UnservedConnections.h"

#include <QObject>
#include <QString>
#include <optional>
#include <unordered_map>
#include <vector>

class QTcpServer;
class QTcpSocket;
class TExtendedRequests;
class TTrialLimits;

class THost : public QObject {
    Q_OBJECT
public:
    // The most the server takes from a connection at one read: one request.
    static constexpr qint64 LargestChunk = 64 * 1024;
    // The bands of the surface over and under the world, in rows: the
    // window's speed bar and status bar, which cover them. Headless the
    // surface has them too, so that the snapshot is the window's picture.
    static constexpr int TopBand = 33;
    static constexpr int BottomBand = 20;
    // The narrowest the surface gets for a world, until a window sets its own
    // (the width of its menu bar): the menu bar's width on Qt's offscreen
    // platform with the program's fonts, so that a headless run's surface, and
    // its snapshot, are those of the window it used to hide.
    static constexpr int NarrowestWidth = 186;

    // Of the settings the host takes the robots' start poses, the port and
    // the listen address, the clock's pace, the extended requests and the
    // trial limits. Nothing listens until Listen().
    explicit THost(const TSettings& settings, QObject* parent = nullptr);
    ~THost() override;

    const TSettings& Settings() const { return FSettings; }

    // The run and its clock; the clock's running flag is the run state.
    TSimulation Simulation;
    TSimulationClock* Clock = nullptr;
    bool Running() const;

    // The server's state: whether a client is served, the address of the
    // last one accepted (written when it is accepted, never cleared), the
    // listener, the connection that drives robot 1 (or nullptr) and the
    // connections never to be served. With one robot there is at most one
    // served connection, ServedSocket.
    bool ClientConnected = false;
    QString ClientAddress;
    QTcpServer* ServerSocket = nullptr;
    QTcpSocket* ServedSocket = nullptr;
    TUnservedConnections Unserved;

    // The served connections. Each drives the robots it holds (the one it was
    // given on connecting, the lowest-numbered that nobody drove, and those
    // it took with J), and its requests address its current robot.
    bool IsServed(const QTcpSocket& socket) const { return FServed.count(&socket) != 0; }
    int ServedCount() const { return static_cast<int>(FServed.size()); }
    std::vector<QTcpSocket*> ServedSockets() const;
    // The robot that socket's requests address (1 for a socket not served).
    int RobotOf(const QTcpSocket& socket) const;
    // The robots socket holds, in the order it took them.
    std::vector<int> RobotsOf(const QTcpSocket& socket) const;
    // The connection that drives robot number, or nullptr.
    QTcpSocket* DriverOf(int robot) const;
    // The address of the served connection socket.
    QString AddressOf(const QTcpSocket& socket) const;
    // J: robot number taken for socket, a served connection, and made the one
    // its requests address. Its first J gives back the robot it was given on
    // connecting (stopped, free for the next client).
    enum class TBind { Taken, NoSuchRobot, Held };
    TBind Bind(QTcpSocket& socket, int robot);
    // The extended requests, with --extended or --lockstep; else nullptr.
    TExtendedRequests* Extended = nullptr;
    // The limits of a trial, with --max-ticks or --idle-seconds; else nullptr.
    TTrialLimits* Limits = nullptr;

    // The narrowest the surface gets for a world (see NarrowestWidth).
    int Narrowest = NarrowestWidth;

    // Commands.
    // Listens on the settings' port: false, reported, when it cannot, and the
    // run goes on without a server. Listening() tells when it does.
    bool Listen();
    // Starts the run (a second start keeps the clock's rhythm), or stops it
    // with every robot's velocities zeroed. Each tells RunStateChanged, also
    // when the state was already so.
    void Start();
    void Stop();
    // The World commands on the run: the world cleared; a file opened or
    // merged, the surface fitted to it (Fitted), the robot sensed. A load that
    // fails leaves the world cleared (open) or as it was (merge), and is the
    // caller's to report. WorldChanged tells when an open or a clearing may
    // have changed whether a world is open.
    void NewWorld();
    TLoadResult OpenWorld(const QString& path);
    TLoadResult MergeWorld(const QString& path);
    // The surface as large as the world (Narrowest wide at least, the bands
    // above and below); what it shows stays where it is, the rest is white.
    void FitToWorld();
    void SetSurfaceSize(int width, int height);
    // The robot put at x, y, heading (degrees), stopped, and sensed, as the
    // Position dialog's OK and the place request put it.
    void Place(double x, double y, double heading);
    // The same for robot number (1 to Simulation.RobotCount()).
    void Place(int number, double x, double y, double heading);
    // One tick of the clock: the step, unless a limit has ended the trial.
    void TimerTick();
    // Exit: the clock stopped, the listener closed with every connection, then
    // Ended.
    void Exit();

    // The server's handlers (server/MainServer.cpp).
    void Accept(QTcpSocket* socket);
    void ClientConnect(QTcpSocket* socket);
    void ClientDisconnect(QTcpSocket* socket);
    void ClientRead(QTcpSocket* socket);
    // One chunk of the served client: its effect and its reply, if any.
    void ServeRequest(QTcpSocket& socket, const QByteArray& chunk);
    // Sends a reply to a client at once.
    void SendReply(QTcpSocket& socket, const QByteArray& reply);

signals:
    // The run started or stopped (or was told to again).
    void RunStateChanged(bool running);
    // A world was opened (or failed to) or cleared; Simulation.WorldLoaded
    // says whether one is open.
    void WorldChanged();
    // The surface has a new size.
    void Fitted();
    // The server listens; a client came (served from now on) or left.
    void Listening();
    // A client came: served from now on (each one that is served).
    void ClientCame(const QString& address);
    void ClientLeft();  // the last served client left and the run stopped
    // An M request's text, to show.
    void MessageShown(const QString& text);
    // A request changed the velocities while no run is on (during a run the
    // next step shows them).
    void RobotChanged();
    // A tick's step is done.
    void Stepped();
    // The surface was repainted; the readings (or their traces) changed.
    void Repainted();
    void Sensed();
    // Exit is done: the program ends.
    void Ended();

private:
    void ServeNewConnections();
    // The lowest-numbered robot that no connection drives, or 0.
    int FreeRobot();
    void Hold(QTcpSocket& socket, int robot);
    void Release(int robot);
    // Served connections whose client has closed or reset leave; all checks
    // each for a close still behind what it sent.
    void DropLeftClients(bool all);

    struct TServed {
        QString Address;
        std::vector<int> Robots;  // held, in the order taken; never empty
        int Current = 0;          // the one its requests address
        bool Bound = false;       // its first J has come
    };

    TSettings FSettings;
    int FOpenConnections = 0;  // accepted and not yet destroyed
    std::unordered_map<const QTcpSocket*, TServed> FServed;
    std::vector<QTcpSocket*> FDrivers;  // by robot number; [0] unused
    int FFirstFree = 1;                 // no robot below it is free
};
