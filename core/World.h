#pragma once
// The world: a size, up to Capacity black rectangles and an optional picture.
// Its one job once loaded is to draw itself; the sensors read what it drew.

#include "core/Canvas.h"
#include "core/Obstacle.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

// What a load says. A load is all or nothing: a failed one, text or picture,
// leaves the world exactly as it was.
struct TLoadResult {
    bool Ok = true;
    QString Message;  // for the user, when !Ok
};

class TWorld {
public:
    explicit TWorld(int capacity);
    TWorld(const TWorld&) = delete;
    TWorld& operator=(const TWorld&) = delete;

    // No obstacles, no picture; Name, Width and Height stay.
    void Clear();
    // Becomes what other is: name, size, obstacles (as many as fit) and picture.
    void CopyFrom(const TWorld& other);
    void SetName(const QString& path);
    // False, storing nothing, when the world is full.
    bool AddObstacle(const TObstacle& obstacle);
    // Adds the file's contents: a path whose last character is a lower-case d
    // is read as a text world, any other as a picture. The whole file is read
    // and checked before anything of it is applied.
    TLoadResult LoadFromFile(const QString& path);
    // The picture at its natural size at (dx, dy), then every obstacle as a black
    // filled rectangle shifted by (dx, dy). Pen and brush colours are restored.
    void Draw(TCanvas& canvas, int dx, int dy) const;

    const TObstacle& Obstacle(int i) const { return Obstacles[i]; }
    // The picture in TCanvas::PixelFormat, or nullptr.
    const QImage* Picture() const { return FPicture.get(); }

    QString Name;  // the path loaded last, in full
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    const std::int32_t Capacity;
    std::int32_t Count = 0;

private:
    TLoadResult LoadText(const QString& path);
    TLoadResult LoadPicture(const QString& path);

    std::unique_ptr<TObstacle[]> Obstacles;
    std::unique_ptr<QImage> FPicture;
};
