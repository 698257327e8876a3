#pragma once
// The run recorded on file as it goes, one row each tick (RunRecord.h), from
// Start until Stop: Trace > On file..., whose menu item's check mark shows it,
// and --record. A row that cannot be written is reported once and ends the
// recording; the run itself goes on untouched. Rows that a pipe's reader has
// not taken yet are written as it takes them, never holding the run up.

#include "io/RunRecord.h"

#include <QObject>

class QAction;
class TOutputWatch;
class TSimulation;

class TTraceRecorder : public QObject {
    Q_OBJECT
public:
    // The run writes the rows (core/SimulationRun.h) and must outlive the recorder;
    // item, when there is one, is checked exactly while recording. robot: the
    // robot recorded, or TSimulation::AllRobots for every robot, a row each
    // with its number first.
    TTraceRecorder(TSimulation& simulation, QAction* item, QObject* parent, int robot = 1);
    ~TTraceRecorder() override;

    // Creates the file and records every tick from now on. False, with
    // Error(), when the file cannot be created.
    bool Start(const QString& path);
    // Closes the file once what waits for a pipe's reader is written, waiting
    // at most waitMs without progress (a byte to read on wakeHandle ends the
    // wait). False, with Error(), when rows were lost so.
    bool Stop(int waitMs = DrainMs, int wakeHandle = -1);
    static constexpr int DrainMs = 1000;
    // A line "# " and text after the last row, such as "ended: tick limit
    // 600"; nothing when not recording.
    void Note(const QString& text);
    bool IsOn() const { return FRecord.IsOpen(); }
    QString Error() const { return FRecord.Error(); }

private:
    void Written(bool whole);
    void Failed();
    void Check(bool on);

    TSimulation& FSimulation;
    QAction* FItem;
    int FRobot;
    TRunRecord FRecord;
    TOutputWatch* FWatch;
};
