// The run without a window: the repaint and sense rules, the tick count and
// the records, the worlds kept for a fresh start, and the picture.

#include "core/SimulationRun.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    EXPECT_EQ(PoseValueOutOfRange("9e999"),
              "'9e999' is out of range: a position and a heading must be finite numbers");
}

}  // namespace
