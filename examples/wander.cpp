// Random wanderer in C++: cruises with a drifting turn rate, turns towards the
// freer side when the front sonars see something near, and backs off when a
// bumper touches.
//
//     wander [--lockstep] [seconds [port]]      (seconds 0: run until interrupted)
//
// With --lockstep, against a simulator started with --lockstep, time advances
// only as it asks: one advance() a step (the velocity, the ticks and the
// state after them in one round trip), and seconds are simulated seconds.
// Otherwise it reads the sensors and sets the velocity as the simulator's
// clock runs, once a tick of real time.
//
// Prints how far it went and how often it touched; exit status 1 when it did
// not move or touched something, so that it can serve as a check, and 2 when
// the simulator cannot be reached or fails. Ctrl-C ends the walk early, with
// status 0.

#include "pranvik/Client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>

namespace {

constexpr auto Cycle = std::chrono::milliseconds(100);  // one simulation tick
constexpr int Safe = 35;                                // front reading that makes it turn
constexpr double Cruise = 20.0;                         // in/s

volatile std::sig_atomic_t interrupted = 0;

void Interrupt(int)
{
    interrupted = 1;
}

// Ctrl-C sets the flag and, since the handler does not ask for restarts, also
// ends a request that is waiting for its reply (the client throws).
void CatchInterrupt()
{
    struct sigaction action {};
    action.sa_handler = Interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// A velocity to keep for some ticks.
struct Action {
    double speed;
    double turn;
    int ticks;
};

// The wanderer's choices from what the sensors read.
class Wanderer {
public:
    // The next action; the sonars are read only when no bumper touches.
    template <class Sonar>
    Action Act(bool touching, int firstBumper, Sonar sonar)
    {
        if (planned_) {
            planned_ = false;
            return plan_;
        }
        if (touching) {
            ++bumps;
            // Away from the touch: bumpers 1 to 9 are on the right.
            plan_ = {0.0, firstBumper >= 1 && firstBumper <= 9 ? -90.0 : 90.0, 5};
            planned_ = true;
            return {-10.0, 0.0, 5};
        }
        const int left = std::min(sonar(14), sonar(15));
        const int right = std::min(sonar(1), sonar(2));
        const int front = std::min({left, right, sonar(0)});
        if (front < Safe) {
            drift_ = 0.0;
            return {front < 15 ? 0.0 : 5.0, left < right ? 60.0 : -60.0, 1};  // positive turns right
        }
        drift_ = std::clamp(drift_ + nudge_(rng_), -30.0, 30.0);
        return {Cruise, drift_, 1};
    }
    bool Planned() const { return planned_; }

    int bumps = 0;

private:
    std::mt19937 rng_{std::random_device{}()};
    std::uniform_real_distribution<double> nudge_{-10.0, 10.0};
    double drift_ = 0.0;
    Action plan_{};
    bool planned_ = false;
};

// The walk in real time, with the standard requests; where it ended.
pranvik::Pose WalkInRealTime(pranvik::Client& robot, Wanderer& wanderer, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!interrupted && (seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
        Action action{};
        if (wanderer.Planned() || !robot.bumper())
            action = wanderer.Act(false, -1, [&](int i) { return robot.sonar(i); });
        else
            action = wanderer.Act(true, robot.firstBumper(), [](int) { return 110; });
        robot.velocity(action.speed, action.turn);
        std::this_thread::sleep_for(action.ticks * Cycle);
    }
    robot.stop();
    return robot.pose();
}

// The walk in lock-step, one advance() an action; where it ended.
pranvik::Pose WalkInLockStep(pranvik::Client& robot, Wanderer& wanderer, double seconds)
{
    const long long ticks = std::llround(seconds * 10);
    pranvik::State state = robot.state();
    for (long long done = 0; !interrupted && (seconds == 0 || done < ticks);) {
        const auto touching = std::find(state.bumpers.begin(), state.bumpers.end(), true);
        const Action action =
            wanderer.Act(touching != state.bumpers.end(), static_cast<int>(touching - state.bumpers.begin()),
                         [&](int i) { return state.sonars[i]; });
        const long long hold = seconds == 0 ? action.ticks : std::min<long long>(action.ticks, ticks - done);
        state = robot.advance(action.speed, action.turn, hold);
        done += hold;
    }
    // Nothing moves without a tick: the last state is where it ended.
    return state.pose;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool lockstep = argc > 1 && std::strcmp(argv[1], "--lockstep") == 0;
    char** rest = argv + (lockstep ? 2 : 1);
    const int count = argc - (lockstep ? 2 : 1);
    const double seconds = count > 0 ? std::atof(rest[0]) : 30.0;
    const int port = count > 1 ? std::atoi(rest[1]) : 1040;
    CatchInterrupt();
    try {
        pranvik::Client robot("127.0.0.1", port);
        robot.lockstep = lockstep;
        robot.message("Wandering (C++)");
        Wanderer wanderer;
        const pranvik::Pose start = robot.pose();
        const pranvik::Pose end =
            lockstep ? WalkInLockStep(robot, wanderer, seconds) : WalkInRealTime(robot, wanderer, seconds);
        const double distance = std::hypot(end.x - start.x, end.y - start.y);
        std::cout << "wander: " << distance << " in away from the start, " << wanderer.bumps << " bumper touches\n";
        if (interrupted) return 0;
        return distance >= 5.0 && wanderer.bumps == 0 ? 0 : 1;
    } catch (const pranvik::Error& e) {
        if (interrupted) {
            std::cerr << "wander: interrupted\n";
            return 0;
        }
        std::cerr << "wander: " << e.what() << '\n';
        return 2;
    }
}
