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

// Robots sensed by one thread at a time: enough to make taking a chunk cheap,
// few enough that the threads end together.
constexpr int SenseChunk = 32;

// The most threads a world's tick is shared by.
constexpr int MostThreads = 64;

// The pixels of a body's outline in its box of 20 by 20, from the box's corner.
struct TOutline {
    int Count = 0;
    std::array<std::pair<int, int>, 400> Pixels;
};

const TOutline& BodyOutline()
{
    static const TOutline outline = [] {
        TCanvas box(20, 20);
        box.Pen = {clWhite, TPenMode::Xor};
        box.Brush.Style = TBrushStyle::Clear;
        box.Ellipse(0, 0, 20, 20);
        TOutline pixels;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (box.Pixel(x, y) == clBlack) pixels.Pixels[static_cast<std::size_t>(pixels.Count++)] = {x, y};
        return pixels;
    }();
    return outline;
}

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
    : Robot(std::make_unique<TRobot>(Surface, start.X, start.Y, start.Heading, StepMs * 0.001)),
      FRobots{Robot.get()},
      FImages(1)
{
}

TSimulation::~TSimulation() = default;

TRobot& TSimulation::RobotAt(int number)
{
    return number >= 1 && number <= RobotCount() ? *FRobots[static_cast<std::size_t>(number - 1)] : *Robot;
}

const TRobot& TSimulation::RobotAt(int number) const
{
    return number >= 1 && number <= RobotCount() ? *FRobots[static_cast<std::size_t>(number - 1)] : *Robot;
}

bool TSimulation::SetRobots(const std::vector<TStartPose>& poses)
{
    if (poses.empty() || poses.size() > static_cast<std::size_t>(MaxRobots)) return false;
    const std::size_t count = poses.size();
    if (count > 1 && !Many()) {
        // Robot 1's image as the one robot left it, now tracked with the others'.
        StopSharing();
        FImages[0] = {FImageOn, FImageX, FImageY, FImageHeading};
    } else if (count == 1 && Many()) {
        FImageOn = FImages[0].On;
        FImageX = FImages[0].X;
        FImageY = FImages[0].Y;
        FImageHeading = FImages[0].Heading;
    }
    if (count - 1 < FOwned.size()) FOwned.resize(count - 1);
    FOwned.reserve(count - 1);
    while (FOwned.size() < count - 1) {
        const TStartPose& pose = poses[FOwned.size() + 1];
        auto robot = std::make_unique<TRobot>(Surface, pose.X, pose.Y, pose.Heading, StepMs * 0.001);
        robot->Color = RobotColor(static_cast<int>(FOwned.size()) + 2);
        robot->ShowTrail = Robot->ShowTrail;
        robot->ShowSonar = Robot->ShowSonar;
        robot->ShowBumper = Robot->ShowBumper;
        FOwned.push_back(std::move(robot));
    }
    FRobots.resize(count);
    for (std::size_t i = 1; i < count; ++i) FRobots[i] = FOwned[i - 1].get();
    // The images of robots that are gone stay until the repaint asked for below.
    FImages.resize(count);
    FProbedValid = false;
    BodyOutline();  // made once, here rather than in a step
    for (std::size_t i = 0; i < count; ++i) FRobots[i]->SetPose(poses[i].X, poses[i].Y, poses[i].Heading);
    Repaint();
    return true;
}

TColor TSimulation::RobotColor(int number)
{
    if (number <= 1) return clRed;
    // Which robot: number - 1 in the low bits (bits 1 to 4 of red, 0 to 4 of
    // green and of blue; red's bit 0 always set), laid so that 0 would be
    // red's. Distinct colours for up to 2^14 robots, none the inverse of
    // another (that would have red's bit 0 clear), none black.
    const int code = (number - 1) & 0x3FFF;
    // The look: hues spread by the golden ratio, at a few brightness levels.
    const double golden = 0.6180339887498949;
    double hue = 0.5 + (code - 1) * golden;
    hue = (hue - std::floor(hue)) * 6;
    const double value = 255 - 48 * ((code - 1) / 7 % 3);
    const int sector = std::clamp(static_cast<int>(hue), 0, 5);
    const double rising = value * (hue - sector), falling = value - rising;
    double r = 0, g = 0, b = 0;
    switch (sector) {
        case 0:
            r = value, g = rising;
            break;
        case 1:
            r = falling, g = value;
            break;
        case 2:
            g = value, b = rising;
            break;
        case 3:
            g = falling, b = value;
            break;
        case 4:
            b = value, r = rising;
            break;
        default:
            b = value, r = falling;
            break;
    }
    TColor red = (static_cast<TColor>(r) & 0xE0) | ((static_cast<TColor>(code & 15) ^ 15) << 1) | 1;
    TColor green = (static_cast<TColor>(g) & 0xE0) | static_cast<TColor>((code >> 4) & 31);
    const TColor blue = (static_cast<TColor>(b) & 0xE0) | static_cast<TColor>((code >> 9) & 31);
    // Never white, nor a colour whose line turns a trace or a robot's outline
    // over a trace black (the inverses of silver, blue and green).
    for (;;) {
        const TColor colour = red | green << 8 | blue << 16;
        if (colour != clWhite && colour != (~clSilver & clWhite) && colour != (~clBlue & clWhite)
            && colour != (~clGreen & clWhite))
            return colour;
        green ^= 0x80;
        if ((green & 0x80) == 0) red ^= 0x80;
    }
}

void TSimulation::SetThreads(int threads)
{
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    FPool.SetThreads(std::clamp(threads, 1, MostThreads));
}

void TSimulation::SetBands(int top, int bottom)
{
    StopSharing();
    FTop = std::max(top, 0);
    FBottom = std::max(bottom, 0);
    FProbedValid = false;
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
    for (TImage& image : FImages) image.On = false;
    FTraced = false;
    FProbedValid = false;
    PaintWorld();
    Robot->Sensed = !Many() && FShared && FShared->Matches(Surface) ? FShared.get() : nullptr;
    // During a run the next step draws the robot.
    if (!FRunning) PaintRobot();
    if (Repainted) Repainted();
}

void TSimulation::Paint()
{
    // Over whatever the surface holds, which may then differ from the shared picture.
    StopSharing();
    if (Many()) ImagesOff();
    FProbedValid = false;
    PaintWorld();
    if (!FRunning) PaintRobot();
}

void TSimulation::PaintWorld()
{
    if (!WorldLoaded) return;
    World.Draw(Surface, Dx(), Dy());
    if (FTraced) World.Draw(FUntraced, Dx(), Dy());
}

void TSimulation::PaintRobot()
{
    if (Many()) {
        ImagesOn();
        return;
    }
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
    if (Many()) {
        // As for one robot: no marks on a picture just redrawn.
        const bool pending = FRepaintPending;
        if (pending) DoRepaint();
        SenseMany(!pending);
        if (Sensed) Sensed();
        return;
    }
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
    const double start = Timed() ? PhaseTimes->Now() : 0.0;
    const TPhaseTimes before = Timed() ? *PhaseTimes : TPhaseTimes();
    // Where an event loop would have carried it out: before the tick.
    FinishRepaint();
    ++FTicks;
    if (Many()) {
        StepMany();
    } else if (Robot->Sensed && SharedStepAllowed()) {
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
    if (Timed()) {
        const double phases = PhaseTimes->MoveAndDraw - before.MoveAndDraw + PhaseTimes->Sense - before.Sense;
        PhaseTimes->Rest += PhaseTimes->Now() - start - phases;
    }
}

void TSimulation::StepMany()
{
    const double start = Timed() ? PhaseTimes->Now() : 0.0;
    const int dx = Dx(), dy = Dy();
    ImagesOff();
    bool trail = false;
    for (const TRobot* robot : FRobots) trail = trail || robot->ShowTrail;
    if (trail) BeginTraces();
    // Overlapping marks: every border first, then every middle, so that a
    // mark's middle never depends on which robot came first.
    for (TRobot* robot : FRobots)
        if (robot->ShowTrail) robot->DrawTraceBorder(dx, dy);
    for (TRobot* robot : FRobots)
        if (robot->ShowTrail) robot->DrawTraceMiddle(dx, dy);
    for (TRobot* robot : FRobots) robot->Advance();
    ImagesOn();
    const double moved = Timed() ? PhaseTimes->Now() : 0.0;
    SenseMany(true);
    if (Timed()) {
        const double sensed = PhaseTimes->Now();
        PhaseTimes->MoveAndDraw += moved - start;
        PhaseTimes->Sense += sensed - moved;
    }
}

void TSimulation::SenseMany(bool marks)
{
    const int dx = Dx(), dy = Dy();
    struct TJob {
        TRobot* const* Robots;
        const TObstacleMap* Surface;
        int Dx, Dy;
    } job{FRobots.data(), &ProbedObstacles(), dx, dy};
    FPool.Run(
        RobotCount(), SenseChunk,
        [](void* context, int begin, int end) {
            const TJob& job = *static_cast<const TJob*>(context);
            for (int i = begin; i < end; ++i) job.Robots[i]->ReadAll(*job.Surface, job.Dx, job.Dy);
        },
        &job);
    if (!marks) return;
    bool sonar = false, bumper = false;
    for (const TRobot* robot : FRobots) {
        sonar = sonar || robot->ShowSonar;
        bumper = bumper || robot->ShowBumper;
    }
    if (!sonar && !bumper) return;
    BeginTraces();
    // The marks go under the images: those that are on come off the surface
    // meanwhile (they stay on the copy without traces).
    for (std::size_t i = 0; i < FImages.size(); ++i)
        if (FImages[i].On) DrawImage(static_cast<int>(i), false);
    for (TRobot* robot : FRobots)
        if (robot->ShowSonar) robot->DrawSonarMarks(dx, dy);
    for (TRobot* robot : FRobots)
        if (robot->ShowBumper) robot->DrawBumperMarks(dx, dy);
    for (std::size_t i = 0; i < FImages.size(); ++i)
        if (FImages[i].On) DrawImage(static_cast<int>(i), false);
}

// XOR at the pose of the image, which puts it on where it is off and takes
// it off where it is on: on the surface, and on the copy without traces
// while there is one and untracedToo.
void TSimulation::DrawImage(int index, bool untracedToo)
{
    const TImage& image = FImages[static_cast<std::size_t>(index)];
    TRobot& robot = *FRobots[static_cast<std::size_t>(index)];
    const double atX = std::exchange(robot.X, image.X);
    const double atY = std::exchange(robot.Y, image.Y);
    const double atHeading = std::exchange(robot.Heading, image.Heading);
    robot.Draw(Surface, Dx(), Dy());
    if (FTraced && untracedToo) robot.Draw(FUntraced, Dx(), Dy());
    if (FProbedValid && (!FTraced || untracedToo)) RefreshImage(image);
    robot.X = atX;
    robot.Y = atY;
    robot.Heading = atHeading;
}

// The black pixels of the probed surface made again where an image was just
// drawn: its outline and its heading line's box; the whole box, and one more
// for a line whose end truncates across zero, where the box is not 20 by 20.
void TSimulation::RefreshImage(const TImage& image)
{
    const TCanvas& surface = FTraced ? FUntraced : Surface;
    const std::int64_t left = TruncToInt(Dx() + image.X - 10), top = TruncToInt(Dy() + image.Y - 10);
    const std::int64_t right = TruncToInt(Dx() + image.X + 10), bottom = TruncToInt(Dy() + image.Y + 10);
    if (right - left != 20 || bottom - top != 20) {
        FProbed.Refresh(surface, left, top, right + 1, bottom + 1);
        return;
    }
    const TOutline& outline = BodyOutline();
    for (int i = 0; i < outline.Count; ++i) {
        const auto [x, y] = outline.Pixels[static_cast<std::size_t>(i)];
        FProbed.Refresh(surface, left + x, top + y);
    }
    const std::int64_t cx = TruncToInt(Dx() + image.X), cy = TruncToInt(Dy() + image.Y);
    const std::int64_t ex = TruncToInt(Dx() + image.X + 9 * std::cos(image.Heading));
    const std::int64_t ey = TruncToInt(Dy() + image.Y + 9 * std::sin(image.Heading));
    FProbed.Refresh(surface, std::min(cx, ex), std::min(cy, ey), std::max(cx, ex) + 1, std::max(cy, ey) + 1);
}

// Before the first trace since the repaint: the surface as it is, copied.
void TSimulation::BeginTraces()
{
    if (FTraced && FUntraced.Width() == Surface.Width() && FUntraced.Height() == Surface.Height()) return;
    FUntraced.Pen = Surface.Pen;
    FUntraced.Brush = Surface.Brush;
    FUntraced.SetExcludedBands(FTop, FBottom);
    if (FUntraced.Width() != Surface.Width() || FUntraced.Height() != Surface.Height())
        FUntraced.SetSize(Surface.Width(), Surface.Height());
    FUntraced.Draw(0, 0, Surface.Image());
    FTraced = true;
}

const TObstacleMap& TSimulation::ProbedObstacles()
{
    const TCanvas& surface = ProbedSurface();
    if (!FProbedValid || FProbed.Width() != surface.Width() || FProbed.Height() != surface.Height()) {
        FProbed.Assign(surface);
        FProbedValid = true;
    }
    return FProbed;
}

const TCanvas& TSimulation::ProbedSurface()
{
    // A surface sized anew without a repaint has no traces to leave out.
    if (FTraced && (FUntraced.Width() != Surface.Width() || FUntraced.Height() != Surface.Height())) FTraced = false;
    return FTraced ? FUntraced : Surface;
}

// The rows of an image's box asked into the caches ahead of its drawing:
// on a large surface each row is a line of memory of its own, and a robot's
// neighbour in number is anywhere.
void TSimulation::Prefetch(double x, double y) const
{
    const TCanvas::TReader pixels = Surface.Reader();
    const std::int64_t left = std::clamp<std::int64_t>(TruncToInt(Dx() + x - 10), 0, pixels.Width - 1);
    const std::int64_t right = std::clamp<std::int64_t>(TruncToInt(Dx() + x + 10), 0, pixels.Width - 1);
    const std::int64_t top = std::max<std::int64_t>(TruncToInt(Dy() + y - 10), pixels.ClipTop);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{TruncToInt(Dy() + y + 10)} + 1, pixels.ClipTop + pixels.ClipRows);
    for (std::int64_t row = top; row < bottom; ++row) {
        const std::uint32_t* line = pixels.Bits + row * pixels.Width;
        __builtin_prefetch(line + left, 1);
        __builtin_prefetch(line + right, 1);
    }
}

void TSimulation::ImagesOff()
{
    constexpr std::size_t Ahead = 2;
    for (std::size_t i = 0; i < FImages.size(); ++i) {
        if (i + Ahead < FImages.size() && FImages[i + Ahead].On) Prefetch(FImages[i + Ahead].X, FImages[i + Ahead].Y);
        if (!FImages[i].On) continue;
        DrawImage(static_cast<int>(i));
        FImages[i].On = false;
    }
}

void TSimulation::ImagesOn()
{
    constexpr std::size_t Ahead = 2;
    for (std::size_t i = 0; i < FImages.size(); ++i) {
        if (i + Ahead < FImages.size()) Prefetch(FRobots[i + Ahead]->X, FRobots[i + Ahead]->Y);
        const TRobot& robot = *FRobots[i];
        FImages[i] = {true, robot.X, robot.Y, robot.Heading};
        DrawImage(static_cast<int>(i));
    }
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

void TSimulation::StartTrial(const std::vector<TStartPose>& poses)
{
    ResetTicks();
    RestoreWorld();
    const std::size_t placed = std::min(poses.size(), FRobots.size());
    for (std::size_t i = 0; i < placed; ++i) FRobots[i]->SetPose(poses[i].X, poses[i].Y, poses[i].Heading);
    Repaint();
    const bool running = std::exchange(FRunning, false);
    Sense();
    FRunning = running;
}

void TSimulation::Place(double x, double y, double heading)
{
    Robot->SetPose(x, y, heading);
    Repaint();
}

void TSimulation::Place(int number, double x, double y, double heading)
{
    if (number < 1 || number > RobotCount()) return;
    RobotAt(number).SetPose(x, y, heading);
    Repaint();
}

void TSimulation::SetTraces(bool trail, bool sonar, bool bumper)
{
    for (TRobot* robot : FRobots) {
        robot->ShowTrail = trail;
        robot->ShowSonar = sonar;
        robot->ShowBumper = bumper;
    }
}

TSimulationState TSimulation::State() const
{
    return State(1);
}

TSimulationState TSimulation::State(int number) const
{
    TSimulationState state;
    state.Tick = FTicks;
    if (number < 1 || number > RobotCount()) return state;
    const TRobot& robot = RobotAt(number);
    state.X = robot.GetX();
    state.Y = robot.GetY();
    state.Heading = robot.GetHeading();
    state.Speed = robot.GetSpeed();
    state.TurnRate = robot.GetTurnRate();
    std::copy(std::begin(robot.SonarRange), std::end(robot.SonarRange), state.Sonars);
    std::copy(std::begin(robot.BumperHit), std::end(robot.BumperHit), state.Bumpers);
    return state;
}

bool TSimulation::AttachRecord(TRunRecord& record, std::function<void(bool written)> written, int robot)
{
    if (robot < AllRobots || robot > MaxRobots) return false;
    DetachRecord(record);
    for (TAttached& slot : FRecords) {
        if (!slot.Record) {
            slot.Record = &record;
            slot.Written = std::move(written);
            slot.Robot = robot;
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
    const double seconds = SimulatedSeconds();
    for (TAttached& slot : FRecords) {
        if (!slot.Record || !slot.Record->IsOpen() || slot.Robot > RobotCount()) continue;
        bool whole = true;
        if (slot.Robot == AllRobots) {
            for (int number = 1; number <= RobotCount() && whole; ++number)
                whole = slot.Record->WriteRow(number, FTicks, seconds, RobotAt(number));
        } else {
            whole = slot.Record->WriteRow(FTicks, seconds, RobotAt(slot.Robot));
        }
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
    if (!FShared || FRepaintPending || Many() || FImageOn != ImageAtRobot()) return;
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
