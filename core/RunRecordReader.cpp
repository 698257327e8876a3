/*
 * Turns a recorded run into the points to draw, or into one message naming the first fault and,
 * where there is one, its line. ReadRunRecord loads the file whole within a size limit and hands
 * the bytes to ParseRunRecord, which cuts them into lines without copying and sends each row
 * through ParseRow to CheckField. Every field of a row is checked, though only the time and the
 * position are kept. The inner checks report by string: empty means the row or field is good.
 */
#include "RunRecordReader.h"

#include "BoundedRead.h"
#include "RunRecord.h"
#include "ShownText.h"
#include "SpecialFile.h"

#include <QFile>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// The writer's header, without its line end.
std::string_view Header()
{
    // Worked out on the first call. Only a view is kept, so the text behind TRunRecord::Header()
    // has to outlive its users.
    static const std::string_view header = [] {
        std::string_view line = TRunRecord::Header();
        line.remove_suffix(line.empty() || line.back() != '\n' ? 0 : 1);
        return line;
    }();
    return header;
}

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Column ranges of the row.
constexpr int TickColumn = 0;
constexpr int TimeColumn = 1;
constexpr int XColumn = 2;
constexpr int YColumn = 3;
constexpr int LastDecimalColumn = 6;   // time .. turn_rate
constexpr int LastSonarColumn = 22;    // sonar0 .. sonar15
// bumper0 .. bumper19 after that

std::string_view ColumnName(int column)
{
    // Drops one name and its comma per step: for column 2 of "tick,time,x,y" the rest becomes
    // "time,x,y", then "x,y", and "x" is returned. The last name has no comma after it, so substr
    // takes all that is left.
    std::string_view rest = Header();
    for (int i = 0; i < column; ++i)
        rest.remove_prefix(rest.find(',') + 1);
    return rest.substr(0, rest.find(','));
}

// A field as a message shows it: control bytes escaped, cut when long.
std::string Shown(std::string_view field)
{
    std::string shown;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Counts bytes of the field, not characters added: 40 bytes are shown whole, a 41st brings
        // the "...". An escaped byte adds four characters but counts once.
        if (i == ShownTextBytes) return shown + "...";
        AppendShown(shown, field[i]);
    }
    return shown;
}

// The number must fill the field: from_chars stops at the first character it cannot use, so "12x"
// parses as 12 but leaves ptr before end and is refused. A value too large for Number comes back
// as an error in ec.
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
    // The ranges are tested in ascending order, and each test relies on the earlier ones having
    // returned.
    if (column == TickColumn) {
        std::uint64_t tick = 0;
        return ParseWhole(field, tick) ? std::string() : fault("a tick number (a whole number from 0)");
    }
    if (column <= LastDecimalColumn) {
        double value = 0;
        // Leading '+' and blanks are refused by from_chars, as the writer never makes them.
        if (!ParseWhole(field, value)) return fault("a number");
        if (column == TimeColumn) point.Time = value;
        else if (column == XColumn) point.X = value;
        else if (column == YColumn) point.Y = value;
        return {};
    }
    if (column <= LastSonarColumn) {
        int reading = 0;
        return ParseWhole(field, reading) ? std::string() : fault("a whole number");
    }
    return field == "0" || field == "1" ? std::string() : fault("0 or 1");
}

// What is wrong with the row, or an empty string.
std::string ParseRow(std::string_view line, TRunPoint& point)
{
    // Counting first means the loop below finds a field for every column and start never passes
    // the end of the line. A trailing comma counts as one more, empty field.
    const auto columns = std::count(line.begin(), line.end(), ',') + 1;
    if (columns != RunRecordColumns)
        return "a row has " + std::to_string(RunRecordColumns) + " values, this line has " + std::to_string(columns);
    std::size_t start = 0;
    for (int column = 0; column < RunRecordColumns; ++column) {
        // The last field has no comma: find gives npos, and min turns that into the line's end.
        const std::size_t comma = std::min(line.find(',', start), line.size());
        std::string fault = CheckField(column, line.substr(start, comma - start), point);
        if (!fault.empty()) return fault;
        start = comma + 1;
    }
    return {};
}

}  // namespace

std::string_view RunRecordHeader()
{
    return Header();
}

TRunRecordRows ParseRunRecord(std::string_view bytes, std::size_t maxRows)
{
    TRunRecordRows rows;
    const auto fail = [&rows](std::int64_t line, std::string what) {
        rows.Ok = false;
        rows.Fault = {line, std::move(what)};
        return std::move(rows);
    };
    if (bytes.empty()) return fail(0, "the file is empty, not a run record");
    // Left in place, the mark would make the first line differ from the header.
    if (bytes.substr(0, ByteOrderMark.size()) == ByteOrderMark) bytes.remove_prefix(ByteOrderMark.size());

    std::int64_t lineNumber = 0;
    while (!bytes.empty()) {
        // Blank lines and remarks count too, so the number in a message matches the one an editor
        // shows.
        ++lineNumber;
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > RunRecordMaxLineBytes)
            return fail(lineNumber, "the line is longer than " + std::to_string(RunRecordMaxLineBytes)
                                        + " characters, no row of a run record is");
        // The header has to come first and match exactly; the skipping of blank lines and remarks
        // starts only after it.
        if (lineNumber == 1) {
            if (line != Header())
                return fail(1, "not a run record: its first line is the header \"tick,time,x,y,heading,...\"");
            continue;
        }
        // Empty lines, and remarks such as "# ended: tick limit 600".
        if (line.empty() || line.front() == '#') continue;
        // Tested before the row is parsed: with a limit of 2, the third row fails whatever it
        // holds.
        if (rows.Points.size() >= maxRows)
            return fail(lineNumber, "more than " + std::to_string(maxRows) + " rows, more than can be drawn");
        TRunPoint point;
        std::string fault = ParseRow(line, point);
        // A last row without its line end was cut short as it was written
        // (a full disk): the record ends before it.
        if (!fault.empty() && end == std::string_view::npos) break;
        // An unterminated last row that passes every check gets this far and is kept like the
        // others.
        if (!fault.empty()) return fail(lineNumber, std::move(fault));
        rows.Points.push_back(point);
    }
    return rows;
}

TRunRecordRead ReadRunRecord(const QString& path)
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

    QByteArray buffer;
    // The size test above saw the file at one moment; the limit is given again here for one that
    // grows or does not tell its size.
    switch (ReadBounded(file, RunRecordMaxBytes, buffer)) {
    case TBoundedRead::Ok:
        break;
    case TBoundedRead::Failed:
        return fail(cannotOpen.arg(path, file.errorString()));
    case TBoundedRead::TooLarge:
        return fail(tooLarge);
    }
    // A view into buffer, which must stay unchanged until the parse is done.
    const std::string_view bytes(buffer.constData(), static_cast<std::size_t>(buffer.size()));

    TRunRecordRows rows = ParseRunRecord(bytes);
    if (!rows.Ok) {
        // The text may quote bytes of the file that are not valid UTF-8, or a character split by
        // the cut in Shown; fromUtf8 puts replacement characters there.
        const QString what = QString::fromUtf8(rows.Fault.What.data(), static_cast<qsizetype>(rows.Fault.What.size()));
        if (rows.Fault.Line == 0) return fail(QStringLiteral("Run record \"%1\": %2").arg(path, what));
        return fail(QStringLiteral("Run record \"%1\", line %2: %3").arg(path, QString::number(rows.Fault.Line), what));
    }
    read.Points = std::move(rows.Points);
    return read;
}
