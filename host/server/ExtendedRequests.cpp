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

// Whether a request comes on fd within FollowWaitUs. For the first
// FollowSpinUs of them the thread looks without sleeping: on many machines
// (virtual ones above all) a sleeping thread takes tens of microseconds to
// wake, longer than a quick client takes to send its next request.
bool RequestComes(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    QElapsedTimer waited;
    waited.start();
    int polled = 0;
    while ((polled = ::poll(&ready, 1, 0)) == 0 && waited.nsecsElapsed() < TExtendedRequests::FollowSpinUs * 1000LL)
        sched_yield();  // the client, woken by the reply, may be waiting for this very processor
    if (polled == 0) {
        const timespec wait{0, (TExtendedRequests::FollowWaitUs - TExtendedRequests::FollowSpinUs) * 1000L};
        polled = ::ppoll(&ready, 1, &wait, nullptr);
    }
    return polled == 1 && ready.revents == POLLIN;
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
}

TExtendedRequests::~TExtendedRequests() = default;

bool TExtendedRequests::IsServed(const QTcpSocket& socket) const
{
    return FHost.ClientConnected && FHost.ServedSocket == &socket;
}

bool TExtendedRequests::Serve(QTcpSocket& socket, const QByteArray& chunk)
{
    if (Drives(chunk)) FDriver = &socket;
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
            FHost.SendReply(socket, FormatStateReply(chunk, FSimulation.Ticks(), *FSimulation.Robot));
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
    else if (chunk[0] == 'N' && FDriver == &socket)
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
    if (clock.Advancing()) {
        ReportError(QStringLiteral("'%1': the ticks of the last T or G are still running").arg(quoted));
        return;
    }
    qint64 ticks = request.Ticks;
    if (FHost.Limits) {
        const quint64 left = FHost.Limits->TicksLeft();
        if (left == 0) {
            ReportError(QStringLiteral("'%1': the trial has ended (%2)").arg(quoted, FHost.Limits->Reason()));
            return;
        }
        ticks = static_cast<qint64>(std::min<quint64>(ticks, left));
    }
    const bool combined = request.Kind == TExtendedKind::Combined;
    if (combined) ApplyRequest(FSimulation, request);  // V's effect, the run being on
    // A repaint still to come is carried out by the first tick's step.
    FAdvancing = &socket;
    FStateReply = combined;
    const QScopedValueRollback<bool> starting(FStarting, true);
    clock.Advance(static_cast<int>(ticks));  // Advanced() replies, at once if the ticks fit one slice
}

void TExtendedRequests::Advanced()
{
    QTcpSocket* socket = FAdvancing;
    FAdvancing = nullptr;
    if (!socket || !IsServed(*socket)) return;
    FHost.SendReply(*socket, FStateReply
                                 ? FormatStateReply(QByteArrayLiteral("G"), FSimulation.Ticks(), *FSimulation.Robot)
                                 : QByteArrayLiteral("T"));
    // At the tick limit the client has had its reply and is disconnected.
    if (FHost.Limits && FHost.Limits->CheckTicks()) return;
    // The last slice ran from the event loop: the next request is served as
    // it would have been after a T that fitted one slice.
    if (!FStarting) Guarded([&] { ServeFollowing(*socket); });
}

void TExtendedRequests::Place(QTcpSocket& socket, const TExtendedRequest& request)
{
    // As the Position dialog's OK and the command around it: the pose set and
    // the robot stopped, the picture redrawn and read, the information window
    // refreshed.
    ApplyRequest(FSimulation, request);
    FHost.SendReply(socket, QByteArrayLiteral("L"));
}

void TExtendedRequests::StartTrial(QTcpSocket& socket, const QByteArray& chunk, const TExtendedRequest& request)
{
    if (FClock.Advancing()) {
        ReportError(QStringLiteral("'%1': the ticks of the last T or G are still running").arg(Quoted(chunk)));
        return;
    }
    const bool ended = FHost.Limits && FHost.Limits->Ended();
    if (const std::optional<quint64> trial = NewTrial(request.X, request.Y, request.Heading)) {
        FTrialClient = &socket;
        // Its client kept, a trial that a limit ended stopped the run: the
        // next one runs as with a client just accepted.
        if (ended && !FClock.isActive()) FHost.Start();
        FHost.SendReply(socket, FormatTrialReply(*trial));
    }
}

void TExtendedRequests::ServeFollowing(QTcpSocket& socket)
{
    const TSimulationClock& clock = FClock;
    if (FFollowing || !clock.Pace().LockStep || !clock.isActive()) return;
    const QScopedValueRollback<bool> following(FFollowing, true);
    QElapsedTimer spent;
    spent.start();
    const int fd = static_cast<int>(socket.socketDescriptor());
    // Qt must hold nothing of this connection: no unsent reply (the client
    // does not read), no unread request.
    while (fd >= 0 && IsServed(socket) && !clock.Advancing() && socket.bytesToWrite() == 0
           && socket.bytesAvailable() == 0 && spent.nsecsElapsed() < FollowBudgetUs * 1000LL) {
        if (!RequestComes(fd)) break;  // nothing came, or the connection ends or fails: the event loop sees to it
        const ssize_t n = ::recv(fd, FBuffer.get(), THost::LargestChunk, MSG_DONTWAIT);
        if (n <= 0) break;
        FHost.ServeRequest(socket, QByteArray(FBuffer.get(), n));
    }
}
