#pragma once
// What the command line decides for one run of the program. Each default is
// the program as it starts without arguments.

#include "core/SimulationRun.h"
#include "host/SimulationClock.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

constexpr quint16 DefaultPort = 1040;

struct TSettings {
    // No window on screen (Qt's offscreen platform); also true when there is
    // no display to show one on.
    bool Headless = false;
    quint16 Port = DefaultPort;                      // 0: a free port, chosen by the system
    QHostAddress ListenAddress = QHostAddress::Any;  // every interface, IPv4 and IPv6
    // The robot's start pose: world pixels, heading in degrees.
    double StartX = 150;
    double StartY = 50;
    double StartHeading = 0;
    // Every robot's start pose, robot 1 first (--robot, --robots); robot 1's
    // is also the start pose above. Empty: one robot, at the start pose.
    std::vector<TStartPose> Robots;
    TPace Pace;  // Pace.LockStep: --lockstep
    // The extended requests (T, L, Q, G) are served; without them they are
    // unknown letters. --extended, and --lockstep and --trials, which need them.
    bool Extended = false;
    // Fresh trials started by the N request (--trials, which implies
    // Extended); the record and snapshot names then hold {trial}.
    bool Trials = false;
    // The place request L, and N from a client that has driven the robot, are
    // refused and noted in the record (--refuse-place): a campaign's
    // controllers cannot move their robot by hand.
    bool RefusePlace = false;
    // In lock-step no tick runs before every robot has had a connection
    // (--wait-for-robots): controllers that connect in any order, at any
    // time, give the same run.
    bool WaitForRobots = false;
    quint64 MaxTicks = 0;    // --max-ticks; 0: no limit
    double IdleSeconds = 0;  // --idle-seconds; 0: no limit
    QString RecordPath;      // empty: no record; "-": standard output; {robot}: a file per robot
    QString SnapshotPath;    // empty: no snapshot
    bool ExitWhenDone = false;
    // The live view in the browser (host/view/View.h): --view PORT (0: a free
    // port), on 127.0.0.1 unless --listen names an address; --view-rate
    // broadcasts a second of real time; --view-control lets the page start,
    // stop and step the run.
    bool View = false;
    quint16 ViewPort = 0;
    QHostAddress ViewAddress = QHostAddress::LocalHost;
    double ViewRate = 10;
    bool ViewControl = false;
    // The first is opened as World > Open opens it, each further one merged.
    QStringList Worlds;

    bool operator==(const TSettings&) const = default;
};

// The robots' start poses: Robots, or the one start pose.
inline std::vector<TStartPose> StartPoses(const TSettings& settings)
{
    if (!settings.Robots.empty()) return settings.Robots;
    return {{settings.StartX, settings.StartY, settings.StartHeading}};
}

// What --record's name holds for a record per robot, which each robot's
// number replaces.
inline const QString RobotPattern = QStringLiteral("{robot}");

// The program's exit statuses.
enum TExitStatus : int {
    ExitOk = 0,
    ExitSnapshotFailed = 1,  // the run went well, its snapshot could not be written
    ExitBadInput = 2,   // a bad option or value, a world that failed to load headless, a record that cannot be created
    ExitNoPort = 3,     // headless, the port could not be listened on
    ExitTickLimit = 4,  // --exit-when-done: the tick limit ended the client's trial
    ExitIdle = 5,       // --exit-when-done: the idle limit disconnected the client
};
