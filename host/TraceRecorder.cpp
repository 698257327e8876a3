#include "host/TraceRecorder.h"

#include "core/SimulationRun.h"
#include "host/ErrorReport.h"
#include "host/OutputWatch.h"

#include <QAction>

TTraceRecorder::TTraceRecorder(TSimulation& simulation, QAction* item, QObject* parent, int robot)
    : QObject(parent),
      FSimulation(simulation),
      FItem(item),
      FRobot(robot),
      FWatch(new TOutputWatch([this] { return FRecord.Output().Handle(); }, [this] { return FRecord.Flush(); },
                              [this] { Failed(); }, this))
{
    // The run writes a row after each step while the record is open.
    FSimulation.AttachRecord(FRecord, [this](bool whole) { Written(whole); }, robot);
}

TTraceRecorder::~TTraceRecorder()
{
    FSimulation.DetachRecord(FRecord);
}

void TTraceRecorder::Check(bool on)
{
    if (FItem) FItem->setChecked(on);
}

bool TTraceRecorder::Start(const QString& path)
{
    const bool opened = FRecord.Open(path, FRobot == TSimulation::AllRobots);
    Check(opened);
    FWatch->Follow();
    return opened;
}

bool TTraceRecorder::Stop(int waitMs, int wakeHandle)
{
    // Rows that a pipe's reader has not taken yet get a last chance.
    const bool recording = FRecord.IsOpen();
    const bool whole = FRecord.Drain(waitMs, wakeHandle) || !recording;
    FRecord.Close();
    FWatch->Follow();
    Check(false);
    return whole;
}

void TTraceRecorder::Note(const QString& text)
{
    if (FRecord.IsOpen()) Written(FRecord.WriteNote(text));
}

void TTraceRecorder::Written(bool whole)
{
    if (!whole) Failed();
    FWatch->Follow();
}

void TTraceRecorder::Failed()
{
    // The record has ended: reported once, and no more rows.
    Check(false);
    ReportError(FRecord.Error());
}
