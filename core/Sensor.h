#pragma once
// The probes: a ray walked outwards from the robot's centre pixel over the
// surface's pixels. A pixel is an obstacle when it reads exactly black.

#include "core/Canvas.h"

class TSensor {
public:
    TSensor(TColor color, int offset, int minRange, int maxRange);
    TSensor(const TSensor&) = delete;
    TSensor& operator=(const TSensor&) = delete;

    // Walks from (x, y) along angle (radians, from +x towards +y, not
    // necessarily normalised). With trace set, draws the probe in Color.
    int Sense(TCanvas& canvas, int x, int y, double angle, bool trace)
    {
        return Sense(canvas, canvas, x, y, angle, trace);
    }
    // The same, reading the pixels of read and drawing the probe on draw: read
    // has draw's black pixels (obstacles) wherever the walk goes.
    virtual int Sense(const TCanvas& read, TCanvas& draw, int x, int y, double angle, bool trace) = 0;
    virtual int Sense(const TObstacleMap& read, TCanvas& draw, int x, int y, double angle, bool trace) = 0;

    TColor Color;
    int Offset;    // the robot's radius: readings are counted from here
    int MinRange;  // smallest reported distance; the drawn probe starts here
    int MaxRange;  // the walk stops before this distance

protected:
    // Held and released through the derived class only.
    ~TSensor() = default;
};

// Range probe: the distance from the rim to the first black pixel.
class TSonar final : public TSensor {
public:
    TSonar(TColor color, int offset, int minRange, int maxRange);
    using TSensor::Sense;
    int Sense(const TCanvas& read, TCanvas& draw, int x, int y, double angle, bool trace) override;
    int Sense(const TObstacleMap& read, TCanvas& draw, int x, int y, double angle, bool trace) override;
    // The probe Sense draws with its trace for this reading (the result it returned).
    void DrawMark(TCanvas& draw, int x, int y, double angle, int reading) const;
};

// Contact probe: 1 when the single pixel at distance Offset is black, else 0.
class TBumper final : public TSensor {
public:
    TBumper(TColor color, int offset);
    using TSensor::Sense;
    int Sense(const TCanvas& read, TCanvas& draw, int x, int y, double angle, bool trace) override;
    int Sense(const TObstacleMap& read, TCanvas& draw, int x, int y, double angle, bool trace) override;
    // The probe Sense draws with its trace for this result: the pixels from
    // MinRange on when free, nothing at a contact (one that is found at
    // MinRange, as it always is for a bumper of one pixel).
    void DrawMark(TCanvas& draw, int x, int y, double angle, bool hit) const;
};
