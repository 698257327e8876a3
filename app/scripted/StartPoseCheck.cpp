/*
 * Tests a start pose against the bounds first, then against the world's picture, of which it draws
 * a single pixel.
 */
#include "app/scripted/StartPoseCheck.h"

#include "core/Canvas.h"
#include "core/Truncate.h"
#include "core/World.h"

QString StartPoseProblem(const TWorld* world, QSize area, double x, double y)
{
    const int width = world ? world->Width : area.width();
    const int height = world ? world->Height : area.height();
    const QString pose = QStringLiteral("(%1, %2)").arg(QString::number(x), QString::number(y));
    // Negated as a whole so that a NaN, which fails these comparisons, counts as outside.
    if (!(x >= 0 && y >= 0 && x < width && y < height))
        return QStringLiteral("the start pose %1 is outside the world, which is %2 x %3 pixels")
            .arg(pose)
            .arg(width)
            .arg(height);
    if (world) {
        // The one pixel under the centre, drawn as the world draws itself.
        TCanvas probe(1, 1);
        probe.Clear();
        // The shift brings the pose's pixel to (0, 0): for (100, 60) the world is drawn at (-100,
        // -60).
        world->Draw(probe, -TruncToInt(x), -TruncToInt(y));
        if (probe.Pixel(0, 0) == clBlack)
            return QStringLiteral("the robot's centre at the start pose %1 is inside an obstacle").arg(pose);
    }
    return QString();
}
