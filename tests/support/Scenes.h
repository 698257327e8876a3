#pragma once
// Small scenes shared by the tests, the benchmarks and the examples: surfaces
// of the main window's shape and worlds drawn on them.

#include "core/Canvas.h"
#include "core/SimulationRun.h"

namespace Scenes {

// The main window's surface: the client area with the speed bar above and the
// status line below excluded. World pixel (0, 0) lies at (0, SpeedBarHeight).
constexpr int SpeedBarHeight = 33;
constexpr int StatusLineHeight = 20;
constexpr int MainWidth = TSimulation::EmptyWidth;                                        // 501
constexpr int MainHeight = TSimulation::EmptyHeight + SpeedBarHeight + StatusLineHeight;  // 293
constexpr int WorldDx = 0;
constexpr int WorldDy = SpeedBarHeight;
// The world area that the bands leave visible.
constexpr int WorldWidth = MainWidth;
constexpr int WorldHeight = MainHeight - SpeedBarHeight - StatusLineHeight;

// Sizes canvas as the main window's surface, white, with its bands.
inline void MakeMainSurface(TCanvas& canvas)
{
    canvas.SetExcludedBands(SpeedBarHeight, StatusLineHeight);
    canvas.SetSize(MainWidth, MainHeight);
}

// Solid black block, corners in world pixels, right and bottom exclusive.
inline void DrawBlock(TCanvas& canvas, int x1, int y1, int x2, int y2, int dx = WorldDx, int dy = WorldDy)
{
    const TPen pen = canvas.Pen;
    const TBrush brush = canvas.Brush;
    canvas.Pen = {clBlack, TPenMode::Copy};
    canvas.Brush = {clBlack, TBrushStyle::Solid};
    canvas.Rectangle(x1 + dx, y1 + dy, x2 + dx, y2 + dy);
    canvas.Pen = pen;
    canvas.Brush = brush;
}

constexpr int WallThickness = 5;

// A closed room filling the visible world area: four black walls, and a pillar
// in the middle so that rays in every direction meet something near and far.
inline void DrawWalledRoom(TCanvas& canvas)
{
    DrawBlock(canvas, 0, 0, WorldWidth, WallThickness);
    DrawBlock(canvas, 0, WorldHeight - WallThickness, WorldWidth, WorldHeight);
    DrawBlock(canvas, 0, 0, WallThickness, WorldHeight);
    DrawBlock(canvas, WorldWidth - WallThickness, 0, WorldWidth, WorldHeight);
    DrawBlock(canvas, 230, 100, 270, 140);
}

// The main window's surface showing the walled room.
inline void MakeWalledRoom(TCanvas& canvas)
{
    MakeMainSurface(canvas);
    DrawWalledRoom(canvas);
}

// A free spot in the walled room, in world pixels, from which the robot can
// drive around the pillar without touching a wall.
constexpr double RoomStartX = 120;
constexpr double RoomStartY = 60;

}  // namespace Scenes
