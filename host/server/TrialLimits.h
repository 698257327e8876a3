#pragma once
// The limits a trial is kept to, with --max-ticks and --idle-seconds: at most
// so many ticks, and a served client that sends nothing for so long is not
// waited for. The tick limit ends the trial: the served clients are
// disconnected (the run stops as when they leave), and the trial runs no more
// ticks until the next one starts (N, with --trials). A client whose own N
// started the trial stays connected at the tick limit, for its next N: the
// run stops, and its T and G are refused meanwhile. The replies to the T and
// G whose last tick reaches the limit are sent first; a T or G runs no
// further than the limit.
//
// A client that is idle too long is disconnected, its robots stopped, and no
// longer holds the others back; when it was the last one served, the idle
// limit ends the trial as the tick limit does. With one robot there is only
// ever one.
//
// Idle time is wall-clock time since a served client was accepted, last sent
// a request or was answered a T or G, and none passes while its T or G waits
// for its ticks. It is watched by one timer that wakes when a limit could be
// reached at the earliest, so that a request costs one clock reading.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <unordered_map>

class QTcpSocket;
class THost;

enum class TLimit {
    Ticks,  // --max-ticks
    Idle,   // --idle-seconds
};

class TTrialLimits : public QObject {
    Q_OBJECT
public:
    // maxTicks 0: no tick limit; idleSeconds 0: no idle limit. The host must
    // outlive this object.
    TTrialLimits(THost& host, quint64 maxTicks, double idleSeconds, QObject* parent = nullptr);

    // How many ticks the trial may still run: 0 once a limit has ended it.
    quint64 TicksLeft() const;
    bool Ended() const { return FEnded; }
    // What ended it, as the record's last line says after "# ended: ":
    // "tick limit 600", "idle 30 s".
    QString Reason() const;

    // A served client was accepted, sent a request or was answered a T or
    // G: its idle time starts again.
    void Heard(const QTcpSocket& socket);
    // socket is served no more.
    void Forget(const QTcpSocket& socket);
    // Ends the trial when it has reached the tick limit: after a tick, or
    // after the reply to the T or G that ran it. Whether the trial has ended.
    bool CheckTicks();
    // A fresh trial: no limit reached yet, and the idle time from now.
    void Restart();

signals:
    // A limit has ended the trial; the served client, if any, is being
    // disconnected. reason: as Reason().
    void TrialEnded(TLimit limit, const QString& reason);

private:
    void End(TLimit limit);
    void CheckIdle();
    void WakeIn(double seconds);
    void Disconnect(QTcpSocket* socket);

    THost& FHost;
    const quint64 FMaxTicks;
    const double FIdleSeconds;
    bool FEnded = false;
    TLimit FLimit = TLimit::Ticks;  // what ended the trial, once Ended()
    std::unordered_map<const QTcpSocket*, QElapsedTimer> FHeard;
    QTimer FIdleWake;
};
