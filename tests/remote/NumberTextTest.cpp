// The locale-independent text-to-number conversions behind the request fields.

#include "remote/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace {

// Fixes which texts TextToInt and TextToFloat convert and which come back as an empty optional.
// Integers allow blanks only in front, floats on both sides, and neither takes a tab or a line
// break. IsFloatBeyondRange then divides the refused texts into numbers too large for a double and
// everything else, which lets a caller word its error.
TEST(NumberText, IntegersAcceptLeadingBlanksAndASign)
{
    EXPECT_EQ(TextToInt("0"), 0);
    EXPECT_EQ(TextToInt("07"), 7);
    EXPECT_EQ(TextToInt("  9"), 9);
    EXPECT_EQ(TextToInt("-15"), -15);
    EXPECT_EQ(TextToInt("+15"), 15);
    EXPECT_EQ(TextToInt("2147483647"), std::numeric_limits<int>::max());
    EXPECT_EQ(TextToInt("-2147483648"), std::numeric_limits<int>::min());
    // One past either limit is refused and does not wrap round.
    for (const char* bad : {"", " ", "+", "-", "- 1", "1 ", "1\n", "\t1", "1.0", "1e2", "0x1", "$1", "2147483648",
                            "-2147483649", "99999999999999999999"})
        EXPECT_FALSE(TextToInt(bad).has_value()) << '"' << bad << '"';
}

TEST(NumberText, FloatsAcceptDecimalsAndExponents)
{
    struct Case {
        const char* text;
        double value;
    };
    // A leading zero does not mean octal: "0100" is 100.
    const Case good[] = {{"0", 0},  {"0100", 100}, {"-050", -50}, {"+1", 1},      {" 1.5 ", 1.5}, {".5", 0.5},
                         {"5.", 5}, {"-.5", -0.5}, {"1e2", 100},  {"1E-2", 0.01}, {"2.5e+1", 25}, {"  -0  ", 0}};
    for (const Case& c : good) {
        const std::optional<double> value = TextToFloat(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(*value, c.value) << c.text;
    }
    for (const char* bad : {"",    " ",   ".",    "-",   "+.",       "e1",   "1e", "1e+",   "1.2.3", "1,5", "1 2",
                            "--1", "inf", "-inf", "nan", "infinity", "0x10", "1f", "1e999", "\n1",   "1\n"})
        EXPECT_FALSE(TextToFloat(bad).has_value()) << '"' << bad << '"';
}

TEST(NumberText, NumbersBeyondTheDoubleRangeAreToldApart)
{
    // The largest double is about 1.798e308, so 1.8e308 is just beyond it.
    for (const char* beyond : {"1e999", "-9e999", " 1e309 ", "1.8e308", "+0.1e310", "00000000001e309"})
        EXPECT_TRUE(IsFloatBeyondRange(beyond)) << beyond;
    // Converting, below the smallest magnitude, or no number at all.
    for (const char* other :
         {"1e308", "-1.7e308", "0", "1e-999", "0.000001e-400", "", "abc", "inf", "1e", "1,5", "1e999x"})
        EXPECT_FALSE(IsFloatBeyondRange(other)) << other;
    EXPECT_FALSE(TextToFloat("1e-999").has_value());  // as before: refused, though not beyond the range
}

TEST(NumberText, DecimalPointDoesNotFollowTheLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because the next setlocale call may overwrite the text that the pointer refers to.
    const std::string saved = previous ? previous : "C";
    // Where a comma locale is installed it must change nothing; elsewhere the
    // call fails and the test still holds.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(TextToFloat("1.5"), 1.5);
    EXPECT_FALSE(TextToFloat("1,5").has_value());
    // The locale belongs to the whole process, so it must be put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
