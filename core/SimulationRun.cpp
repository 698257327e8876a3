#include "core/SimulationRun.h"

#include "io/OutputFile.h"
#include "io/PngEncoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

bool IsPoseValue(double value)
{
    return std::isfinite(value);
}

QString PoseValueOutOfRange(const QString& text)
{
    return QStringLiteral("'%1' is out of range: a position and a heading must be finite numbers").arg(text);
}

bool IsVelocityTenths(double tenths)
{
    const double whole = std::copysign(std::floor(std::fabs(tenths) + 0.5), tenths);
    return whole >= -999 && whole <= 9999;  // false for NaN
}

QString VelocityOutOfRange(const QString& text)
{
    return QStringLiteral("'%1' is out of range: a speed and a turn rate lie from -999 to 9999 tenths "
                          "(-99.9 to 999.9)").arg(text);
}

TSimulation::TSimulation(const TStartPose& start)
    : Robot(std::make_unique<TRobot>(Surface, start.X, start.Y, start.Heading, StepMs * 0.001))
{
}

void TSimulation::SetBands(int top, int bottom)
{
    FTop = std::max(top, 0);
    FBottom = std::max(bottom, 0);
    Surface.SetExcludedBands(FTop, FBottom);
}

void TSimulation::Repaint()
{
    if (FRepaintPending)
        return;
    FRepaintPending = true;
    if (RepaintAsked)
        RepaintAsked();
}

void TSimulation::FinishRepaint()
{
    if (FRepaintPending)
        DoRepaint();
}

void TSimulation::DoRepaint()
{
    FRepaintPending = false;
    // White ground wipes every trail, sonar and bumper mark.
    Surface.Clear();
    Paint();
    if (Repainted)
        Repainted();
}

void TSimulation::Paint()
{
    if (WorldLoaded)
        World.Draw(Surface, Dx(), Dy());
    // During a run the next step draws the robot.
    if (!FRunning)
        Robot->Draw(Dx(), Dy());
}

void TSimulation::Sense()
{
    if (!FRepaintPending) {
        Robot->SenseAll(Dx(), Dy());
    } else {
        // What changed is drawn first, so that the readings are those of the
        // picture about to be shown, never of the one it replaces.
        DoRepaint();
        const bool sonar = std::exchange(Robot->ShowSonar, false);
        const bool bumper = std::exchange(Robot->ShowBumper, false);
        Robot->SenseAll(Dx(), Dy());
        Robot->ShowSonar = sonar;
        Robot->ShowBumper = bumper;
    }
    if (Sensed)
        Sensed();
}

void TSimulation::Step()
{
    // Where an event loop would have carried it out: before the tick.
    FinishRepaint();
    ++FTicks;
    Robot->Step(Dx(), Dy());
    WriteRows();
}

double TSimulation::SimulatedSeconds() const
{
    // Whole milliseconds first, so that tick 3 is 0.3 s and not 0.30000000000000004.
    return static_cast<double>(FTicks) * StepMs / 1000.0;
}

void TSimulation::NewWorld()
{
    WorldLoaded = false;
    World.Clear();
    Repaint();
}

TLoadResult TSimulation::OpenWorld(const QString& path)
{
    WorldLoaded = false;
    World.Clear();
    const TLoadResult loaded = World.LoadFromFile(path);
    WorldLoaded = loaded.Ok;
    Repaint();
    return loaded;
}

TLoadResult TSimulation::MergeWorld(const QString& path)
{
    const TLoadResult loaded = World.LoadFromFile(path);
    if (loaded.Ok)
        Repaint();
    return loaded;
}

void TSimulation::KeepWorld()
{
    FKeptWorld.CopyFrom(World);
    FKeptLoaded = WorldLoaded;
}

void TSimulation::RestoreWorld()
{
    World.CopyFrom(FKeptWorld);
    WorldLoaded = FKeptLoaded;
    Repaint();
}

void TSimulation::StartTrial(double x, double y, double heading)
{
    ResetTicks();
    RestoreWorld();
    Place(x, y, heading);
    // A run started afresh draws its robot before its client comes, and its
    // first step erases it: the picture must be that one.
    const bool running = std::exchange(FRunning, false);
    Sense();
    FRunning = running;
}

void TSimulation::Place(double x, double y, double heading)
{
    Robot->SetPose(x, y, heading);
    Repaint();
}

void TSimulation::SetTraces(bool trail, bool sonar, bool bumper)
{
    Robot->ShowTrail = trail;
    Robot->ShowSonar = sonar;
    Robot->ShowBumper = bumper;
}

TSimulationState TSimulation::State() const
{
    TSimulationState state;
    state.Tick = FTicks;
    state.X = Robot->GetX();
    state.Y = Robot->GetY();
    state.Heading = Robot->GetHeading();
    state.Speed = Robot->GetSpeed();
    state.TurnRate = Robot->GetTurnRate();
    std::copy(std::begin(Robot->SonarRange), std::end(Robot->SonarRange), state.Sonars);
    std::copy(std::begin(Robot->BumperHit), std::end(Robot->BumperHit), state.Bumpers);
    return state;
}

bool TSimulation::AttachRecord(TRunRecord& record, std::function<void(bool written)> written)
{
    DetachRecord(record);
    for (TAttached& slot : FRecords) {
        if (!slot.Record) {
            slot.Record = &record;
            slot.Written = std::move(written);
            return true;
        }
    }
    return false;
}

void TSimulation::DetachRecord(TRunRecord& record)
{
    for (TAttached& slot : FRecords) {
        if (slot.Record == &record) {
            slot.Record = nullptr;
            slot.Written = nullptr;
        }
    }
}

void TSimulation::WriteRows()
{
    for (TAttached& slot : FRecords) {
        if (!slot.Record || !slot.Record->IsOpen())
            continue;
        const bool whole = slot.Record->WriteRow(FTicks, SimulatedSeconds(), *Robot);
        if (slot.Written)
            slot.Written(whole);
    }
}

QImage TSimulation::Picture() const
{
    const QSize size = PictureSize();
    QImage picture = Surface.Image().copy(0, FTop, size.width(), size.height());
    picture.setDotsPerMeterX(DotsPerMeter);
    picture.setDotsPerMeterY(DotsPerMeter);
    return picture;
}

QSize TSimulation::PictureSize() const
{
    return {Surface.Width(), std::max(0, Surface.Height() - FTop - FBottom)};
}

bool TSimulation::WriteSnapshot(const QString& path, QString& error, int wakeHandle) const
{
    const QString failed = QStringLiteral("Could not write the picture \"%1\": %2");
    // Made whole in memory first: the file gets it as one unit, written or
    // cut back to nothing, and every error of the write is seen.
    // Picture() without its copy: the rows are read where the surface keeps them.
    const QImage surface = Surface.Image();
    const QSize size = PictureSize();
    QImage picture;
    if (!size.isEmpty())
        picture = QImage(surface.constScanLine(FTop), size.width(), size.height(), surface.bytesPerLine(),
                         surface.format());
    picture.setDotsPerMeterX(DotsPerMeter);
    picture.setDotsPerMeterY(DotsPerMeter);
    QString encodeError;
    const QByteArray png = EncodePng(picture, encodeError);
    if (png.isEmpty()) {
        error = failed.arg(path, encodeError);
        return false;
    }
    TOutputFile file(static_cast<std::size_t>(png.size()));
    if (!file.Open(path) || !file.Write(png.constData(), static_cast<std::size_t>(png.size()))
        || !file.Drain(SnapshotWaitMs, wakeHandle) || !file.Close()) {
        error = failed.arg(path, file.Error());
        return false;
    }
    return true;
}
