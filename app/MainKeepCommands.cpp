// The commands that keep what a run shows: the record of the run on file
// (Trace > On file...), a recorded path drawn over the world (Trace > Draw
// from file...) and the picture of the drawing area (World > Save picture...).

#include "MainForm.h"

#include "ClientArea.h"
#include "ErrorReport.h"
#include "FileChoice.h"
#include "RunPath.h"
#include "RunRecordReader.h"

#include <QAction>
#include <QImageWriter>

void TMainForm::TraceDrawfile()
{
    const QString path = ChooseFile(RecordToDraw());
    if (path.isEmpty())
        return;
    const TRunRecordRead record = ReadRunRecord(path);
    if (!record.Ok) {
        ReportError(record.Message);
        return;
    }
    // Over the world and the traces, under the robot: its image is taken off
    // and put back, so that the next step's erase still finds it whole.
    Robot->Erase(0, SpeedBarHeight());
    DrawRunPath(Surface, record.Points, 0, SpeedBarHeight());
    Robot->Draw(0, SpeedBarHeight());
    Client->update();
}

void TMainForm::TraceOnfile()
{
    // Recording comes with the run record's writer.
    TraceOnfileItem->setChecked(false);
}

void TMainForm::FileSavePicture()
{
    const QString path = ChooseFile(PictureToSave());
    if (path.isEmpty())
        return;
    const int top = SpeedBarHeight();
    const QImage area = Surface.Image().copy(0, top, Surface.Width(), Surface.Height() - top - TStatusLine::BarHeight);
    QImageWriter writer(path, "png");
    if (!writer.write(area))
        ReportError(QStringLiteral("Could not save the picture \"%1\": %2").arg(path, writer.errorString()));
}
