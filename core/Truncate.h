#pragma once
// Conversions from doubles to int pixels and integers. Every such conversion in
// the program goes through here, so that no value (huge, infinite or NaN) can
// reach an undefined double-to-int conversion.

#include <climits>
#include <cmath>
#include <cstdint>

// v truncated toward zero, saturated to the int range. NaN gives INT_MIN, a
// coordinate that lies off every surface.
inline int TruncToInt(double v)
{
    if (!(v == v)) return INT_MIN;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// v truncated toward zero, saturated to the 64-bit range; NaN gives 0. For
// intermediate values of the rasteriser, which never get near the limits.
inline std::int64_t TruncToInt64(double v)
{
    if (!(v == v)) return 0;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<std::int64_t>(v);
}

// Saturates a 64-bit value to the int range.
inline int ClampToInt(std::int64_t v)
{
    if (v < INT_MIN) return INT_MIN;
    if (v > INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

// x + t truncated toward zero as in exact arithmetic, for |x| and |t| below
// 2^30 (probe pixels near a surface), where everything fits an int. With
// p = x + floor(t): p >= 0 means x + t >= 0, whose truncation is p; p < 0
// means x + t < 0, whose truncation is x + ceil(t). Callers check the bounds
// once for a whole walk.
inline int TruncSumNear(int x, double t)
{
    const double below = std::floor(t);
    const int p = x + static_cast<int>(below);
    return p >= 0 ? p : p + (t != below);
}

// Bounds under which TruncSumNear applies.
constexpr double TruncNearLimit = 1073741824.0;  // 2^30
inline bool IsTruncNear(int x, double t)
{
    return std::fabs(t) < TruncNearLimit && static_cast<unsigned>(x) + 1073741824u < 2147483648u;
}

// x + t truncated toward zero as in exact arithmetic. Plain double addition
// rounds 150 - 3.7e-15 back to 150, where the exact sum truncates to 149; a
// probe pointing straight up has such a t (its cosine is about -1.8e-16).
inline int TruncSum(int x, double t)
{
    if (IsTruncNear(x, t)) return TruncSumNear(x, t);
    if (!(t == t)) return INT_MIN;
    // Beyond 2^33 the result saturates anyway; clamping keeps floor() exact.
    constexpr double Limit = 8589934592.0;
    if (t > Limit) t = Limit;
    if (t < -Limit) t = -Limit;
    // floor and ceil from the truncating conversion: cheap on every x86-64.
    const std::int64_t i = static_cast<std::int64_t>(t);
    const double id = static_cast<double>(i);
    const std::int64_t whole = t >= -static_cast<double>(x) ? i - (t < id) : i + (t > id);
    return ClampToInt(static_cast<std::int64_t>(x) + whole);
}
