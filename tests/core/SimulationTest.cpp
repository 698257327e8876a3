// The run without a window: the repaint and sense rules, the tick count and
// the records, the worlds kept for a fresh start, and the picture.

#include "core/SimulationRun.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

constexpr int Top = 33;
constexpr int Bottom = 20;

// A 400 x 300 world with a wall from x = 190 to 200, on a surface with bands.
void OpenWall(TSimulation& simulation)
{
    simulation.SetBands(Top, Bottom);
    simulation.Surface.SetSize(400, 300 + Top + Bottom);
    simulation.World.Width = 400;
    simulation.World.Height = 300;
    simulation.World.AddObstacle({190, 0, 200, 300});
    simulation.WorldLoaded = true;
    simulation.Repaint();
    simulation.FinishRepaint();
}

int Count(const TCanvas& canvas, TColor colour)
{
    int n = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) n += canvas.Pixel(x, y) == colour;
    return n;
}

TEST(Simulation, AReadingAfterAChangeReadsThePictureAsRedrawnAndLeavesNoTraces)
{
    TSimulation simulation;
    int asked = 0, repainted = 0, sensed = 0;
    simulation.RepaintAsked = [&] { ++asked; };
    simulation.Repainted = [&] { ++repainted; };
    simulation.Sensed = [&] { ++sensed; };
    OpenWall(simulation);
    simulation.SetTraces(true, true, true);
    EXPECT_EQ(simulation.Robot->GetSonar(0), 110);  // nothing read yet

    // The old image at (150, 50) lies in the way of sonar 0 from x = 120.
    simulation.Place(120, 50, 0);
    simulation.Place(120, 50, 0);
    EXPECT_EQ(asked, 2);  // once for the wall, once for both places
    EXPECT_TRUE(simulation.RepaintPending());
    simulation.Sense();
    EXPECT_FALSE(simulation.RepaintPending());
    EXPECT_EQ(repainted, 2);
    EXPECT_EQ(sensed, 1);
    EXPECT_EQ(simulation.Robot->GetSonar(0), 190 - 120 - 10);
    EXPECT_EQ(Count(simulation.Surface, clBlue), 0);
    EXPECT_EQ(Count(simulation.Surface, clGreen), 0);
    EXPECT_EQ(simulation.Surface.Pixel(120, 50 + Top), clRed);  // drawn while stopped

    // Read again on the same picture, the probes draw their marks.
    simulation.Sense();
    EXPECT_GT(Count(simulation.Surface, clBlue), 0);
    EXPECT_EQ(simulation.Robot->GetSonar(0), 190 - 120 - 10);

    // During a run a repaint leaves the robot to the step, which carries out
    // a pending repaint first.
    simulation.SetRunning(true);
    simulation.Repaint();
    simulation.Robot->SetVelocity(10, 0);
    simulation.Step();
    EXPECT_EQ(repainted, 3);
    EXPECT_EQ(simulation.Surface.Pixel(119, 49 + Top), clSilver);  // the trail mark at the old place
    EXPECT_EQ(simulation.Robot->GetSonar(0), 190 - 121 - 10);
}

TEST(Simulation, StepsAreCountedAndRecordedWhileARecordIsAttached)
{
    QTemporaryDir dir;
    TSimulation simulation;
    OpenWall(simulation);
    simulation.SetRunning(true);
    simulation.Robot->SetVelocity(10, 0);
    TRunRecord record;
    ASSERT_TRUE(record.Open(dir.filePath("run.csv")));
    bool failed = false;
    ASSERT_TRUE(simulation.AttachRecord(record, [&](bool whole) { failed = failed || !whole; }));
    for (int i = 0; i < 3; ++i) simulation.Step();
    simulation.DetachRecord(record);
    simulation.Step();
    record.Close();
    EXPECT_FALSE(failed);
    EXPECT_EQ(simulation.Ticks(), 4u);
    EXPECT_DOUBLE_EQ(simulation.SimulatedSeconds(), 0.4);
    EXPECT_EQ(simulation.State().Tick, 4u);
    EXPECT_DOUBLE_EQ(simulation.State().X, 154);

    QFile file(dir.filePath("run.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5);  // header, three rows, the empty end
    EXPECT_TRUE(lines[1].startsWith("1,0.1,151,50,"));
    EXPECT_TRUE(lines[3].startsWith("3,0.3,153,50,"));

    simulation.ResetTicks();
    EXPECT_EQ(simulation.Ticks(), 0u);
}

TEST(Simulation, TheWorldsKeptComeBackAsTheyWere)
{
    TSimulation simulation;
    OpenWall(simulation);
    const QImage before = simulation.Picture();
    simulation.KeepWorld();
    simulation.NewWorld();
    simulation.FinishRepaint();
    EXPECT_EQ(simulation.Surface.Pixel(195, 100 + Top), clWhite);
    simulation.RestoreWorld();
    simulation.FinishRepaint();
    EXPECT_TRUE(simulation.WorldLoaded);
    EXPECT_EQ(simulation.World.Count, 1);
    EXPECT_TRUE(simulation.Picture() == before);
    // The picture is the world's part of the surface, bands cut off.
    EXPECT_EQ(before.size(), QSize(400, 300));
}

TEST(Simulation, TheSnapshotIsThePictureAt96DotsPerInch)
{
    TSimulation simulation;
    OpenWall(simulation);
    simulation.Place(100, 150, 30);
    simulation.Sense();
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(simulation.WriteSnapshot(dir.filePath("shot.png"), error)) << error.toStdString();
    QImage shot(dir.filePath("shot.png"), "png");
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.dotsPerMeterX(), 3780);
    EXPECT_EQ(shot.convertToFormat(QImage::Format_RGB32), simulation.Picture().convertToFormat(QImage::Format_RGB32));
}

TEST(Simulation, APoseFieldThatIsNotFiniteIsRefusedWithTheDialogsWords)
{
    EXPECT_TRUE(IsPoseValue(-1e300));
    EXPECT_FALSE(IsPoseValue(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(IsPoseValue(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(PoseValueOutOfRange("9e999"), "'9e999' is out of range: a position and a heading must be finite numbers");
}

// Two runs of the same world and moves, one sharing the obstacles of the
// world's picture: the probes read the shared map only while the surface has
// those obstacles, and every reading and the picture are those of the run alone.
TEST(Simulation, ProbesReadSharedObstaclesOnlyWhileTheSurfaceHasThem)
{
    // The wall over a picture with a patch in the robot's own colour.
    QTemporaryDir folder;
    const QString patch = folder.filePath("patch.png");
    QImage ground(400, 300, QImage::Format_RGB32);
    ground.fill(Qt::white);
    for (int y = 200; y < 220; ++y)
        for (int x = 100; x < 120; ++x) ground.setPixel(x, y, qRgb(255, 0, 0));
    ASSERT_TRUE(ground.save(patch));
    TSimulation alone, sharing, other;
    for (TSimulation* simulation : {&alone, &sharing, &other}) {
        OpenWall(*simulation);  // stopped: the robot is drawn at (150, 50)
        ASSERT_TRUE(simulation->MergeWorld(patch).Ok);
        simulation->FinishRepaint();
        simulation->SetTraces(true, false, false);
    }
    const std::shared_ptr<const TObstacleMap> obstacles = sharing.WorldObstacles();
    sharing.ShareWorldObstacles(obstacles);
    EXPECT_TRUE(sharing.ReadsSharedObstacles());  // the surface is the picture and the robot's image
    other.Place(60, 60, 0);
    other.Sense();
    other.ShareWorldObstacles(std::make_shared<const TObstacleMap>(TCanvas(400, 300 + Top + Bottom)));  // no wall
    EXPECT_FALSE(other.ReadsSharedObstacles());
    other.ShareWorldObstacles(obstacles);
    EXPECT_TRUE(other.ReadsSharedObstacles());  // the robot elsewhere, its image taken off to compare

    const auto place = [](double x, double y, bool trail, bool sonar) {
        return [=](TSimulation& s) {
            s.SetTraces(trail, sonar, false);
            s.Place(x, y, 0);
            s.Sense();
        };
    };
    struct Phase {
        const char* What;
        std::function<void(TSimulation&)> Before;
        double Speed, Turn;
        int Steps;
        bool Reads;  // the shared obstacles, after the phase
    };
    const Phase phases[] = {
        {"towards the wall", [](TSimulation& s) { s.SetRunning(true); }, 20, 0, 5, true},
        {"through it, its trail over it", nullptr, 20, 0, 30, false},  // a passage at rows 49 to 51
        {"turned about", nullptr, 0, 180, 10, false},
        {"looking through the passage", nullptr, 20, 0, 4, false},
        {"placed: a repaint", place(150, 150, true, false), 20, 0, 3, true},
        {"placed in the wall: its image left behind", place(195, 150, false, false), 20, 0, 6, false},
        {"placed away from it", place(100, 150, false, false), 20, 0, 3, true},
        {"onto the patch: its image left there", place(80, 210, false, false), 20, 0, 14, false},
        {"placed again", place(100, 150, false, false), 20, 0, 3, true},
        {"beams drawn", place(100, 100, false, true), 20, 0, 2, false},
        {"no traces", place(100, 100, false, false), 0, 30, 3, true},
    };
    int shared = 0;
    for (const Phase& phase : phases) {
        for (TSimulation* simulation : {&alone, &sharing}) {
            if (phase.Before) phase.Before(*simulation);
            simulation->Robot->SetVelocity(phase.Speed, phase.Turn);
        }
        for (int step = 0; step < phase.Steps; ++step) {
            alone.Step();
            sharing.Step();
            shared += sharing.ReadsSharedObstacles();
            const TSimulationState a = alone.State(), b = sharing.State();
            ASSERT_TRUE(std::equal(std::begin(a.Sonars), std::end(a.Sonars), std::begin(b.Sonars))
                        && std::equal(std::begin(a.Bumpers), std::end(a.Bumpers), std::begin(b.Bumpers)) && a.X == b.X
                        && a.Y == b.Y && a.Heading == b.Heading)
                << phase.What << ", step " << step;
        }
        EXPECT_EQ(sharing.ReadsSharedObstacles(), phase.Reads) << phase.What;
    }
    EXPECT_GT(shared, 0);
    sharing.ShowHeldImage();
    EXPECT_EQ(sharing.Picture(), alone.Picture());
}

}  // namespace
