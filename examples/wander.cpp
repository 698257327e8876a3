// Random wanderer in C++: cruises with a drifting turn rate, turns towards the
// freer side when the front sonars see something near, and backs off when a
// bumper touches.
//
//     wander [seconds [port]]      (seconds 0: run until interrupted)
//
// Prints how far it went and how often it touched; exit status 1 when it did
// not move or touched something, so that it can serve as a check, and 2 when
// the simulator cannot be reached or fails. Ctrl-C ends the walk early, with
// status 0.

#include "pranvik_client.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int port = argc > 2 ? std::atoi(argv[2]) : 1040;
    CatchInterrupt();
    try {
        pranvik::Client robot("127.0.0.1", port);
        robot.message("Wandering (C++)");
        std::mt19937 rng(std::random_device{}());
        std::uniform_real_distribution<double> nudge(-10.0, 10.0);

        const pranvik::Pose start = robot.pose();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int bumps = 0;
        double drift = 0.0;
        while (!interrupted && (seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
            if (robot.bumper()) {
                ++bumps;
                const int hit = robot.firstBumper();
                robot.velocity(-10.0, 0.0);
                std::this_thread::sleep_for(5 * Cycle);
                robot.velocity(0.0, hit >= 1 && hit <= 9 ? -90.0 : 90.0);  // away from the touch
                std::this_thread::sleep_for(5 * Cycle);
                continue;
            }
            const int left = std::min(robot.sonar(14), robot.sonar(15));
            const int right = std::min(robot.sonar(1), robot.sonar(2));
            const int front = std::min({left, right, robot.sonar(0)});
            double speed = Cruise;
            double turn = 0.0;
            if (front < Safe) {
                turn = left < right ? 60.0 : -60.0;  // positive turns right
                speed = front < 15 ? 0.0 : 5.0;
                drift = 0.0;
            } else {
                drift = std::clamp(drift + nudge(rng), -30.0, 30.0);
                turn = drift;
            }
            robot.velocity(speed, turn);
            std::this_thread::sleep_for(Cycle);
        }
        robot.stop();
        const pranvik::Pose end = robot.pose();
        const double distance = std::hypot(end.x - start.x, end.y - start.y);
        std::cout << "wander: " << distance << " in away from the start, " << bumps << " bumper touches\n";
        if (interrupted) return 0;
        return distance >= 5.0 && bumps == 0 ? 0 : 1;
    } catch (const pranvik::Error& e) {
        if (interrupted) {
            std::cerr << "wander: interrupted\n";
            return 0;
        }
        std::cerr << "wander: " << e.what() << '\n';
        return 2;
    }
}
