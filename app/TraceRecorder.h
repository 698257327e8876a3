#pragma once
// Trace > On file...: the run recorded on file as it goes, one row each tick
// (RunRecord.h), from Start until Stop. The menu item's check mark shows it.
// A row that cannot be written is reported once and ends the recording; the
// run itself goes on untouched.

#include "RunRecord.h"

#include <QObject>

class QAction;
class TSimulation;

class TTraceRecorder : public QObject {
    Q_OBJECT
public:
    // The run and the item outlive the recorder; item is checked exactly
    // while recording.
    TTraceRecorder(TSimulation& simulation, QAction& item, QObject* parent = nullptr);
    ~TTraceRecorder() override;

    // Creates the file and records every tick from now on. False, reported,
    // when the file cannot be created.
    bool Start(const QString& path);
    // Closes the file as it is.
    void Stop();
    bool IsOn() const { return FRecord.IsOpen(); }

private:
    TSimulation& FSimulation;
    QAction& FItem;
    TRunRecord FRecord;
};
