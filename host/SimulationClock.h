#pragma once
// When the simulation steps. Each tick is one step of the robot's fixed time
// step (0.1 s of simulated time), whatever real time passed; the step never
// knows which pace drives it. The run state is this clock's running flag: it
// stands in for the window timer of earlier versions and keeps its calls
// (start, stop, isActive, interval).
//
// Paces: real time times a factor (a tick every 100 / factor ms, on a fixed
// schedule that does not drift), as fast as the machine goes (ticks back to
// back, in slices of half a millisecond between which the event loop answers
// requests and window events), or lock-step: no tick comes by itself; start()
// only arms the run, and Advance() runs a given number of ticks, in the same
// slices, for the client that asked.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

struct TPace {
    bool Max = false;       // ticks back to back
    double Factor = 1;      // real time times this, when not Max; positive and finite
    bool LockStep = false;  // ticks only through Advance(); Max and Factor do not apply
    bool operator==(const TPace&) const = default;
};

class TSimulationClock : public QObject {
    Q_OBJECT
public:
    // Real milliseconds per tick at factor 1, and simulated milliseconds per tick.
    static constexpr int BaseInterval = 100;

    explicit TSimulationClock(QObject* parent = nullptr);

    // Takes effect at once, also during a run (the schedule starts over).
    void SetPace(const TPace& pace);
    TPace Pace() const { return FPace; }

    // Starts the run (again, if it was on): the first tick comes one interval
    // later, or at once at the max pace; in lock-step none comes by itself.
    void start();
    // Ends the run; ticks that Advance() still had to run are dropped, and
    // Advanced() tells so.
    void stop();
    bool isActive() const { return FRunning; }
    // Milliseconds between ticks at the current pace, rounded; 0 at the max
    // pace and in lock-step.
    int interval() const;

    // Lock-step: runs count ticks (at least 1) back to back, as many as fit a
    // slice at once and the rest in slices with the event loop between, then
    // emits Advanced(), also when they all ran within this call. Refused
    // (false, nothing run) unless the pace is lock-step, the run is on and no
    // earlier Advance() is still running.
    bool Advance(int count);
    bool Advancing() const { return FToAdvance > 0; }

    // Ticks since the clock was made, and the simulated time they span.
    // Inside a Tick handler they count the tick being handled.
    quint64 Ticks() const { return FTicks; }
    double SimulatedSeconds() const;

signals:
    void Tick();
    // start() or stop() changed whether the run is on.
    void RunningChanged(bool running);
    // The ticks of the last Advance() have run, or the run stopped (or the
    // pace changed) before they all had.
    void Advanced();

private:
    void Wake();
    void RunDueTicks();
    void RunSlice();
    void RunAdvanceSlice();
    void ScheduleNext();
    void EmitTick();
    void DropAdvance();

    TPace FPace;
    bool FRunning = false;
    quint64 FTicks = 0;
    QTimer FWake;
    QElapsedTimer FSince;  // real time since the schedule started
    double FDone = 0;      // ticks run since the schedule started (real-time pace)
    int FToAdvance = 0;    // lock-step: ticks that Advance() still has to run
};
