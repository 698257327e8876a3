#include "ExtendedRequests.h"

#include "ErrorReport.h"
#include "ExtendedProtocol.h"
#include "Guarded.h"
#include "MainForm.h"
#include "Robot.h"
#include "Simulation.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QTcpSocket>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The request as a report quotes it: T's letter and field.
QString Quoted(const QByteArray& chunk)
{
    return QString::fromLatin1(chunk.left(5));
}

}  // namespace

TExtendedRequests::TExtendedRequests(TMainForm& form, QObject* parent)
    : QObject(parent), FForm(form), FSimulation(form.Simulation), FClock(*form.Timer),
      FBuffer(std::make_unique<char[]>(TMainForm::LargestChunk))
{
    connect(&FClock, &TSimulationClock::Advanced, this, &TExtendedRequests::Advanced);
}

TExtendedRequests::~TExtendedRequests() = default;

bool TExtendedRequests::IsServed(const QTcpSocket& socket) const
{
    return FForm.ClientConnected && FForm.ServedSocket == &socket;
}

bool TExtendedRequests::Serve(QTcpSocket& socket, const QByteArray& chunk)
{
    if (!IsExtendedRequest(chunk))
        return false;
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
        Advance(socket, chunk, request.Ticks);
        break;
    case TExtendedKind::Place:
        Place(socket, request.X, request.Y, request.Heading);
        break;
    case TExtendedKind::State:
        FForm.SendReply(socket, FormatStateReply(chunk, FSimulation.Ticks(), *FSimulation.Robot));
        break;
    }
    return true;
}

void TExtendedRequests::Advance(QTcpSocket& socket, const QByteArray& chunk, int ticks)
{
    TSimulationClock& clock = FClock;
    const QString request = Quoted(chunk);
    if (!clock.Pace().LockStep) {
        ReportError(QStringLiteral("'%1': time runs by itself in this run; T advances it only in lock-step "
                                   "(--lockstep)").arg(request));
        return;
    }
    if (!clock.isActive()) {
        ReportError(QStringLiteral("'%1': the run is stopped; T advances time only while it is on").arg(request));
        return;
    }
    if (clock.Advancing()) {
        ReportError(QStringLiteral("'%1': the ticks of the last T are still running").arg(request));
        return;
    }
    // A repaint still to come is carried out by the first tick's step.
    FAdvancing = &socket;
    const QScopedValueRollback<bool> starting(FStarting, true);
    clock.Advance(ticks);  // Advanced() replies, at once if the ticks fit one slice
}

void TExtendedRequests::Advanced()
{
    QTcpSocket* socket = FAdvancing;
    FAdvancing = nullptr;
    if (!socket || !IsServed(*socket))
        return;
    FForm.SendReply(*socket, QByteArrayLiteral("T"));
    // The last slice ran from the event loop: the next request is served as
    // it would have been after a T that fitted one slice.
    if (!FStarting)
        Guarded([&] { ServeFollowing(*socket); });
}

void TExtendedRequests::Place(QTcpSocket& socket, double x, double y, double heading)
{
    // As the Position dialog's OK and the command around it: the pose set and
    // the robot stopped, the picture redrawn and read, the information window
    // refreshed.
    FSimulation.Place(x, y, heading);
    FSimulation.Sense();
    FForm.SendReply(socket, QByteArrayLiteral("L"));
}

void TExtendedRequests::ServeFollowing(QTcpSocket& socket)
{
    const TSimulationClock& clock = FClock;
    if (FFollowing || !clock.Pace().LockStep || !clock.isActive())
        return;
    const QScopedValueRollback<bool> following(FFollowing, true);
    QElapsedTimer spent;
    spent.start();
    const int fd = static_cast<int>(socket.socketDescriptor());
    // Qt must hold nothing of this connection: no unsent reply (the client
    // does not read), no unread request.
    while (fd >= 0 && IsServed(socket) && !clock.Advancing() && socket.bytesToWrite() == 0
           && socket.bytesAvailable() == 0 && spent.nsecsElapsed() < FollowBudgetUs * 1000LL) {
        pollfd ready{fd, POLLIN, 0};
        const timespec wait{0, FollowWaitUs * 1000L};
        if (::ppoll(&ready, 1, &wait, nullptr) != 1 || ready.revents != POLLIN)
            break;  // nothing came, or the connection ends or fails: the event loop sees to it
        const ssize_t n = ::recv(fd, FBuffer.get(), TMainForm::LargestChunk, MSG_DONTWAIT);
        if (n <= 0)
            break;
        FForm.ServeRequest(socket, QByteArray(FBuffer.get(), n));
    }
}
