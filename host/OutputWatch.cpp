/*
 * Follow() keeps a write notifier only while the handle callback gives a descriptor; each wake
 * flushes, then calls Follow() again.
 */
#include "host/OutputWatch.h"

#include <QSocketNotifier>
#include <utility>

TOutputWatch::TOutputWatch(std::function<int()> handle, std::function<bool()> flush, std::function<void()> failed,
                           QObject* parent)
    : QObject(parent), FHandle(std::move(handle)), FFlush(std::move(flush)), FFailed(std::move(failed))
{
}

void TOutputWatch::Follow()
{
    const int handle = FHandle();
    // A descriptor that changes from 5 to 7 replaces the notifier; -1 only removes it.
    if (FNotifier && (handle < 0 || FNotifier->socket() != handle)) {
        // Perhaps inside its own signal.
        FNotifier->setEnabled(false);
        FNotifier->deleteLater();
        FNotifier = nullptr;
    }
    if (handle >= 0 && !FNotifier) {
        FNotifier = new QSocketNotifier(handle, QSocketNotifier::Write, this);
        connect(FNotifier, &QSocketNotifier::activated, this, &TOutputWatch::Writable);
    }
}

void TOutputWatch::Writable()
{
    if (!FFlush()) FFailed();
    // Also after a failure: a notifier left enabled on a writable descriptor would keep waking the
    // event loop.
    Follow();
}
