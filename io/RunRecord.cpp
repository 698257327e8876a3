#include "io/RunRecord.h"

#include "core/Robot.h"

#include <unistd.h>
#include <charconv>

namespace {

// The header of a record of many robots; that of one robot's record is its tail.
const char RobotsHeaderLine[] =
    "robot,"
    "tick,time,x,y,heading,speed,turn_rate,"
    "sonar0,sonar1,sonar2,sonar3,sonar4,sonar5,sonar6,sonar7,"
    "sonar8,sonar9,sonar10,sonar11,sonar12,sonar13,sonar14,sonar15,"
    "bumper0,bumper1,bumper2,bumper3,bumper4,bumper5,bumper6,bumper7,bumper8,bumper9,"
    "bumper10,bumper11,bumper12,bumper13,bumper14,bumper15,bumper16,bumper17,bumper18,bumper19\n";
constexpr std::size_t RobotColumn = sizeof "robot," - 1;
const char* const HeaderLine = RobotsHeaderLine + RobotColumn;
constexpr std::size_t HeaderLength = sizeof RobotsHeaderLine - 1 - RobotColumn;

// Appends to a row buffer that is large enough for any row: 11 characters for
// the robot's number, 20 digits for the tick, at most 24 characters for each
// of six doubles, 3 for each reading.
class TRowText {
public:
    void Add(double value)
    {
        Separate();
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
        if (FEnd != FText) *FEnd++ = ',';
    }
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

const char* TRunRecord::RobotsHeader()
{
    return RobotsHeaderLine;
}

bool TRunRecord::Open(const QString& path, bool robotNumbers)
{
    Close();
    FError.clear();
    if (path == QLatin1String("-")) {
        FOutput.Attach(STDOUT_FILENO, QStringLiteral("standard output"));
    } else if (!FOutput.Open(path)) {
        FError = QStringLiteral("Could not create the record '%1': %2").arg(path, FOutput.Error());
        return false;
    }
    return robotNumbers ? WriteAll(RobotsHeaderLine, sizeof RobotsHeaderLine - 1) : WriteAll(HeaderLine, HeaderLength);
}

bool TRunRecord::WriteRow(quint64 tick, double seconds, const TRobot& robot)
{
    return WriteRow(nullptr, tick, seconds, robot);
}

bool TRunRecord::WriteRow(int number, quint64 tick, double seconds, const TRobot& robot)
{
    return WriteRow(&number, tick, seconds, robot);
}

bool TRunRecord::WriteRow(const int* number, quint64 tick, double seconds, const TRobot& robot)
{
    if (!IsOpen()) return false;
    TRowText row;
    if (number) row.Add(*number);
    row.Add(tick);
    for (const double value :
         {seconds, robot.GetX(), robot.GetY(), robot.GetHeading(), robot.GetSpeed(), robot.GetTurnRate()})
        row.Add(value);
    for (int i = 0; i < SonarCount; ++i) row.Add(robot.GetSonar(i));
    for (int i = 0; i < BumperCount; ++i) row.Add(robot.BumperHit[i] ? 1 : 0);
    row.EndLine();
    return WriteAll(row.Data(), row.Size());
}

bool TRunRecord::WriteNote(const QString& text)
{
    if (!IsOpen()) return false;
    const QByteArray line = "# " + text.toUtf8() + '\n';
    return WriteAll(line.constData(), static_cast<size_t>(line.size()));
}

bool TRunRecord::Flush()
{
    return FOutput.Flush() || Failed();
}

bool TRunRecord::Drain(int timeoutMs, int wakeHandle)
{
    return FOutput.Drain(timeoutMs, wakeHandle) || Failed();
}

void TRunRecord::Close()
{
    FOutput.Close();
}

bool TRunRecord::WriteAll(const char* bytes, size_t length)
{
    // A full disk, a closed pipe, a reader that does not keep up: the record
    // ends here, once, on a whole row.
    return FOutput.Write(bytes, length) || Failed();
}

bool TRunRecord::Failed()
{
    FError = QStringLiteral("Could not write the record to '%1': %2").arg(FOutput.Name(), FOutput.Error());
    return false;
}
