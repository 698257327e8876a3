#pragma once
// Helpers shared by the world tests: fixture paths and surface checks.

#include "core/Canvas.h"
#include "core/World.h"

#include <QString>
#include <functional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const TObstacle& o, std::ostream* os)
{
    *os << "{" << o.X1 << ", " << o.Y1 << ", " << o.X2 << ", " << o.Y2 << "}";
}

inline QString Fixture(const char* name)
{
    return QStringLiteral(PRANVIK_SOURCE_DIR "/tests/world/fixtures/") + QString::fromUtf8(name);
}

inline QString SampleWorld(const char* name)
{
    return QStringLiteral(PRANVIK_SOURCE_DIR "/worlds/") + QString::fromUtf8(name);
}

// Every surface pixel for which expectBlack differs from what was drawn, as
// "(x, y)" text; empty when the surface is as expected.
inline QString BlackMismatches(const TCanvas& canvas, const std::function<bool(int, int)>& expectBlack)
{
    QString mismatches;
    int shown = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if ((canvas.Pixel(x, y) == clBlack) != expectBlack(x, y) && shown++ < 10)
                mismatches += QStringLiteral("(%1, %2) ").arg(x).arg(y);
    return mismatches;
}
