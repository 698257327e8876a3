#include "host/SimulationClock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// The longest run of ticks between two passes of the event loop: a request
// waits at most this long for its reply, whatever the pace.
constexpr qint64 SliceNs = 500'000;
// A schedule further behind than this (the machine cannot keep up with the
// factor, or the program was held up) starts over from now: ticks that were
// missed are not made up, as a window timer does not queue its ticks.
constexpr double MaxLagNs = 50e6;
// A very slow pace still wakes this often (the timer's interval is an int).
constexpr double LongestWaitMs = 60'000;

}  // namespace

TSimulationClock::TSimulationClock(QObject* parent) : QObject(parent)
{
    FWake.setTimerType(Qt::PreciseTimer);
    connect(&FWake, &QTimer::timeout, this, &TSimulationClock::Wake);
}

void TSimulationClock::SetPace(const TPace& pace)
{
    FPace = pace;
    DropAdvance();
    if (FRunning) start();
}

void TSimulationClock::start()
{
    const bool was = std::exchange(FRunning, true);
    FSince.start();
    FDone = 0;
    if (FPace.LockStep) {
        // A second start keeps an Advance() that is running.
        if (!Advancing()) FWake.stop();
    } else if (FPace.Max) {
        FWake.setSingleShot(false);
        FWake.start(0);
    } else {
        ScheduleNext();
    }
    if (!was) emit RunningChanged(true);
}

void TSimulationClock::stop()
{
    const bool was = std::exchange(FRunning, false);
    FWake.stop();
    if (was) emit RunningChanged(false);
    DropAdvance();
}

int TSimulationClock::interval() const
{
    if (FPace.Max || FPace.LockStep) return 0;
    return static_cast<int>(std::clamp(std::round(BaseInterval / FPace.Factor), 0.0, double(INT_MAX)));
}

double TSimulationClock::SimulatedSeconds() const
{
    // Whole milliseconds first, so that tick 3 is 0.3 s and not 0.30000000000000004.
    return static_cast<double>(FTicks) * BaseInterval / 1000.0;
}

bool TSimulationClock::Advance(int count)
{
    if (!FPace.LockStep || !FRunning || Advancing() || count < 1) return false;
    FToAdvance = count;
    RunAdvanceSlice();
    return true;
}

void TSimulationClock::DropAdvance()
{
    if (!Advancing()) return;
    FToAdvance = 0;
    FWake.stop();
    emit Advanced();
}

void TSimulationClock::Wake()
{
    if (!FRunning) return;
    if (FPace.LockStep) {
        if (Advancing()) RunAdvanceSlice();
    } else if (FPace.Max)
        RunSlice();
    else
        RunDueTicks();
}

void TSimulationClock::RunSlice()
{
    QElapsedTimer slice;
    slice.start();
    // A handler may stop the run or change the pace: checked after every tick.
    do {
        EmitTick();
    } while (FRunning && FPace.Max && !FPace.LockStep && slice.nsecsElapsed() < SliceNs);
}

void TSimulationClock::RunAdvanceSlice()
{
    QElapsedTimer slice;
    slice.start();
    // A handler may stop the run, which drops the rest (and says so): checked
    // after every tick.
    while (Advancing() && slice.nsecsElapsed() < SliceNs) {
        EmitTick();
        if (Advancing()) --FToAdvance;
    }
    if (!FRunning || !FPace.LockStep) return;
    if (Advancing()) {
        FWake.setSingleShot(true);
        FWake.start(0);
    } else {
        emit Advanced();
    }
}

void TSimulationClock::RunDueTicks()
{
    const double period = BaseInterval * 1e6 / FPace.Factor;  // ns
    const double lag = static_cast<double>(FSince.nsecsElapsed()) - (FDone + 1) * period;
    if (lag > MaxLagNs) {
        // One tick now, the next one period later.
        FSince.start();
        FDone = -1;
    }
    QElapsedTimer slice;
    slice.start();
    while (FRunning && !FPace.Max && !FPace.LockStep && slice.nsecsElapsed() < SliceNs
           && (FDone + 1) * period <= static_cast<double>(FSince.nsecsElapsed())) {
        FDone += 1;
        EmitTick();
    }
    if (FRunning && !FPace.Max && !FPace.LockStep) ScheduleNext();
}

void TSimulationClock::ScheduleNext()
{
    const double period = BaseInterval * 1e6 / FPace.Factor;
    const double waitNs = (FDone + 1) * period - static_cast<double>(FSince.nsecsElapsed());
    const double waitMs = std::min(std::ceil(std::max(waitNs, 0.0) / 1e6), LongestWaitMs);
    FWake.setSingleShot(true);
    FWake.start(static_cast<int>(waitMs));
}

void TSimulationClock::EmitTick()
{
    ++FTicks;
    emit Tick();
}
