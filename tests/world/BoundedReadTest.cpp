// Whole files read into the program's own memory, up to a cap.

#include "io/BoundedRead.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

namespace {

// Reads one file under different caps and stop bytes, comparing the result and the number of bytes
// kept, then tries a source that never ends. Going over the cap leaves the buffer empty, not
// partly filled.
TEST(BoundedRead, ReadsToTheEndTheStopByteOrTheCap)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const QByteArray data = QByteArray(200'000, 'a') + '\x1A' + "after";
    out.write(data);
    out.close();

    // The file has 200,006 bytes, with the stop byte at offset 200,000. In the last row the cap of
    // 100,000 is passed before that byte is met, so the stop byte cannot save the read.
    struct TRow {
        qint64 Cap;
        int StopAt;
        TBoundedRead Result;
        qsizetype Size;
    } rows[] = {
        {1 << 20, -1, TBoundedRead::Ok, data.size()},
        {1 << 20, 0x1A, TBoundedRead::Ok, 200'000},
        {100'000, -1, TBoundedRead::TooLarge, 0},
        {100'000, 0x1A, TBoundedRead::TooLarge, 0},
    };
    for (const TRow& row : rows) {
        // Opened anew so that each row reads from the start.
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QByteArray bytes;
        EXPECT_EQ(ReadBounded(in, row.Cap, bytes, row.StopAt), row.Result) << row.Cap << " " << row.StopAt;
        EXPECT_EQ(bytes.size(), row.Size);
    }
}

// A file without end, which claims no size, stops at the cap.
TEST(BoundedRead, EndlessFileStopsAtTheCap)
{
    QFile endless(QStringLiteral("/dev/zero"));
    ASSERT_TRUE(endless.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray bytes;
    EXPECT_EQ(ReadBounded(endless, 1 << 20, bytes), TBoundedRead::TooLarge);
    EXPECT_TRUE(bytes.isEmpty());
}

}  // namespace
