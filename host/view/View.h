#pragma once
// The live view in the browser: with --view PORT the host serves a page and a
// WebSocket on that port (127.0.0.1 unless --listen says otherwise). The page
// draws the world once, then the robots, their trails and a robot's readings
// from the frames that the view broadcasts at a fixed rate of real time
// (--view-rate, 10 a second by default), whatever the run's pace: each
// broadcast carries the latest state, never a backlog (ViewFrames.h has the
// messages). With --view-control the page may start and stop the run and, in
// lock-step, step it one tick; otherwise it shows no controls and the view
// refuses such messages.
//
// Nothing a browser does reaches the simulation but those three commands, and
// nothing it does slows it: a viewer whose last frame has not yet left the
// program skips the broadcasts until it has (its unsent data is then at most
// the world's picture and a frame); requests are read a bounded head at a
// time and only the page's own files are served (ViewRequest.h); messages
// from the page are a few hundred bytes at most, the connection closed on a
// larger or malformed frame; a connection that has not finished its request
// or handshake in WaitSeconds is closed, and beyond MaxWaiting of them (or
// MaxConnections in all) the oldest is closed to make room (the newcomer when
// every one is a viewer): the event loop watches few idle connections. Each kind of bad input is reported once on
// standard error.
//
// Everything runs on the event loop's thread, between the clock's slices.

#include "host/Settings.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <deque>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class THost;

class TView : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxConnections = 256;      // requests, handshakes and viewers together
    static constexpr int MaxWaiting = 32;           // of them without a whole request yet
    static constexpr int WaitSeconds = 10;          // for a request's head, or a handshake
    static constexpr quint64 LargestMessage = 256;  // from the page, in bytes

    // The bad input reported once each.
    enum class TTrouble {
        BadRequest,
        TooManyConnections,
        Idle,
        BadFrame,
        BadMessage,
        ControlRefused,
        SlowViewer,
        StalledViewer,
    };

    TView(THost& host, const TSettings& settings, QObject* parent = nullptr);
    ~TView() override;

    // Listens on the view's port: false, reported, when it cannot.
    bool Listen();
    quint16 Port() const;

    // Open connections of every kind, and the viewers among them.
    int Connections() const { return FConnections; }
    int Viewers() const { return static_cast<int>(FViewers.size()); }

    // Broadcasts now rather than at the next beat (the beat keeps its rhythm).
    void Broadcast();

signals:
    void ViewersChanged(int viewers);

private:
    struct TViewer {
        QWebSocket* Socket = nullptr;
        quint64 SentSerial = 0;  // the state its last frame showed
        int Selected = 0;        // the robot whose readings it gets; 0: none
        bool NeedsWorld = true;
        int Skipped = 0;  // broadcasts skipped in a row
    };

    void AcceptConnections();
    // The connections without a whole request yet (FWaiting pruned to them).
    int Waiting();
    void ReadRequest(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const QByteArray& answer);
    void TakeViewers();
    void Message(QWebSocket* socket, const QString& text);
    void WorldChanged();
    TViewer* ViewerOf(QWebSocket* socket);
    // What a viewer is due: the world's picture, the frame, its readings.
    void SendTo(QWebSocket* socket, qint64 unsentLimit);
    void Refuse(TViewer& viewer, const QString& request, const QString& reason);
    void Report(TTrouble trouble, const QString& message);

    THost& FHost;
    const TSettings FSettings;
    QTcpServer* FListener = nullptr;
    QWebSocketServer* FUpgrader = nullptr;
    QTimer FBeat;
    int FConnections = 0;
    std::deque<QPointer<QTcpSocket>> FWaiting;  // accepted, oldest first; some answered or gone since
    // Sockets handed over to the upgrader and not yet come back as viewers,
    // by their peer's address and port.
    QHash<QTcpSocket*, QString> FHandedOver;
    std::vector<TViewer> FViewers;
    quint64 FSerial = 1;  // counts the changes of what a frame shows
    QByteArray FWorld;    // the world message, made when a viewer needs it
    bool FWorldStale = true;
    quint64 FLastClockTicks = 0;
    qint64 FLastBeatNs = -1;
    QSet<int> FReported;  // TTrouble values
    QByteArray FFrame;    // the last frame made
    double FTicksPerSecond = 0;
};
