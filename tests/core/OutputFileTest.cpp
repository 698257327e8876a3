// Output that never blocks: real files, pipes, FIFOs and devices. A pipe that
// nobody reads never holds the writer up, a FIFO without a reader is refused
// at once, and a file that cannot grow ends on a whole unit.

#include "io/OutputFile.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>

namespace {

constexpr std::size_t Bound = 64 * 1024;

std::string Unit(int number, std::size_t length)
{
    std::string unit = std::to_string(number) + ":";
    unit.resize(length - 1, 'x');
    return unit + '\n';
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Every byte the pipe's read end holds now.
std::string ReadAvailable(int handle)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(handle, buffer, sizeof buffer);
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

struct OutputFileTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0); }
    void TearDown() override
    {
        for (int handle : Pipe) ::close(handle);
    }
    QTemporaryDir Dir;
    int Pipe[2] = {-1, -1};
};

TEST_F(OutputFileTest, APipeNobodyReadsNeverBlocksAndEndsOnAWholeUnitAtTheBound)
{
    TOutputFile output(Bound);
    output.Attach(Pipe[1], "standard output");
    // The descriptor itself stays blocking: others that share it see no change.
    EXPECT_EQ(::fcntl(Pipe[1], F_GETFL) & O_NONBLOCK, 0);
    int taken = 0;
    while (output.Write(Unit(taken, 100).data(), 100) && taken < 100000) ++taken;
    EXPECT_FALSE(output.IsOpen());
    EXPECT_TRUE(output.Error().contains("does not keep up")) << output.Error().toStdString();
    // Whatever the pipe holds, plus the bound, and not a unit more.
    EXPECT_GT(taken, static_cast<int>(Bound / 100));
    EXPECT_LT(taken, static_cast<int>((Bound + (1 << 20)) / 100));
    EXPECT_FALSE(output.Write("late\n", 5));

    // A reader that comes late gets every unit taken, whole.
    ::fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
    std::string received;
    while (output.HasPending()) {
        received += ReadAvailable(Pipe[0]);
        ASSERT_TRUE(output.Flush());
    }
    received += ReadAvailable(Pipe[0]);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(taken) * 100);
    EXPECT_EQ(received.substr(received.size() - 100), Unit(taken - 1, 100));
}

TEST_F(OutputFileTest, AReaderThatKeepsUpGetsEveryUnit)
{
    TOutputFile output(Bound);
    output.Attach(Pipe[1], "pipe");
    ::fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
    std::string received;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(output.Write(Unit(i, 333).data(), 333)) << i;
        if (i % 100 == 0) {
            received += ReadAvailable(Pipe[0]);
            output.Flush();
        }
    }
    std::string rest;
    while (output.HasPending()) {
        rest += ReadAvailable(Pipe[0]);
        output.Flush();
    }
    received += rest + ReadAvailable(Pipe[0]);
    EXPECT_TRUE(output.IsOpen());
    ASSERT_EQ(received.size(), 5000u * 333);
    EXPECT_EQ(received.substr(4999u * 333), Unit(4999, 333));
}

TEST_F(OutputFileTest, AFifoWithoutAReaderIsRefusedAtOnce)
{
    const QString fifo = Dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TOutputFile output(Bound);
    EXPECT_FALSE(output.Open(fifo));
    EXPECT_FALSE(output.IsOpen());
    EXPECT_TRUE(output.Error().contains("no program reads")) << output.Error().toStdString();

    // With a reader it is written like any pipe.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(output.Open(fifo));
    ASSERT_TRUE(output.Write("row\n", 4));
    EXPECT_EQ(ReadAvailable(reader), "row\n");
    ::close(reader);
}

TEST_F(OutputFileTest, DrainWaitsForAReaderOnlySoLong)
{
    TOutputFile output(Bound);
    output.Attach(Pipe[1], "pipe");
    while (!output.HasPending()) ASSERT_TRUE(output.Write(Unit(0, 1000).data(), 1000));
    EXPECT_FALSE(output.Drain(50));
    EXPECT_FALSE(output.HasPending());
    EXPECT_TRUE(output.Error().contains("took nothing for 0.05 s")) << output.Error().toStdString();

    // A byte on the wake handle (a signal to end) cuts the wait short.
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    ASSERT_EQ(::write(wake[1], "!", 1), 1);
    TOutputFile second(Bound);
    int other[2];
    ASSERT_EQ(::pipe(other), 0);
    second.Attach(other[1], "pipe");
    while (!second.HasPending()) ASSERT_TRUE(second.Write(Unit(0, 1000).data(), 1000));
    EXPECT_FALSE(second.Drain(60000, wake[0]));
    EXPECT_TRUE(second.Error().contains("asked to end")) << second.Error().toStdString();
    for (int handle : {wake[0], wake[1], other[0], other[1]}) ::close(handle);
}

TEST_F(OutputFileTest, AFullDeviceFailsTheFirstUnit)
{
    TOutputFile output(Bound);
    ASSERT_TRUE(output.Open("/dev/full"));
    EXPECT_FALSE(output.Write("row\n", 4));
    EXPECT_TRUE(output.Error().contains("No space left")) << output.Error().toStdString();
}

// A file that cannot grow past limit bytes (the user's file size limit, as a
// full disk): after units of each length, the file ends on the last unit
// that fitted whole. Run in a child process, whose limit is its own.
TEST_F(OutputFileTest, AFileThatCannotGrowEndsOnTheLastWholeUnit)
{
    const struct {
        std::size_t Limit;
        std::size_t Length;
    } cases[] = {{10000, 100}, {10000, 333}, {10050, 100}, {50, 100}, {4096, 4096}, {100000, 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.Limit << ", units of " << c.Length);
        const QString path = Dir.filePath(QStringLiteral("limited-%1-%2").arg(c.Limit).arg(c.Length));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.Limit, c.Limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            TOutputFile output(Bound);
            if (!output.Open(path)) ::_exit(2);
            int units = 0;
            while (output.Write(Unit(units, c.Length).data(), c.Length)) ++units;
            // Refused for good, and said why.
            ::_exit(!output.Write("x\n", 2) && output.Error().contains("too large") ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const QByteArray written = Contents(path);
        const std::size_t whole = c.Limit / c.Length * c.Length;
        EXPECT_EQ(static_cast<std::size_t>(written.size()), whole);
        if (whole > 0) {
            EXPECT_EQ(written.right(static_cast<qsizetype>(c.Length)).toStdString(),
                      Unit(static_cast<int>(whole / c.Length) - 1, c.Length));
        }
    }
}

}  // namespace
