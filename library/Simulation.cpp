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
#include <stdexcept>
#include <string>
#include <utility>

namespace pranvik {

namespace {

// How long close() waits for a pipe's reader to take the record's last rows.
constexpr int RecordDrainMs = 2000;

// Where a record's path names each robot's file.
const QString RobotField = QStringLiteral("{robot}");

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

void CheckTicks(long long ticks)
{
    if (ticks < 1)
        throw std::invalid_argument("ticks " + std::to_string(ticks) + " is not a whole number of at least 1");
}

}  // namespace

struct Simulation::Run {
    explicit Run(const Pose& start) : Core(TStartPose{start.x, start.y, start.heading}) {}

    TSimulation Core;
    // The record: one file, or one per robot (a path with {robot}).
    std::vector<std::unique_ptr<TRunRecord>> Records;
    QStringList Worlds;
    // The first record whose row failed since the last advance, or -1.
    int FailedRecord = -1;
    bool Closed = false;
    // Every robot's pose, sonars and bumpers, row after row.
    std::vector<double> Poses;
    std::vector<int> Sonars;
    std::unique_ptr<bool[]> Bumpers;

    void CheckOpen() const
    {
        if (Closed) throw Error("the simulation has been closed");
    }

    void CheckRobot(int robot) const
    {
        if (robot < 1 || robot > Core.RobotCount())
            throw std::out_of_range("robot " + std::to_string(robot) + " is not in the simulation (robots 1 to "
                                    + std::to_string(Core.RobotCount()) + ")");
    }

    void FitToWorld()
    {
        Core.Surface.SetSize(std::clamp<int>(Core.World.Width, 1, TSimulation::LargestSide),
                             std::clamp<int>(Core.World.Height, 1, TSimulation::LargestSide));
    }

    void MakeArrays()
    {
        const auto n = static_cast<std::size_t>(Core.RobotCount());
        Poses.assign(n * 3, 0.0);
        Sonars.assign(n * SonarCount, 0);
        Bumpers = std::make_unique<bool[]>(n * BumperCount);
        Refresh();
    }

    // The arrays from the robots as they are now.
    void Refresh()
    {
        const int n = Core.RobotCount();
        for (int k = 0; k < n; ++k) {
            const TRobot& robot = Core.RobotAt(k + 1);
            const auto row = static_cast<std::size_t>(k);
            Poses[row * 3] = robot.GetX();
            Poses[row * 3 + 1] = robot.GetY();
            Poses[row * 3 + 2] = robot.GetHeading();
            std::copy(std::begin(robot.SonarRange), std::end(robot.SonarRange),
                      Sonars.begin() + static_cast<std::ptrdiff_t>(row * SonarCount));
            std::copy(std::begin(robot.BumperHit), std::end(robot.BumperHit), Bumpers.get() + row * BumperCount);
        }
    }

    // After the ticks of an advance: rows that a pipe's reader has not taken
    // yet go as far as it takes them now (nothing here waits for it), and
    // the first record that failed throws.
    void FinishAdvance()
    {
        Refresh();
        for (std::size_t i = 0; i < Records.size(); ++i) {
            TRunRecord& record = *Records[i];
            if (record.Output().HasPending() && !record.Flush() && FailedRecord < 0) FailedRecord = static_cast<int>(i);
        }
        if (FailedRecord >= 0)
            throw Error(Records[static_cast<std::size_t>(std::exchange(FailedRecord, -1))]->Error().toStdString());
    }

    void DetachRecords()
    {
        for (const std::unique_ptr<TRunRecord>& record : Records) Core.DetachRecord(*record);
    }
};

Simulation::Simulation(const std::vector<std::string>& worlds, const Pose& start)
{
    CheckPoseValue(start.x);
    CheckPoseValue(start.y);
    CheckPoseValue(start.heading);
    for (const std::string& world : worlds) CheckPath("world's path", world);
    run_ = std::make_unique<Run>(start);
    Open(worlds);
}

Simulation::Simulation(const std::vector<std::string>& worlds, const std::vector<Pose>& robots, int threads)
{
    static_assert(MaxRobots == TSimulation::MaxRobots);
    if (robots.empty()) throw std::invalid_argument("no robots: a simulation has 1 to 10000");
    if (robots.size() > static_cast<std::size_t>(MaxRobots))
        throw std::invalid_argument(std::to_string(robots.size()) + " robots: a simulation has at most 10000");
    for (std::size_t i = 0; i < robots.size(); ++i) {
        try {
            CheckPoseValue(robots[i].x);
            CheckPoseValue(robots[i].y);
            CheckPoseValue(robots[i].heading);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument("robot " + std::to_string(i + 1) + ": " + error.what());
        }
    }
    if (threads < 0)
        throw std::invalid_argument("threads " + std::to_string(threads)
                                    + " is not a whole number of at least 0 (0: one per core)");
    for (const std::string& world : worlds) CheckPath("world's path", world);
    run_ = std::make_unique<Run>(robots.front());
    if (robots.size() > 1) {
        std::vector<TStartPose> poses;
        poses.reserve(robots.size());
        for (const Pose& pose : robots) poses.push_back({pose.x, pose.y, pose.heading});
        run_->Core.SetRobots(poses);
        run_->Core.SetThreads(threads);
    }
    Open(worlds);
}

void Simulation::Open(const std::vector<std::string>& worlds)
{
    TSimulation& core = run_->Core;
    // As the window starts: the robots' trails traced, the empty drawing
    // area, the robots drawn by the first repaint.
    core.SetTraces(true, false, false);
    core.Surface.SetSize(TSimulation::EmptyWidth, TSimulation::EmptyHeight);
    core.Repaint();
    run_->Worlds = Paths(worlds);
    for (qsizetype i = 0; i < run_->Worlds.size(); ++i) {
        if (const QString problem = WorldFileProblem(run_->Worlds[i]); !problem.isEmpty())
            throw Error(problem.toStdString());
        // The World commands: open or merge, the area fitted, the robots sensed.
        const TLoadResult loaded = i == 0 ? core.OpenWorld(run_->Worlds[i]) : core.MergeWorld(run_->Worlds[i]);
        if (!loaded.Ok) throw Error(loaded.Message.toStdString());
        run_->FitToWorld();
        core.Sense();
    }
    core.FinishRepaint();
    // The client has connected: the run is on.
    core.SetRunning(true);
    run_->MakeArrays();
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
    CheckTicks(ticks);
    TSimulation& core = run_->Core;
    TExtendedRequest request;  // G: its velocity, then its ticks
    request.Kind = TExtendedKind::Combined;
    request.Speed = v;
    request.TurnRate = w;
    ApplyRequest(core, request);
    for (long long i = 0; i < ticks; ++i) core.Step();
    run_->FinishAdvance();
    return state();
}

void Simulation::advance(std::span<const double> speeds, std::span<const double> turnRates, long long ticks)
{
    run_->CheckOpen();
    TSimulation& core = run_->Core;
    const auto n = static_cast<std::size_t>(core.RobotCount());
    for (const auto& [values, name] : {std::pair(speeds, "speeds"), std::pair(turnRates, "turn rates")})
        if (values.size() != n)
            throw std::invalid_argument(std::string(name) + ": " + std::to_string(values.size()) + " values for "
                                        + std::to_string(n) + (n == 1 ? " robot" : " robots"));
    if (n == 1) {
        advance(speeds[0], turnRates[0], ticks);
        return;
    }
    std::vector<double> v(n), w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string robot = "robot " + std::to_string(i + 1) + ": ";
        v[i] = VelocityValue((robot + "speed").c_str(), speeds[i]);
        w[i] = VelocityValue((robot + "turn rate").c_str(), turnRates[i]);
    }
    CheckTicks(ticks);
    for (std::size_t i = 0; i < n; ++i) core.RobotAt(static_cast<int>(i) + 1).SetVelocity(v[i], w[i]);
    for (long long i = 0; i < ticks; ++i) core.Step();
    run_->FinishAdvance();
}

void Simulation::place(double x, double y, double heading)
{
    place(1, x, y, heading);
}

void Simulation::place(int robot, double x, double y, double heading)
{
    run_->CheckOpen();
    run_->CheckRobot(robot);
    const double h = PlaceHeading(heading);  // checked in L's order: heading, y, x
    const double py = PlaceValue(y);
    const double px = PlaceValue(x);
    TSimulation& core = run_->Core;
    if (robot == 1) {
        TExtendedRequest request;  // L
        request.Kind = TExtendedKind::Place;
        request.X = px;
        request.Y = py;
        request.Heading = h;
        ApplyRequest(core, request);
    } else {  // L from the connection that holds the robot
        core.Place(robot, px, py, h);
        core.Sense();
    }
    run_->Refresh();
}

Simulation::State Simulation::state() const
{
    return state(1);
}

Simulation::State Simulation::state(int robot) const
{
    run_->CheckOpen();
    run_->CheckRobot(robot);
    const TRobot& r = run_->Core.RobotAt(robot);
    State s;
    s.tick = run_->Core.Ticks();
    s.pose = {ReplyValue(r.GetX()), ReplyValue(r.GetY()), ReplyValue(r.GetHeading())};
    for (int i = 0; i < SonarCount; ++i) s.sonars[i] = std::clamp(r.GetSonar(i), 0, 999);
    std::copy(std::begin(r.BumperHit), std::end(r.BumperHit), s.bumpers.begin());
    return s;
}

void Simulation::record(const std::string& path)
{
    run_->CheckOpen();
    CheckPath("record's path", path);
    const QString name = QString::fromStdString(path);
    TSimulation& core = run_->Core;
    const int robots = core.RobotCount();
    // Each file and the robot whose rows it takes (AllRobots: every robot's).
    std::vector<std::pair<QString, int>> files;
    if (name.contains(RobotField)) {
        if (robots > MaxRobotFiles)
            throw Error("a record of each robot in a file of its own ({robot}) takes at most "
                        + std::to_string(MaxRobotFiles) + " robots, not " + std::to_string(robots)
                        + ": record them in one file");
        for (int k = 1; k <= robots; ++k) files.emplace_back(QString(name).replace(RobotField, QString::number(k)), k);
    } else {
        files.emplace_back(name, robots == 1 ? 1 : TSimulation::AllRobots);
    }
    for (const auto& file : files) {
        const QString problem = OverwrittenWorld(QStringLiteral("record"), file.first, run_->Worlds, true);
        if (!problem.isEmpty()) throw Error(problem.toStdString());
    }
    run_->DetachRecords();
    run_->Records.clear();
    run_->FailedRecord = -1;
    for (const auto& [file, robot] : files) {
        auto record = std::make_unique<TRunRecord>();
        if (!record->Open(file, robot == TSimulation::AllRobots)) {
            const std::string error = record->Error().toStdString();
            run_->DetachRecords();
            run_->Records.clear();
            throw Error(error);
        }
        const int index = static_cast<int>(run_->Records.size());
        core.AttachRecord(
            *record,
            [run = run_.get(), index](bool whole) {
                if (!whole && run->FailedRecord < 0) run->FailedRecord = index;
            },
            robot);
        run_->Records.push_back(std::move(record));
    }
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
    // As when the client leaves: the robots stopped, the run off, the record ended.
    TSimulation& core = run_->Core;
    for (int k = 1; k <= core.RobotCount(); ++k) core.RobotAt(k).SetVelocity(0, 0);
    core.SetRunning(false);
    run_->DetachRecords();
    // Rows that a pipe's reader has not taken yet get a last chance.
    std::string lost;
    for (const std::unique_ptr<TRunRecord>& record : run_->Records) {
        const bool whole = !record->IsOpen() || record->Drain(RecordDrainMs);
        if (!whole && lost.empty()) lost = record->Error().toStdString();
        record->Close();
    }
    if (!lost.empty()) throw Error(lost);
}

bool Simulation::closed() const
{
    return run_->Closed;
}

Simulation::Pose Simulation::exactPose() const
{
    return exactPose(1);
}

Simulation::Pose Simulation::exactPose(int robot) const
{
    run_->CheckOpen();
    run_->CheckRobot(robot);
    const TRobot& r = run_->Core.RobotAt(robot);
    return {r.GetX(), r.GetY(), r.GetHeading()};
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

int Simulation::robotCount() const
{
    return run_->Core.RobotCount();
}

const double* Simulation::robotPoses() const
{
    return run_->Poses.data();
}

const int* Simulation::robotSonars() const
{
    return run_->Sonars.data();
}

const bool* Simulation::robotBumpers() const
{
    return run_->Bumpers.get();
}

void Simulation::setThreads(int threads)
{
    run_->CheckOpen();
    if (threads < 0)
        throw std::invalid_argument("threads " + std::to_string(threads)
                                    + " is not a whole number of at least 0 (0: one per core)");
    run_->Core.SetThreads(threads);
}

int Simulation::threads() const
{
    return run_->Core.Threads();
}

}  // namespace pranvik
