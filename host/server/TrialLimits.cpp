#include "host/server/TrialLimits.h"

#include "host/Host.h"
#include "host/StandardStreams.h"
#include "host/server/ExtendedRequests.h"

#include <QStringList>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <limits>

#include <sys/socket.h>

namespace {

// The timer's interval is an int of milliseconds: a long limit is waited for
// in pieces.
constexpr double LongestWaitSeconds = 60;
// How long a disconnected client is given to close its side.
constexpr int CloseWaitMs = 5000;

}  // namespace

TTrialLimits::TTrialLimits(THost& host, quint64 maxTicks, double idleSeconds, QObject* parent)
    : QObject(parent), FHost(host), FMaxTicks(maxTicks), FIdleSeconds(idleSeconds)
{
    FIdleWake.setSingleShot(true);
    FIdleWake.setTimerType(Qt::PreciseTimer);
    connect(&FIdleWake, &QTimer::timeout, this, &TTrialLimits::CheckIdle);
    // In lock-step the reply to the T or G comes first (CheckTicks is called
    // after it); at any other pace the trial ends at the tick itself.
    connect(&FHost, &THost::Stepped, this, [this] {
        if (!FHost.Clock->Advancing()) CheckTicks();
    });
}

quint64 TTrialLimits::TicksLeft() const
{
    if (FEnded) return 0;
    if (FMaxTicks == 0) return std::numeric_limits<quint64>::max();
    const quint64 ticks = FHost.Simulation.Ticks();
    return ticks < FMaxTicks ? FMaxTicks - ticks : 0;
}

QString TTrialLimits::Reason() const
{
    return FLimit == TLimit::Ticks ? QStringLiteral("tick limit %1").arg(FMaxTicks)
                                   : QStringLiteral("idle %1 s").arg(FIdleSeconds);
}

void TTrialLimits::Heard(const QTcpSocket& socket)
{
    if (FIdleSeconds <= 0) return;
    FHeard[&socket].start();
    if (!FEnded && !FIdleWake.isActive()) WakeIn(FIdleSeconds);
}

void TTrialLimits::Forget(const QTcpSocket& socket)
{
    FHeard.erase(&socket);
}

bool TTrialLimits::CheckTicks()
{
    if (!FEnded && FMaxTicks > 0 && FHost.Simulation.Ticks() >= FMaxTicks) End(TLimit::Ticks);
    return FEnded;
}

void TTrialLimits::Restart()
{
    FEnded = false;
    for (auto& [socket, heard] : FHeard) heard.start();
    if (FIdleSeconds > 0 && !FIdleWake.isActive()) WakeIn(FIdleSeconds);
}

void TTrialLimits::WakeIn(double seconds)
{
    const double ms = std::ceil(std::clamp(seconds, 0.0, LongestWaitSeconds) * 1000);
    FIdleWake.start(static_cast<int>(ms));
}

void TTrialLimits::CheckIdle()
{
    // Nobody to wait for: the next client's acceptance wakes the watch again.
    if (FEnded || !FHost.ClientConnected) return;
    double soonest = FIdleSeconds;
    std::vector<QTcpSocket*> idle;
    for (QTcpSocket* socket : FHost.ServedSockets()) {
        // A client waits for its ticks.
        if (FHost.Extended && FHost.Extended->Waiting(*socket)) continue;
        const auto heard = FHeard.find(socket);
        const double left =
            heard == FHeard.end() ? FIdleSeconds : FIdleSeconds - static_cast<double>(heard->second.nsecsElapsed()) / 1e9;
        if (left > 0)
            soonest = std::min(soonest, left);
        else
            idle.push_back(socket);
    }
    const bool many = FHost.Simulation.RobotCount() > 1;
    for (QTcpSocket* socket : idle) {
        if (!FHost.IsServed(*socket)) continue;
        const QString robots = [&] {
            QStringList numbers;
            for (const int robot : FHost.RobotsOf(*socket)) numbers << QString::number(robot);
            return numbers.join(QStringLiteral(", "));
        }();
        PrintWarning(QStringLiteral("the client at %1 sent nothing for %2 s and was disconnected%3")
                         .arg(FHost.AddressOf(*socket))
                         .arg(FIdleSeconds)
                         .arg(many ? QStringLiteral(" (robot %1)").arg(robots) : QString()));
        // The last one served: the trial ends with it.
        if (FHost.ServedCount() == 1) {
            End(TLimit::Idle);
            return;
        }
        Disconnect(socket);
    }
    if (FHost.ClientConnected) WakeIn(soonest);
}

void TTrialLimits::End(TLimit limit)
{
    FEnded = true;
    FLimit = limit;
    FIdleWake.stop();
    emit TrialEnded(limit, Reason());
    // A client that runs its own trials (its N started this one) stays, for
    // its next N; the run stops meanwhile.
    bool kept = false;
    for (QTcpSocket* socket : FHost.ServedSockets()) {
        if (limit == TLimit::Ticks && FHost.Extended && FHost.Extended->StartedTrial(*socket))
            kept = true;
        else
            Disconnect(socket);
    }
    if (kept || !FHost.ClientConnected) FHost.Stop();
}

void TTrialLimits::Disconnect(QTcpSocket* socket)
{
    // As when the client leaves. Its end of the connection follows its last
    // reply at once; what it sends meanwhile is read and dropped (closing with
    // it unread would reset the connection, and the reply with it), until it
    // closes its side or CloseWaitMs have passed.
    FHost.ClientDisconnect(socket);
    if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    else
        socket->disconnectFromHost();
    QTimer::singleShot(CloseWaitMs, socket, [socket] { socket->abort(); });
}
