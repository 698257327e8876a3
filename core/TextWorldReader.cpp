#include "TextWorldReader.h"

#include <cstdio>

namespace {

constexpr char CarriageReturn = '\r';
constexpr char EndOfData = '\x1A';
// Longer tokens are cut in messages; reading them stays linear.
constexpr std::size_t ShownTokenBytes = 40;

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

// Appends one byte of an offending token in a form fit for a message.
void AppendShown(std::string& shown, char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    } else {
        shown += c;
    }
}

// Walks the buffer token by token. A token is a maximal run of bytes that are
// neither separators nor the end marker; carriage returns inside it vanish.
class TTokenizer {
public:
    explicit TTokenizer(std::string_view bytes) : FBytes(bytes) {}

    enum class TResult { End, Number, NotANumber, OutOfRange };

    // The next token: its value when it is a number, else why not (the token's
    // line is then in Line, and ShownToken() gives its text).
    TResult Next(std::int32_t& value)
    {
        if (!SkipSeparators()) return TResult::End;
        Line = FLine;
        FTokenStart = FPos;

        bool negative = false;
        bool sawDigit = false;
        bool malformed = false;
        bool overflow = false;
        std::int64_t magnitude = 0;
        // One past the largest magnitude allowed: -2^31 fits, +2^31 does not.
        constexpr std::int64_t Limit = std::int64_t{1} << 31;
        std::size_t length = 0;  // token bytes seen, carriage returns excluded

        for (; FPos < FBytes.size(); ++FPos) {
            const char c = FBytes[FPos];
            if (c == CarriageReturn) continue;
            if (c == EndOfData || IsSeparator(c)) break;
            if (length == 0 && (c == '-' || c == '+')) {
                negative = c == '-';
            } else if (c >= '0' && c <= '9') {
                sawDigit = true;
                if (!overflow) {
                    magnitude = magnitude * 10 + (c - '0');
                    overflow = magnitude > Limit;
                }
            } else {
                malformed = true;
            }
            ++length;
        }

        if (malformed || !sawDigit) return TResult::NotANumber;
        if (overflow || (!negative && magnitude == Limit)) return TResult::OutOfRange;
        value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
        return TResult::Number;
    }

    // The last token as a message shows it: control bytes escaped, cut after
    // ShownTokenBytes bytes. Built only for a faulty token.
    std::string ShownToken() const
    {
        std::string shown;
        std::size_t length = 0;
        for (std::size_t i = FTokenStart; i < FPos; ++i) {
            if (FBytes[i] == CarriageReturn) continue;
            if (length++ == ShownTokenBytes) return shown + "...";
            AppendShown(shown, FBytes[i]);
        }
        return shown;
    }

    std::int64_t Line = 0;

private:
    // False at the end of the data.
    bool SkipSeparators()
    {
        for (; FPos < FBytes.size(); ++FPos) {
            const char c = FBytes[FPos];
            if (c == EndOfData) {
                FPos = FBytes.size();
                return false;
            }
            if (c == '\n') ++FLine;
            else if (c != CarriageReturn && !IsSeparator(c)) return true;
        }
        return false;
    }

    std::string_view FBytes;
    std::size_t FPos = 0;
    std::size_t FTokenStart = 0;
    std::int64_t FLine = 1;
};

}  // namespace

TTextWorld ReadTextWorld(std::string_view bytes, std::size_t maxObstacles)
{
    TTextWorld world;
    TTokenizer tokens(bytes);
    std::int32_t record[4] = {};
    long long index = 0;  // numbers read so far

    for (;;) {
        std::int32_t value = 0;
        const TTokenizer::TResult result = tokens.Next(value);
        if (result == TTokenizer::TResult::End) break;
        if (result != TTokenizer::TResult::Number) {
            world.Fault.Kind = result == TTokenizer::TResult::OutOfRange
                ? TTextWorldFault::TKind::OutOfRange
                : TTextWorldFault::TKind::NotANumber;
            world.Fault.Line = tokens.Line;
            world.Fault.Text = tokens.ShownToken();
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
