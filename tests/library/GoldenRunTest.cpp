// A long seeded lock-step run in each sample text world, pinned by the hash of
// what it writes: the record and the snapshot, byte for byte. The controller
// is a fixed pseudo-random sequence of speeds, turn rates and tick counts
// (std::mt19937, whose numbers the standard fixes, mapped to tenths by integer
// arithmetic alone), so that any change to the simulation's results, however
// small, changes a hash here. A change that is meant to change the results
// changes these hashes with it; the program and the library give the same
// bytes (tests/scripted), so pinning one pins both.

#include "pranvik/Simulation.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <random>
#include <string>
#include <vector>

namespace {

using pranvik::Simulation;

struct TGoldenRun {
    const char* Name;
    const char* World;
    Simulation::Pose Start;
    unsigned Seed;
    int Ticks;                   // in all, in advances of 1 to 20 ticks
    const char* RecordSha256;    // of the record file
    const char* SnapshotSha256;  // of the PNG file
};

std::string FileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "cannot read " + path.toStdString();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

void PrintTo(const TGoldenRun& run, std::ostream* out)
{
    *out << run.Name;
}

class GoldenRun : public ::testing::TestWithParam<TGoldenRun> {};

// listed: made from a list of one pose and advanced with arrays of one
// value, as programs of many robots make and advance theirs.
void RunGolden(const TGoldenRun& run, bool listed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("run.csv"));
    const QString snapshot = dir.filePath(QStringLiteral("end.png"));
    {
        const std::vector<std::string> worlds = {std::string(PRANVIK_SOURCE_DIR "/worlds/") + run.World};
        Simulation sim =
            listed ? Simulation(worlds, std::vector<Simulation::Pose>{run.Start}) : Simulation(worlds, run.Start);
        sim.record(record.toStdString());
        std::mt19937 numbers(run.Seed);
        int ticks = 0;
        while (ticks < run.Ticks) {
            const double speed = static_cast<int>(numbers() % 401) / 10.0;          // 0 to 40 in/s
            const double turn = (static_cast<int>(numbers() % 1801) - 900) / 10.0;  // -90 to 90 deg/s
            const int count = std::min(1 + static_cast<int>(numbers() % 20), run.Ticks - ticks);
            if (listed)
                sim.advance(std::vector<double>{speed}, std::vector<double>{turn}, count);
            else
                sim.advance(speed, turn, count);
            ticks += count;
        }
        sim.snapshot(snapshot.toStdString());
        sim.close();
    }
    const char* how = listed ? " (one robot listed)" : "";
    EXPECT_EQ(FileSha256(record), run.RecordSha256) << "the record of " << run.Name << how;
    EXPECT_EQ(FileSha256(snapshot), run.SnapshotSha256) << "the snapshot of " << run.Name << how;
}

TEST_P(GoldenRun, WritesTheSameBytes)
{
    RunGolden(GetParam(), false);
    RunGolden(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(
    SampleWorlds, GoldenRun,
    ::testing::Values(TGoldenRun{"Room",
                                 "room.wld",
                                 {150, 50, 0},
                                 27,
                                 6000,
                                 "30f29f20de4f2a9e748562f70843d61d4ecc8f986b999e16598e0e4c42c9d905",
                                 "78dde13359d73d6a29a232896c9090e7bd627d74ca580ea891fb2e95769981e1"},
                      TGoldenRun{"Maze",
                                 "maze.wld",
                                 {30, 30, 45},
                                 1040,
                                 6000,
                                 "9c87c19322b3717c8464c7a523106683e991ea9559380976dea64220c2c21564",
                                 "cb026192c51518403f000a3e70500174bd846f8351bf82603391618a24fdf14a"}),
    [](const ::testing::TestParamInfo<TGoldenRun>& info) { return std::string(info.param.Name); });

}  // namespace
