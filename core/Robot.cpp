#include "core/Robot.h"

#include "core/Truncate.h"

#include <cmath>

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
    const TPen savedPen = Canvas.Pen;
    const TBrushStyle savedBrushStyle = Canvas.Brush.Style;

    Canvas.Pen.Color = clWhite;
    Canvas.Pen.Mode = TPenMode::Xor;
    Canvas.Brush.Style = TBrushStyle::Clear;
    Canvas.Ellipse(TruncToInt(dx + X - 10), TruncToInt(dy + Y - 10), TruncToInt(dx + X + 10), TruncToInt(dy + Y + 10));

    Canvas.MoveTo(TruncToInt(dx + X), TruncToInt(dy + Y));
    Canvas.Pen.Mode = TPenMode::NotXor;
    Canvas.Pen.Color = Color;
    Canvas.LineTo(TruncToInt(dx + X + 9 * std::cos(Heading)), TruncToInt(dy + Y + 9 * std::sin(Heading)));

    Canvas.Pen = savedPen;
    Canvas.Brush.Style = savedBrushStyle;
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
    const double c = std::cos(Heading);
    const double s = std::sin(Heading);
    const double newX = Speed * TimeStep * c + X;
    const double newY = Speed * TimeStep * s + Y;

    if (image) Erase(dx, dy);
    if (ShowTrail) DrawTrace(dx, dy);
    Heading = NormalizeRadians(TurnRate * TimeStep + Heading);
    X = newX;
    Y = newY;
    if (image) Draw(dx, dy);
    ReadSonars(dx, dy);
    ReadBumpers(dx, dy);
}

void TRobot::ReadSonars(int dx, int dy)
{
    const double base = DegToRad(GetHeading());
    const int cx = TruncToInt(dx + X);
    const int cy = TruncToInt(dy + Y);
    for (int i = 0; i < SonarCount; ++i) {
        const double angle = base + 2 * i * Pi * 0.0625;
        SonarRange[i] = Sensed ? SonarSensor->Sense(*Sensed, Canvas, cx, cy, angle, ShowSonar)
                               : SonarSensor->Sense(Canvas, Canvas, cx, cy, angle, ShowSonar);
    }
}

void TRobot::ReadBumpers(int dx, int dy)
{
    const double base = DegToRad(GetHeading());
    const int cx = TruncToInt(dx + X);
    const int cy = TruncToInt(dy + Y);
    for (int i = 0; i < BumperCount; ++i) {
        const double angle = base + 2 * i * Pi * 0.05;
        BumperHit[i] = (Sensed ? BumperSensor->Sense(*Sensed, Canvas, cx, cy, angle, ShowBumper)
                               : BumperSensor->Sense(Canvas, Canvas, cx, cy, angle, ShowBumper))
                       != 0;
    }
}

void TRobot::SenseAll(int dx, int dy)
{
    ReadSonars(dx, dy);
    ReadBumpers(dx, dy);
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
