#pragma once
// One black rectangle of a world, in world pixels.

#include <cstdint>

// The corners are kept exactly as read: nothing orders, clips or validates
// them, so a reversed or off-world rectangle is passed on to the surface as is.
struct TObstacle {
    std::int32_t X1 = 0;  // first corner
    std::int32_t Y1 = 0;
    std::int32_t X2 = 0;  // opposite corner
    std::int32_t Y2 = 0;

    bool operator==(const TObstacle&) const = default;
};
