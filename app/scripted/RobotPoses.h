#pragma once
// The robots' start poses as the command line gives them: --robot X,Y,HEADING
// (repeated, the first is robot 1) or --robots FILE, a file of poses, one a
// line. A line holds x, y and heading (degrees) as three finite numbers in the
// C locale, separated by commas or by blanks ("100 60 90", "100,60,90");
// blank lines and everything from a '#' on are skipped. At most
// TSimulation::MaxRobots poses; a file is read only as far as that.

#include "core/SimulationRun.h"

#include <QString>
#include <optional>
#include <vector>

// One pose from text; nothing when it is not three finite numbers.
std::optional<TStartPose> ReadPose(const QString& text);

// The poses of the file at path, in its order. Nothing, with error set ("FILE:LINE: ..."
// for a bad line, "FILE: ..." for the file as a whole), when the file cannot
// be read, a line is bad, there are more than TSimulation::MaxRobots poses,
// or none at all.
std::optional<std::vector<TStartPose>> ReadRobotsFile(const QString& path, QString& error);
