#include "TraceRecorder.h"

#include "ErrorReport.h"
#include "Simulation.h"

#include <QAction>

TTraceRecorder::TTraceRecorder(TSimulation& simulation, QAction& item, QObject* parent)
    : QObject(parent), FSimulation(simulation), FItem(item)
{
}

TTraceRecorder::~TTraceRecorder()
{
    FSimulation.DetachRecord(FRecord);
}

bool TTraceRecorder::Start(const QString& path)
{
    const bool opened = FRecord.Open(path);
    if (opened) {
        // The run writes the rows; a row that fails has closed the record.
        FSimulation.AttachRecord(FRecord, [this] {
            FItem.setChecked(false);
            ReportError(FRecord.Error());
        });
    } else {
        ReportError(FRecord.Error());
    }
    FItem.setChecked(opened);
    return opened;
}

void TTraceRecorder::Stop()
{
    FSimulation.DetachRecord(FRecord);
    FRecord.Close();
    FItem.setChecked(false);
}
