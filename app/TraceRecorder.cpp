#include "TraceRecorder.h"

#include "ErrorReport.h"
#include "MainForm.h"
#include "OutputWatch.h"
#include "SimulationClock.h"

#include <QAction>

TTraceRecorder::TTraceRecorder(TMainForm& form, QAction& item)
    : QObject(&form),
      FForm(form),
      FItem(item),
      FWatch(new TOutputWatch([this] { return FRecord.Output().Handle(); }, [this] { return FRecord.Flush(); },
                              [this] { Failed(); }, this))
{
    connect(&form, &TMainForm::Stepped, this, &TTraceRecorder::RecordStep);
}

bool TTraceRecorder::Start(const QString& path)
{
    const bool opened = FRecord.Open(path);
    if (!opened)
        ReportError(FRecord.Error());
    FItem.setChecked(opened);
    FWatch->Follow();
    return opened;
}

void TTraceRecorder::Stop()
{
    // Rows that a pipe's reader has not taken yet: a short last chance.
    if (!FRecord.Drain(DrainMs) && FItem.isChecked())
        ReportError(FRecord.Error());
    FRecord.Close();
    FWatch->Follow();
    FItem.setChecked(false);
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
    FItem.setChecked(false);
    ReportError(FRecord.Error());
}
