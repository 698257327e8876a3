/*
 * Holds a client's requests back while its unsent replies exceed HeldLimit. HoldsRequests starts
 * the timer, and CheckLeft then ends the hold or, once the peer has left, calls FLeft.
 */
#include "host/server/ServedReplies.h"

#include "host/server/UnservedConnections.h"

#include <QTcpSocket>

TServedReplies::TServedReplies(QTcpSocket& socket, std::function<void()> left)
    : QObject(&socket), FSocket(socket), FLeft(std::move(left))
{
    FLeaveCheck.setInterval(LeaveCheckInterval);
    connect(&FLeaveCheck, &QTimer::timeout, this, &TServedReplies::CheckLeft);
}

TServedReplies* TServedReplies::Of(const QTcpSocket& socket)
{
    return socket.findChild<TServedReplies*>(QString(), Qt::FindDirectChildrenOnly);
}

bool TServedReplies::OverLimit() const
{
    return FSocket.bytesToWrite() > HeldLimit;
}

bool TServedReplies::HoldsRequests()
{
    if (!OverLimit()) {
        FLeaveCheck.stop();
        return false;
    }
    // Starting a running timer begins its interval anew: calls less than 200 ms apart would keep
    // putting CheckLeft off.
    if (!FLeaveCheck.isActive()) FLeaveCheck.start();
    return true;
}

void TServedReplies::CheckLeft()
{
    if (!OverLimit()) {
        // Its requests are read again (on bytesWritten), and its close with them.
        FLeaveCheck.stop();
        return;
    }
    if (PeerHasLeft(FSocket.socketDescriptor())) {
        FLeaveCheck.stop();
        FLeft();
    }
}
