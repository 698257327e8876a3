// Pranvik's simulation inside your own program: no window, no server, no
// socket. Link the target pranvik::simulation (CMake) and include this header.
//
//     pranvik::Simulation sim({"worlds/room.wld"}, {150, 50, 0});
//     sim.record("run.csv");                      // as --record does
//     pranvik::Simulation::State s = sim.state();
//     for (int i = 0; i < 600; ++i)               // one minute of simulated time
//         s = sim.advance(20.0, s.sonars[0] > 30 ? 0.0 : 45.0);
//     sim.snapshot("end.png");                    // as --snapshot does
//
// Many robots share one world when the Simulation is made with a list of
// poses: robot 1 is the first, and they are numbered as the program numbers
// them (--robot). One call advances them all, each with its own speed and
// turn rate, and their poses, sonars and bumpers lie in arrays that the
// simulation keeps, N rows each, refreshed by every advance and placing:
//
//     pranvik::Simulation world({"worlds/room.wld"}, std::vector<pranvik::Simulation::Pose>{
//                                   {100, 100, 0}, {300, 100, 180}});
//     std::vector<double> speeds(world.robotCount(), 20.0), turns(world.robotCount(), 0.0);
//     world.advance(speeds, turns, 10);
//     const int* sonars = world.robotSonars();    // robot k's sonar i: sonars[(k - 1) * 16 + i]
//
// A Simulation is the run a control program gets from the program started
// with --lockstep, the same worlds and --pose, with its client connected: the
// first world opened and the others merged, the robot's trail traced, time
// still until advance() runs it. Its calls are the extended requests:
//   advance(speed, turn, n)  V with those values, then T n, then Q: what the
//                            clients' advance() asks in one round trip
//   place(x, y, heading)     L: put there, stopped, and sensed
//   state()                  Q
// and the same calls give the same run as over the wire, byte for byte in the
// record and the snapshot: values are taken to a tenth as the clients send
// them, and the state is what the state reply says. One difference: a world
// narrower than the window's menu bar (about 190 pixels) has white space to its
// right in the window, which the snapshot shows and the robot can drive into;
// here the world's edge is the surface's.
//
// Units: positions in world pixels ("inches"), headings in degrees (0 right,
// 90 down, -180 to 180), speeds in inches per second, turn rates in degrees per
// second (a positive one turns clockwise on the screen), 10 ticks a simulated
// second. Sonar readings are 5 to 110 (110: nothing in range); sonar 0 and
// bumper 0 point ahead, indices grow clockwise (sonar 4 right, 12 left).
//
// Errors throw: std::invalid_argument for a value that no request can carry
// (a speed beyond its field, a pose that is not finite) or a path that names
// no file (a NUL byte in it, or bytes that are not UTF-8), pranvik::Simulation::
// Error for what the program reports (a world that does not load, a record or
// picture that cannot be written, a call after close()), with the program's
// own texts. A Simulation is used by one thread at a time; different ones are
// independent (each has its own surface), and Batch steps many on all cores.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pranvik {

class Simulation {
public:
    static constexpr int SonarCount = 16;
    static constexpr int BumperCount = 20;

    struct Pose {
        double x = 150;
        double y = 50;
        double heading = 0;  // degrees
    };

    // What the state request answers: the tick count (ticks since the start),
    // the pose to a tenth, truncated toward zero as the reply prints it, the
    // readings of the last tick or placing.
    struct State {
        std::uint64_t tick = 0;
        Pose pose;
        std::array<int, SonarCount> sonars{};
        std::array<bool, BumperCount> bumpers{};
    };

    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // worlds: world files (text worlds ending in "d", pictures otherwise); the
    // first opened, the others merged; none leaves the window's empty drawing
    // area. start: the start pose, exactly (--pose). Throws Error with the
    // loader's message for a world that does not load.
    Simulation(const std::vector<std::string>& worlds, const Pose& start);
    explicit Simulation(const std::vector<std::string>& worlds) : Simulation(worlds, Pose{}) {}
    // Many robots in one world, robots[0] being robot 1: each drawn on the
    // one surface, seen by the others' sensors, passing through them as
    // through walls. 1 to MaxRobots poses, each finite (std::invalid_argument
    // else, naming the robot). threads: how many share a tick's work, 0 for
    // the machine's cores; the results do not depend on it. With one pose this
    // is the simulation above.
    static constexpr int MaxRobots = 10000;
    Simulation(const std::vector<std::string>& worlds, const std::vector<Pose>& robots, int threads = 0);
    ~Simulation();
    // A Simulation moved from may only be destroyed or assigned to.
    Simulation(Simulation&&) noexcept;
    Simulation& operator=(Simulation&&) noexcept;

    // Sets the speed (inches per second) and turn rate (degrees per second),
    // each to a tenth and -99.9 to 999.9, runs ticks ticks (at least 1), and
    // returns the state after them. With many robots: robot 1's, the others
    // keeping theirs.
    State advance(double speed, double turnRate, long long ticks = 1);
    // Every robot at once: robot k gets speeds[k - 1] and turnRates[k - 1],
    // robotCount() values each; all are checked before any robot moves (an
    // std::invalid_argument names the robot). Then ticks ticks of the world;
    // the arrays below hold the result.
    void advance(std::span<const double> speeds, std::span<const double> turnRates, long long ticks = 1);
    // Puts the robot (robot 1, or robot number robot) at x, y facing heading,
    // each to a tenth, stopped, and reads the sensors. The heading is first
    // brought into -180 to 180.
    void place(double x, double y, double heading);
    void place(int robot, double x, double y, double heading);
    // Robot 1's state, or robot number robot's (std::out_of_range for a
    // number that is not 1 to robotCount()).
    State state() const;
    State state(int robot) const;

    // Starts a record of the ticks that follow (a CSV file, as --record
    // writes it; "-" is standard output), ending any record before. A record
    // that fails later ends, and the advance() in which it failed throws.
    // Many robots write one file, a row per robot each tick with the robot's
    // number first; a path with {robot} in it names a file for each robot
    // instead, in the one-robot format (at most MaxRobotFiles robots).
    static constexpr int MaxRobotFiles = 256;
    void record(const std::string& path);
    // Writes the drawing area now (world, traces, robots) as a PNG file.
    void snapshot(const std::string& path) const;
    // Ends the run as the client's leaving does (the robot stopped) and ends
    // the record, giving a pipe's reader up to 2 s to take its last rows
    // (throws Error when rows were lost so). Every later call but closed()
    // throws; a second close does nothing. The destructor closes.
    void close();
    bool closed() const;

    // The pose exactly (the state gives it to a tenth), speed and turn rate,
    // of robot 1.
    Pose exactPose() const;
    Pose exactPose(int robot) const;
    double speed() const;
    double turnRate() const;
    // The robot's readings where the simulation keeps them, updated by every
    // tick and placing, valid as long as this object lives: for views
    // without a copy.
    const int* sonarReadings() const;
    const bool* bumperReadings() const;

    // The robots: their number, and every robot's pose exactly (x, y,
    // heading: robotCount() x 3 doubles), sonar readings (robotCount() x
    // SonarCount ints) and bumpers (robotCount() x BumperCount bools), robot
    // 1 first, row after row. Kept by the simulation, refreshed by every
    // advance and placing, valid as long as this object lives.
    int robotCount() const;
    const double* robotPoses() const;
    const int* robotSonars() const;
    const bool* robotBumpers() const;
    // Threads that share a tick of many robots (0: the machine's cores).
    void setThreads(int threads);
    int threads() const;

    // A value as advance() and place() take it: in tenths, halves rounded
    // away from zero, as the clients send it (an integral double; NaN and
    // infinities stay as they are). A speed or turn rate must then fit the
    // four characters of its field: -999 to 9999 tenths.
    static double tenths(double value);
    static bool fitsVelocityField(double value);

private:
    friend class Batch;
    // Gives all the obstacles of the first one's picture of the worlds to read (a Batch).
    static void ShareWorldObstacles(std::vector<Simulation>& simulations);
    // The worlds loaded as the program loads them, the run on.
    void Open(const std::vector<std::string>& worlds);
    struct Run;
    std::unique_ptr<Run> run_;
};

// Many simulations of the same worlds, one per start pose (or per list of
// robots' poses), stepped together on a pool of threads: each advance()
// splits them into contiguous blocks, one per thread. Equal, simulation by
// simulation, to Simulations made and advanced one by one. Their sensors read
// one map of the worlds' obstacles, shared, while what each has drawn (its
// robot, its trail) covers no obstacle, so that a simulation step of a Batch
// costs about what one of a Simulation alone does (a simulation of many
// robots reads its own picture).
class Batch {
public:
    // threads: 0 for the machine's cores (hardware_concurrency).
    Batch(const std::vector<std::string>& worlds, const std::vector<Simulation::Pose>& starts, int threads = 0);
    // Simulations of many robots: robots[i] are simulation i's. Threads
    // beyond one per simulation share the ticks of each.
    Batch(const std::vector<std::string>& worlds, const std::vector<std::vector<Simulation::Pose>>& robots,
          int threads = 0);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    std::size_t size() const;
    int threads() const;
    // The robots of all the simulations (size() when each has one).
    std::size_t robotCount() const;
    // speeds and turnRates: robotCount() values each, simulation 0's robots
    // first, then simulation 1's, and so on. Checks every value before any
    // simulation moves, then advances each as Simulation::advance does.
    void advance(const double* speeds, const double* turnRates, long long ticks = 1);
    Simulation& operator[](std::size_t i);
    const Simulation& operator[](std::size_t i) const;
    void close();

private:
    struct Pool;
    void Start(const std::vector<std::string>& worlds, const std::vector<std::vector<Simulation::Pose>>& robots,
               int threads);
    std::vector<Simulation> simulations_;
    std::vector<std::size_t> firstRobot_;  // simulation i's robots from firstRobot_[i] on
    std::size_t robotCount_ = 0;
    std::unique_ptr<Pool> pool_;
};

}  // namespace pranvik
