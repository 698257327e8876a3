#pragma once
// The path of a recorded run drawn over the world: a one-pixel line from row
// to row and a mark at each whole second of simulated time. Like the other
// traces it is never black, so no probe takes it for an obstacle, and a
// repaint wipes it.

#include "core/Canvas.h"
#include "io/RunRecordReader.h"

#include <vector>

// Told apart from the robot's trail (silver), sonar beams (blue), bumper
// probes (green) and heading line (red).
constexpr TColor RunPathColor = clFuchsia;

// The line joins the pixels of the points, each at (x + dx, y + dy) truncated
// as the robot's centre is; a point with a coordinate that is not finite
// breaks it. The first point of each new whole second (time rising past it)
// gets a hollow 5 x 5 square around it. Pen and brush are restored.
void DrawRunPath(TCanvas& canvas, const std::vector<TRunPoint>& points, int dx, int dy);
