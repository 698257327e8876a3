// Hostile world files: each opens with a clear error or as the format says,
// never with a crash, a hang or a runaway allocation. The files are made here,
// in a temporary folder, so that no large or odd file lives in the tree. The
// rows that may run away (endless sources, files that change while read,
// decompression and scan bombs, pictures at the size limit) load in a child
// process with a deadline and an address-space limit, which also reports its
// peak memory.

#include "tests/world/PictureFiles.h"
#include "tests/world/WorldTestSupport.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>

namespace {

// The child run that loads one path under a watchdog prints this before the
// outcome, so the parent can find it among the test framework's own output.
constexpr char ChildMarker[] = "hostile-world-outcome:";
constexpr char ChildPathVariable[] = "PRANVIK_HOSTILE_WORLD";
// A hang catcher, far above what any load takes: a slow machine must not fail
// a row, and a runaway load must not hold the suite for long. Unoptimised
// sanitized code converts a picture at the limit some ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int ChildTimeoutMs = 60000;
#else
constexpr int ChildTimeoutMs = 15000;
#endif
constexpr rlim_t ChildMemoryLimit = rlim_t{1} << 30;  // address space, bytes
// Any world file within the pixel limit loads or fails within this peak.
constexpr long long MaxPeakKiB = 400 * 1024;
// The pixel limit's side: 5792 x 5792 is the largest square within it.
constexpr int LimitSide = 5792;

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
    b += QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6);                            // two colours
    b += "," + Le16(0) + Le16(0) + Le16(16) + Le16(16) + QByteArray(1, '\0');  // one image
    b += QByteArray(1, '\x02');                                                // LZW code size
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

// A 1 x 1 PNG with count compressed text chunks (zTXt and iTXt in turn) of
// textBytes each once unpacked.
QByteArray PngWithTextBomb(int count, int textBytes)
{
    const QByteArray packed = Zlib(QByteArray(textBytes, 'a'));
    const QByteArray z = PngChunk("zTXt", QByteArray("Comment\0\0", 9) + packed);
    const QByteArray i = PngChunk("iTXt", QByteArray("Comment\0\x01\0\0\0", 12) + packed);
    QByteArray chunks;
    for (int k = 0; k < count; ++k) chunks += k % 2 ? i : z;
    return Png(1, 1, 8, 0, QByteArray(2, '\0'), chunks);  // one black grey pixel
}

// Pictures at the pixel limit in the formats that need alpha laid over white,
// each row a pattern of opaque black, translucent black, clear and colour.
// Made once: two rows use it, and it takes a while.
const QByteArray& SixteenBitRgbaPng()
{
    static const QByteArray png = [] {
        static const quint16 pattern[4][4] = {
            {0, 0, 0, 65535}, {0, 0, 0, 30000}, {0, 0, 0, 0}, {1000, 20000, 65535, 40000}};
        QByteArray row;
        for (int x = 0; x < LimitSide; ++x)
            for (quint16 channel : pattern[x % 4]) row += Be16(channel);
        return Png(LimitSide, LimitSide, 16, 6, RepeatedRows(LimitSide, row));
    }();
    return png;
}

QByteArray EightBitRgbaPng()
{
    static const char pattern[4][4] = {
        {0, 0, 0, char(255)}, {0, 0, 0, 100}, {0, 0, 0, 0}, {10, 80, char(250), char(160)}};
    QByteArray row;
    for (int x = 0; x < LimitSide; ++x) row += QByteArray(pattern[x % 4], 4);
    return Png(LimitSide, LimitSide, 8, 6, RepeatedRows(LimitSide, row));
}

QByteArray TranslucentPalettePng()
{
    QByteArray row;
    for (int x = 0; x < LimitSide; ++x) row += char(x % 4);
    const QByteArray palette = PngChunk("PLTE", QByteArray("\0\0\0\0\0\0\0\0\0\x0A\x50\xFA", 12));
    const QByteArray alpha = PngChunk("tRNS", QByteArray("\xFF\x64\x00\xA0", 4));
    return Png(LimitSide, LimitSide, 8, 3, RepeatedRows(LimitSide, row), palette + alpha);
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

// A file of size bytes without data blocks: reading it gives zeros.
TMake SparseFileOf(const char* name, qint64 size)
{
    return [name, size](const QDir& dir) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size)) << name;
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
    // Loads that may run away: in a child process under a watchdog.
    bool InChild = false;
    // Cut the file to 4 KB as soon as the child opens it.
    bool ShrinkWhenOpened = false;
};

void PrintTo(const THostile& h, std::ostream* os)
{
    *os << h.Name;
}

const char* const NotValid = "^Bitmap image is not valid$";
const char* const TextCannotOpen = "^Cannot open world file \".+\": .+";
const char* const PictureCannotOpen = "^Cannot open picture file \".+\": .+";

const THostile Hostiles[] = {
    // Bitmaps that lie about themselves.
    {"BitmapClaimingTenGigapixels",
     FileOf("claims.bmp", [] { return Bitmap(100000, 100000, 24, 0, QByteArray(64, '\0')); }),
     false,
     NotValid,
     {0, 0, 0}},
    {"TopDownBitmapClaimingTenGigapixels",
     FileOf("topdown.bmp", [] { return Bitmap(100000, -100000, 24, 0, QByteArray(64, '\0')); }),
     false,
     NotValid,
     {0, 0, 0}},
    {"CompressedBitmapClaimingTenGigapixels",
     FileOf("rle.bmp", [] { return Bitmap(100000, 100000, 8, 1, QByteArray("\x00\x01", 2)); }),
     false,
     NotValid,
     {0, 0, 0}},
    {"BitmapOfWidthZero",
     FileOf("zero.bmp", [] { return Bitmap(0, 16, 24, 0, QByteArray(64, '\0')); }),
     false,
     NotValid,
     {0, 0, 0}},
    {"BitmapCutInItsRows",
     FileOf("cutrows.bmp", [] { return Bitmap(16, 16, 24, 0, QByteArray(16 * 48 / 2, '\0')); }),
     false,
     NotValid,
     {0, 0, 0}},
    {"BitmapCutInItsHeader",
     FileOf("cuthead.bmp", [] { return Bitmap(16, 16, 24, 0, QByteArray(16 * 48, '\0')).left(30); }),
     false,
     NotValid,
     {0, 0, 0}},
    // Run-length codes cost nothing a pixel when they only move: a file of
    // millions of moves of none is refused, not walked.
    {"RunLengthBitmapOfEndlessMoves",
     FileOf(
         "moves.bmp",
         [] { return Bitmap(1, 1, 8, 1, Repeated(QByteArray("\0\2\0\0", 4), 1 << 22) + QByteArray("\1\0\0\1", 4)); }),
     false,
     NotValid,
     {0, 0, 0}},
    // Other picture formats with a sound header and a damaged body.
    {"PngWithDamagedBody",
     FileOf("damaged.png", [] { return DamagedFrom(Encoded("png"), 40); }),
     false,
     NotValid,
     {0, 0, 0}},
    {"GifWithDamagedBody", FileOf("damaged.gif", [] { return DamagedGif(); }), false, NotValid, {0, 0, 0}},
    {"IconWithDamagedBody",
     FileOf("damaged.ico", [] { return DamagedFrom(Encoded("ico"), 22); }),
     false,
     NotValid,
     {0, 0, 0}},
    {"JpegWithDamagedBody",
     FileOf("damaged.jpg", [] { return DamagedFrom(Encoded("jpg"), 20); }),
     false,
     NotValid,
     {0, 0, 0}},
    // Text worlds with numbers no int holds.
    {"ThreeMegabytesOfDigits",
     FileOf("digits.wld", [] { return QByteArray(3 * 1024 * 1024, '7'); }),
     false,
     "^World file \".+digits\\.wld\", line 1: 7{40}\\.\\.\\. is out of range",
     {0, 0, 0}},
    {"WidthOfTwoToThe32",
     FileOf("wide.wld", [] { return QByteArray("4294967296 100\n"); }),
     false,
     "line 1: 4294967296 is out of range",
     {0, 0, 0}},
    {"CornerBelowTheSmallestInt",
     FileOf("low.wld", [] { return QByteArray("200 100\n1 2 3 -2147483649\n"); }),
     false,
     "line 2: -2147483649 is out of range",
     {0, 0, 0}},
    {"LargestAndSmallestInts",
     FileOf("extremes.wld", [] { return QByteArray("2147483647 -2147483648\n-2147483648 0 2147483647 1\n"); }),
     true,
     "",
     {2147483647, -2147483647 - 1, 1}},
    {"ManyLeadingZeros", FileOf("zeros.wld", [] { return QByteArray(1000, '0') + "42 7\n"; }), true, "", {42, 7, 0}},
    // Text worlds with bytes that are not numbers.
    {"NulInsideANumber",
     FileOf("nul.wld", [] { return QByteArray("200 100\n10 1\0 50 50\n", 20); }),
     false,
     "line 2: \"\\\\x00\" is not a whole number",
     {0, 0, 0}},
    {"AMegabyteWord",
     FileOf("word.wld", [] { return "200 100\n" + QByteArray(1 << 20, 'w') + "\n"; }),
     false,
     "line 2: \"w{40}\\.\\.\\.\" is not a whole number$",
     {0, 0, 0}},
    {"EmptyTextWorld", FileOf("empty.wld", [] { return QByteArray(); }), true, "", {0, 0, 0}},
    {"OnlyWhitespaceAndCtrlZ",
     FileOf("blank.wld", [] { return QByteArray(" \t\r\n\v\f\r\n\x1A", 9); }),
     true,
     "",
     {0, 0, 0}},
    {"CtrlZEndsTheData",
     FileOf("ctrlz.wld",
            [] {
                return QByteArray(
                    "300 200\n\x1A"
                    "1 2 3 4\n"
                    "garbage\n");
            }),
     true,
     "",
     {300, 200, 0}},
    {"QuarterMillionRecords",
     FileOf("many.wld", [] { return "300 200\n" + Repeated("1 2 3 4\n", 250000); }),
     true,
     "",
     {300, 200, 100}},
    {"FiveMegabytesOfRecords",
     FileOf("five.wld", [] { return "300 200\n" + Repeated("1 2 3 4\n", 5 << 17); }),
     false,
     "^World file \".+five\\.wld\" is too large: more than 4 MB of text$",
     {0, 0, 0}},
    // Paths that are not what their name says.
    {"UpperCaseWldGoesToThePictureLoader",
     FileOf("x.WLD", [] { return QByteArray("200 100\n10 10 50 50\n"); }),
     false,
     "^Unknown picture file extension \\(\\.WLD\\)$",
     {0, 0, 0}},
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
    // A regular file that claims no size and reads on and on.
    {"EndlessRegularFileAsATextWorld", LinkTo("pagemap.wld", "/proc/self/pagemap"), false,
     "^World file \".+pagemap\\.wld\" is too large: more than 4 MB of text$", Unchecked, true},
    // A gigabyte of zeros cut to 4 KB while it is read: the data read, or the
    // size limit, whichever the reader meets first.
    {"TextWorldShrinkingWhileRead", SparseFileOf("shrinking.wld", qint64{1} << 30), false,
     "^World file \".+shrinking\\.wld\"(, line 1: \"\\\\x00| is too large)", Unchecked, true, true},
    // Pictures whose decoding would run away in time.
    {"ProgressiveJpegOfTenThousandScans", FileOf("scans.jpg", [] { return ProgressiveJpeg(LimitSide, 3, 0, 10000); }),
     false, NotValid, Unchecked, true},
    {"ProgressiveJpegRepeatingWholeScans", FileOf("passes.jpg", [] { return ProgressiveJpeg(LimitSide, 3, 20, 0); }),
     false, NotValid, Unchecked, true},
    // Pictures whose decoding would run away in memory.
    {"PngWithATextBomb", FileOf("text.png", [] { return PngWithTextBomb(150, 7'000'000); }), true, "", {1, 1, 0}, true},
    {"IconHoldingAPngWithATextBomb",
     FileOf("text.ico", [] { return Icon(PngWithTextBomb(150, 7'000'000), 1, 1); }),
     true,
     "",
     {1, 1, 0},
     true},
    {"CmykProgressiveJpegAtThePixelLimit", FileOf("cmyk.jpg", [] { return ProgressiveJpeg(LimitSide, 4, 0, 0); }),
     false, NotValid, Unchecked, true},
    // The largest pictures that load, in the formats that take the most.
    {"ProgressiveJpegAtThePixelLimit",
     FileOf("progressive.jpg", [] { return ProgressiveJpeg(LimitSide, 3, 0, 3); }),
     true,
     "",
     {LimitSide, LimitSide, 0},
     true},
    {"SixteenBitRgbaPngAtThePixelLimit",
     FileOf("deep.png", [] { return SixteenBitRgbaPng(); }),
     true,
     "",
     {LimitSide, LimitSide, 0},
     true},
    {"IconHoldingTheSixteenBitPng",
     FileOf("deep.ico", [] { return Icon(SixteenBitRgbaPng(), 0, 0); }),
     true,
     "",
     {LimitSide, LimitSide, 0},
     true},
    {"EightBitRgbaPngAtThePixelLimit",
     FileOf("rgba.png", [] { return EightBitRgbaPng(); }),
     true,
     "",
     {LimitSide, LimitSide, 0},
     true},
    {"RunLengthBitmapAtThePixelLimit",
     FileOf("rle-limit.bmp",
            [] {
                return Bitmap(LimitSide, LimitSide, 8, 1,
                              Repeated(QByteArray("\0\0", 2), LimitSide) + QByteArray("\0\1", 2));
            }),
     true,
     "",
     {LimitSide, LimitSide, 0},
     true},
    {"TranslucentPalettePngAtThePixelLimit",
     FileOf("palette.png", [] { return TranslucentPalettePng(); }),
     true,
     "",
     {LimitSide, LimitSide, 0},
     true},
};

class HostileWorld : public ::testing::TestWithParam<THostile> {};

struct TOutcome {
    bool Finished = false;
    bool Ok = false;
    QString Message;
    TAfter After;
    long long PeakKiB = 0;  // the child's peak resident memory
    QString Trouble;        // why there is no outcome: timeout, crash
};

// Watches path and cuts it to 4 KB once the child has opened it and started
// to read it: at its first read, or a moment after the open for a reader that
// maps the file (whose page reads are not seen). The watch starts before the
// child, so that the open is not missed.
class TShrinkWhenOpened {
public:
    explicit TShrinkWhenOpened(const QString& path) : FPath(QFile::encodeName(path))
    {
        FWatch = inotify_init1(IN_CLOEXEC);
        if (FWatch >= 0 && inotify_add_watch(FWatch, FPath.constData(), IN_OPEN | IN_ACCESS) < 0) {
            close(FWatch);
            FWatch = -1;
        }
    }
    ~TShrinkWhenOpened()
    {
        if (FWatch >= 0) close(FWatch);
    }
    bool Watching() const { return FWatch >= 0; }
    void ShrinkOnceOpened()
    {
        pollfd watch{FWatch, POLLIN, 0};
        if (poll(&watch, 1, ChildTimeoutMs) != 1) return;
        alignas(inotify_event) char events[4096];
        const ssize_t got = read(FWatch, events, sizeof events);
        bool reading = false;
        for (ssize_t at = 0; at < got;
             at += ssize_t(sizeof(inotify_event)) + reinterpret_cast<inotify_event*>(events + at)->len)
            reading = reading || (reinterpret_cast<inotify_event*>(events + at)->mask & IN_ACCESS);
        if (!reading) poll(&watch, 1, 100);
        EXPECT_EQ(truncate(FPath.constData(), 4096), 0);
    }

private:
    QByteArray FPath;
    int FWatch = -1;
};

// Loads path in a fresh run of this test program, with a memory limit and a
// deadline, so that a reader that never stops fails the row instead of the run.
TOutcome LoadInChild(const QString& path, bool shrinkWhenOpened)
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
    std::optional<TShrinkWhenOpened> shrink;
    if (shrinkWhenOpened) {
        shrink.emplace(path);
        EXPECT_TRUE(shrink->Watching());
    }
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=HostileWorldChild.LoadsThePathInTheEnvironment")});
    if (shrink) shrink->ShrinkOnceOpened();
    TOutcome outcome;
    if (!child.waitForFinished(ChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
        outcome.Trouble = QStringLiteral("still loading after %1 ms").arg(ChildTimeoutMs);
        return outcome;
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        outcome.Trouble = QStringLiteral("the load crashed or failed: %1")
                              .arg(QString::fromLocal8Bit(child.readAllStandardError().right(400)));
        return outcome;
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QLatin1String(ChildMarker));
    if (at < 0) {
        outcome.Trouble = QStringLiteral("no outcome in the child's output");
        return outcome;
    }
    // "ok peak width height count message"
    const QString line = out.mid(at + qsizetype(sizeof ChildMarker) - 1).section(QLatin1Char('\n'), 0, 0);
    outcome.Finished = true;
    outcome.Ok = line.section(QLatin1Char(' '), 0, 0) == QLatin1String("1");
    outcome.PeakKiB = line.section(QLatin1Char(' '), 1, 1).toLongLong();
    outcome.After.Width = line.section(QLatin1Char(' '), 2, 2).toInt();
    outcome.After.Height = line.section(QLatin1Char(' '), 3, 3).toInt();
    outcome.After.Count = line.section(QLatin1Char(' '), 4, 4).toInt();
    outcome.Message = line.section(QLatin1Char(' '), 5);
    return outcome;
}

// This process's peak resident memory, from the kernel's own count.
long long PeakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

TEST_P(HostileWorld, OpensWithAClearErrorOrAsTheFormatSays)
{
    const THostile& h = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = h.Make(QDir(temp.path()));

    TOutcome outcome;
    if (h.InChild) {
        outcome = LoadInChild(path, h.ShrinkWhenOpened);
        ASSERT_TRUE(outcome.Finished) << outcome.Trouble.toStdString();
        std::cout << "[ child    ] peak " << outcome.PeakKiB / 1024
                  << " MiB: " << (outcome.Ok ? QStringLiteral("loaded") : outcome.Message.left(100)).toStdString()
                  << "\n";
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizer's shadow memory and quarantine would count here.
        EXPECT_LT(outcome.PeakKiB, MaxPeakKiB);
#endif
    } else {
        TWorld world(100);
        const TLoadResult result = world.LoadFromFile(path);
        outcome = {true, result.Ok, result.Message, {world.Width, world.Height, world.Count}, 0, {}};
        if (result.Ok) {
            EXPECT_EQ(world.Name, path);
        }
    }

    EXPECT_EQ(outcome.Ok, h.Ok) << outcome.Message.toStdString();
    if (!h.Ok) {
        const QRegularExpression pattern(QString::fromUtf8(h.MessagePattern));
        EXPECT_TRUE(pattern.match(outcome.Message).hasMatch())
            << "message: " << outcome.Message.left(300).toStdString() << "\npattern: " << h.MessagePattern;
        EXPECT_LT(outcome.Message.size(), 300 + path.size()) << "a message should quote, not copy, the file";
    }
    if (h.After.Checked) {
        EXPECT_EQ(outcome.After.Width, h.After.Width);
        EXPECT_EQ(outcome.After.Height, h.After.Height);
        EXPECT_EQ(outcome.After.Count, h.After.Count);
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
    const QByteArray line = ChildMarker + QByteArray(result.Ok ? "1 " : "0 ") + QByteArray::number(PeakResidentKiB())
                            + ' ' + QByteArray::number(world.Width) + ' ' + QByteArray::number(world.Height) + ' '
                            + QByteArray::number(world.Count) + ' ' + result.Message.left(400).toUtf8() + "\n";
    ::write(STDOUT_FILENO, line.constData(), static_cast<size_t>(line.size()));
}

}  // namespace
