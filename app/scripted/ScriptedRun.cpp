#include "app/scripted/ScriptedRun.h"

#include "app/scripted/EndSignals.h"
#include "app/scripted/RunFiles.h"
#include "app/scripted/StartPoseCheck.h"
#include "core/SimulationRun.h"
#include "host/ErrorReport.h"
#include "host/Host.h"
#include "host/StandardStreams.h"
#include "host/TraceRecorder.h"
#include "host/server/ExtendedRequests.h"
#include "host/server/TrialLimits.h"
#include "host/view/View.h"

#include <QSocketNotifier>
#include <QTcpServer>

TScriptedRun::TScriptedRun(const TSettings& settings, THost& host, QObject* parent)
    : QObject(parent), FSettings(settings), FHost(host), FSimulation(host.Simulation)
{
}

TScriptedRun::~TScriptedRun() = default;

std::optional<int> TScriptedRun::Begin()
{
    const bool listening = FHost.ServerSocket && FHost.ServerSocket->isListening();
    // Headless, a program that nobody can reach has nothing to do; the reason
    // is already on standard error.
    if (FSettings.Headless && !listening) return ExitNoPort;
    // Viewers are served from the event loop on, once the worlds are in.
    if (FSettings.View) {
        FView = new TView(FHost, FSettings, this);
        if (!FView->Listen() && FSettings.Headless) return ExitNoPort;
    }
    // Worlds are only read: no output may empty one before it is loaded.
    if (const QString problem = OutputProblem(FSettings); !problem.isEmpty()) {
        PrintError(problem);
        return ExitBadInput;
    }

    for (qsizetype i = 0; i < FSettings.Worlds.size(); ++i) {
        if (!LoadWorld(FSettings.Worlds[i], i > 0)) {
            // A batch run must not go on in the wrong world.
            if (FSettings.Headless) return ExitBadInput;
            break;
        }
    }

    // The surface as the worlds leave it, before any client can be accepted:
    // a repaint that came after the run had started would leave the robot to
    // the first tick, and that would depend on how fast the client was.
    FSimulation.FinishRepaint();
    // As loaded: what a fresh start goes back to.
    FSimulation.KeepWorld();
    {
        // A few warnings say what is wrong; more would drown the rest.
        constexpr int MostWarnings = 10;
        const int robots = FSimulation.RobotCount();
        int warned = 0;
        for (int robot = 1; robot <= robots; ++robot) {
            const TRobot& placed = FSimulation.RobotAt(robot);
            const QString problem = StartPoseProblem(FSimulation.WorldLoaded ? &FSimulation.World : nullptr,
                                                     FSimulation.PictureSize(), placed.GetX(), placed.GetY());
            if (problem.isEmpty()) continue;
            if (++warned <= MostWarnings)
                PrintWarning(robots == 1 ? problem : QStringLiteral("robot %1: %2").arg(robot).arg(problem));
        }
        if (warned > MostWarnings)
            PrintWarning(
                QStringLiteral("%1 more robots start outside the world or in an obstacle").arg(warned - MostWarnings));
    }

    // Made only once the worlds are in: a run that cannot start leaves no
    // file. A trial's record is made when it starts.
    if (FSettings.Trials) {
        if (!FSettings.RecordPath.isEmpty()) MakeRecorders();
        if (FHost.Extended)
            FHost.Extended->NewTrial = [this](double x, double y, double heading) {
                return NewTrial(x, y, heading, FHost.Extended->TrialRobot());
            };
    } else if (!FSettings.RecordPath.isEmpty() && !OpenRecord()) {
        return ExitBadInput;
    }
    // What the campaign looks for: a controller that tried to move its robot.
    if (FHost.Extended) {
        connect(FHost.Extended, &TExtendedRequests::Refused, this,
                [this](const QString& message) { Note(QStringLiteral("refused: ") + message); });
    }
    if (FHost.Limits) {
        connect(FHost.Limits, &TTrialLimits::TrialEnded, this, [this](TLimit limit, const QString& reason) {
            LimitReached(limit == TLimit::Ticks ? ExitTickLimit : ExitIdle, reason);
        });
    }

    if (FSettings.Headless) connect(&FHost, &THost::MessageShown, this, &TScriptedRun::PrintMessage);
    if (FSettings.ExitWhenDone) {
        // After the leaving has been handled, not inside it.
        connect(&FHost, &THost::ClientLeft, this,
                [this] { QMetaObject::invokeMethod(&FHost, &THost::Exit, Qt::QueuedConnection); });
    }
    EndOnSignals();
    if (listening) PrintLine(QStringLiteral("listening on port %1").arg(FHost.ServerSocket->serverPort()));
    if (FView && FView->Port() != 0) PrintLine(QStringLiteral("view on port %1").arg(FView->Port()));
    return std::nullopt;
}

bool TScriptedRun::OpenRecord()
{
    // The record alone on standard output, so that it reads back as a record.
    if (FSettings.RecordPath == QLatin1String("-")) GiveStandardOutputToRecord();
    MakeRecorders();
    return StartRecords(FSettings.RecordPath, PrintError);
}

void TScriptedRun::MakeRecorders()
{
    const int robots = FSimulation.RobotCount();
    if (RecordPerRobot()) {
        for (int robot = 1; robot <= robots; ++robot)
            FRecorders.push_back(new TTraceRecorder(FSimulation, nullptr, this, robot));
    } else {
        FRecorders.push_back(new TTraceRecorder(FSimulation, nullptr, this, robots > 1 ? TSimulation::AllRobots : 1));
    }
}

bool TScriptedRun::StartRecords(const QString& pattern, void (*print)(const QString&))
{
    const bool perRobot = RecordPerRobot();
    for (size_t i = 0; i < FRecorders.size(); ++i) {
        TTraceRecorder* recorder = FRecorders[i];
        if (!recorder->Start(perRobot ? RobotPath(pattern, static_cast<int>(i) + 1) : pattern)) {
            print(recorder->Error());
            return false;
        }
    }
    return true;
}

void TScriptedRun::Note(const QString& text)
{
    for (TTraceRecorder* recorder : FRecorders) recorder->Note(text);
}

QString TScriptedRun::RobotPath(const QString& pattern, int robot)
{
    return QString(pattern).replace(RobotPattern, QString::number(robot));
}

QString TScriptedRun::OutputProblem(const TSettings& files) const
{
    if (!files.RecordPath.contains(RobotPattern)) return OverwrittenFileProblem(files);
    TSettings robotFiles = files;
    for (int robot = 1; robot <= FSimulation.RobotCount(); ++robot) {
        robotFiles.RecordPath = RobotPath(files.RecordPath, robot);
        if (const QString problem = OverwrittenFileProblem(robotFiles); !problem.isEmpty()) return problem;
    }
    return QString();
}

int TScriptedRun::Finish()
{
    // Before the first trial there are no trial files to end.
    const QString snapshot = !FSettings.Trials ? FSettings.SnapshotPath
                             : FTrial > 0      ? TrialPath(FSettings.SnapshotPath, FTrial)
                                               : QString();
    if (!CloseFiles(snapshot, EndWaitMs)) FSnapshotFailed = true;
    DrainStandardStreams(EndWaitMs, EndSignalHandle());
    return FSnapshotFailed ? ExitSnapshotFailed : FLimitStatus;
}

bool TScriptedRun::CloseFiles(const QString& snapshotPath, int waitMs)
{
    // Rows that still wait for a slow reader get a last, limited chance; a
    // signal to end cuts it short.
    for (TTraceRecorder* recorder : FRecorders)
        if (!recorder->Stop(waitMs, EndSignalHandle())) PrintError(recorder->Error());
    if (snapshotPath.isEmpty()) return true;
    // A repaint that was asked for and not yet carried out belongs to what
    // the window shows, and at the end no run is on.
    const bool running = FSimulation.Running();
    FSimulation.SetRunning(false);
    FSimulation.FinishRepaint();
    FSimulation.SetRunning(running);
    QString error;
    if (!FSimulation.WriteSnapshot(snapshotPath, error, EndSignalHandle())) {
        PrintError(error);
        return false;
    }
    return true;
}

void TScriptedRun::LimitReached(int status, const QString& reason)
{
    // The trial runs no more ticks: this stays the record's last line.
    Note(QStringLiteral("ended: ") + reason);
    if (FSettings.ExitWhenDone) FLimitStatus = status;
}

bool TScriptedRun::LoadWorld(const QString& path, bool merge)
{
    // The World commands name what is wrong with a file chosen in their
    // dialog; a name typed on the command line may name no file at all.
    if (const QString problem = WorldFileProblem(path); !problem.isEmpty()) {
        ReportError(problem);
        return false;
    }
    // The commands report a failed load and stop there.
    const TLoadResult loaded = merge ? FHost.MergeWorld(path) : FHost.OpenWorld(path);
    if (!loaded.Ok) ReportError(loaded.Message);
    return loaded.Ok;
}

void TScriptedRun::PrintMessage(const QString& text)
{
    PrintLine(QStringLiteral("message at %1 s: %2")
                  .arg(QString::number(FSimulation.SimulatedSeconds(), 'f', 1), Printable(text)));
}

void TScriptedRun::EndOnSignals()
{
    // Caught only when they are to end the program as Exit does (main).
    const int handle = EndSignalHandle();
    if (handle < 0) return;
    FSignalNotifier = new QSocketNotifier(handle, QSocketNotifier::Read, this);
    connect(FSignalNotifier, &QSocketNotifier::activated, this, [this] {
        TakeEndSignals();
        FHost.Exit();
    });
}
