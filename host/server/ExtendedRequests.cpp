#include "host/server/ExtendedRequests.h"

#include "core/Robot.h"
#include "core/SimulationRun.h"
#include "host/ErrorReport.h"
#include "host/Guarded.h"
#include "host/Host.h"
#include "host/server/TrialLimits.h"
#include "remote/ExtendedProtocol.h"
#include "remote/RequestEffects.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QTcpSocket>

#include <algorithm>
#include <limits>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <cerrno>

namespace {

// The request as a report quotes it: the letter and its fields.
QString Quoted(const QByteArray& chunk)
{
    return QString::fromLatin1(chunk.left(chunk.startsWith('G')                              ? 13
                                          : (chunk.startsWith('N') || chunk.startsWith('L')) ? 16
                                                                                             : 5));
}

// The requests that move the robot or run time.
bool Drives(const QByteArray& chunk)
{
    return !chunk.isEmpty() && (chunk[0] == 'A' || chunk[0] == 'V' || chunk[0] == 'T' || chunk[0] == 'G');
}

// Which of the watched sockets a request comes on within FollowWaitUs (its
// index), or -1. For the first FollowSpinUs of them the thread looks without
// sleeping: on many machines (virtual ones above all) a sleeping thread takes
// tens of microseconds to wake, longer than a quick client takes to send its
// next request.
int RequestComes(std::vector<pollfd>& watched)
{
    QElapsedTimer waited;
    waited.start();
    const nfds_t count = watched.size();
    int polled = 0;
    while ((polled = ::poll(watched.data(), count, 0)) == 0
           && waited.nsecsElapsed() < TExtendedRequests::FollowSpinUs * 1000LL)
        sched_yield();  // a client, woken by its reply, may be waiting for this very processor
    if (polled == 0) {
        const timespec wait{0, (TExtendedRequests::FollowWaitUs - TExtendedRequests::FollowSpinUs) * 1000L};
        polled = ::ppoll(watched.data(), count, &wait, nullptr);
    }
    if (polled <= 0) return -1;
    // A connection that ends or fails is the event loop's to see to.
    for (nfds_t i = 0; i < count; ++i)
        if (watched[i].revents != 0) return watched[i].revents == POLLIN ? static_cast<int>(i) : -1;
    return -1;
}

}  // namespace

TExtendedRequests::TExtendedRequests(THost& host, QObject* parent)
    : QObject(parent),
      FHost(host),
      FSimulation(host.Simulation),
      FClock(*host.Clock),
      FBuffer(std::make_unique<char[]>(THost::LargestChunk))
{
    connect(&FClock, &TSimulationClock::Advanced, this, &TExtendedRequests::Advanced);
    // A run stopped while some wait for the others' requests: they are
    // answered, as those whose ticks were running are.
    connect(&FClock, &TSimulationClock::RunningChanged, this, [this](bool on) {
        if (!on && !FClock.Advancing() && FAskedCount > 0) Advanced();
    });
}

TExtendedRequests::~TExtendedRequests() = default;

bool TExtendedRequests::IsServed(const QTcpSocket& socket) const
{
    return FHost.IsServed(socket);
}

bool TExtendedRequests::Serve(QTcpSocket& socket, const QByteArray& chunk)
{
    if (Drives(chunk)) FDrivers.insert(&socket);
    if (!IsExtendedRequest(chunk) || (chunk[0] == 'N' && !NewTrial)) return false;
    if (RefusedPlace(socket, chunk)) return true;
    const TExtendedParse parsed = ParseExtendedRequest(chunk);
    if (!parsed.Error.isEmpty()) {
        ReportError(parsed.Error);
        return true;
    }
    const TExtendedRequest& request = parsed.Request;
    switch (request.Kind) {
        case TExtendedKind::None:
            break;
        case TExtendedKind::Advance:
        case TExtendedKind::Combined:
            Advance(socket, chunk, request);
            break;
        case TExtendedKind::NewTrial:
            StartTrial(socket, chunk, request);
            break;
        case TExtendedKind::Place:
            Place(socket, request);
            break;
        case TExtendedKind::State:
            FHost.SendReply(socket,
                            FormatStateReply(chunk, FSimulation.Ticks(), FSimulation.RobotAt(FHost.RobotOf(socket))));
            break;
        case TExtendedKind::Bind:
            Bind(socket, chunk, request);
            break;
        case TExtendedKind::Poses:
            FHost.SendReply(socket, FormatPosesReply(FSimulation));
            break;
    }
    return true;
}

bool TExtendedRequests::RefusedPlace(const QTcpSocket& socket, const QByteArray& chunk)
{
    if (!RefusePlace) return false;
    QString message;
    if (chunk[0] == 'L')
        message = QStringLiteral("'%1': placing the robot is refused in this run (--refuse-place)").arg(Quoted(chunk));
    else if (chunk[0] == 'N' && FDrivers.count(&socket) != 0)
        message = QStringLiteral(
                      "'%1': a client that has driven the robot may not start a trial in this run "
                      "(--refuse-place)")
                      .arg(Quoted(chunk));
    else
        return false;
    ReportError(message);
    emit Refused(message);
    return true;
}

void TExtendedRequests::Advance(QTcpSocket& socket, const QByteArray& chunk, const TExtendedRequest& request)
{
    TSimulationClock& clock = FClock;
    const QString quoted = Quoted(chunk);
    const QChar letter = QLatin1Char(chunk[0]);
    if (!clock.Pace().LockStep) {
        ReportError(QStringLiteral("'%1': time runs by itself in this run; %2 advances it only in lock-step "
                                   "(--lockstep)")
                        .arg(quoted, letter));
        return;
    }
    if (!clock.isActive()) {
        ReportError(
            QStringLiteral("'%1': the run is stopped; %2 advances time only while it is on").arg(quoted, letter));
        return;
    }
    if (Waiting(socket)) {
        ReportError(QStringLiteral("'%1': the ticks of the last T or G are still running").arg(quoted));
        return;
    }
    quint64 ticks = static_cast<quint64>(request.Ticks);
    if (FHost.Limits) {
        const quint64 left = FHost.Limits->TicksLeft();
        if (left == 0) {
            ReportError(QStringLiteral("'%1': the trial has ended (%2)").arg(quoted, FHost.Limits->Reason()));
            return;
        }
        ticks = std::min(ticks, left);
    }
    const bool combined = request.Kind == TExtendedKind::Combined;
    // V's effect, the run being on; the ticks run once every served
    // connection has asked for them.
    if (combined) ApplyRequest(FSimulation, request, FHost.RobotOf(socket));
    FAsked[&socket] = {FSimulation.Ticks() + ticks, combined, true};
    ++FAskedCount;
    RunAsked();
}

void TExtendedRequests::RunAsked()
{
    if (!FClock.isActive() || FClock.Advancing() || FAskedCount == 0 || FAskedCount < FHost.ServedCount()) return;
    if (WaitForRobots && !FEveryRobotCame) {
        for (int robot = 1; robot <= FSimulation.RobotCount(); ++robot)
            if (!FHost.DriverOf(robot)) return;
        // From here on the usual rule: a controller that leaves holds nobody back.
        FEveryRobotCame = true;
    }
    quint64 until = std::numeric_limits<quint64>::max();
    for (const auto& [socket, asked] : FAsked)
        if (asked.Asked) until = std::min(until, asked.Until);
    const quint64 now = FSimulation.Ticks();
    quint64 ticks = until > now ? until - now : 0;
    if (FHost.Limits) ticks = std::min(ticks, FHost.Limits->TicksLeft());
    // A repaint still to come is carried out by the first tick's step.
    const QScopedValueRollback<bool> starting(FStarting, true);
    if (ticks == 0 || !FClock.Advance(static_cast<int>(std::min<quint64>(ticks, MaxAdvance))))
        Advanced();  // nothing to run: answered as they are
}

void TExtendedRequests::Advanced()
{
    const quint64 now = FSimulation.Ticks();
    // Stopped, or the trial at its limit: every one waiting is answered.
    const bool all = !FClock.isActive() || (FHost.Limits && FHost.Limits->TicksLeft() == 0);
    // Taken first, then answered: a reply that fails may end its
    // connection, and with it its entry.
    // The list is borrowed (a reply may lead here again), its room kept.
    std::vector<std::pair<QPointer<QTcpSocket>, bool>> answering;
    answering.swap(FAnswered);
    answering.clear();
    for (auto& [waiting, asked] : FAsked) {
        if (!asked.Asked || (!all && asked.Until > now)) continue;
        asked.Asked = false;
        --FAskedCount;
        answering.push_back({const_cast<QTcpSocket*>(waiting), asked.StateReply});
    }
    QPointer<QTcpSocket> answered;
    for (const auto& [socket, state] : answering) {
        if (!socket || !IsServed(*socket)) continue;
        FHost.SendReply(
            *socket, state ? FormatStateReply(QByteArrayLiteral("G"), now, FSimulation.RobotAt(FHost.RobotOf(*socket)))
                           : QByteArrayLiteral("T"));
        if (FHost.Limits) FHost.Limits->Heard(*socket);
        answered = socket;
    }
    FAnswered.swap(answering);
    // At the tick limit the clients have had their replies and are disconnected.
    if (FHost.Limits && FHost.Limits->CheckTicks()) return;
    // The last slice ran from the event loop: the next requests are served as
    // they would have been after ticks that fitted one slice.
    if (answered && !FStarting) Guarded([&] { ServeFollowing(*answered); });
}

void TExtendedRequests::Left(const QTcpSocket& socket)
{
    if (const auto found = FAsked.find(&socket); found != FAsked.end()) {
        if (found->second.Asked) --FAskedCount;
        FAsked.erase(found);
    }
    FDrivers.erase(&socket);
    // The others may have been waiting for it alone.
    if (FHost.ServedCount() > 0) RunAsked();
}

void TExtendedRequests::Bind(QTcpSocket& socket, const QByteArray& chunk, const TExtendedRequest& request)
{
    const int robot = request.Robot;
    switch (FHost.Bind(socket, robot)) {
        case THost::TBind::Taken:
            FHost.SendReply(socket, FormatBindReply(robot));
            return;
        case THost::TBind::NoSuchRobot:
            ReportError(QStringLiteral("'%1': there is no robot %2 (robots 1 to %3)")
                            .arg(Quoted(chunk))
                            .arg(robot)
                            .arg(FSimulation.RobotCount()));
            break;
        case THost::TBind::Held: {
            const QTcpSocket* driver = FHost.DriverOf(robot);
            ReportError(QStringLiteral("'%1': robot %2 is driven by another client (%3)")
                            .arg(Quoted(chunk))
                            .arg(robot)
                            .arg(driver ? FHost.AddressOf(*driver) : QString()));
            break;
        }
    }
    FHost.SendReply(socket, FormatBindReply(0));
}

void TExtendedRequests::Place(QTcpSocket& socket, const TExtendedRequest& request)
{
    // As the Position dialog's OK and the command around it: the pose set and
    // the robot stopped, the picture redrawn and read, the information window
    // refreshed.
    ApplyRequest(FSimulation, request, FHost.RobotOf(socket));
    FHost.SendReply(socket, QByteArrayLiteral("L"));
}

void TExtendedRequests::StartTrial(QTcpSocket& socket, const QByteArray& chunk, const TExtendedRequest& request)
{
    if (FClock.Advancing()) {
        ReportError(QStringLiteral("'%1': the ticks of the last T or G are still running").arg(Quoted(chunk)));
        return;
    }
    const bool ended = FHost.Limits && FHost.Limits->Ended();
    const quint64 before = FSimulation.Ticks();
    FTrialRobot = FHost.RobotOf(socket);
    if (const std::optional<quint64> trial = NewTrial(request.X, request.Y, request.Heading)) {
        FTrialClient = &socket;
        // Those waiting for ticks wait for as many in the new trial.
        const quint64 after = FSimulation.Ticks();
        for (auto& [waiting, asked] : FAsked)
            if (asked.Asked) asked.Until = after + (asked.Until > before ? asked.Until - before : 0);
        // Its client kept, a trial that a limit ended stopped the run: the
        // next one runs as with a client just accepted.
        if (ended && !FClock.isActive()) FHost.Start();
        FHost.SendReply(socket, FormatTrialReply(*trial));
    }
}

void TExtendedRequests::ServeFollowing(QTcpSocket& socket)
{
    const TSimulationClock& clock = FClock;
    if (FFollowing || !clock.Pace().LockStep || !clock.isActive() || !IsServed(socket)) return;
    const QScopedValueRollback<bool> following(FFollowing, true);
    QElapsedTimer spent;
    spent.start();
    while (!clock.Advancing() && spent.nsecsElapsed() < FollowBudgetUs * 1000LL) {
        // Qt must hold nothing of a connection watched: no unsent reply (the
        // client does not read), no unread request.
        FWatched.clear();
        FWatchedSockets.clear();
        const auto watch = [this](QTcpSocket* served) {
            const int fd = static_cast<int>(served->socketDescriptor());
            if (fd < 0 || served->bytesToWrite() != 0 || served->bytesAvailable() != 0) return;
            FWatched.push_back({fd, POLLIN, 0});
            FWatchedSockets.push_back(served);
        };
        if (FHost.ServedCount() == 1 && IsServed(socket))
            watch(&socket);
        else
            for (QTcpSocket* served : FHost.ServedSockets()) watch(served);
        if (FWatched.empty()) break;
        // Nothing came, or a connection ends or fails: the event loop sees to it.
        const int ready = RequestComes(FWatched);
        if (ready < 0) break;
        const ssize_t n = ::recv(FWatched[ready].fd, FBuffer.get(), THost::LargestChunk, MSG_DONTWAIT);
        if (n <= 0) break;
        FHost.ServeRequest(*FWatchedSockets[ready], QByteArray(FBuffer.get(), n));
    }
}
