#pragma once
// A start pose that cannot be what the user meant: outside the world, or with
// the robot's centre inside an obstacle. The run starts all the same; the
// caller warns on standard error.

#include <QSize>
#include <QString>

class TWorld;

// world: the open world, or nullptr while none is open, when the empty
// drawing area (area) is the world. (x, y): the robot's centre in world
// pixels. The warning's text, or an empty string.
QString StartPoseProblem(const TWorld* world, QSize area, double x, double y);
