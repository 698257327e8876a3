// Reading a run record back: the rows it keeps, the files it refuses and where
// it says they went wrong.

#include "io/RunRecordReader.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <cmath>
#include <string>

namespace {

// A row as the writer makes it: 43 values, the sonars at 110, no bumper hit.
std::string Row(const std::string& tick, const std::string& time, const std::string& x, const std::string& y)
{
    // Seven values here, 16 sonars and 20 bumpers give the 43. Other tests cut into this text by
    // position: the first ",110" is sonar0, and the last character before the line end is
    // bumper19, so a change of order or of the filler values moves what they damage.
    std::string row = tick + "," + time + "," + x + "," + y + ",0,0,0";
    for (int i = 0; i < 16; ++i) row += ",110";
    for (int i = 0; i < 20; ++i) row += ",0";
    return row + "\n";
}

std::string Record(const std::string& rows)
{
    return std::string(RunRecordHeader()) + "\n" + rows;
}

TEST(RunRecordReader, KeepsTimeAndPositionOfEveryRow)
{
    // The third row holds the extremes: the largest tick 64 unsigned bits can hold, and a time and
    // position that are not finite. The reader keeps such values as they are and does not refuse
    // the row.
    const TRunRecordRows rows =
        ParseRunRecord(Record(Row("1", "0.1", "150.5", "50") + Row("2", "0.2", "151.00000000000003", "50.25")
                              + Row("18446744073709551615", "inf", "-inf", "nan")));
    ASSERT_TRUE(rows.Ok) << rows.Fault.What;
    ASSERT_EQ(rows.Points.size(), 3u);
    EXPECT_EQ(rows.Points[0].Time, 0.1);
    EXPECT_EQ(rows.Points[0].X, 150.5);
    EXPECT_EQ(rows.Points[0].Y, 50);
    // 151.00000000000003 is the double next above 151, so the exact comparison fails if parsing
    // loses even the last bit.
    EXPECT_EQ(rows.Points[1].X, 151.00000000000003);
    EXPECT_EQ(rows.Points[1].Y, 50.25);
    EXPECT_TRUE(std::isinf(rows.Points[2].Time));
    EXPECT_EQ(rows.Points[2].X, -INFINITY);
    // NaN compares unequal to itself, so EXPECT_EQ could not check this value.
    EXPECT_TRUE(std::isnan(rows.Points[2].Y));
}

TEST(RunRecordReader, TakesWhatEditorsAndSpreadsheetsLeave)
{
    const std::string row = Row("1", "0.1", "10", "20");
    const std::string crlf = row.substr(0, row.size() - 1) + "\r\n";
    // The line end decides how a short last row is taken. The first 30 characters of a row hold
    // too few values, but with no line end after them they count as a row cut off in writing and
    // are dropped without a fault. A complete last row counts even without its line end. Empty
    // lines and lines starting with '#' add no row.
    const struct {
        const char* What;
        std::string Bytes;
        std::size_t Rows;
    } cases[] = {
        {"only the header", Record(""), 0},
        {"header without a line end", std::string(RunRecordHeader()), 0},
        {"last row without a line end", Record(row.substr(0, row.size() - 1)), 1},
        {"last row cut short", Record(row + row.substr(0, 30)), 1},
        {"CRLF line ends", std::string(RunRecordHeader()) + "\r\n" + crlf + crlf, 2},
        {"a byte order mark", "\xEF\xBB\xBF" + Record(row), 1},
        {"empty lines", Record("\n" + row + "\n\n" + row + "\n"), 2},
        {"a closing remark", Record(row + row + "# ended: tick limit 2\n"), 2},
        {"remarks anywhere", Record("#\n" + row + "# ended: idle 0.5 s"), 1},
    };
    for (const auto& c : cases) {
        const TRunRecordRows rows = ParseRunRecord(c.Bytes);
        // The case's name goes into the failure text, since all cases share these two checks.
        EXPECT_TRUE(rows.Ok) << c.What << ": " << rows.Fault.What;
        EXPECT_EQ(rows.Points.size(), c.Rows) << c.What;
    }
}

TEST(RunRecordReader, RefusesWhatIsNotARunRecordNamingTheLine)
{
    const std::string good = Row("1", "0.1", "10", "20");
    std::string tooLong = good.substr(0, good.size() - 1);
    // The zeros go in right after the first comma, so the time reads 000...00.1: still a number,
    // in a row that still has 43 values. Length is thus the only ground for refusing the line.
    tooLong.insert(tooLong.find(',') + 1, std::string(RunRecordMaxLineBytes, '0'));
    const struct {
        const char* What;
        std::string Bytes;
        std::int64_t Line;
        const char* Says;  // part of the message
    } cases[] = {
        {"empty file", "", 0, "empty"},
        {"a world file", "400 300\n10 10 50 50\n", 1, "header"},
        {"another CSV", "a,b,c\n1,2,3\n", 1, "header"},
        {"header cut short", "tick,time,x,y\n", 1, "header"},
        {"too few values", Record(good + "1,2,3\n"), 3, "43 values, this line has 3"},
        {"too many values", Record(good.substr(0, good.size() - 1) + ",0\n"), 2, "this line has 44"},
        {"x not a number", Record(Row("1", "0.1", "ten", "20")), 2, "x: \"ten\" is not a number"},
        {"y with blanks", Record(Row("1", "0.1", "10", " 20")), 2, "y: \" 20\""},
        {"time with a comma decimal", Record(Row("1", "0;1", "10", "20")), 2, "time:"},
        {"negative tick", Record(Row("-1", "0.1", "10", "20")), 2, "tick: \"-1\""},
        {"tick with a fraction", Record(Row("1.5", "0.1", "10", "20")), 2, "tick:"},
        {"control bytes shown escaped", Record(Row("1", "0.1", std::string("1\0\x1b", 3), "20")), 2,
         "x: \"1\\x00\\x1B\""},
        {"bumper not 0 or 1", Record(good.substr(0, good.size() - 2) + "2\n"), 2, "bumper19: \"2\" is not 0 or 1"},
        {"sonar not whole", Record([&] {
             // Works on a copy, as good is const and serves the other cases too. The lambda's
             // return type is deduced as std::string, not as the reference replace() gives, so the
             // result outlives the local row.
             std::string row = good;
             return row.replace(row.find(",110"), 4, ",1.5");
         }()),
         2, "sonar0: \"1.5\""},
        {"a line longer than any row", Record(good + tooLong + "\n"), 3, "longer than 1024"},
        {"a long field is cut", Record(Row("1", "0.1", std::string(100, 'z'), "20")), 2, "zzz...\""},
    };
    for (const auto& c : cases) {
        const TRunRecordRows rows = ParseRunRecord(c.Bytes);
        EXPECT_FALSE(rows.Ok) << c.What;
        // Both the place and the wording are checked: a row refused for another reason, or at a
        // neighbouring line, would fail here.
        EXPECT_EQ(rows.Fault.Line, c.Line) << c.What;
        EXPECT_NE(rows.Fault.What.find(c.Says), std::string::npos) << c.What << ": " << rows.Fault.What;
    }
}

// A record of several robots in one file: the robot's number first, then the
// row of one robot.
TEST(RunRecordReader, KeepsTheRobotOfEveryRowOfSeveralRobots)
{
    const std::string bytes = std::string(RunRecordRobotsHeader()) + "\n" + "1," + Row("1", "0.1", "150", "50") + "12,"
                              + Row("1", "0.1", "30.5", "40") + "# ended: tick limit 1\n";
    // The two headers differ only by the leading robot column. The header line settles how many
    // values a row must have: 43 without that column, 44 with it.
    EXPECT_EQ(RunRecordRobotsHeader(), "robot," + std::string(RunRecordHeader()));
    const TRunRecordRows rows = ParseRunRecord(bytes);
    ASSERT_TRUE(rows.Ok) << rows.Fault.What;
    ASSERT_EQ(rows.Points.size(), 2u);
    EXPECT_EQ(rows.Points[0].Robot, 1);
    EXPECT_EQ(rows.Points[0].X, 150);
    EXPECT_EQ(rows.Points[1].Robot, 12);
    EXPECT_EQ(rows.Points[1].Time, 0.1);
    EXPECT_EQ(rows.Points[1].X, 30.5);
    EXPECT_EQ(rows.Points[1].Y, 40);

    // A record of one robot is robot 1's.
    const TRunRecordRows one = ParseRunRecord(Record(Row("1", "0.1", "10", "20")));
    // An assertion rather than an expectation, because the next line indexes the vector.
    ASSERT_EQ(one.Points.size(), 1u);
    EXPECT_EQ(one.Points[0].Robot, 1);
}

TEST(RunRecordReader, RefusesABadRowOfSeveralRobotsNamingTheLine)
{
    const std::string header = std::string(RunRecordRobotsHeader()) + "\n";
    const std::string row = Row("1", "0.1", "10", "20");
    // Each bad row directly follows the header, so the line is 2 throughout and the table has no
    // column for it. The header sets the expected count: the same 43 values that pass under one
    // header are refused under the other.
    const struct {
        const char* What;
        std::string Bytes;
        const char* Says;
    } cases[] = {
        {"a row without the robot", header + row, "44 values, this line has 43"},
        {"robot 0", header + "0," + row, "robot: \"0\" is not a robot's number"},
        {"a negative robot", header + "-3," + row, "robot: \"-3\""},
        {"a robot with a fraction", header + "1.5," + row, "robot: \"1.5\""},
        {"a robot beyond any int", header + "99999999999," + row, "robot: \"99999999999\""},
        {"a row of several robots under the one-robot header", Record("2," + row), "43 values, this line has 44"},
        {"x after the robot", header + "2," + Row("1", "0.1", "ten", "20"), "x: \"ten\" is not a number"},
    };
    for (const auto& c : cases) {
        const TRunRecordRows rows = ParseRunRecord(c.Bytes);
        EXPECT_FALSE(rows.Ok) << c.What;
        EXPECT_EQ(rows.Fault.Line, 2) << c.What;
        EXPECT_NE(rows.Fault.What.find(c.Says), std::string::npos) << c.What << ": " << rows.Fault.What;
    }
}

TEST(RunRecordReader, StopsAtTheRowLimit)
{
    const std::string row = Row("1", "0.1", "10", "20");
    const TRunRecordRows rows = ParseRunRecord(Record(row + row + row + row), 3);
    EXPECT_FALSE(rows.Ok);
    EXPECT_EQ(rows.Fault.Line, 5);
    EXPECT_EQ(rows.Points.size(), 3u);
    EXPECT_NE(rows.Fault.What.find("more than 3 rows"), std::string::npos);
}

// GoogleTest builds a new fixture for each test, so each has its own directory, which
// QTemporaryDir removes with its files when the test ends.
class RunRecordFileTest : public ::testing::Test {
protected:
    QString Write(const QString& name, const std::string& bytes)
    {
        const QString path = Dir.filePath(name);
        QFile file(path);
        // ASSERT_TRUE can't be used here: it returns without a value, which a function returning
        // QString does not allow.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Opening with WriteOnly truncates, so a second Write to the same name replaces the file.
        // The QFile closes, and so flushes, when it goes out of scope, before the caller reads the
        // path.
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    QTemporaryDir Dir;
};

TEST_F(RunRecordFileTest, ReadsARecordFile)
{
    const TRunRecordRead read = ReadRunRecord(Write("run.csv", Record(Row("7", "0.7", "150", "50"))));
    ASSERT_TRUE(read.Ok) << read.Message.toStdString();
    ASSERT_EQ(read.Points.size(), 1u);
    EXPECT_EQ(read.Points[0].Time, 0.7);
}

// The file is read a piece at a time: wherever the pieces end (inside a row,
// between '\r' and '\n', inside a line too long or the byte order mark, in a
// run of empty lines), the file gives what its whole bytes give.
TEST_F(RunRecordFileTest, ReadsAFileInPiecesAsItsWholeBytes)
{
    std::string rows;
    for (int i = 0; i < 12; ++i) {
        std::string row = Row(std::to_string(i), std::to_string(i) + ".5", std::to_string(i * 13), "-0.25");
        // Puts the '\r' before the row's final '\n', so rows 0, 3, 6 and 9 end in CRLF and the
        // others in a bare '\n'.
        if (i % 3 == 0) row.insert(row.size() - 1, "\r");
        // Row i is followed by i % 4 empty lines, and by a CRLF one more if i is a multiple of 5:
        // row 10 gets two plain and one CRLF, row 4 none.
        rows += row + std::string(i % 4, '\n') + (i % 5 == 0 ? "\r\n" : "");
    }
    // One byte over the limit, the shortest line that is too long.
    const std::string tooLong = std::string(RunRecordMaxLineBytes + 1, '7');
    for (const std::string& tail :
         {std::string(), tooLong + "\n", std::string("1,2,3\r\n"), std::string("1,2"), tooLong}) {
        const std::string bytes = "\xEF\xBB\xBF" + Record(rows) + tail;
        // The whole-bytes parse is the reference, so no expected outcome is written down for the
        // tails; some are read and some refused.
        const TRunRecordRows whole = ParseRunRecord(bytes);
        const QString path = Write("pieces.csv", bytes);
        // Pieces of 1 byte put a boundary at each possible place, such as inside the three-byte
        // mark and in each CRLF. 1000 is just short of the overlong line, which therefore can't
        // fit in one piece.
        for (const std::size_t piece : {1, 2, 3, 5, 64, 1000, 4096}) {
            const TRunRecordRead read = ReadRunRecord(path, piece);
            EXPECT_EQ(read.Ok, whole.Ok) << piece << ": " << read.Message.toStdString();
            if (whole.Ok) {
                ASSERT_EQ(read.Points.size(), whole.Points.size()) << piece;
                EXPECT_EQ(read.Points.back().X, whole.Points.back().X) << piece;
            } else {
                // The file's message begins with its path, which the parser never sees, so only
                // the ending is compared with the parser's line and text.
                EXPECT_TRUE(read.Message.endsWith(QStringLiteral(", line %1: %2")
                                                      .arg(whole.Fault.Line)
                                                      .arg(QString::fromStdString(whole.Fault.What))))
                    << piece << ": " << read.Message.toStdString();
            }
        }
    }
}

TEST_F(RunRecordFileTest, MessagesNameTheFileAndTheLine)
{
    const QString path = Write("notes.csv", Record(Row("1", "0.1", "10", "20") + "hello\n"));
    const TRunRecordRead read = ReadRunRecord(path);
    EXPECT_FALSE(read.Ok);
    EXPECT_TRUE(read.Points.empty());
    EXPECT_EQ(
        read.Message.toStdString(),
        QStringLiteral("Run record \"%1\", line 3: a row has 43 values, this line has 1").arg(path).toStdString());

    const QString empty = Write("empty.csv", "");
    EXPECT_EQ(ReadRunRecord(empty).Message,
              QStringLiteral("Run record \"%1\": the file is empty, not a run record").arg(empty));
}

TEST_F(RunRecordFileTest, RefusesFilesItCannotOrShouldNotRead)
{
    const QString missing = Dir.filePath("missing.csv");
    EXPECT_TRUE(
        ReadRunRecord(missing).Message.startsWith(QStringLiteral("Cannot open run record \"%1\"").arg(missing)));
    EXPECT_TRUE(ReadRunRecord(Dir.path()).Message.startsWith(QStringLiteral("Cannot open run record")));

    // A pipe without a writer would block an open for reading.
    const QString fifo = Dir.filePath("fifo.csv");
    // mkfifo takes a byte path, hence the local 8-bit conversion. Without the pipe the next check
    // would prove nothing, so a failure here ends the test.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(ReadRunRecord(fifo).Message,
              QStringLiteral("Cannot open run record \"%1\": not a regular file").arg(fifo));

    // Sparse: no disk is used, and the size alone refuses it.
    const QString huge = Write("huge.csv", Record(""));
    // One byte past the limit, behind a valid header, so the content gives no other reason to
    // refuse the file.
    ASSERT_TRUE(QFile::resize(huge, RunRecordMaxBytes + 1));
    EXPECT_EQ(ReadRunRecord(huge).Message,
              QStringLiteral("Run record \"%1\" is larger than 256 MB, more than can be drawn").arg(huge));
}

}  // namespace
