#pragma once
// The record of a run: a CSV file, written as the run goes, one row per tick.
//
// The first line is the header; each row that follows is one whole unit of
// the output (OutputFile.h), so a run that is killed leaves a valid file up to
// its last row, and so does a write that fails. Columns (43):
//   tick       the tick's number, counted from 1 since the run (or its trial) started
//   time       simulated seconds: tick x 0.1
//   x, y       the robot's position in world pixels
//   heading    degrees, -180 to 180 (0 right, 90 down)
//   speed      pixels ("inches") per second
//   turn_rate  degrees per second
//   sonar0 .. sonar15    the readings, 5 to 110
//   bumper0 .. bumper19  1 where the bumper touches, else 0
// A record of many robots in one file has a column before these, robot (the
// robot's number, from 1), and a row for each robot each tick.
// A record may end with one line that starts with "#" and says what ended the
// run early ("# ended: tick limit 600"), and have lines "# refused: ..."
// between its rows (a place refused); readers skip such lines.
// Numbers are in the C locale ('.' decimal point, no grouping). Decimal
// values are written in the shortest form that reads back as exactly the same
// double (150, 0.3, 151.00000000000003); inf, -inf and nan where a value is
// not finite. Lines end with '\n' alone.
//
// The writer knows nothing of the window: its owner opens it, hands it a row
// after each step, calls Flush() when Output().Handle() can take more, and
// reports Error() if a write fails. Nothing waits on the reader: rows that a
// pipe does not take at once wait in a buffer of at most 16 MB.

#include "io/OutputFile.h"

#include <QString>
#include <QtGlobal>

class TRobot;

class TRunRecord {
public:
    static constexpr int Columns = 43;

    TRunRecord() = default;
    ~TRunRecord();
    TRunRecord(const TRunRecord&) = delete;
    TRunRecord& operator=(const TRunRecord&) = delete;

    static constexpr std::size_t Bound = 16 << 20;

    // Creates the file (or empties it) and writes the header, Header() or,
    // with robotNumbers, RobotsHeader(); "-" is standard output. A pipe that
    // no program reads is refused. Closes any record open before. False, with
    // Error(), when it cannot.
    bool Open(const QString& path, bool robotNumbers = false);
    // One row: the robot as the step numbered tick left it, at simulated time
    // seconds. False, with Error(), when the row is refused: the record has
    // ended, on the row before. Allocates nothing while the reader keeps up.
    bool WriteRow(quint64 tick, double seconds, const TRobot& robot);
    // The same row with the robot's number in front, for a record of many robots.
    bool WriteRow(int number, quint64 tick, double seconds, const TRobot& robot);
    // A line "# " and text (one line, no line end of its own), as a row is
    // written; false, with Error(), as for WriteRow.
    bool WriteNote(const QString& text);
    // Writes rows that wait for a pipe's reader as far as it takes them now;
    // false, with Error(), when the record fails in this call.
    bool Flush();
    // Writes what waits, waiting at most timeoutMs without progress (a byte
    // on wakeHandle ends the wait); false, with Error(), when some was lost.
    bool Drain(int timeoutMs, int wakeHandle = -1);
    // Drops what waits; standard output stays open.
    void Close();
    bool IsOpen() const { return FOutput.IsOpen(); }
    const TOutputFile& Output() const { return FOutput; }
    // Why the last Open, WriteRow, Flush or Drain failed.
    QString Error() const { return FError; }

    static const char* Header();
    // "robot," and Header(): the columns of a record of many robots.
    static const char* RobotsHeader();

private:
    bool WriteRow(const int* number, quint64 tick, double seconds, const TRobot& robot);
    bool WriteAll(const char* bytes, size_t length);
    // Sets Error() from the output's; false.
    bool Failed();

    TOutputFile FOutput{Bound};
    QString FError;
};
