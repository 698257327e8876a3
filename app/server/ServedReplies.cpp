/*
 * Judges by the socket's count of unsent bytes whether requests stay unread and whether a reply
 * goes out. HoldsRequests starts a single-shot timer, and bytesWritten restarts or stops it. Its
 * expiry sets FStalled, which releases the requests and makes Sends refuse replies while the count
 * is over the limit.
 */
#include "ServedReplies.h"

#include <QTcpSocket>

TServedReplies::TServedReplies(QTcpSocket& socket, std::function<void()> readOn)
    : QObject(&socket), FSocket(socket), FReadOn(std::move(readOn))
{
    FStall.setSingleShot(true);
    FStall.setInterval(StallLimitMs);
    connect(&FStall, &QTimer::timeout, this, &TServedReplies::Stalled);
    // Qt writes what waits as the system takes it: the client has read some.
    connect(&socket, &QAbstractSocket::bytesWritten, this, &TServedReplies::Progressed);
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
    if (FStalled || !OverLimit())
        return false;
    // Restarting a running timer here would let repeated calls put off the stall for ever.
    if (!FStall.isActive())
        FStall.start();
    return true;
}

bool TServedReplies::Sends() const
{
    return !(FStalled && OverLimit());
}

void TServedReplies::Progressed()
{
    FStalled = false;
    if (OverLimit())
        FStall.start();
    else
        FStall.stop();
}

void TServedReplies::Stalled()
{
    if (!OverLimit())
        return;
    // Set before FReadOn, or HoldsRequests would still answer true to a reader that asks it.
    FStalled = true;
    FReadOn();
}
