#pragma once
// One run of the simulation, without a window: the world and the surface it is
// drawn on, the robot, the tick count, the traces, the repaint and sense rules,
// placing, the state a control program reads, the records written as the run
// goes and the snapshot. The main window shows its surface and drives it; the
// server, the extended requests, the scripted run and the information window
// read and change the run here.
//
// The surface may be larger than the world and have bands above and below it
// that are not the world's (the window's bars cover them): world point (x, y)
// lies at surface pixel (x + Dx(), y + Dy()).
//
// Repaint: asked for, coalesced, and carried out later (the owner's event loop
// calls FinishRepaint), at the latest before the next step or reading. It
// clears the surface to white, which wipes every trace mark, and draws the
// world while one is loaded and the robot while no run is on.
//
// Sense: the readings are always those of the picture as drawn. A reading
// that comes while a repaint is pending carries it out first, and its probes
// then draw no marks, since the repaint would have wiped them.
//
// A fresh start is cheap: the worlds as first loaded can be kept and put back,
// and the tick count can start again from zero.
//
// Simulations of one world can share the obstacles of its picture (a Batch
// of them): the probes of each then read one small map that stays in the
// caches instead of walking a surface of their own. The readings are the
// same: the probes read the shared map only while the surface has its
// obstacles wherever a probe reaches, which a repaint that draws the same
// ones establishes and which holds while the surface differs only by the
// robot's own image (no probe reaches it) and by trail marks over no obstacle.
// A trail mark over an obstacle, a beam drawn, or a robot image left behind
// ends it until the next such repaint. Meanwhile the surface holds the
// robot's image back, so that a step draws nothing but its trail mark;
// ShowHeldImage puts it on.
//
// Many robots: robot 1 is Robot, the others are numbered from 2 on, and all
// of them move on the one surface. With one robot everything is as above.
// With more, a tick is one for the world, and it does not depend on the
// robots' order nor on the number of threads:
//   1. every robot's image that is on is taken off (the images are tracked,
//      not read back from the surface, so that no trace fools that);
//   2. every robot's trail mark at its old pose (every border, then every
//      middle); 3. every robot moves; 4. every robot's image is drawn
//      (XOR, which does not care about order);
//   5. every robot senses the same surface, which nothing changes meanwhile
//      (the part run on the threads);
//   6. with probe traces on: every image off, every sonar mark, then every
//      bumper mark, every image on again.
// Nothing is drawn while the images are on except images, so no trace erases
// another robot's outline. A robot's outline, black on white ground, is what
// the others' probes find; a robot never reads its own (its probes start
// beyond it), and robots pass through each other as through obstacles. The
// probes read the picture without its traces: an outline drawn over a trace
// is not black on the surface, and a trail mark may cover an obstacle, but
// neither hides anything from a probe (once a trace is drawn, a copy of the
// surface without traces is kept for them, until the next repaint). The
// shared obstacles are not read while there is more than one robot.

#include "core/Canvas.h"
#include "core/Robot.h"
#include "core/World.h"
#include "io/RunRecord.h"

#include "core/WorkerPool.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

struct TStartPose {
    double X = 150;  // world pixels
    double Y = 50;
    double Heading = 0;  // degrees
};

// What a control program reads of the run: the tick count, the pose, the
// velocities and the last readings.
struct TSimulationState {
    quint64 Tick = 0;
    double X = 0, Y = 0, Heading = 0;  // heading in degrees
    double Speed = 0, TurnRate = 0;    // pixels and degrees per second
    int Sonars[SonarCount] = {};
    bool Bumpers[BumperCount] = {};
};

// A pose field refused for its value alone (infinite or not a number), as the
// Position dialog and the place request report it; text: the field as typed.
bool IsPoseValue(double value);
QString PoseValueOutOfRange(const QString& text);

// A speed or a turn rate in tenths (of a pixel or a degree per second), as
// the four characters of its field in V and G give it: the values those
// characters write without an exponent, -999 to 9999, once rounded to a whole
// tenth (halves away from zero). The requests, the library and the module
// refuse every other value (NaN too); text: the field as sent.
bool IsVelocityTenths(double tenths);
QString VelocityOutOfRange(const QString& text);

class TSimulation {
public:
    static constexpr int WorldCapacity = 100;
    static constexpr int StepMs = 100;  // simulated milliseconds per tick
    static constexpr int MaxRobots = 10000;
    // Records attached at once: a few of the whole run, and one for each
    // robot of a run that records its robots one to a file.
    static constexpr int MaxRobotRecords = 256;
    static constexpr int MaxRecords = 4 + MaxRobotRecords;
    // The drawing area before any world is open, in world pixels (the window's
    // client area between its bars, and the library's surface), and the
    // largest side it grows to for a world, whatever the world's file says.
    static constexpr int EmptyWidth = 501;
    static constexpr int EmptyHeight = 240;
    static constexpr int LargestSide = 4096;

    // The robot at the start pose, stopped; an empty surface, no world.
    explicit TSimulation(const TStartPose& start = {});
    ~TSimulation();
    TSimulation(const TSimulation&) = delete;
    TSimulation& operator=(const TSimulation&) = delete;

    // The bands of the surface that are not the world's, in rows: the world
    // starts top rows down. Reads there find nothing, drawing there does nothing.
    void SetBands(int top, int bottom);
    int Dx() const { return 0; }
    int Dy() const { return FTop; }

    TCanvas Surface;
    TWorld World{WorldCapacity};
    bool WorldLoaded = false;       // a world was opened and is drawn
    std::unique_ptr<TRobot> Robot;  // robot number 1

    // The robots, numbered from 1: RobotAt(1) is *Robot. A number out of range
    // gives robot 1.
    int RobotCount() const { return static_cast<int>(FRobots.size()); }
    TRobot& RobotAt(int number);
    const TRobot& RobotAt(int number) const;
    // Every robot replaced by these poses (heading in degrees), numbered from
    // 1 in their order: stopped, with a repaint asked for. Robot 1 keeps its
    // object, and so does every robot whose number stays; robots beyond the
    // poses are dropped. The new robots take robot 1's trace switches. False,
    // and nothing changed, when poses is empty or holds more than MaxRobots.
    bool SetRobots(const std::vector<TStartPose>& poses);
    // The colour of robot number's heading line: robot 1 red, the others
    // each its own, never black nor white, and none the inverse of another's
    // or such that the line over a trace or an outline turns black.
    static TColor RobotColor(int number);

    // Threads that share one tick's work: 1 (the caller alone) by default,
    // 0 for as many as the machine has cores. The readings are the same
    // whatever the number.
    void SetThreads(int threads);
    int Threads() const { return FPool.Threads(); }

    // Whether a run is on: a repaint then leaves the robot to the next step.
    void SetRunning(bool on) { FRunning = on; }
    bool Running() const { return FRunning; }

    // The repaint rule. Repaint asks (RepaintAsked tells the owner the first
    // time, so that it can carry it out from its event loop); FinishRepaint
    // carries out a pending one now.
    void Repaint();
    bool RepaintPending() const { return FRepaintPending; }
    void FinishRepaint();
    // On the surface as it is: the world while loaded, the robot while stopped.
    void Paint();
    std::function<void()> RepaintAsked;
    std::function<void()> Repainted;  // the surface has been repainted

    // The sense rule: reads the picture as drawn (see above), then Sensed.
    void Sense();
    std::function<void()> Sensed;  // the readings or their traces changed

    // One tick: the step of the robot on the surface, the tick counted, a row
    // for each record. Allocates nothing.
    void Step();
    quint64 Ticks() const { return FTicks; }
    double SimulatedSeconds() const;
    void ResetTicks() { FTicks = 0; }

    // What the World commands do to the run, each with a repaint asked for and
    // no reading (the command reads once it has done its own part). A load
    // that fails leaves the cleared world (Open) or the world as it was (Merge).
    void NewWorld();
    TLoadResult OpenWorld(const QString& path);
    TLoadResult MergeWorld(const QString& path);
    // The worlds as they are now, kept to be put back by RestoreWorld.
    void KeepWorld();
    void RestoreWorld();
    // A fresh trial, as a run started with the robot at this pose (heading in
    // degrees) finds itself once its worlds are drawn: no ticks, the kept
    // worlds back, the traces wiped, the robot placed there and stopped, drawn
    // as it is while no run is on (whether or not one is), and sensed from
    // that picture.
    void StartTrial(double x, double y, double heading);
    // The same for every robot: robot k at poses[k - 1]; a robot beyond the
    // poses keeps its pose, a pose beyond the robots is left out.
    void StartTrial(const std::vector<TStartPose>& poses);

    // Placing, as the Position dialog's OK and the place request do: the pose
    // set (heading in degrees), the robot stopped, a repaint asked for. The
    // mouse turns the robot the same way, keeping its place.
    void Place(double x, double y, double heading);
    // The same for robot number; nothing for a number out of range.
    void Place(int number, double x, double y, double heading);
    void Turn(double heading) { Place(Robot->GetX(), Robot->GetY(), heading); }
    // The trace switches of every robot, taking effect at the next step or reading.
    void SetTraces(bool trail, bool sonar, bool bumper);

    TSimulationState State() const;  // robot 1's
    // Robot number's; for a number out of range the tick alone.
    TSimulationState State(int number) const;

    // Records written as the run goes: after each step a row for each one
    // attached and open, then written(whether the row went whole; a record
    // whose row failed has ended). robot: the robot whose rows it takes, as
    // its own record (no row while there is no such robot), or AllRobots for
    // a row of every robot each tick, in the robots' order, each with its
    // number first (TRunRecord::RobotsHeader; written tells whether they all
    // went whole). False when MaxRecords are attached already or robot is
    // neither AllRobots nor 1 to MaxRobots.
    static constexpr int AllRobots = 0;
    bool AttachRecord(TRunRecord& record, std::function<void(bool written)> written, int robot = 1);
    void DetachRecord(TRunRecord& record);

    // The world's part of the surface, bands cut off: world pixel (0, 0) at (0, 0).
    // At 96 dots per inch: the same file whatever the screen, and with none
    // (an image takes its resolution from the screen where there is one).
    static constexpr int DotsPerMeter = 3780;
    QImage Picture() const;
    QSize PictureSize() const;

    // The obstacles of the world's picture: of what a repaint draws before the
    // robot, on a surface of this one's size and bands. For ShareWorldObstacles.
    std::shared_ptr<const TObstacleMap> WorldObstacles() const;
    // The probes read obstacles while the surface allows it (see above): at
    // once when the surface has those obstacles, the robot's image aside, else
    // from the next repaint that draws them. Null stops it. Valid while the
    // surface is drawn on only through this class; Picture, WriteSnapshot and
    // a view of the surface want ShowHeldImage first.
    void ShareWorldObstacles(std::shared_ptr<const TObstacleMap> obstacles);
    // Whether the probes read the shared obstacles now (one robot only).
    bool ReadsSharedObstacles() const { return Robot->Sensed != nullptr; }
    // Puts the robot's image on the surface where it is held back.
    void ShowHeldImage();
    // Writes Picture() as a PNG file; false with the reason in error when it
    // cannot, and then no part of a picture is left in a regular file. A pipe
    // that no program reads is refused at once; one whose reader is slow gets
    // the picture as fast as it reads, waiting at most SnapshotWaitMs without
    // progress, and a byte to read on wakeHandle (a signal to end, when not -1)
    // ends that wait.
    static constexpr int SnapshotWaitMs = 5000;
    bool WriteSnapshot(const QString& path, QString& error, int wakeHandle = -1) const;

    // Where a tick of many robots spends its time, added up while set (for
    // the benchmarks): moving and drawing, sensing, the rest.
    struct TPhaseTimes {
        double MoveAndDraw = 0, Sense = 0, Rest = 0;  // seconds
    };
    TPhaseTimes* PhaseTimes = nullptr;

private:
    // A robot's image on the surface: on, at the pose of its last draw.
    struct TImage {
        bool On = false;
        double X = 0, Y = 0, Heading = 0;
    };

    bool Many() const { return FRobots.size() > 1; }
    void StepMany();
    void SenseMany(bool marks);
    void PaintRobots();
    void DrawImage(int index, bool untracedToo = true);
    void BeginTraces();
    const TCanvas& ProbedSurface();
    void ImagesOff();
    void ImagesOn();
    void DoRepaint();
    void PaintWorld();
    void PaintRobot();
    void WriteRows();
    // Sharing the world's obstacles (see above).
    bool ImageAtRobot() const;
    bool SharedSenseAllowed(bool beams) const;
    bool SharedStepAllowed() const;
    bool TrailOverObstacle() const;
    void DrawImageAt(double x, double y, double heading);
    void ImageDrawnHere();
    void StopSharing();

    int FTop = 0;
    int FBottom = 0;
    bool FRunning = false;
    bool FRepaintPending = false;
    quint64 FTicks = 0;
    struct TAttached {
        TRunRecord* Record = nullptr;
        std::function<void(bool)> Written;
        int Robot = 1;
    };
    std::array<TAttached, MaxRecords> FRecords;
    TWorld FKeptWorld{WorldCapacity};
    bool FKeptLoaded = false;
    std::shared_ptr<const TObstacleMap> FShared;
    // Robot 1's image in the picture: on at that pose (the pose of its last
    // draw), or not (a repaint during a run has wiped it); held back from the
    // surface while the shared obstacles are read.
    bool FImageOn = false;
    bool FImageHeld = false;
    double FImageX = 0, FImageY = 0, FImageHeading = 0;
    // Every robot, robot 1 first (owned by Robot, the others by FOwned), and
    // with more than one, their images.
    std::vector<TRobot*> FRobots;
    std::vector<std::unique_ptr<TRobot>> FOwned;
    std::vector<TImage> FImages;
    // With many robots, once a trace is drawn: the surface as it would be
    // without traces, which the probes read.
    TCanvas FUntraced;
    bool FTraced = false;
    TWorkerPool FPool;
};
