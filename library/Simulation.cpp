// pranvik::Simulation over the core's TSimulation: the start the program
// makes with --lockstep and its client connected, and the extended requests
// with the effects the server gives them (remote/RequestEffects.h).

#include "pranvik/Simulation.h"

#include "core/SimulationRun.h"
#include "io/FileChecks.h"
#include "library/OverwrittenWorld.h"
#include "library/RequestValues.h"
#include "remote/ExtendedProtocol.h"
#include "remote/RequestEffects.h"

#include <QString>
#include <algorithm>
#include <utility>

namespace pranvik {

namespace {

// How long close() waits for a pipe's reader to take the record's last rows.
constexpr int RecordDrainMs = 2000;

QStringList Paths(const std::vector<std::string>& paths)
{
    QStringList list;
    for (const std::string& path : paths) list.append(QString::fromStdString(path));
    return list;
}

// A path as the system gets it: a NUL byte would end the name early, and
// bytes that are not UTF-8 would become other characters; either way another
// file would be read or written.
void CheckPath(const char* what, const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string("the ") + what
                                    + " has a NUL byte: no file can be named so (the name would end there)");
    if (QString::fromStdString(path).toStdString() != path)
        throw std::invalid_argument(std::string("the ") + what + " is not UTF-8: the program names its files in UTF-8");
}

}  // namespace

struct Simulation::Run {
    explicit Run(const Pose& start) : Core(TStartPose{start.x, start.y, start.heading}) {}

    TSimulation Core;
    TRunRecord Record;
    QStringList Worlds;
    bool RecordFailed = false;
    bool Closed = false;

    void CheckOpen() const
    {
        if (Closed) throw Error("the simulation has been closed");
    }

    void FitToWorld()
    {
        Core.Surface.SetSize(std::clamp<int>(Core.World.Width, 1, TSimulation::LargestSide),
                             std::clamp<int>(Core.World.Height, 1, TSimulation::LargestSide));
    }
};

Simulation::Simulation(const std::vector<std::string>& worlds, const Pose& start)
{
    CheckPoseValue(start.x);
    CheckPoseValue(start.y);
    CheckPoseValue(start.heading);
    for (const std::string& world : worlds) CheckPath("world's path", world);
    run_ = std::make_unique<Run>(start);
    TSimulation& core = run_->Core;
    // As the window starts: the robot's trail traced, the empty drawing area,
    // the robot drawn by the first repaint.
    core.SetTraces(true, false, false);
    core.Surface.SetSize(TSimulation::EmptyWidth, TSimulation::EmptyHeight);
    core.Repaint();
    run_->Worlds = Paths(worlds);
    for (qsizetype i = 0; i < run_->Worlds.size(); ++i) {
        if (const QString problem = WorldFileProblem(run_->Worlds[i]); !problem.isEmpty())
            throw Error(problem.toStdString());
        // The World commands: open or merge, the area fitted, the robot sensed.
        const TLoadResult loaded = i == 0 ? core.OpenWorld(run_->Worlds[i]) : core.MergeWorld(run_->Worlds[i]);
        if (!loaded.Ok) throw Error(loaded.Message.toStdString());
        run_->FitToWorld();
        core.Sense();
    }
    core.FinishRepaint();
    // The client has connected: the run is on.
    core.SetRunning(true);
}

void Simulation::ShareWorldObstacles(std::vector<Simulation>& simulations)
{
    if (simulations.empty()) return;
    // Each reads them only while its surface allows (TSimulation::ShareWorldObstacles).
    const std::shared_ptr<const TObstacleMap> obstacles = simulations.front().run_->Core.WorldObstacles();
    for (Simulation& simulation : simulations) simulation.run_->Core.ShareWorldObstacles(obstacles);
}

Simulation::~Simulation()
{
    if (!run_) return;
    try {
        close();
    } catch (const Error&) {
        // Rows lost at the end: there is no one left to tell.
    }
}

Simulation::Simulation(Simulation&&) noexcept = default;
Simulation& Simulation::operator=(Simulation&&) noexcept = default;

Simulation::State Simulation::advance(double speed, double turnRate, long long ticks)
{
    run_->CheckOpen();
    const double v = VelocityValue("speed", speed);
    const double w = VelocityValue("turn rate", turnRate);
    if (ticks < 1)
        throw std::invalid_argument("ticks " + std::to_string(ticks) + " is not a whole number of at least 1");
    TSimulation& core = run_->Core;
    TExtendedRequest request;  // G: its velocity, then its ticks
    request.Kind = TExtendedKind::Combined;
    request.Speed = v;
    request.TurnRate = w;
    ApplyRequest(core, request);
    for (long long i = 0; i < ticks; ++i) core.Step();
    // Rows that a pipe's reader has not taken yet go as far as it takes them
    // now; nothing here waits for it.
    if (run_->Record.Output().HasPending() && !run_->Record.Flush()) run_->RecordFailed = true;
    if (std::exchange(run_->RecordFailed, false)) throw Error(run_->Record.Error().toStdString());
    return state();
}

void Simulation::place(double x, double y, double heading)
{
    run_->CheckOpen();
    const double h = PlaceHeading(heading);  // checked in L's order: heading, y, x
    const double py = PlaceValue(y);
    const double px = PlaceValue(x);
    TExtendedRequest request;  // L
    request.Kind = TExtendedKind::Place;
    request.X = px;
    request.Y = py;
    request.Heading = h;
    ApplyRequest(run_->Core, request);
}

Simulation::State Simulation::state() const
{
    run_->CheckOpen();
    const TRobot& robot = *run_->Core.Robot;
    State s;
    s.tick = run_->Core.Ticks();
    s.pose = {ReplyValue(robot.GetX()), ReplyValue(robot.GetY()), ReplyValue(robot.GetHeading())};
    for (int i = 0; i < SonarCount; ++i) s.sonars[i] = std::clamp(robot.GetSonar(i), 0, 999);
    std::copy(std::begin(robot.BumperHit), std::end(robot.BumperHit), s.bumpers.begin());
    return s;
}

void Simulation::record(const std::string& path)
{
    run_->CheckOpen();
    CheckPath("record's path", path);
    const QString name = QString::fromStdString(path);
    const QString problem = OverwrittenWorld(QStringLiteral("record"), name, run_->Worlds, true);
    if (!problem.isEmpty()) throw Error(problem.toStdString());
    TSimulation& core = run_->Core;
    core.DetachRecord(run_->Record);
    run_->RecordFailed = false;
    if (!run_->Record.Open(name)) throw Error(run_->Record.Error().toStdString());
    core.AttachRecord(run_->Record, [run = run_.get()](bool whole) { run->RecordFailed |= !whole; });
}

void Simulation::snapshot(const std::string& path) const
{
    run_->CheckOpen();
    CheckPath("snapshot's path", path);
    const QString name = QString::fromStdString(path);
    const QString problem = OverwrittenWorld(QStringLiteral("snapshot"), name, run_->Worlds, false);
    if (!problem.isEmpty()) throw Error(problem.toStdString());
    run_->Core.FinishRepaint();
    run_->Core.ShowHeldImage();
    QString error;
    if (!run_->Core.WriteSnapshot(name, error)) throw Error(error.toStdString());
}

void Simulation::close()
{
    if (run_->Closed) return;
    run_->Closed = true;
    // As when the client leaves: the robot stopped, the run off, the record ended.
    TSimulation& core = run_->Core;
    core.Robot->SetVelocity(0, 0);
    core.SetRunning(false);
    core.DetachRecord(run_->Record);
    // Rows that a pipe's reader has not taken yet get a last chance.
    TRunRecord& record = run_->Record;
    const bool whole = !record.IsOpen() || record.Drain(RecordDrainMs);
    record.Close();
    if (!whole) throw Error(record.Error().toStdString());
}

bool Simulation::closed() const
{
    return run_->Closed;
}

Simulation::Pose Simulation::exactPose() const
{
    run_->CheckOpen();
    const TRobot& robot = *run_->Core.Robot;
    return {robot.GetX(), robot.GetY(), robot.GetHeading()};
}

double Simulation::speed() const
{
    run_->CheckOpen();
    return run_->Core.Robot->GetSpeed();
}

double Simulation::turnRate() const
{
    run_->CheckOpen();
    return run_->Core.Robot->GetTurnRate();
}

const int* Simulation::sonarReadings() const
{
    return run_->Core.Robot->SonarRange;
}

const bool* Simulation::bumperReadings() const
{
    return run_->Core.Robot->BumperHit;
}

}  // namespace pranvik
