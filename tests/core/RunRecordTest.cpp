// The run record: its header and rows, numbers that read back exactly, each
// row on disk as soon as it is written, and failures that end the record.

#include "io/RunRecord.h"

#include "core/Robot.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

namespace {

// Reads through a handle of its own, so it sees only what has reached the file, not bytes still
// buffered inside the record.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

struct RunRecordTest : ::testing::Test {
    QTemporaryDir Dir;
    // Built from Dir, so Dir must stay declared above it; Robot likewise needs Canvas first.
    QString Path = Dir.filePath("run.csv");
    TCanvas Canvas{320, 200};
    TRobot Robot{Canvas, 150, 50, 0, 0.1};
    TRunRecord Record;
};

TEST_F(RunRecordTest, HeaderNamesTheFortyThreeColumns)
{
    ASSERT_TRUE(Record.Open(Path)) << Record.Error().toStdString();
    const QByteArray header = Contents(Path);
    ASSERT_TRUE(header.endsWith('\n'));
    const QList<QByteArray> names = header.trimmed().split(',');
    ASSERT_EQ(names.size(), TRunRecord::Columns);
    EXPECT_EQ(names.mid(0, 7), (QList<QByteArray>{"tick", "time", "x", "y", "heading", "speed", "turn_rate"}));
    // Sonar names start at index 7, right after the fixed columns, and the bumper names follow the
    // last sonar.
    for (int i = 0; i < SonarCount; ++i) EXPECT_EQ(names[7 + i], "sonar" + QByteArray::number(i));
    for (int i = 0; i < BumperCount; ++i) EXPECT_EQ(names[7 + SonarCount + i], "bumper" + QByteArray::number(i));
}

TEST_F(RunRecordTest, EachRowIsOnDiskAsSoonAsItIsWritten)
{
    ASSERT_TRUE(Record.Open(Path));
    Robot.SetVelocity(10, -45);
    Robot.BumperHit[3] = true;
    ASSERT_TRUE(Record.WriteRow(7, 0.7, Robot));
    QByteArray expected = "7,0.7,150,50,0,10,-45";
    // The robot has not sensed yet, so each sonar still holds 110, the reading for a free ray.
    for (int i = 0; i < SonarCount; ++i) expected += ",110";
    for (int i = 0; i < BumperCount; ++i) expected += i == 3 ? ",1" : ",0";
    // Element 0 is the header. value() gives an empty array if the row is missing, so the
    // comparison fails instead of indexing out of range.
    EXPECT_EQ(Contents(Path).split('\n').value(1), expected);

    // Not closed, not flushed by hand: what a killed run leaves.
    for (int tick = 8; tick < 20; ++tick) {
        Robot.Step(0, 0);
        ASSERT_TRUE(Record.WriteRow(tick, tick / 10.0, Robot));
        const QByteArray written = Contents(Path);
        EXPECT_TRUE(written.endsWith('\n'));
        // The header, the row for tick 7 and one row per pass: after tick 8 that is 3 line ends, 8
        // - 5.
        EXPECT_EQ(written.count('\n'), tick - 5);
    }
}

TEST_F(RunRecordTest, NumbersReadBackAsTheSameDoublesInTheCLocale)
{
    ASSERT_TRUE(Record.Open(Path));
    Robot.X = 0.1 + 0.2;
    Robot.Y = -1e-300;
    Robot.Speed = 123456789.125;
    // The largest 64-bit tick; passing it through a double would round it and change its last
    // digits.
    ASSERT_TRUE(Record.WriteRow(18446744073709551615ull, 1e15, Robot));
    const QList<QByteArray> row = Contents(Path).split('\n').value(1).split(',');
    ASSERT_EQ(row.size(), TRunRecord::Columns);
    EXPECT_EQ(row[0], "18446744073709551615");
    EXPECT_EQ(row[1], "1e+15");
    EXPECT_EQ(row[2], "0.30000000000000004");
    EXPECT_EQ(row[2].toDouble(), 0.1 + 0.2);
    EXPECT_EQ(row[3].toDouble(), -1e-300);
    EXPECT_EQ(row[5], "123456789.125");
}

TEST_F(RunRecordTest, AFolderThatIsNotThereIsRefusedAtOpen)
{
    EXPECT_FALSE(Record.Open(Dir.filePath("none/run.csv")));
    EXPECT_FALSE(Record.IsOpen());
    EXPECT_TRUE(Record.Error().contains("none/run.csv")) << Record.Error().toStdString();
    EXPECT_FALSE(Record.WriteRow(1, 0.1, Robot));
}

TEST_F(RunRecordTest, AFullDeviceFailsTheHeader)
{
    // This device opens normally but refuses every write with ENOSPC, so Open can only fail here
    // by pushing the header out before it returns.
    EXPECT_FALSE(Record.Open("/dev/full"));
    EXPECT_FALSE(Record.IsOpen());
    EXPECT_TRUE(Record.Error().contains("No space left")) << Record.Error().toStdString();
}

TEST_F(RunRecordTest, AWriteThatFailsEndsTheRecordAndSaysWhy)
{
    // A pipe whose reader has gone: every write fails from then on.
    const QString fifo = Dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer, which this same thread only supplies
    // afterwards. The reader must also come first, since a plain open for writing waits for one.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(Record.Open(fifo));
    // Nobody reads the pipe; the header and this row just sit in its buffer.
    ASSERT_TRUE(Record.WriteRow(1, 0.1, Robot));
    ::close(reader);
    // By default SIGPIPE would kill the test process before the failed write could return its
    // error.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(Record.WriteRow(2, 0.2, Robot));
    std::signal(SIGPIPE, previous);
    EXPECT_FALSE(Record.IsOpen());
    EXPECT_TRUE(Record.Error().contains("Broken pipe")) << Record.Error().toStdString();
    EXPECT_FALSE(Record.WriteRow(3, 0.3, Robot));

    // The same writer records again once reopened.
    ASSERT_TRUE(Record.Open(Path));
    EXPECT_TRUE(Record.Error().isEmpty());
    EXPECT_TRUE(Record.WriteRow(1, 0.1, Robot));
    Record.Close();
    // The header and one row.
    EXPECT_EQ(Contents(Path).count('\n'), 2);
}

}  // namespace
