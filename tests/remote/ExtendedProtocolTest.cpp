// The extended requests without sockets: what each well-formed chunk asks
// for, the malformed ones with the error to report, and the state reply.

#include "core/Robot.h"
#include "core/SimulationRun.h"
#include "remote/ExtendedProtocol.h"
#include "remote/Protocol.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Feeds chunks to ParseExtendedRequest and robot states to the reply formatters, and compares
// values, error texts and reply bytes. A parse ends in one of three ways: a request with its Kind
// set and no error, Kind None with an error text, or Kind None with no error for a letter that is
// not its own. The plain protocol serves as the measure where both must agree: G's speed and turn
// rate are checked against V's parser, and the pose in Q's reply against P's. Most tests run over
// a table of rows and name the chunk when one fails.
TEST(ExtendedProtocolTest, OnlyTheirLettersAreExtendedRequests)
{
    for (const QByteArray chunk : {"T", "T0005", "L", "Q", "Qanything", "G", "N"})
        EXPECT_TRUE(IsExtendedRequest(chunk)) << chunk.constData();
    // The letter must be the first byte and in upper case. The byte 0xd4 is 'T' with its top bit
    // set, so a parser that dropped that bit would take it for an advance.
    for (const QByteArray chunk : {"", "t", "l", "q", "g", "n", " T", "P", "A", "\xd4", "U"}) {
        EXPECT_FALSE(IsExtendedRequest(chunk)) << chunk.toHex().constData();
        // Parsing a chunk that is not an extended request must be harmless too: it gives None and
        // nothing to report.
        const TExtendedParse parsed = ParseExtendedRequest(chunk);
        EXPECT_EQ(parsed.Request.Kind, TExtendedKind::None);
        EXPECT_TRUE(parsed.Error.isEmpty());
    }
}

// The count takes up to four characters after the letter, and a bare T means one tick. T00100
// therefore reads 0010, which is 10, and leaves the last 0 unread.
TEST(ExtendedProtocolTest, AdvanceReadsItsCountFromPositionsTwoToFive)
{
    const std::pair<QByteArray, int> rows[] = {
        {"T", 1},     {"T0001", 1},  {"T0005", 5},   {"T9999", 9999},    {"T5", 5},
        {"T 12", 12}, {"T+010", 10}, {"T00100", 10}, {"T0100tail", 100},  // beyond the field is ignored, as after V's
    };
    for (const auto& [chunk, ticks] : rows) {
        const TExtendedParse parsed = ParseExtendedRequest(chunk);
        EXPECT_TRUE(parsed.Error.isEmpty()) << chunk.constData() << ": " << parsed.Error.toStdString();
        EXPECT_EQ(parsed.Request.Kind, TExtendedKind::Advance) << chunk.constData();
        EXPECT_EQ(parsed.Request.Ticks, ticks) << chunk.constData();
    }
}

// Three fields of five characters follow the letter, for x, y and heading: L015000050000000 splits
// into 01500, 00500 and 00000, giving 150, 50 and 0.
TEST(ExtendedProtocolTest, PlaceReadsTenthsFromThePoseReplysFields)
{
    struct Row {
        QByteArray chunk;
        // In whole units, while the chunk's fields are in tenths.
        double x, y, heading;
    };
    // A field may be any decimal that fits its five characters: "1.5e2" is 150 tenths, so x is 15,
    // and "   -3" is -0.3.
    const Row rows[] = {
        {"L015000050000000", 150, 50, 0},
        {"L0012900000-0900", 12.9, 0, -90},  // the P reply of the edge case in the protocol's page
        {"L01234-0005 1800", 123.4, -0.5, 180},
        {"L1.5e2   -3   45", 15, -0.3, 4.5},
        {"L9e300-9999 3600", 9e299, -999.9, 360},  // finite however far: accepted as the dialog accepts it
        {"L015000050000000tail", 150, 50, 0},
    };
    for (const Row& row : rows) {
        const TExtendedParse parsed = ParseExtendedRequest(row.chunk);
        ASSERT_TRUE(parsed.Error.isEmpty()) << row.chunk.constData() << ": " << parsed.Error.toStdString();
        ASSERT_EQ(parsed.Request.Kind, TExtendedKind::Place) << row.chunk.constData();
        // Exactly the double the same decimal gives: 1234 / 10 is 123.4, 1234 * 0.1 is not.
        EXPECT_EQ(parsed.Request.X, row.x) << row.chunk.constData();
        EXPECT_EQ(parsed.Request.Y, row.y) << row.chunk.constData();
        // The heading is passed on as sent: the row with 3600 expects 360, not 0.
        EXPECT_EQ(parsed.Request.Heading, row.heading) << row.chunk.constData();
    }
}

// Speed and turn rate take four characters each, then the count up to four: G0200-0500005 splits
// into 0200, -050 and 0005, giving 20, -5 and 5. Without a count it is one tick.
TEST(ExtendedProtocolTest, CombinedReadsVsFieldsThenTsCount)
{
    struct Row {
        QByteArray chunk;
        double speed, turn;
        int ticks;
    };
    // A blank may follow a number in the first two fields, as in "1e2 ", but not in the count,
    // which is read as an integer.
    const Row rows[] = {
        {"G0200 150", 20, 15, 1},
        {"G0200-0500005", 20, -5, 5},
        {"G0200 1509999", 20, 15, 9999},
        {"G0000 0005", 0, 0, 5},  // a short count, read as T's is
        {"G1e2 +3.50012tail", 10, 0.35, 12},
        {"G-0500000", -5, 0, 1},
    };
    for (const Row& row : rows) {
        const TExtendedParse parsed = ParseExtendedRequest(row.chunk);
        ASSERT_TRUE(parsed.Error.isEmpty()) << row.chunk.constData() << ": " << parsed.Error.toStdString();
        ASSERT_EQ(parsed.Request.Kind, TExtendedKind::Combined) << row.chunk.constData();
        // V's very conversion: the same doubles as the V request of the same fields.
        const TRequest velocity = ParseRequest("V" + row.chunk.mid(1, 8)).Request;
        // Equal to the last bit, so that a client changing from V to G gets the same motion. The
        // table's decimals below are compared with a tolerance, as a converted field need not be
        // the double nearest to 0.35.
        EXPECT_EQ(parsed.Request.Speed, velocity.Speed) << row.chunk.constData();
        EXPECT_EQ(parsed.Request.TurnRate, velocity.TurnRate) << row.chunk.constData();
        EXPECT_DOUBLE_EQ(parsed.Request.Speed, row.speed) << row.chunk.constData();
        EXPECT_DOUBLE_EQ(parsed.Request.TurnRate, row.turn) << row.chunk.constData();
        EXPECT_EQ(parsed.Request.Ticks, row.ticks) << row.chunk.constData();
    }
}

// The fields lie as in L: 00129, 00000 and -0900 give 12.9, 0 and -90.
TEST(ExtendedProtocolTest, NewTrialReadsLsFieldsAndAnswersItsNumber)
{
    const TExtendedParse parsed = ParseExtendedRequest("N0012900000-0900");
    ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
    EXPECT_EQ(parsed.Request.Kind, TExtendedKind::NewTrial);
    EXPECT_EQ(parsed.Request.X, 12.9);
    EXPECT_EQ(parsed.Request.Y, 0);
    EXPECT_EQ(parsed.Request.Heading, -90);
    EXPECT_EQ(FormatTrialReply(1), "N0000000001");
    EXPECT_EQ(FormatTrialReply(1234567890), "N1234567890");
    // Ten digits are a minimum width: this number has eleven and is written whole, so only shorter
    // ones give a reply of TrialReplyLength. It also does not fit 32 bits.
    EXPECT_EQ(FormatTrialReply(12345678901ULL), "N12345678901");
    EXPECT_EQ(FormatTrialReply(1).size(), TrialReplyLength);
}

// An error always comes with Kind None, so a caller that looks only at the kind does not act on a
// half-read request.
TEST(ExtendedProtocolTest, MalformedRequestsAreErrors)
{
    // Text that is no number and a number outside its range get different messages, both quoting
    // the field alone. L and N judge the heading before x and y, so Lxxxxxabcde9e999 reports 9e999
    // and not xxxxx. G refuses a turn rate of one to three characters with a text of its own,
    // while V converts a short last field; an empty one gets the usual conversion error.
    const std::pair<QByteArray, QString> rows[] = {
        {"T0000", "'0000' is not a valid tick count (1 to 9999)"},
        {"T-001", "'-001' is not a valid tick count (1 to 9999)"},
        {"T0", "'0' is not a valid tick count (1 to 9999)"},
        {"T\n", "'\n' is not a valid integer value"},
        {"T5\n", "'5\n' is not a valid integer value"},
        {"T12x4", "'12x4' is not a valid integer value"},
        {"T 1.5", "' 1.5' is not a valid integer value"},
        {"T ", "' ' is not a valid integer value"},
        {"L", "'' is not a valid floating point value"},
        {"L0150000500", "'' is not a valid floating point value"},  // heading first, as the dialog
        {"L01500000500000\n", "'0000\n' is not a valid floating point value"},
        {"Labcde00500000000", "'abcde' is not a valid floating point value"},
        {"L01500xxxxx00000", "'xxxxx' is not a valid floating point value"},
        {"L0150000500inf  ", "'inf  ' is not a valid floating point value"},
        {"L0150000500nan  ", "'nan  ' is not a valid floating point value"},
        {"L015,000500 0000", "'015,0' is not a valid floating point value"},
        {"L9e99900050000000", "'9e999' is out of range: a position and a heading must be finite numbers"},
        {"L01500000509e999", "'9e999' is out of range: a position and a heading must be finite numbers"},
        {"L01500abcde-9e99", "'abcde' is not a valid floating point value"},
        {"Lxxxxxabcde9e999", "'9e999' is out of range: a position and a heading must be finite numbers"},
        {"G", "'' is not a valid floating point value"},
        {"G0200", "'' is not a valid floating point value"},
        {"Gabcd 150", "'abcd' is not a valid floating point value"},
        {"G0200 150\n", "'\n' is not a valid integer value"},
        {"G0200 1500000", "'0000' is not a valid tick count (1 to 9999)"},
        {"G0200 150-001", "'-001' is not a valid tick count (1 to 9999)"},
        {"G0200 150 1.5", "' 1.5' is not a valid integer value"},
        {"G9e99 1500001",
         "'9e99' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"G0200-9e90001",
         "'-9e9' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"G0100015", "'015' is not four characters: G's turn rate fills positions 6 to 9, before its tick count"},
        {"G0100 1", "' 1' is not four characters: G's turn rate fills positions 6 to 9, before its tick count"},
        {"N", "'' is not a valid floating point value"},
        {"N0150000500", "'' is not a valid floating point value"},
        {"N01500000509e999", "'9e999' is out of range: a position and a heading must be finite numbers"},
    };
    for (const auto& [chunk, error] : rows) {
        const TExtendedParse parsed = ParseExtendedRequest(chunk);
        // Printed in hexadecimal, since some chunks hold line breaks.
        EXPECT_EQ(parsed.Error, error) << chunk.toHex().constData();
        EXPECT_EQ(parsed.Request.Kind, TExtendedKind::None) << chunk.toHex().constData();
    }
}

// The widths add up to 94: the letter, ten digits of tick, sixteen sonars of three, twenty bumpers
// of one and three pose fields of five.
TEST(ExtendedProtocolTest, StateIsTickSonarsBumpersThenThePoseAsPGivesIt)
{
    TCanvas surface{8, 8};
    TRobot robot{surface, 150, 50, 0, 0.1};
    // Neighbouring sonars differ, so a wrong order shows. Sonar 3 reads 5 to show the padding to
    // 005, and from sonar 11 the values start again at 100.
    for (int i = 0; i < SonarCount; ++i) robot.SonarRange[i] = i == 3 ? 5 : 100 + i % 11;
    // The first and the last bumper, to fix both ends of the row.
    robot.BumperHit[0] = robot.BumperHit[19] = true;
    const QByteArray reply = FormatStateReply("Q", 42, robot);
    EXPECT_EQ(reply,
              "Q0000000042"
              "100101102005104105106107108109110100101102103104"
              "10000000000000000001"
              "015000050000000");
    EXPECT_EQ(reply.size(), StateReplyLength);
    // The chunk is echoed whole before the tick, so a client that sends a tail finds its fields
    // shifted by the tail's length.
    EXPECT_EQ(FormatStateReply("Qtail", 0, robot).left(15), "Qtail0000000000");
    // sliced(1) drops P's letter and leaves the pose, which must be the same text in both replies.
    EXPECT_TRUE(FormatStateReply("Q", 1, robot).endsWith(FormatReply("P", ParseRequest("P").Request, robot).sliced(1)));

    // The pose widens last, as P's does; a tick widens as "%010llu" does.
    robot.SetPose(12345.6, -0.05, -90.04);
    // The largest tick of ten digits, so the one extra character comes from x alone: 123456 tenths
    // take six.
    const QByteArray far = FormatStateReply("Q", 9'999'999'999ULL, robot);
    EXPECT_TRUE(far.startsWith("Q9999999999100101102005"));
    EXPECT_TRUE(far.endsWith("12345600000-0900"));
    EXPECT_EQ(far.size(), StateReplyLength + 1);
    // The largest 64-bit tick has twenty digits, ten beyond its field, and everything after it
    // moves along.
    const QByteArray later = FormatStateReply("Q", 18'446'744'073'709'551'615ULL, robot);
    EXPECT_TRUE(later.startsWith("Q18446744073709551615100101102005"));
    EXPECT_EQ(later.size(), StateReplyLength + 1 + 10);
    // As in P's reply, NaN gives the lowest int and a value too large gives the highest.
    robot.SetPose(std::numeric_limits<double>::quiet_NaN(), 1e300, 0);
    EXPECT_TRUE(FormatStateReply("Q", 0, robot).endsWith("-2147483648214748364700000"));
}

}  // namespace

namespace {

// Five characters read as an integer, with no check of the range: -1 and 10000 pass, so whoever
// uses Robot has to check that such a robot exists.
TEST(ExtendedProtocolTest, BindReadsTheRobotFromPositionsTwoToSix)
{
    const std::pair<QByteArray, int> rows[] = {
        {"J00002", 2}, {"J2", 2},   {"J10000", 10000}, {"J00000", 0},
        {"J-0001", -1}, {"J000021", 2},  // beyond the field is ignored, as after V's
    };
    for (const auto& [chunk, robot] : rows) {
        const TExtendedParse parsed = ParseExtendedRequest(chunk);
        EXPECT_TRUE(parsed.Error.isEmpty()) << chunk.constData() << ": " << parsed.Error.toStdString();
        EXPECT_EQ(parsed.Request.Kind, TExtendedKind::Bind) << chunk.constData();
        EXPECT_EQ(parsed.Request.Robot, robot) << chunk.constData();
    }
    // A bare J is an error, unlike a bare T, since there is no default robot.
    for (const QByteArray chunk : {"J", "Jx", "J1.5", "J\n"}) {
        const TExtendedParse parsed = ParseExtendedRequest(chunk);
        EXPECT_EQ(parsed.Request.Kind, TExtendedKind::None) << chunk.constData();
        EXPECT_TRUE(parsed.Error.contains("is not a valid integer value")) << parsed.Error.toStdString();
    }
    EXPECT_EQ(ParseExtendedRequest("Wtail").Request.Kind, TExtendedKind::Poses);
    EXPECT_EQ(FormatBindReply(7), "J00007");
    EXPECT_EQ(FormatBindReply(0), "J00000");
}

TEST(ExtendedProtocolTest, PosesReplyGivesEveryRobotInFiveCharactersEach)
{
    TSimulation run;
    // A new simulation has one robot, at 150, 50, 0.
    EXPECT_EQ(FormatPosesReply(run), "W00001015000050000000");
    // The second pose shows truncation: 12.34 gives 00123 and -0.56 gives -0005. The third lies
    // beyond the fields and is held at 99999 and -9999; the fourth reaches the same digits by
    // truncation alone.
    ASSERT_TRUE(run.SetRobots({{150, 50, 0}, {12.34, -0.56, -90}, {12000, -2000, 90}, {9999.99, -999.99, 0}}));
    // Fields never widen here, unlike in P's and Q's replies, so robot i starts at character 6 +
    // 15 * i, counted from 0.
    EXPECT_EQ(FormatPosesReply(run), QByteArray("W00004"
                                                "015000050000000"
                                                "00123-0005-0900"
                                                "99999-999900900"
                                                "99999-999900000"));
}

}  // namespace
