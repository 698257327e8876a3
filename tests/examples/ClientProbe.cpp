// Drives the C++ client for the client tests: connects to 127.0.0.1 on the
// given port and makes the calls named on the command line, printing one line
// for the connection and one per call: "ok" and the values, or "error: " and
// the message of the client's error. Any other exception escapes and ends the
// program abnormally, which the tests count as a failure.
//
//     client_probe PORT TIMEOUT [--interrupt-after MS] CALL...
//     CALL: pose | bumper | first_bumper | sonar:N | velocity:SPEED:TURN
//           | state | step:N | place:X:Y:HEADING | advance:SPEED:TURN:TICKS
//           | new_trial:X:Y:HEADING | assume:lockstep=0|1 | assume:trials=0|1
//           | bind:N | poses
//
// state and advance print the tick, x, y and heading, the sonars joined by
// commas and the bumpers as twenty 0s and 1s; new_trial the trial's number;
// poses every robot's x, y and heading, the robots joined by ';';
// assume sets what the client knows of the simulator's options.
//
// --interrupt-after raises SIGALRM that long after connecting, with a handler
// that does not restart calls, as a program's own Ctrl-C handler would.

#include "pranvik/Client.h"

#include <sys/time.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Ignore(int) {}

void InterruptAfter(int milliseconds)
{
    struct sigaction action {};
    action.sa_handler = Ignore;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = milliseconds / 1000;
    timer.it_value.tv_usec = milliseconds % 1000 * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// The numbers of "A:B:C".
std::vector<double> Numbers(const std::string& text)
{
    std::vector<double> numbers;
    for (size_t start = 0; start <= text.size();) {
        const size_t colon = std::min(text.find(':', start), text.size());
        numbers.push_back(std::strtod(text.substr(start, colon - start).c_str(), nullptr));
        start = colon + 1;
    }
    return numbers;
}

std::string Call(pranvik::Client& robot, const std::string& call)
{
    char text[96];
    if (call == "pose") {
        const pranvik::Pose p = robot.pose();
        std::snprintf(text, sizeof text, "%.1f %.1f %.1f", p.x, p.y, p.heading);
        return text;
    }
    if (call == "bumper") return robot.bumper() ? "1" : "0";
    if (call == "first_bumper") return std::to_string(robot.firstBumper());
    if (call.rfind("sonar:", 0) == 0) return std::to_string(robot.sonar(std::atoi(call.c_str() + 6)));
    if (call.rfind("velocity:", 0) == 0) {
        const size_t colon = call.find(':', 9);
        robot.velocity(std::strtod(call.substr(9, colon - 9).c_str(), nullptr),
                       std::strtod(call.substr(colon + 1).c_str(), nullptr));
        return "";
    }
    if (call == "state" || call.rfind("advance:", 0) == 0) {
        pranvik::State st;
        if (call == "state") {
            st = robot.state();
        } else {
            const std::vector<double> v = Numbers(call.substr(8));
            st = robot.advance(v.at(0), v.at(1), static_cast<long long>(v.at(2)));
        }
        std::string line = std::to_string(st.tick);
        std::snprintf(text, sizeof text, " %.1f %.1f %.1f ", st.pose.x, st.pose.y, st.pose.heading);
        line += text;
        for (int i = 0; i < pranvik::SonarCount; ++i) line += (i ? "," : "") + std::to_string(st.sonars[i]);
        line += ' ';
        for (const bool b : st.bumpers) line += b ? '1' : '0';
        return line;
    }
    if (call.rfind("step:", 0) == 0) {
        robot.step(std::atoll(call.c_str() + 5));
        return "";
    }
    if (call.rfind("new_trial:", 0) == 0) {
        const std::vector<double> v = Numbers(call.substr(10));
        return std::to_string(robot.newTrial(v.at(0), v.at(1), v.at(2)));
    }
    if (call.rfind("bind:", 0) == 0) {
        robot.bind(std::atoi(call.c_str() + 5));
        return "";
    }
    if (call == "poses") {
        std::string line;
        for (const pranvik::Pose& p : robot.poses()) {
            std::snprintf(text, sizeof text, "%s%.1f %.1f %.1f", line.empty() ? "" : ";", p.x, p.y, p.heading);
            line += text;
        }
        return line;
    }
    if (call.rfind("assume:", 0) == 0) {
        const size_t equals = call.find('=');
        (call.substr(7, equals - 7) == "lockstep" ? robot.lockstep : robot.trials) = call.substr(equals + 1) == "1";
        return "";
    }
    if (call.rfind("place:", 0) == 0) {
        const size_t second = call.find(':', 6);
        const size_t third = call.find(':', second + 1);
        robot.place(std::strtod(call.substr(6, second - 6).c_str(), nullptr),
                    std::strtod(call.substr(second + 1, third - second - 1).c_str(), nullptr),
                    std::strtod(call.substr(third + 1).c_str(), nullptr));
        return "";
    }
    std::fprintf(stderr, "unknown call %s\n", call.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT TIMEOUT [--interrupt-after MS] CALL...\n", argv[0]);
        return 2;
    }
    int first = 3;
    int interruptAfter = 0;
    if (argc > 4 && std::string(argv[3]) == "--interrupt-after") {
        interruptAfter = std::atoi(argv[4]);
        first = 5;
    }
    try {
        pranvik::Client robot("127.0.0.1", std::atoi(argv[1]), std::atof(argv[2]));
        std::printf("connected\n");
        if (interruptAfter > 0) InterruptAfter(interruptAfter);
        for (int i = first; i < argc; ++i) {
            try {
                std::printf("ok %s\n", Call(robot, argv[i]).c_str());
            } catch (const pranvik::Error& e) {
                std::printf("error: %s\n", e.what());
            }
            std::fflush(stdout);
        }
    } catch (const pranvik::Error& e) {
        std::printf("error: %s\n", e.what());
    }
    return 0;
}
