#pragma once
// Connections that will never be served: those accepted while another client
// was served. Each is kept open as a bare descriptor that the event loop does
// not watch, so that it costs the event loop nothing however many there are.
// A sweep five times a second drops, in the system and uncopied, what their
// clients sent (up to 1 MB each), so that none of it reaches the program's
// memory and a client's close, which arrives behind what it sent before,
// reaches the program; and it closes those whose peer has closed or reset
// them. Between sweeps, what a client sends waits in the system's buffers, and
// TCP holds the client back.

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

// Whether the peer of a connection has closed or reset it, or shut down its
// sending side, whatever it sent before that is still unread (also on its own
// side, when the peer is on this machine: PeerStoppedSending.h). A descriptor
// below 0 counts as left.
bool PeerHasLeft(qintptr descriptor);

class TUnservedConnections {
public:
    static constexpr int SweepInterval = 200;  // ms

    TUnservedConnections();
    ~TUnservedConnections();  // closes every one
    TUnservedConnections(const TUnservedConnections&) = delete;
    TUnservedConnections& operator=(const TUnservedConnections&) = delete;

    // Takes the connection over from its socket, which is closed without a
    // signal and stays as the connection's handle, deleted (later) once the
    // connection has been closed: the open connections can still be counted
    // by their sockets. Returns false, leaving the socket as it was, when no
    // descriptor is left to spare.
    bool Take(QTcpSocket& socket);
    int Count() const { return static_cast<int>(FConnections.size()); }
    // Closes every one now (the Exit command closes every connection).
    void CloseAll();

private:
    void Sweep();

    struct TConnection {
        int Descriptor;
        QPointer<QTcpSocket> Handle;
    };
    std::vector<TConnection> FConnections;
    QTimer FSweep;
};
