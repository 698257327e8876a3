#pragma once
// The replies of the served connection while its client leaves them unread.
//
// Over HeldLimit bytes of unsent replies the client's requests are left
// unread: they wait in the system's buffers, in order, and TCP holds the
// client back until it reads. No reply is dropped, however long it takes, so
// the program holds at most about HeldLimit + one reply of the client's
// replies. A client held back that shuts down its sending side has left, but
// its close reaches the server only behind everything it sent, which is left
// unread: while it is held back, a check a few times a second looks for its
// leaving without reading (PeerHasLeft).

#include <QObject>
#include <QTimer>
#include <functional>

class QTcpSocket;

class TServedReplies : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 HeldLimit = 64 * 1024;
    static constexpr int LeaveCheckInterval = 200;  // ms

    // Watches socket, the connection just served, as its child. left is called
    // once a client held back is found to have left.
    TServedReplies(QTcpSocket& socket, std::function<void()> left);

    // The watch of socket, or nullptr when it has none.
    static TServedReplies* Of(const QTcpSocket& socket);

    // Whether the requests waiting on the connection stay unread for now.
    bool HoldsRequests();

private:
    void CheckLeft();
    bool OverLimit() const;

    QTcpSocket& FSocket;
    std::function<void()> FLeft;
    QTimer FLeaveCheck;  // runs while the client is held back
};
