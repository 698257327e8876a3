#pragma once
// The extended requests (ExtendedProtocol.h) carried out on the host's run
// (Host.h), their effects as RequestEffects.h gives them: T runs ticks of the
// simulation clock in lock-step, L places the robot as the Position dialog's
// OK does, Q answers the state, G does what V, T and Q do, N starts a fresh
// trial through NewTrial, J takes a robot for the connection and W answers
// every robot's pose. The host makes this unit with --extended or --lockstep,
// and the server hands it every chunk of a served client first. N is served
// only while NewTrial is set (--trials); without it N is an unknown letter.
// Each request addresses the connection's current robot (THost::RobotOf).
//
// Lock-step with several served connections: a T or G asks for ticks for
// every robot its connection holds, and a tick runs once every served
// connection has asked for one. The ticks run are as many as the smallest
// of the counts still asked; a connection whose count is run is answered, and
// the others wait on. A connection that leaves no longer holds the others
// back. So the run is the same whatever order the requests come in, and with
// one connection it is the T or G's ticks, run at once.
//
// A T or G refused (not in lock-step, the run stopped, the connection's last
// one still waiting for its ticks, the trial ended by a limit) is refused whole, G's velocity
// too: no effect, no reply, reported. With a tick limit (TrialLimits.h) a T
// or G runs up to the limit and is answered, and the client is then
// disconnected, unless its own N started the trial.
//
// With RefusePlace (--refuse-place) L is refused, and so is N from a client
// that has sent A, V, T or G on its connection: no effect, no reply,
// reported, and announced by Refused for the record. N from a client that
// has only read (a program that starts the trials, probing first with B) is
// served.
//
// The same start, world and requests give the same run, byte for byte: a
// tick is the clock's own (THost::TimerTick, with its record row), and a
// repaint that is still to come is carried out before a step or a reading
// touches the surface, where the event loop would have carried it out in real
// time. Only the display follows real time, and it only reads.
//
// In lock-step a controller's next request follows its reply within
// microseconds, while a pass of the event loop costs tens of them: after each
// reply the served socket is watched for the next request, which is served at
// once, for at most FollowWaitUs of waiting (the first FollowSpinUs of it
// awake) and FollowBudgetUs in all before the event loop runs again.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <poll.h>

class QTcpSocket;
class THost;
class TSimulation;
class TSimulationClock;
struct TExtendedRequest;

class TExtendedRequests : public QObject {
    Q_OBJECT
public:
    static constexpr int FollowWaitUs = 1000;
    static constexpr int FollowSpinUs = 100;  // of FollowWaitUs, spent awake
    static constexpr int FollowBudgetUs = 8000;

    // The host must outlive this object.
    explicit TExtendedRequests(THost& host, QObject* parent = nullptr);
    ~TExtendedRequests() override;

    // Carries out chunk from the served socket when it is an extended request
    // (answered, or refused and reported; a T is answered once its ticks have
    // run). False for every other chunk, which the basic server serves.
    bool Serve(QTcpSocket& socket, const QByteArray& chunk);

    // Lock-step: serves the requests that follow on the served sockets as
    // they come, within the bounds above. Nothing in any other pace, or while
    // ticks are still to run; a socket with replies waiting to be sent, or
    // requests read and not yet served, is left to the event loop.
    void ServeFollowing(QTcpSocket& socket);

    // Whether socket's T or G waits for its ticks.
    bool Waiting(const QTcpSocket& socket) const
    {
        const auto found = FAsked.find(&socket);
        return found != FAsked.end() && found->second.Asked;
    }
    // socket no longer served: it holds nobody back any more.
    void Left(const QTcpSocket& socket);

    // Starts the next trial with the robot at x, y, heading (degrees): its
    // number, or nothing when it could not start (reported by it).
    std::function<std::optional<quint64>(double x, double y, double heading)> NewTrial;

    bool RefusePlace = false;
    // Lock-step: the first tick waits until every robot has a connection.
    bool WaitForRobots = false;

    // The robot that the N being served addresses, for NewTrial: its pose is N's.
    int TrialRobot() const { return FTrialRobot; }

    // Whether socket's N started the trial under way.
    bool StartedTrial(const QTcpSocket& socket) const { return FTrialClient == &socket; }

signals:
    // A request refused for RefusePlace; message: as reported.
    void Refused(const QString& message);

private:
    void Advance(QTcpSocket& socket, const QByteArray& chunk, const TExtendedRequest& request);
    void Bind(QTcpSocket& socket, const QByteArray& chunk, const TExtendedRequest& request);
    // Runs the ticks that every served connection has asked for, unless
    // some are running already.
    void RunAsked();
    void StartTrial(QTcpSocket& socket, const QByteArray& chunk, const TExtendedRequest& request);
    void Place(QTcpSocket& socket, const TExtendedRequest& request);
    void Advanced();
    bool IsServed(const QTcpSocket& socket) const;
    // Refuses chunk for RefusePlace, when it is to be refused.
    bool RefusedPlace(const QTcpSocket& socket, const QByteArray& chunk);

    THost& FHost;  // its server: the served client, the replies
    TSimulation& FSimulation;
    TSimulationClock& FClock;
    struct TAsked {
        quint64 Until = 0;        // the tick after which it is answered
        bool StateReply = false;  // a G: its reply is the state
        bool Asked = false;       // a T or G waits
    };
    // The T and G waiting for their ticks, by connection (kept while it is
    // served, so that a request allocates nothing), and how many wait.
    std::unordered_map<const QTcpSocket*, TAsked> FAsked;
    int FAskedCount = 0;
    // Those Advanced() answers, the list kept for its room.
    std::vector<std::pair<QPointer<QTcpSocket>, bool>> FAnswered;
    std::unordered_set<const QTcpSocket*> FDrivers;  // the clients that sent A, V, T or G
    QPointer<QTcpSocket> FTrialClient;               // whose N started the trial under way
    bool FFollowing = false;                         // ServeFollowing is running
    int FTrialRobot = 1;                             // the robot of the N being served
    std::vector<pollfd> FWatched;                    // ServeFollowing's sockets
    std::vector<QTcpSocket*> FWatchedSockets;
    bool FEveryRobotCame = false;     // WaitForRobots: every robot has had a connection
    bool FStarting = false;           // Advance() is running the first slice of a T
    std::unique_ptr<char[]> FBuffer;  // one chunk read by ServeFollowing
};
