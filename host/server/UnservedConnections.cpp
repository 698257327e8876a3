#include "host/server/UnservedConnections.h"

#include "host/Guarded.h"
#include "host/server/PeerStoppedSending.h"

#include <QSignalBlocker>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr short LeftEvents = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

// Drops up to 1 MB of what waits on a connection, in the system and uncopied:
// a client that floods an unserved connection gets 5 MB/s at most.
void DropWaiting(int descriptor)
{
    // Never written to, so never resident: the system drops the bytes instead
    // of copying them (MSG_TRUNC), but takes the length from a real buffer.
    static char sink[1 << 20];
    ::recv(descriptor, sink, sizeof sink, MSG_TRUNC | MSG_DONTWAIT);
}

}  // namespace

bool PeerHasLeft(qintptr descriptor)
{
    if (descriptor < 0) return true;
    pollfd probe{static_cast<int>(descriptor), POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) > 0 && (probe.revents & LeftEvents) != 0) return true;
    // Its close may still wait behind what it sent, on its own side.
    return PeerStoppedSending(static_cast<int>(descriptor));
}

TUnservedConnections::TUnservedConnections()
{
    FSweep.setInterval(SweepInterval);
    QObject::connect(&FSweep, &QTimer::timeout, &FSweep, [this] { Guarded([this] { Sweep(); }); });
}

TUnservedConnections::~TUnservedConnections()
{
    CloseAll();
}

void TUnservedConnections::CloseAll()
{
    for (const TConnection& connection : FConnections) {
        ::close(connection.Descriptor);
        if (connection.Handle) connection.Handle->deleteLater();
    }
    FConnections.clear();
    FSweep.stop();
}

bool TUnservedConnections::Take(QTcpSocket& socket)
{
    if (socket.socketDescriptor() < 0) return false;
    // The duplicate keeps the connection open once the socket has closed its
    // own descriptor, and with it every notifier of the event loop.
    const int kept = ::fcntl(static_cast<int>(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return false;
    {
        const QSignalBlocker quiet(socket);
        socket.abort();
    }
    FConnections.push_back({kept, &socket});
    if (!FSweep.isActive()) FSweep.start();
    return true;
}

void TUnservedConnections::Sweep()
{
    std::vector<pollfd> probes;
    probes.reserve(FConnections.size());
    for (const TConnection& connection : FConnections) probes.push_back({connection.Descriptor, POLLIN | POLLRDHUP, 0});
    if (::poll(probes.data(), probes.size(), 0) <= 0) return;
    std::vector<TConnection> open;
    open.reserve(FConnections.size());
    for (size_t i = 0; i < FConnections.size(); ++i) {
        const TConnection& connection = FConnections[i];
        if ((probes[i].revents & LeftEvents) == 0) {
            // A close reaches the program only after everything sent before it.
            if (probes[i].revents & POLLIN) DropWaiting(connection.Descriptor);
            open.push_back(connection);
            continue;
        }
        ::close(connection.Descriptor);
        if (connection.Handle) connection.Handle->deleteLater();
    }
    FConnections.swap(open);
    if (FConnections.empty()) FSweep.stop();
}
