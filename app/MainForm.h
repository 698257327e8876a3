#pragma once
// The main window: a view of the host (host/Host.h), which holds the run, the
// simulation clock and the remote-control server. The window draws the host's
// surface under the speed bar, binds the commands of its menus and speed bar
// to the host's commands, places the robot with the mouse, and shows the run
// state and the server's state. Its handlers live in several files by job:
// MainForm.cpp (window, paint, tick), MainCommands.cpp (menu and speed-bar
// commands), MainKeepCommands.cpp (recording, drawing and saving what a run
// shows), MainMouse.cpp (placing the robot), MainRobots.cpp (the selected
// robot among several). Keyboard driving
// (KeyboardDriving.h) and scrolling (ClientArea.h) are units of their own.
//
// The names the program has always had stay: Simulation, World, Robot,
// WorldLoaded and Surface name the host's run and its parts; Timer,
// ServerSocket, ServedSocket, ClientConnected and ClientAddress its clock and
// server; TimerTick and the server's handlers (Accept, ClientRead, ...) hand
// over to it.

#include "core/Canvas.h"
#include "core/Robot.h"
#include "core/SimulationRun.h"
#include "core/World.h"
#include "host/Host.h"
#include "host/Settings.h"
#include "host/server/UnservedConnections.h"

#include <QCursor>
#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QTcpServer;
class QTcpSocket;
class QToolButton;
class QWidget;
class TClientArea;
class TDisplayRate;
class TExtendedRequests;
class TSpeedBar;
class TStatusLine;
class TTraceRecorder;
class TTrialLimits;
struct TFileChoice;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = ::DefaultPort;
    // ms; the robot's time step is this in seconds, whatever the clock's pace.
    static constexpr int TimerInterval = TSimulationClock::BaseInterval;
    static constexpr qint64 LargestChunk = THost::LargestChunk;

    // port: 1040 for the program; tests pass 0 for a free one.
    explicit TMainForm(quint16 port = DefaultPort, QWidget* parent = nullptr);
    // The window makes its host from the settings (THost).
    explicit TMainForm(const TSettings& settings, QWidget* parent = nullptr);
    ~TMainForm() override;  // FormDestroy

private:
    std::unique_ptr<THost> FHost;  // made first: the names below are its parts

public:
    // The host this window shows and drives, and its run.
    THost& Host;
    TSimulation& Simulation = Host.Simulation;
    bool& WorldLoaded = Simulation.WorldLoaded;  // a world was opened and is drawn
    TWorld& World = Simulation.World;
    bool& ClientConnected = Host.ClientConnected;
    QString& ClientAddress = Host.ClientAddress;
    std::unique_ptr<TRobot>& Robot = Simulation.Robot;
    // The "GIRO" aiming cursor, loaded by FormCreate; shown while aiming.
    QCursor AimCursor;

    // The client area's raster: world point (x, y) lies at (x, y + SpeedBarHeight()).
    // Its speed-bar and status-bar bands are not part of the surface.
    TCanvas& Surface = Simulation.Surface;
    int SpeedBarHeight() const;
    bool Running() const;  // the timer (the simulation clock) is on

    // Asks for a repaint of the whole client area, carried out after the current
    // handler returns (requests coalesce): white, the world while WorldLoaded,
    // and the robot while no run is on.
    void Repaint();
    // Carries out now a repaint that was asked for and is not done yet, as the
    // event loop would before the next tick; nothing when none is pending.
    void FinishRepaint();
    // Reads the sensors from the picture as drawn (a pending repaint is carried
    // out first), then RefreshRobotInfo.
    void Sense();

    void FormCreate();
    void FormPaint();
    void TimerTick();
    void ShowHint(const QString& hint);
    void FitToWorld();
    // Refreshes the robot information window if it is visible.
    void RefreshRobotInfo();

    // The selected robot: the one the mouse places, the Position dialog sets,
    // the information window shows and the keys drive (MainRobots.cpp). With
    // one robot it is that robot and nothing shows it; with several the status
    // line names it and a ring on the screen marks it, and a press on another
    // robot's body (nearer its centre than the selected one's), or Robot >
    // Select, selects another.
    int Selected() const;  // 1 to the number of robots
    TRobot& SelectedRobot();
    const TRobot& SelectedRobot() const;
    // Selects robot number (1 to the number of robots; others change nothing).
    void SelectRobot(int number);
    // The robot whose body holds world point (x, y), the nearest centre first
    // (on a tie the selected one, else the lower number), or 0.
    int RobotUnder(double x, double y) const;
    // What shows the robots follows their number and the selection: the
    // status line's robot panel, Robot > Select, the information window's title.
    void ShowSelection();

    // Commands
    void FileNew();
    void FileOpen();
    void FileMerge();
    void FileInfo();
    void FileExit();
    void RobotStart();
    void RobotStop();
    void RobotPos();
    void RobotInfo();
    void RobotSelect();
    void TraceRobot();
    void TraceSonar();
    void TraceBumper();
    void TraceClear();
    void FileSavePicture();
    void TraceOnfile();
    void TraceDrawfile();
    void HelpContents();
    void HelpSearch();
    void HelpHowToUse();
    void HelpAbout();

    // Mouse placement, in client pixels (MainMouse.cpp)
    void FormMouseDown(Qt::MouseButton button, int X, int Y);
    void FormMouseMove(int X, int Y);
    void FormMouseUp(Qt::MouseButton button, int X, int Y);
    // Ends aiming: the release does, and so does any menu that opens, since it
    // takes the mouse and the release would never come here.
    void EndAiming();

    // The remote-control server's handlers, the host's (host/server/MainServer.cpp)
    void Accept(QTcpSocket* socket);
    void ClientConnect(QTcpSocket* socket);
    void ClientDisconnect(QTcpSocket* socket);
    void ClientRead(QTcpSocket* socket);
    // One chunk of the served client: its effect and its reply, if any.
    void ServeRequest(QTcpSocket& socket, const QByteArray& chunk);
    // Sends a reply to a client at once.
    void SendReply(QTcpSocket& socket, const QByteArray& reply);

    // The open dialog: returns the chosen path, or an empty string when the user
    // cancels. Tests replace it.
    std::function<QString(const QString& title)> ChooseWorldFile;
    // The dialogs of On file, Draw from file and Save picture (FileChoice.h):
    // the chosen path, or an empty string. Tests replace it.
    std::function<QString(const TFileChoice& choice)> ChooseFile;

    // Components, named as the user knows the commands.
    TClientArea* Client = nullptr;
    TSpeedBar* SpeedBar = nullptr;
    TStatusLine* StatusLine = nullptr;
    // The host's clock, server and their parts (Host.h).
    TSimulationClock*& Timer = Host.Clock;  // its running flag is the run state
    QTcpServer*& ServerSocket = Host.ServerSocket;
    QTcpSocket*& ServedSocket = Host.ServedSocket;   // the served connection, or nullptr
    TUnservedConnections& Unserved = Host.Unserved;  // the connections never to be served
    TExtendedRequests*& Extended = Host.Extended;
    TTrialLimits*& Limits = Host.Limits;
    QMenu* PopupMenu = nullptr;

    QAction* FileNewItem = nullptr;   // also SBNew
    QAction* FileOpenItem = nullptr;  // also SBOpen
    QAction* FileMergeItem = nullptr;
    QAction* FileInfoItem = nullptr;
    QAction* FileSavePictureItem = nullptr;
    QAction* FileExitItem = nullptr;
    QAction* RobotStartItem = nullptr;
    QAction* RobotStopItem = nullptr;
    QAction* RobotPosItem = nullptr;
    QAction* RobotInfoItem = nullptr;    // also SBRobotInfo
    QAction* RobotSelectItem = nullptr;  // shown with several robots only
    QAction* PopInfo = nullptr;
    QAction* TraceRobotItem = nullptr;
    QAction* TraceSonarItem = nullptr;
    QAction* TraceBumperItem = nullptr;
    QAction* TraceOnfileItem = nullptr;
    QAction* TraceDrawfileItem = nullptr;
    QAction* TraceClearItem = nullptr;
    QAction* PopStart = nullptr;  // the popup's own items, without hints
    QAction* PopStop = nullptr;
    QAction* PopClear = nullptr;
    QAction* PopRobot = nullptr;
    QAction* PopSonar = nullptr;
    QAction* PopBumper = nullptr;
    QAction* HelpContentsItem = nullptr;
    QAction* HelpSearchItem = nullptr;
    QAction* HelpHowToUseItem = nullptr;
    QAction* HelpAboutItem = nullptr;
    QAction* SBStart = nullptr;  // with SBStop an exclusive pair: checked = down
    QAction* SBStop = nullptr;
    QToolButton* SBNewButton = nullptr;
    QToolButton* SBOpenButton = nullptr;
    QToolButton* SBStartButton = nullptr;
    QToolButton* SBStopButton = nullptr;
    QToolButton* SBRobotInfoButton = nullptr;

signals:
    void Stepped();  // a tick's step is done (the screen follows at its own rate)

protected:
    bool event(QEvent* event) override;  // status tips go to status panel 1
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateSpeedButtons();
    void StartServer();
    void FollowHost();
    bool RobotInfoVisible() const;
    // The enabled, checked and pressed states that follow the run state and
    // whether a world is open.
    void ShowRunState(bool running);
    void ShowWorldCommands(bool enabled);
    // One trace pair: the menu item's and the popup item's mark and every
    // robot's flag, all set to on.
    void SetTrace(QAction* item, QAction* pop, bool TRobot::*flag, bool on);
    // Every robot's trace flags as the Trace menu's marks are.
    void ApplyTraces();
    // The screen and the information window follow the steps at the display's rate.
    TDisplayRate* FShowSteps = nullptr;
    TTraceRecorder* FRecorder = nullptr;  // made when On file is first chosen
    int FRecorded = 1;                    // the robot it records, or AllRobots
    int FSelected = 1;
    int FShownRobots = 1;  // the number of robots ShowSelection last showed
};
