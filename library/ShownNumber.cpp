#include "library/ShownNumber.h"

#include <charconv>
#include <cmath>

std::string ShownNumber(double value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Python writes an exponent below 1e-4 and from 1e16 on, and fixed
    // notation in between.
    const double size = std::fabs(value);
    const bool scientific = size != 0 && (size < 1e-4 || size >= 1e16);
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value,
                                       scientific ? std::chars_format::scientific : std::chars_format::fixed);
    std::string shown(text, written.ptr);
    if (!scientific && shown.find('.') == std::string::npos) shown += ".0";
    return shown;
}
