// Trace > Draw from file on the largest run records that it takes: reading the
// file (ReadRunRecord) and drawing the path, beside a baseline measured in the
// same run: the same file read in plain 1 MB reads and its line ends counted,
// the least that any reader of it must do. Records, each just under the size
// limit unless it holds the most rows:
//   empty_lines   the header, then nothing but empty lines
//   writer_rows   the most rows, as the writer makes them (a robot's walk)
//   longest_lines rows of the longest line taken, long numbers in every field
//   far_apart     the most rows, the position jumping across 2e9 pixels
// Times are this thread's processor time (the machine may be shared). Counters:
// bytes per second, the time as a multiple of the baseline's on the same file,
// and how far the resident memory grew above its level before.

#include "core/Canvas.h"
#include "core/RunPath.h"
#include "io/RunRecordReader.h"

#include <benchmark/benchmark.h>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>

namespace {

std::string Number(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A row of 43 values: the given tick, time and position, then heading,
// speed and turn rate, the sonars and the bumpers.
std::string Row(std::uint64_t tick, const std::string& time, const std::string& x, const std::string& y,
                const std::string& rest)
{
    return std::to_string(tick) + ',' + time + ',' + x + ',' + y + ',' + rest + '\n';
}

std::string Readings(std::mt19937& random)
{
    std::string readings;
    for (int i = 0; i < 16; ++i) readings += ',' + std::to_string(5 + random() % 106);
    for (int i = 0; i < 20; ++i) readings += random() % 8 ? ",0" : ",1";
    return readings;
}

std::string Record(const std::string& name)
{
    std::string record = std::string(RunRecordHeader()) + '\n';
    std::mt19937 random(1040);
    if (name == "empty_lines") {
        record.resize(RunRecordMaxBytes - 1, '\n');
    } else if (name == "writer_rows" || name == "far_apart") {
        double x = 150, y = 50, heading = 0;
        for (std::uint64_t tick = 1; tick <= RunRecordMaxRows; ++tick) {
            heading += (random() % 200 - 100) * 0.01;
            x += std::cos(heading) * 1.7;
            y += std::sin(heading) * 1.7;
            const bool far = name == "far_apart";
            const std::string xs = far ? (tick % 2 ? "-1e9" : "1e9") : Number(x);
            const std::string ys = far ? (tick % 4 < 2 ? "1e9" : "-1e9") : Number(y);
            record += Row(tick, Number(tick * 0.1), xs, ys,
                          Number(heading) + ",17.5," + Number(heading * 3) + Readings(random));
        }
    } else if (name == "longest_lines") {
        // Seven decimal fields of 125 digits and 36 short ones: 1,000 bytes.
        const std::string digits = "1." + std::string(122, '7');
        std::uint64_t tick = 1;
        while (record.size() + 1100 < std::size_t(RunRecordMaxBytes)) {
            std::string row =
                Row(tick++, digits, digits, digits, digits + ',' + digits + ',' + digits + Readings(random));
            record += row;
        }
    }
    return record;
}

// The record files, written once.
const QString& RecordFile(const std::string& name)
{
    static QTemporaryDir folder;
    static std::map<std::string, QString> paths;
    auto found = paths.find(name);
    if (found == paths.end()) {
        const std::string bytes = Record(name);
        const QString path = folder.filePath(QString::fromStdString(name) + ".csv");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return paths[name] = QString();
        found = paths.emplace(name, path).first;
    }
    return found->second;
}

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec * 1e-9;
}

// The baseline's seconds on a file, measured before each benchmark's loop.
double BaselineSeconds(const QString& path, qint64& bytes)
{
    std::vector<char> chunk(1 << 20);
    const double start = ThreadSeconds();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return 0;
    std::int64_t lines = 0;
    bytes = 0;
    qint64 got;
    while ((got = file.read(chunk.data(), qint64(chunk.size()))) > 0) {
        bytes += got;
        lines += std::count(chunk.data(), chunk.data() + got, '\n');
    }
    benchmark::DoNotOptimize(lines);
    return ThreadSeconds() - start;
}

// The process's resident memory now and at its peak since the last reset, in
// KiB, from the kernel's own count.
long long StatusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

void ResetPeak()
{
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly)) reset.write("5");
}

template <class Work>
void Measure(benchmark::State& state, const std::string& name, Work work)
{
    const QString& path = RecordFile(name);
    if (path.isEmpty()) {
        state.SkipWithError("could not write the record");
        return;
    }
    qint64 bytes = 0;
    double baseline = 0;
    double measured = 0;
    long long growth = 0;
    for (auto _ : state) {
        baseline += BaselineSeconds(path, bytes);
        ResetPeak();
        const long long before = StatusKiB("VmRSS:");
        const double start = ThreadSeconds();
        work(path);
        const double seconds = ThreadSeconds() - start;
        growth = std::max(growth, StatusKiB("VmHWM:") - before);
        state.SetIterationTime(seconds);
        measured += seconds;
    }
    state.counters["peak_growth_MiB"] = double(growth) / 1024;
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["x_baseline"] = baseline > 0 ? measured / baseline : 0;
}

void BM_ReadRunRecord(benchmark::State& state, const std::string& name)
{
    Measure(state, name, [&](const QString& path) {
        const TRunRecordRead read = ReadRunRecord(path);
        if (!read.Ok) state.SkipWithError(read.Message.toStdString().c_str());
        benchmark::DoNotOptimize(read.Points.data());
    });
}

// What Draw from file does: read, then draw over a surface of the default
// window's size.
void BM_DrawFromFile(benchmark::State& state, const std::string& name)
{
    TCanvas canvas(640, 480);
    Measure(state, name, [&](const QString& path) {
        const TRunRecordRead read = ReadRunRecord(path);
        if (!read.Ok) state.SkipWithError(read.Message.toStdString().c_str());
        DrawRunPath(canvas, read.Points, 0, 33);
    });
}

}  // namespace

#define PRANVIK_RECORD_BENCH(function, name) \
    BENCHMARK_CAPTURE(function, name, #name)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)
PRANVIK_RECORD_BENCH(BM_ReadRunRecord, empty_lines);
PRANVIK_RECORD_BENCH(BM_ReadRunRecord, writer_rows);
PRANVIK_RECORD_BENCH(BM_ReadRunRecord, longest_lines);
PRANVIK_RECORD_BENCH(BM_DrawFromFile, writer_rows);
PRANVIK_RECORD_BENCH(BM_DrawFromFile, far_apart);

BENCHMARK_MAIN();
