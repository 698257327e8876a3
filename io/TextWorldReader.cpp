#include "io/TextWorldReader.h"

#include "core/ShownText.h"

namespace {

constexpr char CarriageReturn = '\r';

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Walks the buffer number by number, as "%d" reads a stream: whitespace is
// skipped, then an optional sign and the longest run of digits make the
// number, whatever follows them (so "50-50" is 50 and -50, and "12abc" is 12
// followed by text that is not a number). Carriage returns vanish wherever
// they stand, even inside a number.
class TNumberScanner {
public:
    explicit TNumberScanner(std::string_view bytes) : FBytes(bytes) {}

    enum class TResult { End, Number, NotANumber, OutOfRange };

    // The next number: its value, or why there is none. On a fault, Line is
    // the line where the faulty text starts and ShownText() gives it.
    TResult Next(std::int32_t& value)
    {
        if (!SkipSeparators()) return TResult::End;
        Line = FLine;
        FTextStart = FPos;

        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            negative = Peek() == '-';
            Advance();
        }
        bool sawDigit = false;
        bool overflow = false;
        std::int64_t magnitude = 0;
        // One past the largest magnitude allowed: -2^31 fits, +2^31 does not.
        constexpr std::int64_t Limit = std::int64_t{1} << 31;
        for (char c = Peek(); IsDigit(c); c = Peek()) {
            sawDigit = true;
            if (!overflow) {
                magnitude = magnitude * 10 + (c - '0');
                overflow = magnitude > Limit;
            }
            Advance();
        }

        if (!sawDigit) {
            // A sign that the data ends right after is an unfinished number,
            // dropped like an unfinished record.
            if (AtEnd()) return TResult::End;
            FTextEnd = EndOfText(FTextStart);
            return TResult::NotANumber;
        }
        FTextEnd = FPos;
        if (overflow || (!negative && magnitude == Limit)) return TResult::OutOfRange;
        value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
        return TResult::Number;
    }

    // The faulty text as a message shows it: control bytes escaped, cut after
    // ShownTextBytes bytes. Built only for a fault.
    std::string ShownText() const
    {
        std::string shown;
        std::size_t length = 0;
        for (std::size_t i = FTextStart; i < FTextEnd; ++i) {
            if (FBytes[i] == CarriageReturn) continue;
            if (length++ == ShownTextBytes) return shown + "...";
            AppendShown(shown, FBytes[i]);
        }
        return shown;
    }

    std::int64_t Line = 0;

private:
    // The byte at the reading position with carriage returns skipped, or the
    // end marker at the end of the data.
    char Peek()
    {
        while (FPos < FBytes.size() && FBytes[FPos] == CarriageReturn) ++FPos;
        return FPos < FBytes.size() ? FBytes[FPos] : EndOfData;
    }

    void Advance() { ++FPos; }

    bool AtEnd() { return Peek() == EndOfData; }

    // Where the text starting at start ends: at the next separator or the end
    // of the data, or soon after ShownTextBytes, which is all a message shows.
    std::size_t EndOfText(std::size_t start) const
    {
        std::size_t shown = 0;
        std::size_t i = start;
        for (; i < FBytes.size() && shown <= ShownTextBytes; ++i) {
            const char c = FBytes[i];
            if (c == EndOfData || IsSeparator(c)) break;
            if (c != CarriageReturn) ++shown;
        }
        return i;
    }

    // False at the end of the data.
    bool SkipSeparators()
    {
        for (; FPos < FBytes.size(); ++FPos) {
            const char c = FBytes[FPos];
            if (c == EndOfData) {
                FPos = FBytes.size();
                return false;
            }
            if (c == '\n')
                ++FLine;
            else if (c != CarriageReturn && !IsSeparator(c))
                return true;
        }
        return false;
    }

    std::string_view FBytes;
    std::size_t FPos = 0;
    std::size_t FTextStart = 0;
    std::size_t FTextEnd = 0;
    std::int64_t FLine = 1;
};

}  // namespace

TTextWorld ReadTextWorld(std::string_view bytes, std::size_t maxObstacles)
{
    TTextWorld world;
    TNumberScanner numbers(bytes);
    std::int32_t record[4] = {};
    long long index = 0;  // numbers read so far

    for (;;) {
        std::int32_t value = 0;
        const TNumberScanner::TResult result = numbers.Next(value);
        if (result == TNumberScanner::TResult::End) break;
        if (result != TNumberScanner::TResult::Number) {
            world.Fault.Kind = result == TNumberScanner::TResult::OutOfRange ? TTextWorldFault::TKind::OutOfRange
                                                                             : TTextWorldFault::TKind::NotANumber;
            world.Fault.Line = numbers.Line;
            world.Fault.Text = numbers.ShownText();
            break;
        }
        if (index == 0) {
            world.Width = value;
        } else if (index == 1) {
            world.Height = value;
        } else {
            const auto field = (index - 2) % 4;
            record[field] = value;
            if (field == 3 && world.Obstacles.size() < maxObstacles)
                world.Obstacles.push_back({record[0], record[1], record[2], record[3]});
        }
        ++index;
    }
    return world;
}
