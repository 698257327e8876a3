// Hostile world files: each opens with a clear error or as the format says,
// never with a crash, a hang or a runaway allocation. The files are made here,
// in a temporary folder, so that no large or odd file lives in the tree.

#include "WorldTestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The child run that loads one path under a watchdog prints this before the
// outcome, so the parent can find it among the test framework's own output.
constexpr char ChildMarker[] = "hostile-world-outcome:";
constexpr char ChildPathVariable[] = "PRANVIK_HOSTILE_WORLD";
constexpr int ChildTimeoutMs = 5000;
constexpr rlim_t ChildMemoryLimit = rlim_t{1} << 30;  // address space, bytes

QByteArray Le16(int v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char((v >> 8) & 0xFF);
    return b;
}

QByteArray Le32(std::int64_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// A Windows bitmap: file header, 40-byte info header, then pixels as given.
QByteArray Bitmap(std::int32_t width, std::int32_t height, int bitsPerPixel, int compression,
                  const QByteArray& pixels)
{
    const int dataOffset = 14 + 40 + (bitsPerPixel <= 8 ? 4 * (1 << bitsPerPixel) : 0);
    QByteArray b = "BM" + Le32(dataOffset + pixels.size()) + Le32(0) + Le32(dataOffset);
    b += Le32(40) + Le32(width) + Le32(height) + Le16(1) + Le16(bitsPerPixel) + Le32(compression)
        + Le32(pixels.size()) + Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
    if (bitsPerPixel <= 8) {
        for (int i = 0; i < (1 << bitsPerPixel); ++i) b += Le32(i == 0 ? 0 : 0xFFFFFF);
    }
    return b + pixels;
}

// A real 16 x 16 picture in format, as Qt writes it.
QByteArray Encoded(const char* format)
{
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) image.setPixel(x, y, (x + y) % 3 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? buffer.data() : QByteArray();
}

// bytes with everything from the given offset on overwritten by a pattern
// that no decoder can take for its own data.
QByteArray DamagedFrom(QByteArray bytes, qsizetype from)
{
    for (qsizetype i = from; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ (i * 7));
    return bytes;
}

// A 16 x 16 GIF whose image data is garbage.
QByteArray DamagedGif()
{
    QByteArray b = "GIF89a" + Le16(16) + Le16(16) + QByteArray("\x80\x00\x00", 3);
    b += QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6);                         // two colours
    b += "," + Le16(0) + Le16(0) + Le16(16) + Le16(16) + QByteArray(1, '\0');  // one image
    b += QByteArray(1, '\x02');                                              // LZW code size
    b += QByteArray(1, '\x10') + QByteArray(16, '\xFF') + QByteArray(1, '\0');
    return b + ";";
}

QByteArray Repeated(const QByteArray& unit, int times)
{
    QByteArray b;
    b.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i) b += unit;
    return b;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Makes the hostile file (or folder, pipe, link) in dir and returns its path.
using TMake = std::function<QString(const QDir& dir)>;

TMake FileOf(const char* name, std::function<QByteArray()> bytes)
{
    return [name, bytes](const QDir& dir) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        EXPECT_TRUE(WriteFile(path, bytes())) << name;
        return path;
    };
}

TMake FolderOf(const char* name)
{
    return [name](const QDir& dir) {
        EXPECT_TRUE(dir.mkpath(QString::fromUtf8(name))) << name;
        return dir.filePath(QString::fromUtf8(name));
    };
}

TMake Absent(const char* name)
{
    return [name](const QDir& dir) { return dir.filePath(QString::fromUtf8(name)); };
}

TMake PipeOf(const char* name)
{
    return [name](const QDir& dir) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0) << name;
        return path;
    };
}

TMake LinkTo(const char* name, const char* target)
{
    return [name, target](const QDir& dir) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        EXPECT_TRUE(QFile::link(QString::fromUtf8(target), path)) << name;
        return path;
    };
}

// What the world holds after the load (checked only when Checked).
struct TAfter {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    int Count = 0;
    bool Checked = true;
};
constexpr TAfter Unchecked{0, 0, 0, false};

struct THostile {
    const char* Name;
    TMake Make;
    bool Ok;
    const char* MessagePattern;  // when !Ok: a regular expression the message must match
    TAfter After;
    // Streams that may never end: loaded in a child process under a watchdog.
    bool InChild = false;
};

void PrintTo(const THostile& h, std::ostream* os) { *os << h.Name; }

const char* const NotValid = "^Bitmap image is not valid$";
const char* const TextCannotOpen = "^Cannot open world file \".+\": .+";
const char* const PictureCannotOpen = "^Cannot open picture file \".+\": .+";

const THostile Hostiles[] = {
    // Bitmaps that lie about themselves.
    {"BitmapClaimingTenGigapixels", FileOf("claims.bmp", [] { return Bitmap(100000, 100000, 24, 0, QByteArray(64, '\0')); }),
     false, NotValid, {0, 0, 0}},
    {"TopDownBitmapClaimingTenGigapixels", FileOf("topdown.bmp", [] { return Bitmap(100000, -100000, 24, 0, QByteArray(64, '\0')); }),
     false, NotValid, {0, 0, 0}},
    {"CompressedBitmapClaimingTenGigapixels", FileOf("rle.bmp", [] { return Bitmap(100000, 100000, 8, 1, QByteArray("\x00\x01", 2)); }),
     false, NotValid, {0, 0, 0}},
    {"BitmapOfWidthZero", FileOf("zero.bmp", [] { return Bitmap(0, 16, 24, 0, QByteArray(64, '\0')); }),
     false, NotValid, {0, 0, 0}},
    {"BitmapCutInItsRows", FileOf("cutrows.bmp", [] { return Bitmap(16, 16, 24, 0, QByteArray(16 * 48 / 2, '\0')); }),
     false, NotValid, {0, 0, 0}},
    {"BitmapCutInItsHeader", FileOf("cuthead.bmp", [] { return Bitmap(16, 16, 24, 0, QByteArray(16 * 48, '\0')).left(30); }),
     false, NotValid, {0, 0, 0}},
    // Other picture formats with a sound header and a damaged body.
    {"PngWithDamagedBody", FileOf("damaged.png", [] { return DamagedFrom(Encoded("png"), 40); }),
     false, NotValid, {0, 0, 0}},
    {"GifWithDamagedBody", FileOf("damaged.gif", [] { return DamagedGif(); }), false, NotValid, {0, 0, 0}},
    {"IconWithDamagedBody", FileOf("damaged.ico", [] { return DamagedFrom(Encoded("ico"), 22); }),
     false, NotValid, {0, 0, 0}},
    {"JpegWithDamagedBody", FileOf("damaged.jpg", [] { return DamagedFrom(Encoded("jpg"), 20); }),
     false, NotValid, {0, 0, 0}},
    // Text worlds with numbers no int holds.
    {"TenMegabytesOfDigits", FileOf("digits.wld", [] { return QByteArray(10 * 1024 * 1024, '7'); }),
     false, "^World file \".+digits\\.wld\", line 1: 7{40}\\.\\.\\. is out of range", {0, 0, 0}},
    {"WidthOfTwoToThe32", FileOf("wide.wld", [] { return QByteArray("4294967296 100\n"); }),
     false, "line 1: 4294967296 is out of range", {0, 0, 0}},
    {"CornerBelowTheSmallestInt", FileOf("low.wld", [] { return QByteArray("200 100\n1 2 3 -2147483649\n"); }),
     false, "line 2: -2147483649 is out of range", {200, 100, 0}},
    {"LargestAndSmallestInts", FileOf("extremes.wld", [] { return QByteArray("2147483647 -2147483648\n-2147483648 0 2147483647 1\n"); }),
     true, "", {2147483647, -2147483647 - 1, 1}},
    {"ManyLeadingZeros", FileOf("zeros.wld", [] { return QByteArray(1000, '0') + "42 7\n"; }),
     true, "", {42, 7, 0}},
    // Text worlds with bytes that are not numbers.
    {"NulInsideANumber", FileOf("nul.wld", [] { return QByteArray("200 100\n10 1\0 50 50\n", 20); }),
     false, "line 2: \"1\\\\x00\" is not a whole number", {200, 100, 0}},
    {"AMegabyteWord", FileOf("word.wld", [] { return "200 100\n" + QByteArray(1 << 20, 'w') + "\n"; }),
     false, "line 2: \"w{40}\\.\\.\\.\" is not a whole number$", {200, 100, 0}},
    {"EmptyTextWorld", FileOf("empty.wld", [] { return QByteArray(); }), true, "", {0, 0, 0}},
    {"OnlyWhitespaceAndCtrlZ", FileOf("blank.wld", [] { return QByteArray(" \t\r\n\v\f\r\n\x1A", 9); }),
     true, "", {0, 0, 0}},
    {"CtrlZEndsTheData", FileOf("ctrlz.wld", [] { return QByteArray("300 200\n\x1A" "1 2 3 4\n" "garbage\n"); }),
     true, "", {300, 200, 0}},
    {"QuarterMillionRecords", FileOf("many.wld", [] { return "300 200\n" + Repeated("1 2 3 4\n", 250000); }),
     true, "", {300, 200, 100}},
    // Paths that are not what their name says.
    {"UpperCaseWldGoesToThePictureLoader", FileOf("x.WLD", [] { return QByteArray("200 100\n10 10 50 50\n"); }),
     false, "^Unknown picture file extension \\(\\.WLD\\)$", {0, 0, 0}},
    {"FolderNamedLikeATextWorld", FolderOf("folder.wld"), false, TextCannotOpen, {0, 0, 0}},
    {"FolderNamedLikeABitmap", FolderOf("folder.bmp"), false, PictureCannotOpen, {0, 0, 0}},
    {"FolderWithoutExtension", FolderOf("folder"), false, "^Unknown picture file extension \\(\\)$", {0, 0, 0}},
    {"MissingTextWorld", Absent("missing.wld"), false, TextCannotOpen, {0, 0, 0}},
    {"MissingBitmap", Absent("missing.bmp"), false, PictureCannotOpen, {0, 0, 0}},
    // Sources that never end, or never begin.
    {"EndlessZerosAsATextWorld", LinkTo("zeros-link.wld", "/dev/zero"), false, TextCannotOpen, Unchecked, true},
    {"EndlessZerosAsABitmap", LinkTo("zeros-link.bmp", "/dev/zero"), false, PictureCannotOpen, Unchecked, true},
    {"PipeWithoutWriterAsATextWorld", PipeOf("pipe.wld"), false, TextCannotOpen, Unchecked, true},
    {"PipeWithoutWriterAsABitmap", PipeOf("pipe.bmp"), false, PictureCannotOpen, Unchecked, true},
};

class HostileWorld : public ::testing::TestWithParam<THostile> {};

struct TOutcome {
    bool Finished = false;
    bool Ok = false;
    QString Message;
    QString Trouble;  // why there is no outcome: timeout, crash
};

// Loads path in a fresh run of this test program, with a memory limit and a
// deadline, so that a reader that never stops fails the row instead of the run.
TOutcome LoadInChild(const QString& path)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildPathVariable), path);
    child.setProcessEnvironment(env);
    child.setChildProcessModifier([] {
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves terabytes of address space and cannot start
        // under such a limit; its own allocator reports runaway memory there.
        const rlimit limit{ChildMemoryLimit, ChildMemoryLimit};
        setrlimit(RLIMIT_AS, &limit);
#endif
    });
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=HostileWorldChild.LoadsThePathInTheEnvironment")});
    TOutcome outcome;
    if (!child.waitForFinished(ChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
        outcome.Trouble = QStringLiteral("still loading after %1 ms").arg(ChildTimeoutMs);
        return outcome;
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        outcome.Trouble = QStringLiteral("the load crashed or failed: %1").arg(QString::fromLocal8Bit(child.readAllStandardError().right(400)));
        return outcome;
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QLatin1String(ChildMarker));
    if (at < 0) {
        outcome.Trouble = QStringLiteral("no outcome in the child's output");
        return outcome;
    }
    const QString line = out.mid(at + qsizetype(sizeof ChildMarker) - 1).section(QLatin1Char('\n'), 0, 0);
    outcome.Finished = true;
    outcome.Ok = line.startsWith(QLatin1Char('1'));
    outcome.Message = line.mid(2);
    return outcome;
}

TEST_P(HostileWorld, OpensWithAClearErrorOrAsTheFormatSays)
{
    const THostile& h = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = h.Make(QDir(temp.path()));

    TOutcome outcome;
    TWorld world(100);
    if (h.InChild) {
        outcome = LoadInChild(path);
        ASSERT_TRUE(outcome.Finished) << outcome.Trouble.toStdString();
    } else {
        const TLoadResult result = world.LoadFromFile(path);
        outcome = {true, result.Ok, result.Message, {}};
    }

    EXPECT_EQ(outcome.Ok, h.Ok) << outcome.Message.toStdString();
    if (!h.Ok) {
        const QRegularExpression pattern(QString::fromUtf8(h.MessagePattern));
        EXPECT_TRUE(pattern.match(outcome.Message).hasMatch())
            << "message: " << outcome.Message.left(300).toStdString() << "\npattern: " << h.MessagePattern;
        EXPECT_LT(outcome.Message.size(), 300 + path.size()) << "a message should quote, not copy, the file";
    }
    if (h.After.Checked) {
        EXPECT_EQ(world.Width, h.After.Width);
        EXPECT_EQ(world.Height, h.After.Height);
        EXPECT_EQ(world.Count, h.After.Count);
        if (h.Ok) {
            EXPECT_EQ(world.Name, path);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileWorld, ::testing::ValuesIn(Hostiles),
                         [](const ::testing::TestParamInfo<THostile>& info) { return std::string(info.param.Name); });

// Only runs as the child of LoadInChild; skipped in an ordinary run.
TEST(HostileWorldChild, LoadsThePathInTheEnvironment)
{
    const QString path = qEnvironmentVariable(ChildPathVariable);
    if (path.isEmpty()) GTEST_SKIP() << "runs only as a child of the hostile world rows";
    TWorld world(100);
    const TLoadResult result = world.LoadFromFile(path);
    const QByteArray line = ChildMarker + QByteArray(result.Ok ? "1 " : "0 ") + result.Message.left(400).toUtf8() + "\n";
    ::write(STDOUT_FILENO, line.constData(), static_cast<size_t>(line.size()));
}

}  // namespace
