#include "TraceRecorder.h"

#include "ErrorReport.h"
#include "MainForm.h"
#include "SimulationClock.h"

#include <QAction>

TTraceRecorder::TTraceRecorder(TMainForm& form, QAction& item) : QObject(&form), FForm(form), FItem(item)
{
    connect(&form, &TMainForm::Stepped, this, &TTraceRecorder::RecordStep);
}

bool TTraceRecorder::Start(const QString& path)
{
    const bool opened = FRecord.Open(path);
    if (!opened)
        ReportError(FRecord.Error());
    FItem.setChecked(opened);
    return opened;
}

void TTraceRecorder::Stop()
{
    FRecord.Close();
    FItem.setChecked(false);
}

void TTraceRecorder::RecordStep()
{
    if (!FRecord.IsOpen())
        return;
    if (!FRecord.WriteRow(FForm.Timer->Ticks(), FForm.Timer->SimulatedSeconds(), *FForm.Robot)) {
        // The record has closed itself: reported once, and no more rows.
        FItem.setChecked(false);
        ReportError(FRecord.Error());
    }
}
