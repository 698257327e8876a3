#pragma once
// The extended requests (ExtendedProtocol.h) carried out on the run
// (Simulation.h) that the main window shows: T runs ticks of the simulation
// clock in lock-step, L places the robot as the Position dialog's OK does, Q
// answers the state. The window receives this unit with --extended or
// --lockstep, and its server hands it every chunk of the served client first.
//
// The same start, world and requests give the same run, byte for byte: a
// tick is the timer's own (TMainForm::TimerTick, with its record row), and a
// repaint that is still to come is carried out before a step or a reading
// touches the surface, where the event loop would have carried it out in real
// time. Only the display follows real time, and it only reads.
//
// In lock-step a controller's next request follows its reply within
// microseconds, while a pass of the event loop costs tens of them: after each
// reply the served socket is watched for the next request, which is served at
// once, for at most FollowWaitUs of waiting and FollowBudgetUs in all before
// the event loop runs again.

#include <QObject>
#include <QPointer>
#include <memory>

class QTcpSocket;
class TMainForm;
class TSimulation;
class TSimulationClock;

class TExtendedRequests : public QObject {
    Q_OBJECT
public:
    static constexpr int FollowWaitUs = 1000;
    static constexpr int FollowBudgetUs = 8000;

    // The form must outlive this object.
    explicit TExtendedRequests(TMainForm& form, QObject* parent = nullptr);
    ~TExtendedRequests() override;

    // Carries out chunk from the served socket when it is an extended request
    // (answered, or refused and reported; a T is answered once its ticks have
    // run). False for every other chunk, which is the window's to serve.
    bool Serve(QTcpSocket& socket, const QByteArray& chunk);

    // Lock-step: serves the requests that follow on the served socket as they
    // come, within the bounds above. Nothing in any other pace, while ticks
    // are still to run, or while replies wait to be sent.
    void ServeFollowing(QTcpSocket& socket);

private:
    void Advance(QTcpSocket& socket, const QByteArray& chunk, int ticks);
    void Place(QTcpSocket& socket, double x, double y, double heading);
    void Advanced();
    bool IsServed(const QTcpSocket& socket) const;

    TMainForm& FForm;  // its server: the served client, the replies
    TSimulation& FSimulation;
    TSimulationClock& FClock;
    QPointer<QTcpSocket> FAdvancing;  // whose T is running
    bool FFollowing = false;  // ServeFollowing is running
    bool FStarting = false;   // Advance() is running the first slice of a T
    std::unique_ptr<char[]> FBuffer;  // one chunk read by ServeFollowing
};
