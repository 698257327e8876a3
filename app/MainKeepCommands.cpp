// The commands that keep what a run shows: the record of the run on file
// (Trace > On file...), a recorded path drawn over the world (Trace > Draw
// from file...) and the picture of the drawing area (World > Save picture...).

#include "app/MainForm.h"

#include "app/ClientArea.h"
#include "app/FileChoice.h"
#include "core/RunPath.h"
#include "host/ErrorReport.h"
#include "host/TraceRecorder.h"
#include "io/RunRecordReader.h"

#include <QAction>

void TMainForm::TraceDrawfile()
{
    const QString path = ChooseFile(RecordToDraw());
    if (path.isEmpty()) return;
    const TRunRecordRead record = ReadRunRecord(path);
    if (!record.Ok) {
        ReportError(record.Message);
        return;
    }
    // Over the world and the traces, under the robot: its image is taken off
    // and put back, so that the next step's erase still finds it whole.
    Robot->Erase(Simulation.Dx(), Simulation.Dy());
    DrawRunPath(Surface, record.Points, Simulation.Dx(), Simulation.Dy());
    Robot->Draw(Simulation.Dx(), Simulation.Dy());
    Client->update();
}

void TMainForm::TraceOnfile()
{
    if (!FRecorder) FRecorder = new TTraceRecorder(Simulation, TraceOnfileItem, this);
    // The click has turned the mark already: it shows the recording again,
    // whatever happens below.
    TraceOnfileItem->setChecked(FRecorder->IsOn());
    // Chosen again while recording: the record ends.
    if (FRecorder->IsOn()) {
        if (!FRecorder->Stop()) ReportError(FRecorder->Error());
        return;
    }
    const QString path = ChooseFile(RecordToWrite());
    if (!path.isEmpty() && !FRecorder->Start(path)) ReportError(FRecorder->Error());
}

void TMainForm::FileSavePicture()
{
    const QString path = ChooseFile(PictureToSave());
    if (path.isEmpty()) return;
    QString error;
    if (!Simulation.WriteSnapshot(path, error)) ReportError(error);
}
