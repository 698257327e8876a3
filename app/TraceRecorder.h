#pragma once
// Trace > On file...: the run recorded on file as it goes, one row each tick
// (RunRecord.h), from Start until Stop. The menu item's check mark shows it.
// A row that cannot be written is reported once and ends the recording; the
// run itself goes on untouched. Rows that a pipe's reader has not taken yet
// are written as it takes them, never holding the run up.

#include "RunRecord.h"

#include <QObject>

class QAction;
class TMainForm;
class TOutputWatch;

class TTraceRecorder : public QObject {
    Q_OBJECT
public:
    // The form owns the recorder; item is checked exactly while recording.
    TTraceRecorder(TMainForm& form, QAction& item);

    // Creates the file and records every tick from now on. False, reported,
    // when the file cannot be created.
    bool Start(const QString& path);
    // Closes the file once what waits for a pipe's reader is written, or
    // after DrainMs without progress.
    void Stop();
    static constexpr int DrainMs = 1000;
    bool IsOn() const { return FRecord.IsOpen(); }

private:
    void RecordStep();
    void Failed();

    TMainForm& FForm;
    QAction& FItem;
    TRunRecord FRecord;
    TOutputWatch* FWatch;
};
