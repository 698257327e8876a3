#pragma once
// When the simulation steps. Each tick is one step of the robot's fixed time
// step (0.1 s of simulated time), whatever real time passed; the step never
// knows which pace drives it. The run state is this clock's running flag: it
// stands in for the window timer of earlier versions and keeps its calls
// (start, stop, isActive, interval).
//
// Paces: real time times a factor (a tick every 100 / factor ms, on a fixed
// schedule that does not drift), or as fast as the machine goes (ticks back
// to back, in slices of half a millisecond between which the event loop
// answers requests and window events). A lock-step pace, in which only the
// client advances time, fits the same shape: start() then only arms the run,
// and a request runs a given number of ticks.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

struct TPace {
    bool Max = false;   // ticks back to back
    double Factor = 1;  // real time times this, when not Max; positive and finite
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
    // later, or at once at the max pace.
    void start();
    void stop();
    bool isActive() const { return FRunning; }
    // Milliseconds between ticks at the current pace, rounded; 0 at the max pace.
    int interval() const;

    // Ticks since the clock was made, and the simulated time they span.
    // Inside a Tick handler they count the tick being handled.
    quint64 Ticks() const { return FTicks; }
    double SimulatedSeconds() const;

signals:
    void Tick();

private:
    void Wake();
    void RunDueTicks();
    void RunSlice();
    void ScheduleNext();
    void EmitTick();

    TPace FPace;
    bool FRunning = false;
    quint64 FTicks = 0;
    QTimer FWake;
    QElapsedTimer FSince;   // real time since the schedule started
    double FDone = 0;       // ticks run since the schedule started (real-time pace)
};
