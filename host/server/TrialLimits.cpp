#include "host/server/TrialLimits.h"

#include "host/Host.h"
#include "host/StandardStreams.h"
#include "host/server/ExtendedRequests.h"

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
    FHeard.start();
    FIdleWake.setSingleShot(true);
    FIdleWake.setTimerType(Qt::PreciseTimer);
    connect(&FIdleWake, &QTimer::timeout, this, &TTrialLimits::CheckIdle);
    // In lock-step the reply to the T or G comes first (CheckTicks is called
    // after it); at any other pace the trial ends at the tick itself.
    connect(&FHost, &THost::Stepped, this, [this] {
        if (!FHost.Clock->Advancing()) CheckTicks();
    });
    connect(FHost.Clock, &TSimulationClock::Advanced, this, &TTrialLimits::Heard);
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

void TTrialLimits::Heard()
{
    FHeard.start();
    if (FIdleSeconds > 0 && !FEnded && !FIdleWake.isActive()) WakeIn(FIdleSeconds);
}

bool TTrialLimits::CheckTicks()
{
    if (!FEnded && FMaxTicks > 0 && FHost.Simulation.Ticks() >= FMaxTicks) End(TLimit::Ticks);
    return FEnded;
}

void TTrialLimits::Restart()
{
    FEnded = false;
    Heard();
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
    // The client waits for its ticks.
    if (FHost.Clock->Advancing()) {
        WakeIn(FIdleSeconds);
        return;
    }
    const double left = FIdleSeconds - static_cast<double>(FHeard.nsecsElapsed()) / 1e9;
    if (left > 0) {
        WakeIn(left);
        return;
    }
    PrintWarning(QStringLiteral("the client at %1 sent nothing for %2 s and was disconnected")
                     .arg(FHost.ClientAddress)
                     .arg(FIdleSeconds));
    End(TLimit::Idle);
}

void TTrialLimits::End(TLimit limit)
{
    FEnded = true;
    FLimit = limit;
    FIdleWake.stop();
    emit TrialEnded(limit, Reason());
    QTcpSocket* socket = FHost.ServedSocket;
    // A client that runs its own trials (its N started this one) stays, for
    // its next N; the run stops meanwhile.
    if (!socket || (limit == TLimit::Ticks && FHost.Extended && FHost.Extended->StartedTrial(*socket))) {
        FHost.Stop();
        return;
    }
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
