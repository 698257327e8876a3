#pragma once
// The replies of the served connection while its client leaves them unread.
//
// Over HeldLimit bytes of unsent replies the client's requests are left
// unread: they wait in the system's buffers, and TCP holds the client back
// until it reads. A client that takes none of its replies for StallLimitMs has
// stopped reading, and holding it back then would hold it for good: a client
// blocked in its own sending, or one that has shut down its sending side,
// whose close reaches the server only behind everything it sent. Its requests
// are then read and carried out again as they come, as the requests of any
// client are, and each reply that finds HeldLimit bytes still unsent is
// dropped, until the client takes a reply again. Either way the program holds
// at most about HeldLimit + one reply of the client's replies.

#include <QObject>
#include <QTimer>
#include <functional>

class QTcpSocket;

class TServedReplies : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 HeldLimit = 64 * 1024;
    static constexpr int StallLimitMs = 2000;

    // Watches socket, the connection just served, as its child. readOn reads
    // what waits on it, once the client has stopped reading.
    TServedReplies(QTcpSocket& socket, std::function<void()> readOn);

    // The watch of socket, or nullptr when it has none.
    static TServedReplies* Of(const QTcpSocket& socket);

    // Whether the requests waiting on the connection stay unread for now.
    bool HoldsRequests();
    // Whether a reply is sent, or dropped.
    bool Sends() const;

private:
    void Progressed();
    void Stalled();
    bool OverLimit() const;

    QTcpSocket& FSocket;
    std::function<void()> FReadOn;
    QTimer FStall;          // runs while held back, from the last progress
    bool FStalled = false;  // the client has stopped reading
};
