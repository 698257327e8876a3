#include "remote/NumberText.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Index of the first non-blank at or after i.
qsizetype SkipBlanks(QByteArrayView text, qsizetype i)
{
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
}

// Index just past a run of digits starting at i.
qsizetype SkipDigits(QByteArrayView text, qsizetype i)
{
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i;
}

}  // namespace

std::optional<int> TextToInt(QByteArrayView text)
{
    qsizetype i = SkipBlanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const qsizetype digits = i;
    i = SkipDigits(text, i);
    if (i == digits || i != text.size()) return std::nullopt;

    // Accumulated as a negative number, whose range holds INT_MIN.
    long long value = 0;
    for (qsizetype k = digits; k < i; ++k) {
        value = value * 10 - (text[k] - '0');
        if (value < std::numeric_limits<int>::min()) return std::nullopt;
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(value);
}

namespace {

// The number's extent in text when the text has the form TextToFloat reads:
// [start, end) without the blanks around it. Nothing for any other text.
struct TNumberExtent {
    qsizetype Start = 0;
    qsizetype UnsignedStart = 0;
    qsizetype End = 0;
};

std::optional<TNumberExtent> FloatExtent(QByteArrayView text)
{
    TNumberExtent extent;
    extent.Start = SkipBlanks(text, 0);
    qsizetype i = extent.Start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    extent.UnsignedStart = i;

    const qsizetype whole = i;
    i = SkipDigits(text, i);
    qsizetype mantissaDigits = i - whole;
    if (i < text.size() && text[i] == '.') {
        const qsizetype fraction = ++i;
        i = SkipDigits(text, i);
        mantissaDigits += i - fraction;
    }
    if (mantissaDigits == 0) return std::nullopt;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const qsizetype exponent = i;
        i = SkipDigits(text, i);
        if (i == exponent) return std::nullopt;
    }
    extent.End = i;
    if (SkipBlanks(text, extent.End) != text.size()) return std::nullopt;
    return extent;
}

}  // namespace

std::optional<double> TextToFloat(QByteArrayView text)
{
    const std::optional<TNumberExtent> extent = FloatExtent(text);
    if (!extent) return std::nullopt;
    // The form is checked; from_chars does the rounding and never looks at
    // the locale. It takes no '+', so the sign is applied here.
    double value = 0;
    const char* first = text.data() + extent->UnsignedStart;
    const char* last = text.data() + extent->End;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
    return text[extent->Start] == '-' ? -value : value;
}

bool IsFloatBeyondRange(QByteArrayView text)
{
    // Qt's reading overflows to infinity, as the Position dialog's does, and
    // gives 0 below the smallest magnitude.
    const std::optional<TNumberExtent> extent = FloatExtent(text);
    if (!extent) return false;
    const QByteArrayView number = text.sliced(extent->Start, extent->End - extent->Start);
    return std::isinf(QLocale::c().toDouble(QLatin1StringView(number)));
}
