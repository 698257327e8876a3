// Text worlds through TWorld: the format, the reader's decisions on faulty
// text, and merging.

#include "io/TextWorldReader.h"
#include "tests/world/WorldTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <vector>

namespace {

// One fixture file with the state a fresh world must have after loading it. For a refused file the
// expected size is simply the starting 7 x 9.
struct TTextCase {
    const char* File;
    bool Ok;
    int Width;  // the world starts at 7 x 9, unnamed: those values mean "left alone"
    int Height;
    std::vector<TObstacle> Obstacles;
    std::vector<const char*> MessageParts;  // besides the path, when !Ok
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its file name and not as a dump of the struct's bytes.
void PrintTo(const TTextCase& c, std::ostream* os)
{
    *os << c.File;
}

// Copies the records in index order, so one vector comparison checks their number, their order and
// their values together.
std::vector<TObstacle> ObstaclesOf(const TWorld& world)
{
    std::vector<TObstacle> obstacles;
    for (int i = 0; i < world.Count; ++i) obstacles.push_back(world.Obstacle(i));
    return obstacles;
}

const TObstacle Room = {10, 10, 50, 50};

// Records and sizes are expected exactly as written: reversed corners stay reversed ({50, 40, 10,
// 20}), and a negative height such as -200 or INT_MIN is accepted. Only text that is no whole
// number, or one outside 32 bits, makes a load fail.
const TTextCase TextCases[] = {
    {"room-200x100.wld", true, 200, 100, {Room}, {}},
    {"one-line.wld", true, 200, 100, {Room}, {}},
    {"one-per-line.wld", true, 200, 100, {Room}, {}},
    {"crlf-ctrlz.wld", true, 200, 100, {Room}, {}},
    {"no-final-newline.wld", true, 200, 100, {Room}, {}},
    {"three-then-five.wld", true, 300, 200, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {}},
    {"incomplete-last.wld", true, 200, 100, {Room}, {}},
    {"empty.wld", true, 7, 9, {}, {}},
    {"size-only.wld", true, 640, 480, {}, {}},
    {"reversed.wld", true, 100, 100, {{50, 40, 10, 20}}, {}},
    {"extremes.wld", true, INT_MAX, INT_MIN, {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}}, {}},
    {"glued-signs.wld", true, 300, -200, {{10, -20, 30, -40}}, {}},
    {"sign-at-end.wld", true, 200, 100, {Room}, {}},
    // A faulty file changes nothing: the world keeps 7 x 9 and no obstacles.
    {"bad-letter.wld", false, 7, 9, {}, {"line 3", "\"x\"", "not a whole number"}},
    {"bad-suffix.wld", false, 7, 9, {}, {"line 3", "\"abc\""}},
    {"bad-lone-sign.wld", false, 7, 9, {}, {"line 2", "\"-\""}},
    {"bad-double-sign.wld", false, 7, 9, {}, {"line 2", "\"+-50\""}},
    {"bad-comma.wld", false, 7, 9, {}, {"line 1", "\",\""}},
    {"bad-too-large.wld", false, 7, 9, {}, {"line 2", "2147483648", "out of range"}},
    {"bad-too-small.wld", false, 7, 9, {}, {"line 1", "-2147483649", "out of range"}},
};

class TextWorldFile : public ::testing::TestWithParam<TTextCase> {};

TEST_P(TextWorldFile, LoadsAsExpected)
{
    const TTextCase& c = GetParam();
    TWorld world(100);
    // No file in the table sets 7 or 9, so finding these values afterwards proves that the load
    // did not touch the size.
    world.Width = 7;
    world.Height = 9;
    const QString path = Fixture(c.File);

    const TLoadResult result = world.LoadFromFile(path);

    EXPECT_EQ(result.Ok, c.Ok) << result.Message.toStdString();
    // A successful load takes the path as the name even when the file is empty and the size stays
    // 7 x 9; a failed one leaves the name empty.
    EXPECT_EQ(world.Name, c.Ok ? path : QString());
    EXPECT_EQ(world.Width, c.Width);
    EXPECT_EQ(world.Height, c.Height);
    EXPECT_EQ(ObstaclesOf(world), c.Obstacles);
    EXPECT_EQ(world.Picture(), nullptr);
    if (!c.Ok) {
        EXPECT_TRUE(result.Message.contains(path)) << result.Message.toStdString();
        // Each part may stand anywhere in the message, so neither their order nor the wording
        // between them is checked.
        for (const char* part : c.MessageParts)
            EXPECT_TRUE(result.Message.contains(QString::fromUtf8(part))) << result.Message.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TextWorldFile, ::testing::ValuesIn(TextCases));

// Returns the full path, or an empty string if the file can't be opened or not all bytes are
// taken. The folder must exist already, because QFile creates none. The file is closed when the
// function returns, so its bytes are flushed before a caller loads it.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// Makes one record per line with its own number as X1: Records(500, 3) starts with "500 0 501 1".
// X1 therefore tells which record ended up at an index.
QByteArray Records(int first, int count)
{
    QByteArray text;
    for (int i = first; i < first + count; ++i)
        text += QByteArray::number(i) + " 0 " + QByteArray::number(i + 1) + " 1\n";
    return text;
}

TEST(TextWorld, KeepsTheFirstHundredRecordsAndStillTakesTheSizeWhenFull)
{
    QTemporaryDir dir;
    const QString many = WriteFile(dir, "many.wld", "640 480\n" + Records(0, 120));
    const QString more = WriteFile(dir, "more.wld", "320 240\n" + Records(500, 3));
    TWorld world(100);

    EXPECT_TRUE(world.LoadFromFile(many).Ok);
    ASSERT_EQ(world.Count, 100);
    // Record 99 of the 120 must be the last one held; had the newest hundred been kept, X1 would
    // be 119 here.
    EXPECT_EQ(world.Obstacle(99).X1, 99);

    // The world is already full, so the three new records are dropped without making the load
    // fail, while size and name still come from the new file.
    EXPECT_TRUE(world.LoadFromFile(more).Ok);
    EXPECT_EQ(world.Count, 100);
    EXPECT_EQ(world.Obstacle(99).X1, 99);
    EXPECT_EQ(world.Width, 320);
    EXPECT_EQ(world.Height, 240);
    EXPECT_EQ(world.Name, more);
}

TEST(TextWorld, MergingAppendsAfterTheRecordsHeld)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("three-then-five.wld")).Ok);
    ASSERT_TRUE(world.LoadFromFile(Fixture("room-200x100.wld")).Ok);

    // Loading does not clear the obstacles: the two held records stay in front and the new one
    // follows. Size and name, in contrast, are replaced by those of the latest file.
    EXPECT_EQ(ObstaclesOf(world), (std::vector<TObstacle>{{1, 2, 3, 4}, {5, 6, 7, 8}, Room}));
    EXPECT_EQ(world.Width, 200);
    EXPECT_EQ(world.Name, Fixture("room-200x100.wld"));
}

// A load that fails leaves the world exactly as it was.
void ExpectOpenFailureLeavesWorld(const QString& path, const char* reason)
{
    TWorld world(100);
    ASSERT_TRUE(world.LoadFromFile(Fixture("tiny.bmp")).Ok);
    ASSERT_TRUE(world.LoadFromFile(Fixture("three-then-five.wld")).Ok);
    // Compared by address after the failing load, so a picture swapped for another object would be
    // noticed even if it had the same pixels.
    const QImage* picture = world.Picture();

    const TLoadResult result = world.LoadFromFile(path);

    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Message.contains(path)) << result.Message.toStdString();
    // Case is ignored because the reason comes from the system, which may capitalise it, as in "No
    // such file or directory".
    EXPECT_TRUE(result.Message.contains(QString::fromUtf8(reason), Qt::CaseInsensitive))
        << result.Message.toStdString();
    EXPECT_EQ(world.Name, Fixture("three-then-five.wld"));
    EXPECT_EQ(world.Width, 300);
    EXPECT_EQ(world.Height, 200);
    EXPECT_EQ(world.Count, 2);
    EXPECT_EQ(world.Picture(), picture);
}

TEST(TextWorld, MissingFileIsReportedWithTheSystemsReason)
{
    QTemporaryDir dir;
    ExpectOpenFailureLeavesWorld(dir.filePath("nowhere.wld"), "no such file");
}

TEST(TextWorld, FolderIsReported)
{
    QTemporaryDir dir;
    // The folder has to exist for this test to mean something: a missing path gives "No such file
    // or directory", which also contains the word looked for.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.wld"));
    ExpectOpenFailureLeavesWorld(dir.filePath("folder.wld"), "directory");
}

TEST(TextWorld, UnreadableFileIsReported)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "locked.wld", "200 100\n");
    // Leaves the owner write permission only, so opening for reading fails. The temporary folder
    // can still be removed, since deleting a file depends on the folder's permissions.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    ExpectOpenFailureLeavesWorld(path, "permission");
}

TEST(TextWorld, FaultyFileChangesNothing)
{
    ExpectOpenFailureLeavesWorld(Fixture("bad-suffix.wld"), "\"abc\" is not a whole number");
}

TEST(TextWorld, FileBeyondFourMegabytesIsRefused)
{
    QTemporaryDir dir;
    // The padding alone is 4 << 20 = 4194304 bytes, and the two lines add 16. The text is
    // otherwise well formed, so size is the only ground for refusal.
    const QString path = WriteFile(dir, "big.wld", "200 100\n" + QByteArray(4 << 20, ' ') + "1 2 3 4\n");
    ExpectOpenFailureLeavesWorld(path, "too large: more than 4 MB");
}

TEST(TextWorld, CtrlZEndsTheDataBeforeTheSizeLimit)
{
    QTemporaryDir dir;
    // The 5 MB after Ctrl-Z would break both rules, being over the limit and no number, yet the
    // load succeeds with the one record before it.
    const QString path = WriteFile(dir, "ctrlz.wld", "200 100\n1 2 3 4\n\x1A" + QByteArray(5 << 20, 'x'));
    TWorld world(100);
    EXPECT_TRUE(world.LoadFromFile(path).Ok);
    EXPECT_EQ(world.Count, 1);
}

TEST(TextWorld, NameHoldsALongPathInFull)
{
    QTemporaryDir dir;
    const QString folder = QString(100, QLatin1Char('f'));
    ASSERT_TRUE(QDir(dir.path()).mkpath(folder + "/" + folder));
    // The part below the temporary folder already has 100 + 1 + 100 + 1 + 60 + 4 = 266 characters,
    // so the path exceeds 260 wherever that folder lies.
    const QString path = WriteFile(dir, folder + "/" + folder + "/" + QString(60, QLatin1Char('n')) + ".wld", "1 2\n");
    ASSERT_GT(path.size(), 260);
    TWorld world(100);

    EXPECT_TRUE(world.LoadFromFile(path).Ok);
    EXPECT_EQ(world.Name, path);
}

TEST(TextWorld, MessageQuotesAPathWithPercentSignsAsItIs)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "odd %1 %2.wld", "200 100\n1 2 %3\n");
    TWorld world(100);

    const TLoadResult result = world.LoadFromFile(path);

    // The expected text is joined with +, not with arg(), which would treat the %1 and %2 in the
    // path as places to fill. The whole message is compared, so a replaced marker shows.
    EXPECT_EQ(result.Message, QStringLiteral("World file \"") + path + "\", line 2: \"%3\" is not a whole number");
}

// The reader itself, over bytes.

TEST(TextWorldReader, CarriageReturnsVanishEvenInsideANumber)
{
    // With the carriage returns gone, "1\r2" reads as 12, and the line holding only "\r\n" is
    // empty.
    const TTextWorld world = ReadTextWorld("1\r2 3\r\n\r\n4 5 6 7\r", 10);
    EXPECT_EQ(world.Width, 12);
    EXPECT_EQ(world.Height, 3);
    EXPECT_EQ(world.Obstacles, (std::vector<TObstacle>{{4, 5, 6, 7}}));
    EXPECT_EQ(world.Fault.Kind, TTextWorldFault::TKind::None);
}

TEST(TextWorldReader, CtrlZEndsTheDataEvenBeforeAFault)
{
    // The 6 touches Ctrl-Z and still completes the record {3, 4, 5, 6}.
    const TTextWorld world = ReadTextWorld(std::string_view("1 2 3 4 5 6\x1a junk", 18), 10);
    EXPECT_EQ(world.Obstacles.size(), 1u);
    EXPECT_EQ(world.Fault.Kind, TTextWorldFault::TKind::None);
}

TEST(TextWorldReader, CountsLinesOverCrLfAndEmptyLines)
{
    const TTextWorld world = ReadTextWorld("1 2\r\n\r\n\n3 4 5 6\r\n7 8 ?", 10);
    EXPECT_EQ(world.Fault.Kind, TTextWorldFault::TKind::NotANumber);
    EXPECT_EQ(world.Fault.Line, 5);
    EXPECT_EQ(world.Fault.Text, "?");
    // The reader hands back the records completed before a fault; the unfinished 7 8 is not among
    // them. Keeping a faulty file out of the world is left to its caller.
    EXPECT_EQ(world.Obstacles.size(), 1u);
}

TEST(TextWorldReader, ShowsControlBytesEscapedAndLongTokensShortened)
{
    const TTextWorld control = ReadTextWorld(std::string_view("1\x01", 2), 10);
    // The expected text is four visible characters, a backslash and x01, not the byte itself.
    EXPECT_EQ(control.Fault.Text, "\\x01");

    const std::string digits(10'000'000, '7');
    const TTextWorld huge = ReadTextWorld(digits, 10);
    EXPECT_EQ(huge.Fault.Kind, TTextWorldFault::TKind::OutOfRange);
    EXPECT_LT(huge.Fault.Text.size(), 50u);
    EXPECT_EQ(huge.Fault.Text.substr(huge.Fault.Text.size() - 3), "...");

    const TTextWorld letters = ReadTextWorld("5 " + std::string(10'000'000, 'x'), 10);
    EXPECT_EQ(letters.Fault.Kind, TTextWorldFault::TKind::NotANumber);
    EXPECT_EQ(letters.Width, 5);
    EXPECT_LT(letters.Fault.Text.size(), 50u);
}

// Numbers as "%d" reads them: a number ends where its digits end.
struct TScanCase {
    const char* Text;
    std::vector<std::int32_t> Numbers;  // width, height, then the records' numbers
    TTextWorldFault::TKind Fault;
    const char* Shown;  // the faulty text
};

TEST(TextWorldReader, ReadsNumbersAsScanfDoes)
{
    using K = TTextWorldFault::TKind;
    // A sign after digits starts a new number, so "50-50" gives 50 and -50. A sign followed by a
    // space is a fault, but one followed by the end of the data is dropped silently.
    const TScanCase cases[] = {
        {"50-50", {50, -50}, K::None, ""},
        {"10+5", {10, 5}, K::None, ""},
        {"1 2 3-4+5-6", {1, 2, 3, -4, 5, -6}, K::None, ""},
        {"12abc", {12}, K::NotANumber, "abc"},
        {"7 8 1 2 3 4x 5", {7, 8, 1, 2, 3, 4}, K::NotANumber, "x"},
        {"- 5", {}, K::NotANumber, "-"},
        {"5 +-3", {5}, K::NotANumber, "+-3"},
        {"5 -x9 1", {5}, K::NotANumber, "-x9"},
        {"5 -", {5}, K::None, ""},  // a sign that the data ends right after
        {"1-", {1}, K::None, ""},
        {"1+\r\x1A 2", {1}, K::None, ""},  // Ctrl-Z ends the data after the sign
        {"-\r5 +\r\r7", {-5, 7}, K::None, ""},
        {"2147483647-2147483648", {2147483647, -2147483647 - 1}, K::None, ""},
        {"1 99999999999-5", {1}, K::OutOfRange, "99999999999"},
    };
    for (const TScanCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TTextWorld world = ReadTextWorld(c.Text, 10);
        std::vector<std::int32_t> numbers;
        // Width and height are optional: "- 5" sets neither, and "12abc" sets only the width.
        if (world.Width) numbers.push_back(*world.Width);
        if (world.Height) numbers.push_back(*world.Height);
        for (const TObstacle& o : world.Obstacles) numbers.insert(numbers.end(), {o.X1, o.Y1, o.X2, o.Y2});
        EXPECT_EQ(numbers, c.Numbers);
        EXPECT_EQ(world.Fault.Kind, c.Fault);
        EXPECT_EQ(world.Fault.Text, c.Shown);
    }
}

TEST(TextWorldReader, KeepsAtMostTheRecordsAskedForButReadsOn)
{
    // The third record is beyond the limit of 2 and is dropped, but the x after it is still
    // reported.
    const TTextWorld world = ReadTextWorld("1 2 1 1 1 1 2 2 2 2 3 3 3 3 x", 2);
    EXPECT_EQ(world.Obstacles, (std::vector<TObstacle>{{1, 1, 1, 1}, {2, 2, 2, 2}}));
    EXPECT_EQ(world.Fault.Kind, TTextWorldFault::TKind::NotANumber);
}

}  // namespace
