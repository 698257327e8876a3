// Fresh trials in one running program (--trials): the N request ends the trial
// under way and starts the next, which is, byte for byte, the trial that a
// program started afresh with --pose at its start pose would run (with
// several robots: with --robot, N's robot at N's pose, the others at theirs).

#include "app/scripted/ScriptedRun.h"

#include "app/scripted/RunFiles.h"
#include "core/SimulationRun.h"
#include "host/ErrorReport.h"
#include "host/Host.h"
#include "host/TraceRecorder.h"
#include "host/server/TrialLimits.h"

QString TScriptedRun::TrialPath(const QString& pattern, quint64 number)
{
    return QString(pattern).replace(QLatin1String("{trial}"), QString::number(number));
}

std::optional<quint64> TScriptedRun::NewTrial(double x, double y, double heading, int robot)
{
    const quint64 next = FTrial + 1;
    TSettings files = FSettings;
    files.RecordPath = TrialPath(FSettings.RecordPath, next);
    files.SnapshotPath = TrialPath(FSettings.SnapshotPath, next);
    // Worlds are only read, whatever a trial's number makes of the names.
    if (const QString problem = OutputProblem(files); !problem.isEmpty()) {
        ReportError(problem);
        return std::nullopt;
    }
    if (FTrial > 0 && !CloseFiles(TrialPath(FSettings.SnapshotPath, FTrial), TTraceRecorder::DrainMs))
        FSnapshotFailed = true;
    // The trial that ended stays the last one until the next has its record.
    if (!StartRecords(files.RecordPath, ReportError)) return std::nullopt;
    FTrial = next;
    if (FSimulation.RobotCount() == 1) {
        FSimulation.StartTrial(x, y, heading);
    } else {
        std::vector<TStartPose> poses = StartPoses(FSettings);
        poses.resize(FSimulation.RobotCount(), TStartPose{});
        if (robot >= 1 && robot <= FSimulation.RobotCount()) poses[robot - 1] = {x, y, heading};
        FSimulation.StartTrial(poses);
    }
    if (FHost.Limits) FHost.Limits->Restart();
    return FTrial;
}
