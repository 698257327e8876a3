#pragma once
// Reads back the record of a run (the CSV that TRunRecord writes for "On
// file..." and --record): the header line, then one row of 43 numbers per
// tick. A record of several robots in one file has a first column more, the
// robot's number ("robot,tick,time,..."), and a row per robot and tick. What a
// drawing needs of each row is kept: the robot, the simulated time and the
// position.
//
// Reading is one linear pass, a piece of the file at a time, so that no more
// than a piece and the points are ever held: the file is refused when it is
// larger than MaxBytes, holds more than MaxRows rows or a line longer than
// MaxLineBytes. Empty lines are skipped, at a byte or two each, and so are
// lines starting with "#" (a remark such as "# ended: tick limit 600"); a
// line may end in "\r\n". A last line without a line end that is not a whole row is
// taken for a row cut short as it was written, and left out.

#include "io/RunRecord.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TRunPoint {
    double Time = 0;  // simulated seconds
    double X = 0;     // world pixels; any double, also inf or nan
    double Y = 0;
    int Robot = 1;  // numbered from 1; 1 in a record of one robot
};

struct TRunRecordFault {
    std::int64_t Line = 0;  // 1-based; 0 when the fault is not at one line
    std::string What;       // for the user: what is wrong there
};

struct TRunRecordRows {
    std::vector<TRunPoint> Points;  // the rows before the fault, in file order
    bool Ok = true;
    TRunRecordFault Fault;  // when !Ok
};

constexpr std::size_t RunRecordMaxRows = 1000000;
constexpr std::size_t RunRecordMaxLineBytes = 1024;  // a row the writer makes is under 700
constexpr std::int64_t RunRecordMaxBytes = std::int64_t{256} << 20;

// The header line without its line end: "tick,time,x,y,heading,...,bumper19",
// and that of a record of several robots: "robot,tick,time,x,y,...".
std::string_view RunRecordHeader();
std::string_view RunRecordRobotsHeader();
constexpr int RunRecordColumns = TRunRecord::Columns;

// The whole buffer, in time linear in its size; at most maxRows rows.
TRunRecordRows ParseRunRecord(std::string_view bytes, std::size_t maxRows = RunRecordMaxRows);

struct TRunRecordRead {
    bool Ok = true;
    QString Message;                // for the user, naming the file and the line, when !Ok
    std::vector<TRunPoint> Points;  // empty when !Ok
};

constexpr std::size_t RunRecordPieceBytes = std::size_t{1} << 20;

// Reads a run record file, pieceBytes at a time. Pipes and devices are
// refused unopened.
TRunRecordRead ReadRunRecord(const QString& path, std::size_t pieceBytes = RunRecordPieceBytes);
