// A controller run in this process, linked with the simulation: no simulator
// to start, no socket, many thousand ticks a second. It cruises, turns away
// from what is near ahead and backs off after a touch, for a simulated time,
// then writes the record and the picture the program would have written for
// the same controller in lock-step (--record, --snapshot).
//
//     in_process WORLD [seconds [record.csv [end.png]]]
//
// Prints the ticks run, how many of them touched, where the robot ended and
// how fast it ran. Exit status 2 when the world does not load or a file
// cannot be written (one line on standard error says why).

#include "pranvik/Simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: in_process WORLD [seconds [record.csv [end.png]]]\n");
        return 2;
    }
    const long long ticks = std::llround((argc > 2 ? std::atof(argv[2]) : 60.0) * 10);
    try {
        pranvik::Simulation sim({argv[1]}, {150, 50, 0});
        if (argc > 3) sim.record(argv[3]);
        const auto start = std::chrono::steady_clock::now();
        pranvik::Simulation::State s = sim.state();
        long long touching = 0;
        while (static_cast<long long>(s.tick) < ticks) {
            const bool touch = std::any_of(s.bumpers.begin(), s.bumpers.end(), [](bool b) { return b; });
            const int ahead = std::min({s.sonars[15], s.sonars[0], s.sonars[1]});
            if (touch) {
                ++touching;
                s = sim.advance(-10.0, 45.0, std::min(5LL, ticks - static_cast<long long>(s.tick)));
            } else {
                s = sim.advance(ahead < 30 ? 5.0 : 20.0, ahead < 30 ? 90.0 : 0.0);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (argc > 4) sim.snapshot(argv[4]);
        std::printf("%llu ticks, %lld touching; ended at (%.1f, %.1f, %.1f); %.0f ticks per second\n",
                    static_cast<unsigned long long>(s.tick), touching, s.pose.x, s.pose.y, s.pose.heading,
                    seconds > 0 ? static_cast<double>(s.tick) / seconds : 0.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "in_process: %s\n", error.what());
        return 2;
    }
    return 0;
}
