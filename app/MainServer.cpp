// The remote-control server on the main window: one served connection at a
// time; each chunk read from it is one request, answered at once. Other
// connections stay open but are neither announced nor served.

#include "MainForm.h"

#include "ClientArea.h"
#include "ErrorReport.h"
#include "Protocol.h"

#include <QHostAddress>
#include <QLabel>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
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
// failed reports it through its read side.
void SendNow(QTcpSocket& socket, const QByteArray& reply)
{
    qsizetype sent = 0;
    if (socket.bytesToWrite() == 0 && socket.socketDescriptor() >= 0) {
        const ssize_t n = ::send(static_cast<int>(socket.socketDescriptor()), reply.constData(),
                                 static_cast<size_t>(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
    }
    if (sent < reply.size()) {
        socket.write(reply.constData() + sent, reply.size() - sent);
        socket.flush();
    }
}

// Whether the peer of a connection has already left: reading it would meet the
// end of the data, or an error, with nothing unread before it.
bool PeerHasLeft(QTcpSocket& socket)
{
    if (socket.bytesAvailable() > 0 || socket.socketDescriptor() < 0)
        return socket.socketDescriptor() < 0;
    char byte;
    const ssize_t n = ::recv(static_cast<int>(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

void TMainForm::ClientConnect(QTcpSocket*)
{
}

void TMainForm::Accept(QTcpSocket* socket)
{
    // A connection that ends with an error (a reset by the peer, a failed
    // write) counts as leaving, like an orderly close: otherwise the server
    // would go on serving a connection that is gone. ClientDisconnect acts once
    // per served connection, whichever of the two signals comes first.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (socket != ServedSocket)
            return;
        ClientDisconnect(socket);
        // Closed once the socket has finished reporting; its disconnected
        // signal then deletes it. Dropped if it is already gone.
        QTimer::singleShot(0, socket, [socket] { socket->abort(); });
    });

    // A client that closes and at once connects again can be accepted before
    // the close of its old connection has been noticed, which would leave the
    // new connection unserved for good: the old one leaves first.
    if (ClientConnected && ServedSocket && PeerHasLeft(*ServedSocket))
        ClientDisconnect(ServedSocket);
    if (ClientConnected)
        return;
    ClientConnected = true;
    ServedSocket = socket;
    // Replies are small and awaited one by one: send each at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ClientAddress = PeerAddressText(*socket);
    StatusLine->Panel(0)->setText(QStringLiteral("Connected to ") + ClientAddress);
    RobotStart();
}

void TMainForm::ClientDisconnect(QTcpSocket* socket)
{
    if (!ClientConnected || socket != ServedSocket)
        return;
    ServedSocket = nullptr;
    RobotStop();
    ClientConnected = false;
    StatusLine->Panel(0)->setText(QStringLiteral("Listening..."));
    emit ClientLeft();
}

void TMainForm::ClientRead(QTcpSocket* socket)
{
    const QByteArray chunk = socket->readAll();
    if (!ClientConnected || socket != ServedSocket)
        return;

    const TParseResult parsed = ParseRequest(chunk);
    if (!parsed.Error.isEmpty()) {
        ReportError(parsed.Error);
        return;
    }
    const TRequest& request = parsed.Request;
    switch (request.Kind) {
    case TRequestKind::None:
        return;
    case TRequestKind::Stop:
        Robot->SetVelocity(0, 0);
        break;
    case TRequestKind::Message: {
        StatusLine->Panel(1)->setText(request.Message);
        emit MessageShown(request.Message);
        break;
    }
    case TRequestKind::Velocity:
        Robot->SetVelocity(request.Speed, request.TurnRate);
        break;
    case TRequestKind::Bumper:
    case TRequestKind::Pose:
    case TRequestKind::FirstBumper:
    case TRequestKind::Sonar:
        break;
    }
    // Sent now, not on a later pass of the event loop.
    SendNow(*socket, FormatReply(chunk, request, *Robot));
}
