// The remote-control server of the host: one served connection for each
// robot at once, a new one driving the lowest-numbered robot that no other
// drives; each chunk read from a served connection is one request, answered
// at once, for the robot it addresses. Connections beyond the robots stay
// open but are neither announced nor served, even once a robot is free. With
// one robot one connection is served at a time.
//
// A robot whose connection leaves stops (its velocities zeroed); the run stops
// when the last served connection leaves.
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

#include <poll.h>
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

std::vector<QTcpSocket*> THost::ServedSockets() const
{
    std::vector<QTcpSocket*> sockets;
    sockets.reserve(FServed.size());
    for (const auto& [socket, served] : FServed) sockets.push_back(const_cast<QTcpSocket*>(socket));
    return sockets;
}

int THost::RobotOf(const QTcpSocket& socket) const
{
    const auto found = FServed.find(&socket);
    return found == FServed.end() ? 1 : found->second.Current;
}

std::vector<int> THost::RobotsOf(const QTcpSocket& socket) const
{
    const auto found = FServed.find(&socket);
    return found == FServed.end() ? std::vector<int>{} : found->second.Robots;
}

QTcpSocket* THost::DriverOf(int robot) const
{
    return robot >= 1 && robot < static_cast<int>(FDrivers.size()) ? FDrivers[robot] : nullptr;
}

QString THost::AddressOf(const QTcpSocket& socket) const
{
    const auto found = FServed.find(&socket);
    return found == FServed.end() ? QString() : found->second.Address;
}

int THost::FreeRobot()
{
    const int count = Simulation.RobotCount();
    if (static_cast<int>(FDrivers.size()) != count + 1) FDrivers.resize(count + 1, nullptr);
    for (; FFirstFree <= count; ++FFirstFree)
        if (!FDrivers[FFirstFree]) return FFirstFree;
    return 0;
}

void THost::Hold(QTcpSocket& socket, int robot)
{
    FDrivers[robot] = &socket;
    if (robot == 1) ServedSocket = &socket;
}

void THost::Release(int robot)
{
    if (robot < 1 || robot >= static_cast<int>(FDrivers.size())) return;
    FDrivers[robot] = nullptr;
    FFirstFree = std::min(FFirstFree, robot);
    if (robot == 1) ServedSocket = nullptr;
    // The robot stops, as the one robot does when its client leaves.
    if (robot <= Simulation.RobotCount()) Simulation.RobotAt(robot).SetVelocity(0, 0);
}

THost::TBind THost::Bind(QTcpSocket& socket, int robot)
{
    const auto found = FServed.find(&socket);
    if (found == FServed.end()) return TBind::Held;
    if (robot < 1 || robot > Simulation.RobotCount()) return TBind::NoSuchRobot;
    FreeRobot();  // the table as large as the robots
    TServed& served = found->second;
    QTcpSocket* driver = FDrivers[robot];
    if (driver && driver != &socket) return TBind::Held;
    if (!served.Bound) {
        // The first J chooses: the robot given on connecting goes back.
        served.Bound = true;
        const int given = served.Robots.front();
        if (given != robot) {
            served.Robots.clear();
            Release(given);
        }
    }
    if (!driver || served.Robots.empty()) {
        if (std::find(served.Robots.begin(), served.Robots.end(), robot) == served.Robots.end())
            served.Robots.push_back(robot);
        Hold(socket, robot);
    }
    served.Current = robot;
    return TBind::Taken;
}

void THost::DropLeftClients(bool all)
{
    // One look at every served connection for a close or a reset that has
    // arrived; with all, a close still behind what a client sent too.
    std::vector<QTcpSocket*> sockets = ServedSockets();
    std::vector<pollfd> probes;
    probes.reserve(sockets.size());
    for (QTcpSocket* served : sockets)
        probes.push_back({static_cast<int>(served->socketDescriptor()), POLLRDHUP, 0});
    ::poll(probes.data(), probes.size(), 0);
    for (size_t i = 0; i < sockets.size(); ++i) {
        const bool left = (probes[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0
                          || (all && PeerHasLeft(sockets[i]->socketDescriptor()));
        if (!left) continue;
        ClientDisconnect(sockets[i]);
        sockets[i]->readAll();
    }
}

void THost::Accept(QTcpSocket* socket)
{
    socket->setReadBufferSize(LargestChunk);

    // A client that closes and at once connects again can be accepted before
    // the close of its old connection has been noticed, which would leave the
    // new connection unserved for good, or give it another robot: the old one
    // leaves first. What it sent and the server has not read yet is dropped,
    // its client having closed the connection; dropping what is already read
    // lets the old socket read on to its close.
    if (ClientConnected) DropLeftClients(FreeRobot() == 0);
    const int robot = FreeRobot();
    if (robot == 0) {
        // Never served, not even once a robot is free. Should no descriptor
        // be left to set it aside, it stays a socket whose data ClientRead
        // discards.
        Unserved.Take(*socket);
        return;
    }
    const bool first = !ClientConnected;
    ClientConnected = true;
    TServed& served = FServed[socket];
    served.Robots = {robot};
    served.Current = robot;
    Hold(*socket, robot);

    // A connection that ends with an error (a reset by the peer, a failed
    // write) counts as leaving, like an orderly close: otherwise the server
    // would go on serving a connection that is gone. ClientDisconnect acts once
    // per served connection, whichever of the two signals comes first.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (!IsServed(*socket)) return;
        ClientDisconnect(socket);
        // Closed once the socket has finished reporting; its disconnected
        // signal then deletes it. Dropped if it is already gone.
        QTimer::singleShot(0, socket, [socket] { socket->abort(); });
    });
    // A client held back that has left leaves as one found closed at an
    // accept does.
    new TServedReplies(*socket, [this, socket] {
        if (!IsServed(*socket)) return;
        Guarded([&] { ClientDisconnect(socket); });
        socket->readAll();
    });
    // Requests held back while the replies were over the limit are read once
    // they have drained. On a later pass: the signal also comes from the write
    // of a reply inside ClientRead.
    connect(
        socket, &QAbstractSocket::bytesWritten, socket,
        [this, socket] {
            if (IsServed(*socket) && socket->bytesAvailable() > 0) Guarded([&] { ClientRead(socket); });
        },
        Qt::QueuedConnection);

    // Replies are small and awaited one by one: send each at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ClientAddress = PeerAddressText(*socket);
    served.Address = ClientAddress;
    emit ClientCame(ClientAddress);
    // The first client starts the run; the others join it.
    if (first || !Running()) Start();
    if (Limits) Limits->Heard(*socket);
}

void THost::ClientDisconnect(QTcpSocket* socket)
{
    const auto found = FServed.find(socket);
    if (found == FServed.end()) return;
    const std::vector<int> robots = std::move(found->second.Robots);
    FServed.erase(found);
    for (const int robot : robots) Release(robot);
    if (Limits) Limits->Forget(*socket);
    if (!FServed.empty()) {
        // The others no longer wait for its ticks.
        if (Extended) Extended->Left(*socket);
        return;
    }
    Stop();
    if (Extended) Extended->Left(*socket);
    ClientConnected = false;
    emit ClientLeft();
}

void THost::ClientRead(QTcpSocket* socket)
{
    const bool served = IsServed(*socket);
    if (served) {
        TServedReplies* replies = TServedReplies::Of(*socket);
        if (replies && replies->HoldsRequests()) return;  // read when the replies have drained
    }
    const QByteArray chunk = socket->readAll();
    if (!served) return;
    ServeRequest(*socket, chunk);
    // In lock-step the client's next request is already on its way.
    if (Extended) Extended->ServeFollowing(*socket);
}

void THost::ServeRequest(QTcpSocket& socket, const QByteArray& chunk)
{
    if (Limits) Limits->Heard(socket);
    if (Extended && Extended->Serve(socket, chunk)) return;
    const TParseResult parsed = ParseRequest(chunk);
    if (!parsed.Error.isEmpty()) {
        ReportError(parsed.Error);
        return;
    }
    const TRequest& request = parsed.Request;
    if (request.Kind == TRequestKind::None) return;
    const int robot = RobotOf(socket);
    ApplyRequest(Simulation, request, robot);
    if (request.Kind == TRequestKind::Message)
        emit MessageShown(request.Message);
    else if ((request.Kind == TRequestKind::Stop || request.Kind == TRequestKind::Velocity) && !Running())
        emit RobotChanged();  // during a run the next tick shows it
    // Sent now, not on a later pass of the event loop.
    SendReply(socket, FormatReply(chunk, request, Simulation.RobotAt(robot)));
}

void THost::SendReply(QTcpSocket& socket, const QByteArray& reply)
{
    SendNow(socket, reply);
}
