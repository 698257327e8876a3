/*
 * Writes a robot's run as comma-separated text: a header line on opening, then one line per
 * recorded step. Each row is put together in a fixed buffer on the stack and handed to the
 * descriptor through WriteAll, with no buffering in between. A failed write keeps its message in
 * FError and closes the record.
 */
#include "RunRecord.h"

#include "Robot.h"

#include <QFile>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The names stand in the order in which WriteRow adds its values, 7 + 16 + 20 = 43 columns; a
// change to SonarCount, BumperCount or that order must be made here too.
const char HeaderLine[] =
    "tick,time,x,y,heading,speed,turn_rate,"
    "sonar0,sonar1,sonar2,sonar3,sonar4,sonar5,sonar6,sonar7,"
    "sonar8,sonar9,sonar10,sonar11,sonar12,sonar13,sonar14,sonar15,"
    "bumper0,bumper1,bumper2,bumper3,bumper4,bumper5,bumper6,bumper7,bumper8,bumper9,"
    "bumper10,bumper11,bumper12,bumper13,bumper14,bumper15,bumper16,bumper17,bumper18,bumper19\n";

// Appends to a row buffer that is large enough for any row: 20 digits for the
// tick, at most 24 characters for each of six doubles, 3 for each reading.
class TRowText {
public:
    void Add(double value)
    {
        Separate();
        // Without a precision, to_chars gives the shortest digits that read back as the same
        // double, with a decimal point in any locale.
        FEnd = std::to_chars(FEnd, FText + sizeof FText, value).ptr;
    }
    template <class Integer>
    void Add(Integer value)
    {
        Separate();
        FEnd = std::to_chars(FEnd, FText + sizeof FText, value).ptr;
    }
    void EndLine() { *FEnd++ = '\n'; }
    const char* Data() const { return FText; }
    size_t Size() const { return static_cast<size_t>(FEnd - FText); }

private:
    void Separate()
    {
        // An empty buffer marks the first field, so one object serves one row.
        if (FEnd != FText)
            *FEnd++ = ',';
    }
    // By the sizes above a row needs 20 + 144 + 108 characters, 42 commas and a newline, 315 in
    // all; Separate and EndLine check no bound.
    char FText[640];
    char* FEnd = FText;
};

}  // namespace

TRunRecord::~TRunRecord()
{
    Close();
}

const char* TRunRecord::Header()
{
    return HeaderLine;
}

bool TRunRecord::Open(const QString& path)
{
    Close();
    FPath = path;
    FError.clear();
    if (path == QLatin1String("-")) {
        FFile = STDOUT_FILENO;
        // Close then forgets standard output without closing it.
        FOwnsFile = false;
    } else {
        FFile = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FFile < 0) {
            FError = QStringLiteral("Could not create the record '%1': %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        FOwnsFile = true;
    }
    // Less one for the terminating null.
    return WriteAll(HeaderLine, sizeof HeaderLine - 1);
}

bool TRunRecord::WriteRow(quint64 tick, double seconds, const TRobot& robot)
{
    if (!IsOpen())
        return false;
    TRowText row;
    row.Add(tick);
    for (const double value : {seconds, robot.GetX(), robot.GetY(), robot.GetHeading(), robot.GetSpeed(),
                               robot.GetTurnRate()})
        row.Add(value);
    for (int i = 0; i < SonarCount; ++i)
        row.Add(robot.GetSonar(i));
    // As 1 or 0, since to_chars does not accept bool.
    for (int i = 0; i < BumperCount; ++i)
        row.Add(robot.BumperHit[i] ? 1 : 0);
    row.EndLine();
    return WriteAll(row.Data(), row.Size());
}

void TRunRecord::Close()
{
    if (FOwnsFile && FFile >= 0)
        ::close(FFile);
    FFile = -1;
    FOwnsFile = false;
}

bool TRunRecord::WriteAll(const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(FFile, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A full disk, a closed pipe: the record ends here, once.
            FError = QStringLiteral("Could not write the record to '%1': %2")
                         .arg(FPath, QString::fromLocal8Bit(written < 0 ? std::strerror(errno) : "nothing written"));
            Close();
            return false;
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}
