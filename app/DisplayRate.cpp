/*
 * A single-shot timer spans each frame: requests at 0, 5 and 10 ms run the action at 0 and about
 * 16 ms, and a frame without requests leaves the timer stopped.
 */
#include "app/DisplayRate.h"

#include <utility>

TDisplayRate::TDisplayRate(std::function<void()> action, QObject* parent) : QObject(parent), FAction(std::move(action))
{
    FFrame.setSingleShot(true);
    FFrame.setInterval(FrameMs);
    connect(&FFrame, &QTimer::timeout, this, [this] {
        if (!FPending) return;
        FPending = false;
        FAction();
        FFrame.start();
    });
}

void TDisplayRate::Request()
{
    if (FFrame.isActive()) {
        FPending = true;
        return;
    }
    FAction();
    FFrame.start();
}
