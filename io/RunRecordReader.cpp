#include "io/RunRecordReader.h"

#include "core/ShownText.h"
#include "io/RunRecord.h"
#include "io/SpecialFile.h"

#include <QFile>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace {

// The writer's header, without its line end.
std::string_view Header()
{
    static const std::string_view header = [] {
        std::string_view line = TRunRecord::Header();
        line.remove_suffix(line.empty() || line.back() != '\n' ? 0 : 1);
        return line;
    }();
    return header;
}

// The header of a record of several robots: the robot's number first.
std::string_view RobotsHeader()
{
    static const std::string header = "robot," + std::string(Header());
    return header;
}

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Column ranges of the row (after the robot's number in a record of several).
constexpr int TickColumn = 0;
constexpr int TimeColumn = 1;
constexpr int XColumn = 2;
constexpr int YColumn = 3;
constexpr int LastDecimalColumn = 6;  // time .. turn_rate
constexpr int LastSonarColumn = 22;   // sonar0 .. sonar15
// bumper0 .. bumper19 after that

std::string_view ColumnName(int column)
{
    std::string_view rest = Header();
    for (int i = 0; i < column; ++i) rest.remove_prefix(rest.find(',') + 1);
    return rest.substr(0, rest.find(','));
}

// A field as a message shows it: control bytes escaped, cut when long.
std::string Shown(std::string_view field)
{
    std::string shown;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (i == ShownTextBytes) return shown + "...";
        AppendShown(shown, field[i]);
    }
    return shown;
}

template <class Number>
bool ParseWhole(std::string_view field, Number& value)
{
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    return ec == std::errc() && ptr == end && !field.empty();
}

// What is wrong with field of column, or an empty string; the time and the
// position go to point.
std::string CheckField(int column, std::string_view field, TRunPoint& point)
{
    const auto fault = [&](const char* expected) {
        return std::string(ColumnName(column)) + ": \"" + Shown(field) + "\" is not " + expected;
    };
    if (column == TickColumn) {
        std::uint64_t tick = 0;
        return ParseWhole(field, tick) ? std::string() : fault("a tick number (a whole number from 0)");
    }
    if (column <= LastDecimalColumn) {
        double value = 0;
        // Leading '+' and blanks are refused by from_chars, as the writer never makes them.
        if (!ParseWhole(field, value)) return fault("a number");
        if (column == TimeColumn)
            point.Time = value;
        else if (column == XColumn)
            point.X = value;
        else if (column == YColumn)
            point.Y = value;
        return {};
    }
    if (column <= LastSonarColumn) {
        int reading = 0;
        return ParseWhole(field, reading) ? std::string() : fault("a whole number");
    }
    return field == "0" || field == "1" ? std::string() : fault("0 or 1");
}

// What is wrong with the robot's number, or an empty string.
std::string CheckRobot(std::string_view field, TRunPoint& point)
{
    int robot = 0;
    if (ParseWhole(field, robot) && robot >= 1) {
        point.Robot = robot;
        return {};
    }
    return "robot: \"" + Shown(field) + "\" is not a robot's number (a whole number from 1)";
}

// What is wrong with the row, or an empty string. robots: the row starts
// with the robot's number.
std::string ParseRow(std::string_view line, TRunPoint& point, bool robots)
{
    const auto values = RunRecordColumns + (robots ? 1 : 0);
    const auto columns = std::count(line.begin(), line.end(), ',') + 1;
    if (columns != values)
        return "a row has " + std::to_string(values) + " values, this line has " + std::to_string(columns);
    std::size_t start = 0;
    if (robots) {
        const std::size_t comma = line.find(',');
        std::string fault = CheckRobot(line.substr(0, comma), point);
        if (!fault.empty()) return fault;
        start = comma + 1;
    }
    for (int column = 0; column < RunRecordColumns; ++column) {
        const std::size_t comma = std::min(line.find(',', start), line.size());
        std::string fault = CheckField(column, line.substr(start, comma - start), point);
        if (!fault.empty()) return fault;
        start = comma + 1;
    }
    return {};
}

std::string TooLong()
{
    return "the line is longer than " + std::to_string(RunRecordMaxLineBytes)
           + " characters, no row of a run record is";
}

// A record taken piece by piece: the state between pieces.
struct TParse {
    explicit TParse(std::size_t maxRows) : MaxRows(maxRows) {}

    TRunRecordRows Rows;
    std::size_t MaxRows;
    std::int64_t Line = 0;  // lines taken so far
    bool Begun = false;     // some bytes came
    bool Robots = false;    // a record of several robots: the robot's number first

    void Fail(std::int64_t line, std::string what)
    {
        Rows.Ok = false;
        Rows.Fault = {line, std::move(what)};
    }
};

// Takes the whole lines at the front of bytes, and at the end of the data the
// last one without its line end too, removing them from bytes; what is left
// is the start of a line to be continued. Stops at the first fault.
void TakeLines(TParse& parse, std::string_view& bytes, bool atEnd)
{
    if (!parse.Begun) {
        if (bytes.empty()) {
            if (atEnd) parse.Fail(0, "the file is empty, not a run record");
            return;
        }
        if (bytes.size() < ByteOrderMark.size() && !atEnd) return;
        parse.Begun = true;
        if (bytes.substr(0, ByteOrderMark.size()) == ByteOrderMark) bytes.remove_prefix(ByteOrderMark.size());
    }
    while (!bytes.empty() && parse.Rows.Ok) {
        if (parse.Line > 0) {
            // Empty lines, counted a byte or two at a time: the cheapest way
            // to fill a file must not be the slowest to read.
            std::size_t at = 0;
            std::int64_t lines = 0;
            while (at < bytes.size()) {
                if (bytes[at] == '\n')
                    at += 1;
                else if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
                    at += 2;
                else
                    break;
                ++lines;
            }
            parse.Line += lines;
            bytes.remove_prefix(at);
            if (bytes.empty()) return;
        }
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos && !atEnd) {
            // A line's end may follow a '\r' in the next piece.
            if (bytes.size() > RunRecordMaxLineBytes + 1) parse.Fail(parse.Line + 1, TooLong());
            return;
        }
        const std::int64_t lineNumber = ++parse.Line;
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > RunRecordMaxLineBytes) return parse.Fail(lineNumber, TooLong());
        if (lineNumber == 1) {
            parse.Robots = line == RobotsHeader();
            if (line != Header() && !parse.Robots)
                return parse.Fail(1, "not a run record: its first line is the header \"tick,time,x,y,heading,...\"");
            continue;
        }
        // Empty lines, and remarks such as "# ended: tick limit 600".
        if (line.empty() || line.front() == '#') continue;
        if (parse.Rows.Points.size() >= parse.MaxRows)
            return parse.Fail(lineNumber,
                              "more than " + std::to_string(parse.MaxRows) + " rows, more than can be drawn");
        TRunPoint point;
        std::string fault = ParseRow(line, point, parse.Robots);
        // A last row without its line end was cut short as it was written
        // (a full disk): the record ends before it.
        if (!fault.empty() && end == std::string_view::npos) return;
        if (!fault.empty()) return parse.Fail(lineNumber, std::move(fault));
        parse.Rows.Points.push_back(point);
    }
}

}  // namespace

std::string_view RunRecordHeader()
{
    return Header();
}

std::string_view RunRecordRobotsHeader()
{
    return RobotsHeader();
}

TRunRecordRows ParseRunRecord(std::string_view bytes, std::size_t maxRows)
{
    TParse parse(maxRows);
    TakeLines(parse, bytes, true);
    return std::move(parse.Rows);
}

TRunRecordRead ReadRunRecord(const QString& path, std::size_t pieceBytes)
{
    TRunRecordRead read;
    const auto fail = [&read](QString message) {
        read.Ok = false;
        read.Message = std::move(message);
        return std::move(read);
    };
    const QString cannotOpen = QStringLiteral("Cannot open run record \"%1\": %2");
    if (IsSpecialFile(path)) return fail(cannotOpen.arg(path, SpecialFileReason()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return fail(cannotOpen.arg(path, file.errorString()));
    const QString tooLarge = QStringLiteral("Run record \"%1\" is larger than %2 MB, more than can be drawn")
                                 .arg(path)
                                 .arg(RunRecordMaxBytes >> 20);
    // A regular file says its size: a huge one is refused before reading.
    if (file.size() > RunRecordMaxBytes) return fail(tooLarge);

    // Read a piece at a time, the start of an unfinished line carried over to
    // the front: the file is never held whole. Plain reads, so that a file
    // that shrinks or grows meanwhile changes only what is read, and one that
    // reads on and on stops at the size limit.
    pieceBytes = std::clamp<std::size_t>(pieceBytes, 1, RunRecordPieceBytes);
    std::vector<char> buffer(pieceBytes + RunRecordMaxLineBytes + 2);
    std::size_t kept = 0;
    qint64 total = 0;
    TParse parse(RunRecordMaxRows);
    for (;;) {
        const qint64 got = file.read(buffer.data() + kept, qint64(pieceBytes));
        if (got < 0) return fail(cannotOpen.arg(path, file.errorString()));
        total += got;
        if (total > RunRecordMaxBytes) return fail(tooLarge);
        std::string_view bytes(buffer.data(), kept + std::size_t(got));
        TakeLines(parse, bytes, got == 0);
        if (got == 0 || !parse.Rows.Ok) break;
        std::memmove(buffer.data(), bytes.data(), bytes.size());
        kept = bytes.size();
    }

    TRunRecordRows& rows = parse.Rows;
    if (!rows.Ok) {
        const QString what = QString::fromUtf8(rows.Fault.What.data(), static_cast<qsizetype>(rows.Fault.What.size()));
        if (rows.Fault.Line == 0) return fail(QStringLiteral("Run record \"%1\": %2").arg(path, what));
        return fail(QStringLiteral("Run record \"%1\", line %2: %3").arg(path, QString::number(rows.Fault.Line), what));
    }
    read.Points = std::move(rows.Points);
    return read;
}
