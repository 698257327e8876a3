#pragma once
// The simulated robot: pose, velocities, its image on the surface, the
// simulation step and the sensor sweeps. Angles are stored in radians and
// exchanged in degrees at every interface.

#include "core/Canvas.h"
#include "core/Sensor.h"

#include <memory>

constexpr double Pi = 3.141592653589793;
constexpr double TwoPi = 6.283185307179586;

// Reduce by whole turns into -pi..pi (-180..180); both ends can occur.
double NormalizeRadians(double a);
double NormalizeDegrees(double a);
// Convert and normalise.
double DegToRad(double degrees);
double RadToDeg(double radians);

constexpr int SonarCount = 16;
constexpr int BumperCount = 20;

class TRobot {
public:
    // heading in degrees, timeStep in seconds. Neither draws nor senses.
    TRobot(TCanvas& canvas, double x, double y, double heading, double timeStep);
    TRobot(const TRobot&) = delete;
    TRobot& operator=(const TRobot&) = delete;

    // Places the robot (heading in degrees) and stops it.
    void SetPose(double x, double y, double heading);
    // Speed in pixels per second, turn rate in degrees per second.
    void SetVelocity(double speed, double turnRate);
    void SetSpeed(double speed);
    void SetTurnRate(double degreesPerSecond);

    double GetX() const { return X; }
    double GetY() const { return Y; }
    double GetHeading() const;  // degrees, -180..180
    double GetSpeed() const { return Speed; }
    double GetTurnRate() const;  // degrees per second, -180..180

    // Everything below takes the surface offset (dx, dy): world point (x, y)
    // lies at surface pixel (x + dx, y + dy).
    void Draw(int dx, int dy);                   // XOR image; drawing twice restores the surface
    void Draw(TCanvas& canvas, int dx, int dy);  // the same on another surface
    void Erase(int dx, int dy);                  // Draw, unless the centre pixel reads white
    bool EraseDraws(int dx, int dy) const;       // what Erase finds: the centre pixel is not white
    void DrawTrace(int dx, int dy);
    TRect TrailMark(int dx, int dy) const;  // the pixels DrawTrace covers
    void Step(int dx, int dy);              // motion, image, trail, sweeps; allocates nothing
    // Step without the erase and the draw, for a surface that holds the
    // robot's image back (a simulation that shares its world's obstacles).
    void StepWithoutImage(int dx, int dy);
    // The motion update alone: the new position from the old heading, then
    // the turn. Neither draws nor senses.
    void Advance();
    // The trail mark in two halves, for robots that share a surface: every
    // robot's border pixels (the pen), then every robot's middle (the brush),
    // so that overlapping marks come out the same in any order. Together they
    // are DrawTrace.
    void DrawTraceBorder(int dx, int dy);
    void DrawTraceMiddle(int dx, int dy);
    // The probes' marks of the last readings, as the sweeps with their trace
    // flag would have drawn them, without reading the surface again.
    void DrawSonarMarks(int dx, int dy);
    void DrawBumperMarks(int dx, int dy);
    void ReadSonars(int dx, int dy);
    void ReadBumpers(int dx, int dy);
    void SenseAll(int dx, int dy);
    // Both sweeps with no probe drawn, whatever the trace flags, reading
    // surface (Canvas, or a copy of it): writes the readings alone.
    void ReadAll(const TCanvas& surface, int dx, int dy);

    int GetSonar(int i) const;  // i from 0 to 15; others read as 110
    bool AnyBumperHit() const;
    int FirstBumperHit() const;  // -1 when none touches

    bool ShowTrail = false;
    bool ShowSonar = false;
    bool ShowBumper = false;
    double X;
    double Y;
    double Heading;   // radians, always -pi..pi
    double Speed;     // pixels per second, any value
    double TurnRate;  // radians per second, always -pi..pi
    TCanvas& Canvas;
    TColor Color;
    std::unique_ptr<TSonar> SonarSensor;
    std::unique_ptr<TBumper> BumperSensor;
    double TimeStep;  // seconds of simulated time per step
    int SonarRange[SonarCount];
    bool BumperHit[BumperCount];
    // What the probes read, when not Canvas (null): a map with Canvas's
    // obstacles everywhere a probe can reach, such as that of the world's
    // picture shared by simulations of one world. Probes still draw on Canvas.
    const TObstacleMap* Sensed = nullptr;

private:
    void Move(int dx, int dy, bool image);  // Step, with or without the image
    void Sonars(const TCanvas& read, int dx, int dy, bool trace);
    void Bumpers(const TCanvas& read, int dx, int dy, bool trace);
};
