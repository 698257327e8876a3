// The request parser and reply formatter, without sockets: each request's reply
// from a robot in a known state, and the chunks that are silence or errors.

#include "core/Robot.h"
#include "remote/Protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A robot at the program's start pose on a small surface that it never draws on.
class ProtocolTest : public ::testing::Test {
protected:
    // Declared before Robot, since members are built in this order and Robot's constructor is
    // given the surface.
    TCanvas Surface{8, 8};
    TRobot Robot{Surface, 150, 50, 0, 0.1};

    // Parses the chunk, applies nothing, and formats the reply.
    QByteArray Reply(const QByteArray& chunk)
    {
        // For well-formed chunks only: an error is recorded as a failure, but the reply is still
        // formatted.
        const TParseResult parsed = ParseRequest(chunk);
        EXPECT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
        return FormatReply(chunk, parsed.Request, Robot);
    }
};

// B, P and S echo the whole chunk before their value, tail included; A, M and V answer with the
// letter alone, whatever followed it.
TEST_F(ProtocolTest, RepliesToEachRequest)
{
    // Values of three, one and two digits, to show the padding to three: 5 is sent as 005 and 42
    // as 042.
    Robot.SonarRange[7] = 110;
    Robot.SonarRange[15] = 5;
    Robot.SonarRange[0] = 42;
    EXPECT_EQ(Reply("A"), "A");
    EXPECT_EQ(Reply("Aanything"), "A");
    EXPECT_EQ(Reply("B"), "B0");
    EXPECT_EQ(Reply("BP"), "BP0");  // two requests arriving together are one
    EXPECT_EQ(Reply("M"), "M");
    EXPECT_EQ(Reply("Mhello"), "M");
    EXPECT_EQ(Reply("P"), "P015000050000000");
    EXPECT_EQ(Reply("R"), "R-1");
    EXPECT_EQ(Reply("S07"), "S07110");
    EXPECT_EQ(Reply("S7"), "S7110");  // no way for a client to split it
    EXPECT_EQ(Reply("S 7"), "S 7110");
    EXPECT_EQ(Reply("S15"), "S15005");
    EXPECT_EQ(Reply("S+0"), "S+0042");
    EXPECT_EQ(Reply("S00tail"), "S00tail042");  // beyond the field is ignored
    EXPECT_EQ(Reply("V0100-050"), "V");
}

// The lowest touching index answers, not the one set first: 17 is set before 3, yet R gives 03. B
// only tells whether there is one.
TEST_F(ProtocolTest, BumpersAnswerTheFirstTouchingOne)
{
    Robot.BumperHit[17] = true;
    Robot.BumperHit[3] = true;
    EXPECT_EQ(Reply("B"), "B1");
    EXPECT_EQ(Reply("BP"), "BP1");
    EXPECT_EQ(Reply("R"), "R03");
    Robot.BumperHit[3] = false;
    EXPECT_EQ(Reply("R"), "R17");
}

// 12.99 is 129.9 tenths and gives 00129, not 00130. -0.05 is half a tenth and becomes 0, with no
// minus sign left over.
TEST_F(ProtocolTest, PoseIsInTenthsTruncatedTowardZero)
{
    Robot.SetPose(12.99, -0.05, -90.04);
    EXPECT_EQ(Reply("P"), "P0012900000-0900");
    // 99999.9 is 999999 tenths, six digits, so the heading starts one character later than usual.
    Robot.SetPose(-12.34, 99999.9, 180);
    EXPECT_EQ(Reply("P"), "P-012399999901800");  // wider values widen their field
    Robot.SetPose(0, 0, 0);
    EXPECT_EQ(Reply("Pxyz"), "Pxyz000000000000000");
}

// Converting a double outside the int range to int is undefined in C++, so the limit has to be
// applied before the conversion.
TEST_F(ProtocolTest, PoseBeyondTheIntRangePrintsTheNearestLimit)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    Robot.X = 1e300;
    Robot.Y = -1e300;
    EXPECT_EQ(Reply("P"), "P2147483647-214748364800000");
    Robot.X = inf;
    Robot.Y = -inf;
    EXPECT_EQ(Reply("P"), "P2147483647-214748364800000");
    Robot.X = nan;
    // Its tenths are 2147483647, the highest int itself, so this is the last value printed without
    // being limited.
    Robot.Y = 214748364.7;
    EXPECT_EQ(Reply("P"), "P-2147483648214748364700000");
}

// Two fields of four characters: V0100-050 splits into 0100 and -050, which are 10 and -5.
TEST_F(ProtocolTest, VelocityFieldsAreTenths)
{
    struct Case {
        const char* chunk;
        double speed;
        double turn;
    };
    // Any decimal that fits four characters will do: "15e1" is 150 tenths, so the speed is 15, and
    // ".125" gives a turn rate of 0.0125.
    const Case cases[] = {
        {"V0100-050", 10.0, -5.0},   {"V 100 -50", 10.0, -5.0},
        {"V-999 999", -99.9, 99.9},  {"V15e1.125", 15.0, 0.0125},
        {"V  0 0   ", 0.0, 0.0},     {"V+10.-.5 x", 1.0, -0.05},  // beyond position 9 is ignored
        {"V0100-05", 10.0, -0.5},                                 // a short last field still converts
        {"V9999-999", 999.9, -99.9},                              // the widest that four digits write
        {"V1e3 -1e2", 100.0, -10.0},                              // an exponent within them
        {"V.5e4-99.", 500.0, -9.9},
    };
    for (const Case& c : cases) {
        const TParseResult parsed = ParseRequest(c.chunk);
        ASSERT_TRUE(parsed.Error.isEmpty()) << c.chunk << ": " << parsed.Error.toStdString();
        EXPECT_EQ(parsed.Request.Kind, TRequestKind::Velocity) << c.chunk;
        EXPECT_DOUBLE_EQ(parsed.Request.Speed, c.speed) << c.chunk;
        EXPECT_DOUBLE_EQ(parsed.Request.TurnRate, c.turn) << c.chunk;
    }
}

// Covers every index in its two-digit form, then the forms with a blank and with a single digit.
TEST_F(ProtocolTest, SonarIndexIsReadFromTwoCharacters)
{
    for (int i = 0; i < SonarCount; ++i) {
        const QByteArray chunk = QByteArray("S") + QByteArray::number(i).rightJustified(2, '0');
        const TParseResult parsed = ParseRequest(chunk);
        EXPECT_EQ(parsed.Request.Kind, TRequestKind::Sonar) << chunk.constData();
        EXPECT_EQ(parsed.Request.SonarIndex, i);
    }
    EXPECT_EQ(ParseRequest("S 9").Request.SonarIndex, 9);
    EXPECT_EQ(ParseRequest("S1").Request.SonarIndex, 1);
}

// Each byte is one character, so 0xe9 is read as Latin-1 and not as broken UTF-8.
TEST_F(ProtocolTest, MessageIsPlainLatin1OnOneLine)
{
    EXPECT_EQ(ParseRequest("M").Request.Message, "");
    EXPECT_EQ(ParseRequest("Mhello").Request.Message, "hello");
    // Markup arrives unchanged, so whatever shows a message has to treat it as plain text.
    EXPECT_EQ(ParseRequest("M<b>x</b>").Request.Message, "<b>x</b>");
    EXPECT_EQ(ParseRequest("M\xe9t\xe9").Request.Message, QString::fromUtf8("\u00e9t\u00e9"));
    // Each control character becomes one blank, also 0x7f and 0x85. The literal is split because
    // "\x7fd" would be read as one longer escape.
    EXPECT_EQ(ParseRequest("Ma\nb\tc\x7f"
                           "d\x85")
                  .Request.Message,
              "a b c d ");

    // A message is cut at MaxMessageLength, whatever the size of the chunk; the reply does not
    // depend on it.
    const QByteArray huge = "M" + QByteArray(10'000'000, 'x');
    const TParseResult parsed = ParseRequest(huge);
    EXPECT_EQ(parsed.Request.Message.size(), MaxMessageLength);
    EXPECT_EQ(FormatReply(huge, parsed.Request, Robot), "M");
}

// The chunk is a million NUL bytes after its letter, so the echo must go by length and not stop at
// the first NUL.
TEST_F(ProtocolTest, HugeChunksAreEchoedWhole)
{
    const QByteArray huge = "B" + QByteArray(1'000'000, '\0');
    EXPECT_EQ(Reply(huge), huge + "0");
}

// Chunks that are not requests: no effect, no reply, nothing to report.
TEST_F(ProtocolTest, OtherFirstCharactersAreSilence)
{
    // The NUL is built with a count, because the literal "\0" would give an empty chunk, and that
    // is an error instead of silence. Q and T are extended requests, about which this parser stays
    // silent.
    QList<QByteArray> chunks = {"a", "b", "m", "p", "r", "s07", "v0100-050",         "0",  "9", " P", "C",
                                "Q", "T", "U", "W", "Z", "@",   QByteArray(1, '\0'), "\nP"};
    // Every byte with its top bit set, among them 0xd0, which is 'P' with that bit added. The P
    // behind it must not be found either.
    for (int code = 128; code < 256; ++code) chunks.append(QByteArray(1, static_cast<char>(code)) + "P");
    for (const QByteArray& chunk : chunks) {
        const TParseResult parsed = ParseRequest(chunk);
        EXPECT_EQ(parsed.Request.Kind, TRequestKind::None) << chunk.toHex().constData();
        EXPECT_TRUE(parsed.Error.isEmpty()) << chunk.toHex().constData();
        // Kind None formats to nothing, so the caller has nothing to send.
        EXPECT_TRUE(FormatReply(chunk, parsed.Request, Robot).isEmpty());
    }
}

// Malformed requests: an error to report, no effect and no reply.
TEST_F(ProtocolTest, MalformedRequestsAreErrors)
{
    struct Case {
        QByteArray chunk;
        QString error;
    };
    // V judges its fields from left to right, each completely before the next: V9e99abcd reports
    // the range of 9e99, and Vabcd9e99 reports abcd. A missing field is quoted as an empty text,
    // so V0100 complains about its turn rate. The range counts in tenths: 1e4 is above 9999 and
    // -1e3 below -999.
    const Case cases[] = {
        {"", "Empty request"},
        {"S", "'' is not a valid integer value"},
        {"S7\n", "'7\n' is not a valid integer value"},
        {"S7 ", "'7 ' is not a valid integer value"},
        {"Sx1", "'x1' is not a valid integer value"},
        {"S1.", "'1.' is not a valid integer value"},
        {"S-", "'-' is not a valid integer value"},
        {"S$F", "'$F' is not a valid integer value"},
        {"S-1", "'-1' is not a valid sonar index (0 to 15)"},
        {"S99", "'99' is not a valid sonar index (0 to 15)"},
        {"S16", "'16' is not a valid sonar index (0 to 15)"},
        {"V", "'' is not a valid floating point value"},
        {"V0100", "'' is not a valid floating point value"},
        {"V01", "'' is not a valid floating point value"},
        {"V0100-05\n", "'-05\n' is not a valid floating point value"},
        {"V01,0-050", "'01,0' is not a valid floating point value"},
        {"V0100abcd", "'abcd' is not a valid floating point value"},
        {"Vinf 0000", "'inf ' is not a valid floating point value"},
        {"Vnan 0000", "'nan ' is not a valid floating point value"},
        {"V0x1f0000", "'0x1f' is not a valid floating point value"},
        {"V1e  0000", "'1e  ' is not a valid floating point value"},
        {"V .  0000", "' .  ' is not a valid floating point value"},
        {"V    0000", "'    ' is not a valid floating point value"},
        {"V1 2 0000", "'1 2 ' is not a valid floating point value"},
        // Beyond what four digits write, as the library refuses them.
        {"V9e990000", "'9e99' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"V00009e99", "'9e99' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"V1e4 0000", "'1e4 ' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"V-1e30000", "'-1e3' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"V0100-9e9", "'-9e9' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"V9e99abcd", "'9e99' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"Vabcd9e99", "'abcd' is not a valid floating point value"},
    };
    for (const Case& c : cases) {
        const TParseResult parsed = ParseRequest(c.chunk);
        // The whole text is compared, including the quoted field with its blanks and line breaks.
        EXPECT_EQ(parsed.Error, c.error) << c.chunk.toHex().constData();
        EXPECT_EQ(parsed.Request.Kind, TRequestKind::None) << c.chunk.toHex().constData();
        EXPECT_TRUE(FormatReply(c.chunk, parsed.Request, Robot).isEmpty());
    }
}

}  // namespace
