// The start-up of a headless simulator, from exec to its "listening on port
// N" line (pranvik --headless --port 0), beside, in the same run, the least a
// Qt program does before it listens: an offscreen QGuiApplication and a
// listening QTcpServer (bench/startup/MinimalQtListener.cpp), which announces
// its port alike. The two start in turn, block by block (the order flipped
// every block), so that both see the same machine load; each is ended with
// SIGTERM once it has announced its port.
//
// Counters: the median start-up of each (ms), their ratio (the headless
// simulator's over the minimal program's, the figure to keep at most 1.3),
// and the spread of the per-block ratios (the 10th and 90th percentiles).

#include "bench/BlockFigures.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int Blocks = 30;
constexpr int LineWaitMs = 10000;

// Starts program with arguments, and returns the time until its first line
// starting "listening on port" (negative when it did not come within
// LineWaitMs, or it could not start). The program is ended before returning.
double StartUp(const std::vector<std::string>& command)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const BenchClock::time_point start = BenchClock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    double seconds = -1;
    if (spawned == 0) {
        std::string seen;
        const BenchClock::time_point deadline = start + std::chrono::milliseconds(LineWaitMs);
        while (seen.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now());
            pollfd ready{out[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<size_t>(n));
        }
        if (seen.rfind("listening on port", 0) == 0 && seen.find('\n') != std::string::npos)
            seconds = Seconds(BenchClock::now() - start);
        kill(pid, SIGTERM);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    close(out[0]);
    return seconds;
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

void HeadlessStartUp(benchmark::State& state)
{
    const std::vector<std::string> simulator = {PRANVIK_PROGRAM, "--headless", "--port", "0"};
    const std::vector<std::string> minimal = {MINIMAL_QT_LISTENER};
    // Once each first: the files in the system's cache for both.
    StartUp(simulator);
    StartUp(minimal);
    std::vector<double> simulatorTimes, minimalTimes, ratios;
    for (auto _ : state) {
        for (int block = 0; block < Blocks; ++block) {
            const bool simulatorFirst = block % 2 == 0;
            const double first = StartUp(simulatorFirst ? simulator : minimal);
            const double second = StartUp(simulatorFirst ? minimal : simulator);
            const double s = simulatorFirst ? first : second;
            const double m = simulatorFirst ? second : first;
            if (s < 0 || m < 0) {
                state.SkipWithError("a program did not announce its port within 10 s");
                return;
            }
            simulatorTimes.push_back(s);
            minimalTimes.push_back(m);
            ratios.push_back(s / m);
        }
    }
    state.counters["simulator_ms"] = Median(simulatorTimes) * 1000;
    state.counters["minimal_qt_ms"] = Median(minimalTimes) * 1000;
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_p10"] = Percentile(ratios, 0.1);
    state.counters["ratio_p90"] = Percentile(ratios, 0.9);
}
BENCHMARK(HeadlessStartUp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
