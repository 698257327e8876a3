// The commands that keep what a run shows: the record of the run on file
// (Trace > On file...), a recorded path drawn over the world (Trace > Draw
// from file...) and the picture of the drawing area (World > Save picture...).

#include "app/MainForm.h"

#include "app/ClientArea.h"
#include "app/FileChoice.h"
#include "core/RunPath.h"
#include "core/Truncate.h"
#include "host/ErrorReport.h"
#include "host/TraceRecorder.h"
#include "io/RunRecordReader.h"

#include <QAction>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

bool IsOneRobotsPath(const std::vector<TRunPoint>& points)
{
    return std::all_of(points.begin(), points.end(), [](const TRunPoint& point) { return point.Robot == 1; });
}

// Draws each robot's rows, in the record's order, as a path of its own: a
// record of several robots holds their rows interleaved tick by tick.
void DrawEveryRobotsPath(TCanvas& canvas, const std::vector<TRunPoint>& points, int dx, int dy)
{
    std::vector<TRunPoint> byRobot = points;
    std::stable_sort(byRobot.begin(), byRobot.end(),
                     [](const TRunPoint& a, const TRunPoint& b) { return a.Robot < b.Robot; });
    std::vector<TRunPoint> path;
    for (auto first = byRobot.begin(); first != byRobot.end();) {
        const auto last = std::find_if(first, byRobot.end(),
                                       [robot = first->Robot](const TRunPoint& point) { return point.Robot != robot; });
        path.assign(first, last);
        DrawRunPath(canvas, path, dx, dy);
        first = last;
    }
}

// The pixels of the boxes where the robots' images go (their body and
// heading line, and a pixel around), kept as they are now. Every pixel
// outside the surface reads the same before and after, so a box is kept as
// far as it lies on the surface.
class TPixelsUnderRobots {
public:
    explicit TPixelsUnderRobots(const TSimulation& simulation)
    {
        const TCanvas& canvas = simulation.Surface;
        for (int number = 1; number <= simulation.RobotCount(); ++number) {
            const TRobot& robot = simulation.RobotAt(number);
            const std::int64_t x = TruncToInt(simulation.Dx() + robot.GetX());
            const std::int64_t y = TruncToInt(simulation.Dy() + robot.GetY());
            TBox box{std::max<std::int64_t>(x - Reach, 0), std::max<std::int64_t>(y - Reach, 0),
                     std::min<std::int64_t>(x + Reach + 1, canvas.Width()),
                     std::min<std::int64_t>(y + Reach + 1, canvas.Height())};
            if (box.Left >= box.Right || box.Top >= box.Bottom) continue;
            FBoxes.push_back(box);
            for (std::int64_t row = box.Top; row < box.Bottom; ++row)
                for (std::int64_t column = box.Left; column < box.Right; ++column)
                    FPixels.push_back(canvas.Pixel(int(column), int(row)));
        }
    }

    // Every kept pixel that has changed since, back as it was. Pen and pen
    // position are restored.
    void PutBack(TCanvas& canvas) const
    {
        const TPen pen = canvas.Pen;
        const TPoint at = canvas.PenPos();
        canvas.Pen.Mode = TPenMode::Copy;
        std::size_t next = 0;
        for (const TBox& box : FBoxes)
            for (std::int64_t row = box.Top; row < box.Bottom; ++row)
                for (std::int64_t column = box.Left; column < box.Right; ++column) {
                    const TColor kept = FPixels[next++];
                    if (canvas.Pixel(int(column), int(row)) == kept) continue;
                    canvas.Pen.Color = kept;
                    canvas.MoveTo(int(column), int(row));
                    canvas.LineTo(int(column) + 1, int(row));
                }
        canvas.Pen = pen;
        canvas.MoveTo(at.X, at.Y);
    }

private:
    // The outline lies within 10 pixels of the centre's pixel, the heading
    // line within 9.
    static constexpr std::int64_t Reach = 11;
    struct TBox {
        std::int64_t Left, Top, Right, Bottom;  // right and bottom exclusive
    };
    std::vector<TBox> FBoxes;
    std::vector<TColor> FPixels;
};

}  // namespace

void TMainForm::TraceDrawfile()
{
    const QString path = ChooseFile(RecordToDraw());
    if (path.isEmpty()) return;
    const TRunRecordRead record = ReadRunRecord(path);
    if (!record.Ok) {
        ReportError(record.Message);
        return;
    }
    const auto drawPaths = [&] {
        if (IsOneRobotsPath(record.Points)) {
            DrawRunPath(Surface, record.Points, Simulation.Dx(), Simulation.Dy());
            return;
        }
        DrawEveryRobotsPath(Surface, record.Points, Simulation.Dx(), Simulation.Dy());
    };
    if (Simulation.RobotCount() == 1) {
        // Over the world and the traces, under the robot: its image is taken
        // off and put back, so that the next step's erase still finds it whole.
        Robot->Erase(Simulation.Dx(), Simulation.Dy());
        drawPaths();
        Robot->Draw(Simulation.Dx(), Simulation.Dy());
    } else {
        // Under the robots: what lies where their images go is kept and put
        // back, whether their images are on or not, so that each one's erase
        // still finds its image whole.
        TPixelsUnderRobots under(Simulation);
        drawPaths();
        under.PutBack(Surface);
    }
    Client->update();
}

void TMainForm::TraceOnfile()
{
    // One robot's record, or with several robots one file of all their rows,
    // each with its robot's number first.
    const int recorded = Simulation.RobotCount() > 1 ? TSimulation::AllRobots : 1;
    if (FRecorder && !FRecorder->IsOn() && FRecorded != recorded) {
        delete FRecorder;
        FRecorder = nullptr;
    }
    if (!FRecorder) {
        FRecorder = new TTraceRecorder(Simulation, TraceOnfileItem, this, recorded);
        FRecorded = recorded;
    }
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
