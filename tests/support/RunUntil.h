#pragma once
// Runs the event loop until done() holds or the timeout passes, so that the
// program's side of a test (its sockets, timers and queued calls) can work
// while the test waits. False on the timeout.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QTimer wake;  // so that waiting for events never blocks past a check
    wake.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
