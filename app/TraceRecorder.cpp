/*
 * Keeps a record of the run in step with the simulation: the form's Stepped signal appends a row,
 * and the watch calls back to flush the record's output. Starting, stopping and recording each
 * call Follow last, once the output may have changed. A failed row and a failure seen by the watch
 * share one path, which unchecks the item and reports the record's error.
 */
#include "TraceRecorder.h"

#include "ErrorReport.h"
#include "MainForm.h"
#include "OutputWatch.h"
#include "SimulationClock.h"

#include <QAction>

TTraceRecorder::TTraceRecorder(TMainForm& form, QAction* item)
    : QObject(&form),
      FForm(form),
      FItem(item),
      FWatch(new TOutputWatch([this] { return FRecord.Output().Handle(); }, [this] { return FRecord.Flush(); },
                              [this] { Failed(); }, this))
{
    connect(&form, &TMainForm::Stepped, this, &TTraceRecorder::RecordStep);
}

void TTraceRecorder::Check(bool on)
{
    if (FItem)
        FItem->setChecked(on);
}

bool TTraceRecorder::Start(const QString& path)
{
    const bool opened = FRecord.Open(path);
    Check(opened);
    FWatch->Follow();
    return opened;
}

bool TTraceRecorder::Stop(int waitMs, int wakeHandle)
{
    // Rows that a pipe's reader has not taken yet get a last chance.
    const bool recording = FRecord.IsOpen();
    // Stopping with no record open counts as whole, so recording is read before Close.
    const bool whole = FRecord.Drain(waitMs, wakeHandle) || !recording;
    FRecord.Close();
    FWatch->Follow();
    Check(false);
    return whole;
}

void TTraceRecorder::RecordStep()
{
    if (!FRecord.IsOpen())
        return;
    if (!FRecord.WriteRow(FForm.Timer->Ticks(), FForm.Timer->SimulatedSeconds(), *FForm.Robot))
        Failed();
    FWatch->Follow();
}

void TTraceRecorder::Failed()
{
    // The record has ended: reported once, and no more rows.
    Check(false);
    ReportError(FRecord.Error());
}
