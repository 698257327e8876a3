#include "host/view/View.h"

#include "host/ErrorReport.h"
#include "host/Guarded.h"
#include "host/Host.h"
#include "host/StandardStreams.h"
#include "host/view/ViewFrames.h"
#include "host/view/ViewRequest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cstring>

#include <sys/socket.h>

namespace {

// Sockets of the listener not yet answered nor handed over carry this
// property as true.
const char* const Pending = "pranvikViewPending";
// Set once a socket has been handed to the upgrader.
const char* const HandedOver = "pranvikViewHandedOver";

// What a viewer may hold unsent beyond the world's picture and a frame (the
// pongs of its pings, say) before it is dropped.
constexpr qint64 UnsentSlack = 1 << 20;
// The system's send buffer of a viewer's connection (Linux doubles it): a few
// frames of 10,000 robots.
constexpr int SystemSendBuffer = 256 * 1024;

QString PeerKey(const QHostAddress& address, quint16 port)
{
    return address.toString() + QLatin1Char('/') + QString::number(port);
}

// The frame's bytes without its ticks per second, which change at every
// broadcast while the run's state may not.
bool SameState(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && a.size() >= view::FrameHeaderSize && std::memcmp(a.data(), b.data(), 16) == 0
           && std::memcmp(a.data() + view::FrameHeaderSize, b.data() + view::FrameHeaderSize,
                          static_cast<size_t>(a.size() - view::FrameHeaderSize))
                  == 0;
}

qint64 NowNs()
{
    static QElapsedTimer since;
    if (!since.isValid()) since.start();
    return since.nsecsElapsed();
}

}  // namespace

TView::TView(THost& host, const TSettings& settings, QObject* parent)
    : QObject(parent), FHost(host), FSettings(settings)
{
    FBeat.setTimerType(Qt::PreciseTimer);
    FBeat.setInterval(std::max(1, static_cast<int>(1000.0 / std::clamp(settings.ViewRate, 0.1, 1000.0) + 0.5)));
    connect(&FBeat, &QTimer::timeout, this, [this] { Guarded([this] { Broadcast(); }); });
    // The world's picture is made again when a viewer next needs it.
    connect(&FHost, &THost::WorldChanged, this, &TView::WorldChanged);
    connect(&FHost, &THost::Fitted, this, &TView::WorldChanged);
}

TView::~TView()
{
    FBeat.stop();
    // The viewers first: each closes its own socket.
    for (TViewer& viewer : FViewers) {
        viewer.Socket->disconnect(this);
        delete viewer.Socket;
    }
    FViewers.clear();
    if (FUpgrader) {
        FUpgrader->disconnect(this);
        delete FUpgrader;
    }
    if (FListener) {
        for (QTcpSocket* socket : FListener->findChildren<QTcpSocket*>()) socket->disconnect(this);
        FListener->disconnect(this);
        delete FListener;
    }
}

bool TView::Listen()
{
    FUpgrader = new QWebSocketServer(QStringLiteral("Pranvik"), QWebSocketServer::NonSecureMode, this);
    FUpgrader->setHandshakeTimeout(WaitSeconds * 1000);
    connect(FUpgrader, &QWebSocketServer::newConnection, this, [this] { Guarded([this] { TakeViewers(); }); });
    FListener = new QTcpServer(this);
    // A burst of connections (a page's files, a campaign's viewers) waits in
    // the system's queue rather than being turned back to retry a second later.
    FListener->setListenBacklogSize(MaxConnections);
    if (!FListener->listen(FSettings.ViewAddress, FSettings.ViewPort)) {
        ReportError(QStringLiteral("Could not serve the view on %1 port %2: %3")
                        .arg(FSettings.ViewAddress.toString())
                        .arg(FSettings.ViewPort)
                        .arg(FListener->errorString()));
        return false;
    }
    connect(FListener, &QTcpServer::newConnection, this, [this] { Guarded([this] { AcceptConnections(); }); });
    return true;
}

quint16 TView::Port() const
{
    return FListener ? FListener->serverPort() : 0;
}

void TView::AcceptConnections()
{
    while (QTcpSocket* socket = FListener->nextPendingConnection()) {
        // Connections still without a whole request are watched by the event
        // loop, between the simulation's slices: few are kept. The oldest of
        // them makes room for a newcomer, so that idle ones never lock a
        // viewer out; at the limit of all connections with none of them, the
        // newcomer is closed.
        const int waiting = Waiting();
        if (waiting >= MaxWaiting || FConnections >= MaxConnections) {
            Report(TTrouble::TooManyConnections,
                   QStringLiteral("more than %1 connections to the view at once without a whole request (or %2 in "
                                  "all); the oldest are closed")
                       .arg(MaxWaiting)
                       .arg(MaxConnections));
            if (waiting == 0) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QTcpSocket* oldest = FWaiting.front();
            FWaiting.pop_front();
            oldest->setProperty(Pending, false);
            oldest->abort();
            oldest->deleteLater();
        }
        ++FConnections;
        // Counted down however it ends: answered, idle, or a viewer that left.
        // (Through a child of the socket: the upgrader drops the socket's own connections.)
        connect(new QObject(socket), &QObject::destroyed, FListener, [this] { --FConnections; });
        socket->setProperty(Pending, true);
        FWaiting.emplace_back(socket);
        socket->setReadBufferSize(view::LargestHead + 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Guarded([&] { ReadRequest(socket); }); });
        connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
        // A request, its answer or a handshake that takes too long.
        QTimer::singleShot(WaitSeconds * 1000, socket, [this, socket] {
            if (socket->property(HandedOver).toBool()) return;
            if (socket->property(Pending).toBool())
                Report(TTrouble::Idle,
                       QStringLiteral("a connection to the view sent no whole request within %1 s; closed")
                           .arg(WaitSeconds));
            socket->abort();
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0) ReadRequest(socket);
    }
}

int TView::Waiting()
{
    // Those answered, handed over or gone leave the list; the front is then
    // the oldest still waiting.
    std::erase_if(FWaiting,
                  [](const QPointer<QTcpSocket>& socket) { return !socket || !socket->property(Pending).toBool(); });
    return static_cast<int>(FWaiting.size());
}

void TView::ReadRequest(QTcpSocket* socket)
{
    if (!socket->property(Pending).toBool()) {
        socket->readAll();  // after the answer: dropped
        return;
    }
    const view::TRequestHead head = view::ReadRequestHead(socket->peek(view::LargestHead + 1));
    using view::TRequestAnswer;
    switch (head.Answer) {
        case TRequestAnswer::Incomplete:
            return;
        case TRequestAnswer::Upgrade: {
            socket->setProperty(Pending, false);
            socket->setProperty(HandedOver, true);
            socket->disconnect(this);
            socket->setReadBufferSize(0);
            // What the system holds for a viewer that does not read is bounded too.
            const int sendBuffer = SystemSendBuffer;
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                         sizeof sendBuffer);
            FHandedOver.insert(socket, PeerKey(socket->peerAddress(), socket->peerPort()));
            // A handshake the upgrader fails closes the socket, which is then ours to delete.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (FHandedOver.remove(socket) > 0) socket->deleteLater();
            });
            FUpgrader->handleConnection(socket);
            return;
        }
        case TRequestAnswer::Page: {
            QFile file(head.Resource);
            if (!file.open(QIODevice::ReadOnly)) {
                Answer(socket, view::ErrorAnswer(TRequestAnswer::NotFound));
                return;
            }
            Answer(socket, view::PageAnswer(file.readAll(), head.Type));
            return;
        }
        case TRequestAnswer::NotFound:
            Answer(socket, view::ErrorAnswer(head.Answer));
            return;
        default:
            Report(TTrouble::BadRequest,
                   QStringLiteral("the view refused a request that is not one of its page's nor a WebSocket handshake "
                                  "(%1 from %2)")
                       .arg(view::ErrorAnswer(head.Answer).mid(9, 3), socket->peerAddress().toString()));
            Answer(socket, view::ErrorAnswer(head.Answer));
            return;
    }
}

void TView::Answer(QTcpSocket* socket, const QByteArray& answer)
{
    // Closed gently: the sending side first, once the answer has left, and
    // what the peer still sends dropped until it closes (within WaitSeconds).
    // Closing with unread data would reset the connection and could lose the
    // answer on its way.
    socket->setProperty(Pending, false);
    socket->readAll();
    socket->write(answer);
    socket->flush();
    const auto finish = [socket] {
        if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, finish);
    finish();
}

void TView::TakeViewers()
{
    while (QWebSocket* socket = FUpgrader->nextPendingConnection()) {
        const QString key = PeerKey(socket->peerAddress(), socket->peerPort());
        QPointer<QTcpSocket> connection;
        for (auto i = FHandedOver.begin(); i != FHandedOver.end(); ++i) {
            if (i.value() == key) {
                connection = i.key();
                FHandedOver.erase(i);
                break;
            }
        }
        // Its connection goes with it (counted down as it goes), whether or
        // not the WebSocket deletes it itself.
        connect(socket, &QObject::destroyed, FListener, [connection] {
            if (connection) connection->deleteLater();
        });
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(LargestMessage);
        socket->setMaxAllowedIncomingMessageSize(LargestMessage);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { Guarded([&] { Message(socket, text); }); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) {
            Report(TTrouble::BadMessage, QStringLiteral("a viewer sent a binary message; the view takes none"));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            const QWebSocketProtocol::CloseCode code = socket->closeCode();
            if (code == QWebSocketProtocol::CloseCodeProtocolError || code == QWebSocketProtocol::CloseCodeTooMuchData
                || code == QWebSocketProtocol::CloseCodeWrongDatatype
                || code == QWebSocketProtocol::CloseCodeDatatypeNotSupported)
                Report(TTrouble::BadFrame,
                       QStringLiteral("a viewer sent a frame too large or malformed (close code %1); its connection "
                                      "is closed")
                           .arg(static_cast<int>(code)));
            const auto gone = std::find_if(FViewers.begin(), FViewers.end(),
                                           [socket](const TViewer& v) { return v.Socket == socket; });
            if (gone != FViewers.end()) FViewers.erase(gone);
            socket->deleteLater();
            if (FViewers.empty()) FBeat.stop();
            emit ViewersChanged(Viewers());
        });
        socket->sendTextMessage(QString::fromUtf8(
            view::HelloMessage(FSettings.ViewControl, FSettings.Pace, std::clamp(FSettings.ViewRate, 0.1, 1000.0))));
        socket->flush();  // gone before the first frame, which waits for what was sent before
        FViewers.push_back(TViewer{socket});
        if (!FBeat.isActive()) {
            FLastBeatNs = -1;
            FBeat.start();
        }
        emit ViewersChanged(Viewers());
    }
    // The newcomers see the run at once.
    Broadcast();
}

TView::TViewer* TView::ViewerOf(QWebSocket* socket)
{
    for (TViewer& viewer : FViewers)
        if (viewer.Socket == socket) return &viewer;
    return nullptr;
}

void TView::Message(QWebSocket* socket, const QString& text)
{
    TViewer* viewer = ViewerOf(socket);
    if (!viewer) return;
    const bool control =
        text == QLatin1String("start") || text == QLatin1String("stop") || text == QLatin1String("step");
    if (control && !FSettings.ViewControl) {
        Report(TTrouble::ControlRefused,
               QStringLiteral("a viewer asked to %1 the run; refused: this view only shows the run (--view-control "
                              "lets the page start, stop and step it)")
                   .arg(text));
        Refuse(*viewer, text, QStringLiteral("this view only shows the run (--view-control)"));
        return;
    }
    if (text == QLatin1String("start")) {
        FHost.Start();
    } else if (text == QLatin1String("stop")) {
        FHost.Stop();
    } else if (text == QLatin1String("step")) {
        if (!FSettings.Pace.LockStep) {
            Refuse(*viewer, text, QStringLiteral("a step is for lock-step runs"));
            return;
        }
        if (!FHost.Running()) FHost.Start();
        if (!FHost.Clock->Advance(1)) {
            Refuse(*viewer, text, QStringLiteral("the ticks asked for before are still running"));
            return;
        }
    } else if (text.startsWith(QLatin1String("select "))) {
        bool ok = false;
        const int number = text.mid(7).toInt(&ok);
        if (!ok || number < 0 || number > view::RobotCount(FHost.Simulation)) {
            Report(TTrouble::BadMessage,
                   QStringLiteral("a viewer selected no robot there is: '%1'").arg(Printable(text.left(40))));
            return;
        }
        viewer->Selected = number;
        viewer->SentSerial = 0;
    } else {
        Report(TTrouble::BadMessage,
               QStringLiteral("a viewer sent a message the view does not know: '%1'").arg(Printable(text.left(40))));
        return;
    }
    // The viewer sees what it did without waiting for the next beat.
    QMetaObject::invokeMethod(
        this, [this] { Guarded([this] { Broadcast(); }); }, Qt::QueuedConnection);
}

void TView::Refuse(TViewer& viewer, const QString& request, const QString& reason)
{
    viewer.Socket->sendTextMessage(QString::fromUtf8(view::RefusedMessage(request, reason)));
    viewer.Socket->flush();
}

void TView::WorldChanged()
{
    FWorldStale = true;
    for (TViewer& viewer : FViewers) viewer.NeedsWorld = true;
}

void TView::Broadcast()
{
    if (FViewers.empty()) return;
    TSimulation& simulation = FHost.Simulation;
    // The ticks per second of real time since the last beat.
    const qint64 now = NowNs();
    const quint64 ticks = FHost.Clock->Ticks();
    if (FLastBeatNs < 0 || now - FLastBeatNs >= FBeat.interval() * 500000LL) {
        if (FLastBeatNs >= 0 && now > FLastBeatNs)
            FTicksPerSecond =
                static_cast<double>(ticks - FLastClockTicks) * 1e9 / static_cast<double>(now - FLastBeatNs);
        FLastBeatNs = now;
        FLastClockTicks = ticks;
    }
    view::TFrameHeader header;
    header.Running = FHost.Running();
    header.ClientServed = FHost.ClientConnected;
    header.Tick = simulation.Ticks();
    header.TicksPerSecond = header.Running ? FTicksPerSecond : 0;
    const QByteArray frame = view::EncodeFrame(header, simulation);
    if (!SameState(frame, FFrame)) ++FSerial;
    FFrame = frame;

    if (FWorldStale) {
        QString error;
        FWorld = view::EncodeWorld(view::WorldPicture(simulation), error);
        FWorldStale = false;
        if (FWorld.isEmpty()) ReportError(QStringLiteral("The view cannot send the world's picture: ") + error);
    }

    const qint64 unsentLimit = FWorld.size() + FFrame.size() + view::ReadingsSize + UnsentSlack;
    // A send may end a connection, and its viewer with it, at once: each
    // viewer is looked up afresh. The sockets themselves are deleted later.
    std::vector<QWebSocket*> sockets;
    for (const TViewer& viewer : FViewers) sockets.push_back(viewer.Socket);
    for (QWebSocket* socket : sockets) SendTo(socket, unsentLimit);
}

void TView::SendTo(QWebSocket* socket, qint64 unsentLimit)
{
    TViewer* viewer = ViewerOf(socket);
    if (!viewer || socket->state() != QAbstractSocket::ConnectedState) return;
    const qint64 unsent = socket->bytesToWrite();
    if (unsent > unsentLimit) {
        Report(TTrouble::StalledViewer,
               QStringLiteral("a viewer left more than %1 bytes unread; its connection is closed").arg(unsentLimit));
        socket->abort();
        return;
    }
    if (unsent > 0) {
        // What it was sent before has not all left yet: this frame is
        // skipped. Reported once it has gone on for a second.
        if (++viewer->Skipped > static_cast<int>(FSettings.ViewRate))
            Report(TTrouble::SlowViewer,
                   QStringLiteral("a viewer does not keep up with the broadcasts; frames are skipped for it"));
        return;
    }
    const bool world = viewer->NeedsWorld && !FWorld.isEmpty();
    const bool frame = viewer->SentSerial != FSerial;
    const int selected = viewer->Selected;
    viewer->Skipped = 0;
    if (world) viewer->NeedsWorld = false;
    viewer->SentSerial = FSerial;
    // From here on the viewer may go with its connection.
    const TSimulation& simulation = FHost.Simulation;
    if (world) socket->sendBinaryMessage(FWorld);
    if (frame) {
        socket->sendBinaryMessage(FFrame);
        if (selected > 0 && selected <= view::RobotCount(simulation))
            socket->sendBinaryMessage(view::EncodeReadings(selected, view::RobotAt(simulation, selected)));
    }
    // Handed to the system now: what it does not take is what the viewer
    // has not read.
    if (world || frame) socket->flush();
}

void TView::Report(TTrouble trouble, const QString& message)
{
    if (FReported.contains(static_cast<int>(trouble))) return;
    FReported.insert(static_cast<int>(trouble));
    PrintWarning(QStringLiteral("view: ") + message);
}
