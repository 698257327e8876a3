#include "core/Robot.h"

#include "core/Truncate.h"

#include <cmath>
#include <cstdint>

namespace {

// Arguments up to this many whole turns are reduced one turn at a time, so
// that every ordinary angle comes out exactly as that reduction gives it;
// larger ones are reduced in one go.
constexpr double LoopTurns = 64.0;

// Reduces a by whole turns into [-half, half]. A positive a ends in
// (-half, half], a zero or negative one in [-half, half). A non-finite a has no
// direction and gives 0.
double Normalize(double a, double half, double turn)
{
    if (!std::isfinite(a)) return 0.0;
    if (std::fabs(a) > LoopTurns * turn) return std::remainder(a, turn);
    if (a > 0) {
        while (a > half) a -= turn;
    } else {
        while (a < -half) a += turn;
    }
    return a;
}

}  // namespace

double NormalizeRadians(double a)
{
    return Normalize(a, Pi, TwoPi);
}

double NormalizeDegrees(double a)
{
    return Normalize(a, 180.0, 360.0);
}

double DegToRad(double degrees)
{
    return NormalizeRadians(Pi * degrees / 180.0);
}

double RadToDeg(double radians)
{
    return NormalizeDegrees(180.0 * radians / Pi);
}

TRobot::TRobot(TCanvas& canvas, double x, double y, double heading, double timeStep)
    : X(x),
      Y(y),
      Heading(DegToRad(heading)),
      Speed(0.0),
      TurnRate(0.0),
      Canvas(canvas),
      Color(clRed),
      SonarSensor(std::make_unique<TSonar>(clBlue, 10, 15, 120)),
      BumperSensor(std::make_unique<TBumper>(clGreen, 11)),
      TimeStep(timeStep)
{
    for (int& range : SonarRange) range = 110;
    for (bool& hit : BumperHit) hit = false;
}

void TRobot::SetPose(double x, double y, double heading)
{
    X = x;
    Y = y;
    Heading = DegToRad(heading);
    Speed = 0.0;
    TurnRate = 0.0;
}

void TRobot::SetVelocity(double speed, double turnRate)
{
    SetSpeed(speed);
    SetTurnRate(turnRate);
}

void TRobot::SetSpeed(double speed)
{
    Speed = speed;
}

void TRobot::SetTurnRate(double degreesPerSecond)
{
    TurnRate = DegToRad(degreesPerSecond);
}

double TRobot::GetHeading() const
{
    return RadToDeg(Heading);
}

double TRobot::GetTurnRate() const
{
    return RadToDeg(TurnRate);
}

void TRobot::Draw(int dx, int dy)
{
    Draw(Canvas, dx, dy);
}

void TRobot::Draw(TCanvas& canvas, int dx, int dy)
{
    const TPen savedPen = canvas.Pen;
    const TBrushStyle savedBrushStyle = canvas.Brush.Style;

    canvas.Pen.Color = clWhite;
    canvas.Pen.Mode = TPenMode::Xor;
    canvas.Brush.Style = TBrushStyle::Clear;
    canvas.Ellipse(TruncToInt(dx + X - 10), TruncToInt(dy + Y - 10), TruncToInt(dx + X + 10), TruncToInt(dy + Y + 10));

    canvas.MoveTo(TruncToInt(dx + X), TruncToInt(dy + Y));
    canvas.Pen.Mode = TPenMode::NotXor;
    canvas.Pen.Color = Color;
    canvas.LineTo(TruncToInt(dx + X + 9 * std::cos(Heading)), TruncToInt(dy + Y + 9 * std::sin(Heading)));

    canvas.Pen = savedPen;
    canvas.Brush.Style = savedBrushStyle;
}

void TRobot::Erase(int dx, int dy)
{
    if (EraseDraws(dx, dy)) Draw(dx, dy);
}

bool TRobot::EraseDraws(int dx, int dy) const
{
    // A red centre pixel means the image is there; white means a repaint has
    // wiped it, and drawing now would leave an image behind.
    return Canvas.Pixel(TruncToInt(dx + X), TruncToInt(dy + Y)) != clWhite;
}

void TRobot::DrawTrace(int dx, int dy)
{
    const TColor savedColor = Canvas.Pen.Color;
    Canvas.Pen.Color = clSilver;
    const TRect mark = TrailMark(dx, dy);
    Canvas.Rectangle(mark.Left, mark.Top, mark.Right, mark.Bottom);
    Canvas.Pen.Color = savedColor;
}

TRect TRobot::TrailMark(int dx, int dy) const
{
    return {TruncToInt(dx + X - 1), TruncToInt(dy + Y - 1), TruncToInt(dx + X + 2), TruncToInt(dy + Y + 2)};
}

// The old heading moves the robot; the turn comes after the erase and the
// trail mark, which both belong to the old pose.
void TRobot::Step(int dx, int dy)
{
    Move(dx, dy, true);
}

void TRobot::StepWithoutImage(int dx, int dy)
{
    Move(dx, dy, false);
}

void TRobot::Move(int dx, int dy, bool image)
{
    // Neither the erase nor the trail mark changes the pose, so the new
    // position is that of the pose before them.
    if (image) Erase(dx, dy);
    if (ShowTrail) DrawTrace(dx, dy);
    Advance();
    if (image) Draw(dx, dy);
    ReadSonars(dx, dy);
    ReadBumpers(dx, dy);
}

void TRobot::Advance()
{
    const double c = std::cos(Heading);
    const double s = std::sin(Heading);
    const double newX = Speed * TimeStep * c + X;
    const double newY = Speed * TimeStep * s + Y;
    Heading = NormalizeRadians(TurnRate * TimeStep + Heading);
    X = newX;
    Y = newY;
}

void TRobot::DrawTraceBorder(int dx, int dy)
{
    const TColor savedColor = Canvas.Pen.Color;
    const TBrushStyle savedStyle = Canvas.Brush.Style;
    Canvas.Pen.Color = clSilver;
    Canvas.Brush.Style = TBrushStyle::Clear;
    const TRect mark = TrailMark(dx, dy);
    Canvas.Rectangle(mark.Left, mark.Top, mark.Right, mark.Bottom);
    Canvas.Pen.Color = savedColor;
    Canvas.Brush.Style = savedStyle;
}

void TRobot::DrawTraceMiddle(int dx, int dy)
{
    const TRect mark = TrailMark(dx, dy);
    // The rectangle's inside: all but its border pixels, none for a mark less
    // than three pixels across (coordinates clamped far off the surface).
    if (std::int64_t{mark.Right} - mark.Left < 3 || std::int64_t{mark.Bottom} - mark.Top < 3) return;
    Canvas.FillRect({mark.Left + 1, mark.Top + 1, mark.Right - 1, mark.Bottom - 1});
}

void TRobot::DrawSonarMarks(int dx, int dy)
{
    const double base = DegToRad(GetHeading());
    const int cx = TruncToInt(dx + X);
    const int cy = TruncToInt(dy + Y);
    for (int i = 0; i < SonarCount; ++i)
        SonarSensor->DrawMark(Canvas, cx, cy, base + 2 * i * Pi * 0.0625, SonarRange[i]);
}

void TRobot::DrawBumperMarks(int dx, int dy)
{
    const double base = DegToRad(GetHeading());
    const int cx = TruncToInt(dx + X);
    const int cy = TruncToInt(dy + Y);
    for (int i = 0; i < BumperCount; ++i)
        BumperSensor->DrawMark(Canvas, cx, cy, base + 2 * i * Pi * 0.05, BumperHit[i]);
}

void TRobot::ReadSonars(int dx, int dy)
{
    Sonars(Canvas, dx, dy, ShowSonar);
}

void TRobot::ReadBumpers(int dx, int dy)
{
    Bumpers(Canvas, dx, dy, ShowBumper);
}

void TRobot::SenseAll(int dx, int dy)
{
    ReadSonars(dx, dy);
    ReadBumpers(dx, dy);
}

void TRobot::ReadAll(const TCanvas& surface, int dx, int dy)
{
    Sonars(surface, dx, dy, false);
    Bumpers(surface, dx, dy, false);
}

void TRobot::Sonars(const TCanvas& read, int dx, int dy, bool trace)
{
    const double base = DegToRad(GetHeading());
    const int cx = TruncToInt(dx + X);
    const int cy = TruncToInt(dy + Y);
    for (int i = 0; i < SonarCount; ++i) {
        const double angle = base + 2 * i * Pi * 0.0625;
        SonarRange[i] = Sensed ? SonarSensor->Sense(*Sensed, Canvas, cx, cy, angle, trace)
                               : SonarSensor->Sense(read, Canvas, cx, cy, angle, trace);
    }
}

void TRobot::Bumpers(const TCanvas& read, int dx, int dy, bool trace)
{
    const double base = DegToRad(GetHeading());
    const int cx = TruncToInt(dx + X);
    const int cy = TruncToInt(dy + Y);
    for (int i = 0; i < BumperCount; ++i) {
        const double angle = base + 2 * i * Pi * 0.05;
        BumperHit[i] = (Sensed ? BumperSensor->Sense(*Sensed, Canvas, cx, cy, angle, trace)
                               : BumperSensor->Sense(read, Canvas, cx, cy, angle, trace))
                       != 0;
    }
}

int TRobot::GetSonar(int i) const
{
    if (i < 0 || i >= SonarCount) return 110;
    return SonarRange[i];
}

bool TRobot::AnyBumperHit() const
{
    for (bool hit : BumperHit)
        if (hit) return true;
    return false;
}

int TRobot::FirstBumperHit() const
{
    for (int i = 0; i < BumperCount; ++i)
        if (BumperHit[i]) return i;
    return -1;
}
