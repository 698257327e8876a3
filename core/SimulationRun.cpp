#include "core/SimulationRun.h"

#include "core/Truncate.h"
#include "io/OutputFile.h"
#include "io/PngEncoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The largest trail mark: 3 by 3 pixels, 4 where a coordinate truncates across zero.
constexpr std::int64_t TrailMarkSide = 4;

}  // namespace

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
    return QStringLiteral(
               "'%1' is out of range: a speed and a turn rate lie from -999 to 9999 tenths "
               "(-99.9 to 999.9)")
        .arg(text);
}

TSimulation::TSimulation(const TStartPose& start)
    : Robot(std::make_unique<TRobot>(Surface, start.X, start.Y, start.Heading, StepMs * 0.001))
{
}

void TSimulation::SetBands(int top, int bottom)
{
    StopSharing();
    FTop = std::max(top, 0);
    FBottom = std::max(bottom, 0);
    Surface.SetExcludedBands(FTop, FBottom);
}

void TSimulation::Repaint()
{
    if (FRepaintPending) return;
    FRepaintPending = true;
    if (RepaintAsked) RepaintAsked();
}

void TSimulation::FinishRepaint()
{
    if (FRepaintPending) DoRepaint();
}

void TSimulation::DoRepaint()
{
    FRepaintPending = false;
    // White ground wipes every trail, sonar and bumper mark, and the robot's image.
    Surface.Clear();
    FImageOn = FImageHeld = false;
    PaintWorld();
    Robot->Sensed = FShared && FShared->Matches(Surface) ? FShared.get() : nullptr;
    // During a run the next step draws the robot.
    if (!FRunning) PaintRobot();
    if (Repainted) Repainted();
}

void TSimulation::Paint()
{
    // Over whatever the surface holds, which may then differ from the shared picture.
    StopSharing();
    PaintWorld();
    if (!FRunning) PaintRobot();
}

void TSimulation::PaintWorld()
{
    if (WorldLoaded) World.Draw(Surface, Dx(), Dy());
}

void TSimulation::PaintRobot()
{
    // Held back while the shared obstacles are read.
    FImageHeld = Robot->Sensed != nullptr;
    if (!FImageHeld) Robot->Draw(Dx(), Dy());
    ImageDrawnHere();
}

void TSimulation::ImageDrawnHere()
{
    FImageOn = true;
    FImageX = Robot->X;
    FImageY = Robot->Y;
    FImageHeading = Robot->Heading;
}

void TSimulation::Sense()
{
    if (!FRepaintPending) {
        if (Robot->Sensed && !SharedSenseAllowed(Robot->ShowSonar || Robot->ShowBumper)) StopSharing();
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
    if (Sensed) Sensed();
}

void TSimulation::Step()
{
    // Where an event loop would have carried it out: before the tick.
    FinishRepaint();
    ++FTicks;
    if (Robot->Sensed && SharedStepAllowed()) {
        // The erase would take the image off and the draw put it on at the
        // new pose: it is held back instead, and the step draws its trail alone.
        if (FImageOn && !FImageHeld) Robot->Draw(Dx(), Dy());
        Robot->StepWithoutImage(Dx(), Dy());
        ImageDrawnHere();
        FImageHeld = true;
    } else {
        StopSharing();
        Robot->Step(Dx(), Dy());
        ImageDrawnHere();
    }
    WriteRows();
}

bool TSimulation::ImageAtRobot() const
{
    return FImageOn && FImageX == Robot->X && FImageY == Robot->Y && FImageHeading == Robot->Heading;
}

bool TSimulation::SharedSenseAllowed(bool beams) const
{
    // A beam can cover an obstacle pixel that a later probe reads; an image
    // away from the robot is one that its probes can reach.
    return !beams && FImageOn == ImageAtRobot() && Surface.Width() == FShared->Width()
           && Surface.Height() == FShared->Height();
}

bool TSimulation::SharedStepAllowed() const
{
    if (!SharedSenseAllowed(Robot->ShowSonar || Robot->ShowBumper)) return false;
    // What the erase finds at the centre pixel. That of a held image is the
    // first pixel of its heading line, the ground NOT-XOR the robot's colour
    // (the body's outline keeps nine pixels away from it).
    TColor centre = Surface.Pixel(TruncToInt(Dx() + Robot->X), TruncToInt(Dy() + Robot->Y));
    if (FImageHeld && centre != TCanvas::Outside) centre ^= ~Robot->Color & clWhite;
    // Otherwise the erase would leave an image behind, or draw one where there was none.
    if ((centre != clWhite) != FImageOn) return false;
    return !(Robot->ShowTrail && TrailOverObstacle());
}

// Whether the trail mark, silver with its centre in the brush, may change an
// obstacle pixel.
bool TSimulation::TrailOverObstacle() const
{
    const TRect mark = Robot->TrailMark(Dx(), Dy());
    const std::int64_t width = static_cast<std::int64_t>(mark.Right) - mark.Left;
    const std::int64_t height = static_cast<std::int64_t>(mark.Bottom) - mark.Top;
    if (Surface.Pen.Mode != TPenMode::Copy
        || (Surface.Brush.Style == TBrushStyle::Solid && (Surface.Brush.Color & clWhite) == clBlack) || width < 0
        || height < 0 || width > TrailMarkSide || height > TrailMarkSide)
        return true;
    for (std::int64_t y = mark.Top; y < mark.Bottom; ++y)
        for (std::int64_t x = mark.Left; x < mark.Right; ++x)
            if (FShared->Obstacle(static_cast<int>(x), static_cast<int>(y))) return true;
    return false;
}

void TSimulation::DrawImageAt(double x, double y, double heading)
{
    TRobot& robot = *Robot;
    const double atX = std::exchange(robot.X, x);
    const double atY = std::exchange(robot.Y, y);
    const double atHeading = std::exchange(robot.Heading, heading);
    robot.Draw(Dx(), Dy());
    robot.X = atX;
    robot.Y = atY;
    robot.Heading = atHeading;
}

void TSimulation::ShowHeldImage()
{
    if (FImageHeld) DrawImageAt(FImageX, FImageY, FImageHeading);
    FImageHeld = false;
}

void TSimulation::StopSharing()
{
    ShowHeldImage();
    Robot->Sensed = nullptr;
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
    if (loaded.Ok) Repaint();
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
        if (!slot.Record || !slot.Record->IsOpen()) continue;
        const bool whole = slot.Record->WriteRow(FTicks, SimulatedSeconds(), *Robot);
        if (slot.Written) slot.Written(whole);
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

std::shared_ptr<const TObstacleMap> TSimulation::WorldObstacles() const
{
    TCanvas picture(Surface.Width(), Surface.Height());
    picture.SetExcludedBands(FTop, FBottom);
    picture.Pen = Surface.Pen;
    picture.Brush = Surface.Brush;
    picture.Clear();
    if (WorldLoaded) World.Draw(picture, Dx(), Dy());
    return std::make_shared<const TObstacleMap>(picture);
}

void TSimulation::ShareWorldObstacles(std::shared_ptr<const TObstacleMap> obstacles)
{
    StopSharing();
    FShared = std::move(obstacles);
    if (!FShared || FRepaintPending || FImageOn != ImageAtRobot()) return;
    // The robot's image taken off to compare (drawing it twice leaves every
    // pixel as it was), and held back when the rest has the obstacles.
    if (FImageOn) Robot->Draw(Dx(), Dy());
    if (FShared->Matches(Surface)) {
        Robot->Sensed = FShared.get();
        FImageHeld = FImageOn;
    } else if (FImageOn) {
        Robot->Draw(Dx(), Dy());
    }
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
        picture =
            QImage(surface.constScanLine(FTop), size.width(), size.height(), surface.bytesPerLine(), surface.format());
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
