// The remote-control server of the host: one served connection at a
// time; each chunk read from it is one request, answered at once. Other
// connections stay open but are neither announced nor served.
//
// A chunk is what one read takes from a connection: everything waiting, up to
// LargestChunk bytes. While the served connection's unsent replies are over a
// limit its requests are not read: they wait, in order, in the system's
// buffers, and TCP holds the client back until it reads its replies, its
// leaving watched for meanwhile (ServedReplies.h). What waited is read as it
// comes, a chunk at a time, so a client that sent several requests without
// reading gets them taken together, as any two requests that arrive together
// are. Connections that are never to be served are not read at all
// (UnservedConnections.h). Whatever the clients send, the program thus holds
// at most about LargestChunk + TServedReplies::HeldLimit + one reply of their
// data.

#include "host/Host.h"

#include "host/ErrorReport.h"
#include "host/Guarded.h"
#include "host/server/ExtendedRequests.h"
#include "host/server/ServedReplies.h"
#include "host/server/TrialLimits.h"
#include "host/server/UnservedConnections.h"
#include "remote/Protocol.h"
#include "remote/RequestEffects.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

// The peer's IPv4 address in dotted-decimal notation, also when the listener
// is dual-stack and reports it IPv4-mapped (::ffff:127.0.0.1).
QString PeerAddressText(const QTcpSocket& socket)
{
    const QHostAddress peer = socket.peerAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : peer.toString();
}

// Writes the reply so that it leaves now. Qt's own write path switches the
// socket's write notifier on and off around every write, which wakes the event
// loop twice per reply; while nothing of an earlier reply is still queued the
// bytes go straight to the system instead, and only what it does not take at
// once is left to Qt. A failed send is not examined: a connection that has
// failed reports it through its read side, or through Qt's write of what waits.
void SendNow(QTcpSocket& socket, const QByteArray& reply)
{
    qsizetype sent = 0;
    if (socket.bytesToWrite() == 0 && socket.socketDescriptor() >= 0) {
        const ssize_t n = ::send(static_cast<int>(socket.socketDescriptor()), reply.constData(),
                                 static_cast<size_t>(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent = n;
    }
    if (sent < reply.size()) {
        socket.write(reply.constData() + sent, reply.size() - sent);
        socket.flush();
    }
}

}  // namespace

void THost::ClientConnect(QTcpSocket*) {}

void THost::Accept(QTcpSocket* socket)
{
    socket->setReadBufferSize(LargestChunk);

    // A client that closes and at once connects again can be accepted before
    // the close of its old connection has been noticed, which would leave the
    // new connection unserved for good: the old one leaves first. What it sent
    // and the server has not read yet is dropped, its client having closed the
    // connection; dropping what is already read lets the old socket read on
    // to its close.
    if (ClientConnected && ServedSocket && PeerHasLeft(ServedSocket->socketDescriptor())) {
        QTcpSocket* old = ServedSocket;
        ClientDisconnect(old);
        old->readAll();
    }
    if (ClientConnected) {
        // Never served, not even once the served client has left. Should no
        // descriptor be left to set it aside, it stays a socket whose data
        // ClientRead discards.
        Unserved.Take(*socket);
        return;
    }
    ClientConnected = true;
    ServedSocket = socket;

    // A connection that ends with an error (a reset by the peer, a failed
    // write) counts as leaving, like an orderly close: otherwise the server
    // would go on serving a connection that is gone. ClientDisconnect acts once
    // per served connection, whichever of the two signals comes first.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (socket != ServedSocket) return;
        ClientDisconnect(socket);
        // Closed once the socket has finished reporting; its disconnected
        // signal then deletes it. Dropped if it is already gone.
        QTimer::singleShot(0, socket, [socket] { socket->abort(); });
    });
    // A client held back that has left leaves as one found closed at an
    // accept does.
    new TServedReplies(*socket, [this, socket] {
        if (socket != ServedSocket) return;
        Guarded([&] { ClientDisconnect(socket); });
        socket->readAll();
    });
    // Requests held back while the replies were over the limit are read once
    // they have drained. On a later pass: the signal also comes from the write
    // of a reply inside ClientRead.
    connect(
        socket, &QAbstractSocket::bytesWritten, socket,
        [this, socket] {
            if (socket == ServedSocket && socket->bytesAvailable() > 0) Guarded([&] { ClientRead(socket); });
        },
        Qt::QueuedConnection);

    // Replies are small and awaited one by one: send each at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ClientAddress = PeerAddressText(*socket);
    emit ClientCame(ClientAddress);
    Start();
    if (Limits) Limits->Heard();
}

void THost::ClientDisconnect(QTcpSocket* socket)
{
    if (!ClientConnected || socket != ServedSocket) return;
    ServedSocket = nullptr;
    Stop();
    ClientConnected = false;
    emit ClientLeft();
}

void THost::ClientRead(QTcpSocket* socket)
{
    if (socket == ServedSocket) {
        TServedReplies* replies = TServedReplies::Of(*socket);
        if (replies && replies->HoldsRequests()) return;  // read when the replies have drained
    }
    const QByteArray chunk = socket->readAll();
    if (!ClientConnected || socket != ServedSocket) return;
    ServeRequest(*socket, chunk);
    // In lock-step the client's next request is already on its way.
    if (Extended) Extended->ServeFollowing(*socket);
}

void THost::ServeRequest(QTcpSocket& socket, const QByteArray& chunk)
{
    if (Limits) Limits->Heard();
    if (Extended && Extended->Serve(socket, chunk)) return;
    const TParseResult parsed = ParseRequest(chunk);
    if (!parsed.Error.isEmpty()) {
        ReportError(parsed.Error);
        return;
    }
    const TRequest& request = parsed.Request;
    if (request.Kind == TRequestKind::None) return;
    ApplyRequest(Simulation, request);
    if (request.Kind == TRequestKind::Message)
        emit MessageShown(request.Message);
    else if ((request.Kind == TRequestKind::Stop || request.Kind == TRequestKind::Velocity) && !Running())
        emit RobotChanged();  // during a run the next tick shows it
    // Sent now, not on a later pass of the event loop.
    SendReply(socket, FormatReply(chunk, request, *Simulation.Robot));
}

void THost::SendReply(QTcpSocket& socket, const QByteArray& reply)
{
    SendNow(socket, reply);
}
