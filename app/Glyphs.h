#pragma once
// The program's pictures, drawn in code: the speed-button glyphs (20 x 20, with
// a disabled look), the program's icon and the "GIRO" aiming cursor.

#include <QCursor>
#include <QIcon>

enum class TGlyph { New, Open, Start, Stop, RobotInfo };

QIcon SpeedButtonGlyph(TGlyph glyph);
QIcon ProgramIcon();
// 32 x 32, black outline and white fill on transparent: a ring of two arrows
// whose heads meet at the top; hot spot (15, 3).
QCursor GiroCursor();
