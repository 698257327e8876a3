#pragma once
// What a run started from a script adds to the host (host/Host.h), watched
// through its signals: the worlds named on the command line, the port
// announced on standard output, the record, the client's messages on standard
// output when headless, the end when the client leaves, and the snapshot when
// the program ends.
//
// Standard output carries one line per event, each written at once
// (StandardStreams.h):
//   listening on port N          once the worlds are open and the port listens
//   view on port N               with --view, once the view listens too
//   message at T s: TEXT         headless: an M request, at simulated time T
// With --record - it carries the record alone, and these lines go to
// standard error.
//
// With --trials the run is a series of trials, each started by the N request
// (ScriptedTrials.cpp): the record and the snapshot are then per trial, named
// by the --record and --snapshot patterns with {trial} replaced by the
// trial's number, and complete once the next trial has started or the
// program has ended; none is written before the first trial. With a limit
// (TrialLimits.h) the record of the trial it ends gets one last line, "#
// ended: " and what ended it; with --refuse-place each refused request gets a
// line "# refused: " and the report, between the rows.
//
// With several robots the record holds a row for each robot each tick, its
// number first, or, when the --record name holds {robot}, each robot has a
// record of its own, in the one robot's format, named with {robot} replaced
// by its number; the notes go to every one.

#include "host/Settings.h"

#include <QObject>
#include <optional>
#include <vector>

class QSocketNotifier;
class THost;
class TSimulation;
class TTraceRecorder;
class TView;

class TScriptedRun : public QObject {
    Q_OBJECT
public:
    // The host must outlive this object; with a window, the window shows what
    // the host does.
    TScriptedRun(const TSettings& settings, THost& host, QObject* parent = nullptr);
    ~TScriptedRun() override;

    // Before the event loop: the port, the worlds, drawn, then the record.
    // Nothing to go on with the run, or the exit status to end with at once:
    // ExitBadInput when the record or the snapshot is one of the worlds, or
    // the record cannot be created; headless, ExitNoPort when the port (or the
    // view's) could not be listened on and ExitBadInput when a world failed to load. With
    // a window a world that fails to load is reported as the World commands
    // report it, and the program goes on. A start pose outside the world or
    // in an obstacle is warned about on standard error (for the first few
    // robots, and how many more there are).
    std::optional<int> Begin();

    // After the event loop: the record's last rows written (a slow reader
    // waited for a limited time), the snapshot written (with --trials: those
    // of the trial under way). The exit status: ExitSnapshotFailed with the
    // reason on standard error when a snapshot could not be written; else,
    // with --exit-when-done, ExitTickLimit or ExitIdle when a limit ended the
    // client's trial; else ExitOk.
    int Finish();

    // --trials: ends the trial under way, if any, and starts the next one
    // with robot number at x, y, heading (degrees), and every other robot at
    // its start pose. Its number (1 for the first), or nothing, reported, when
    // its files cannot be made.
    std::optional<quint64> NewTrial(double x, double y, double heading, int robot = 1);
    quint64 Trial() const { return FTrial; }
    // The live view, with --view; else nullptr.
    TView* View() const { return FView; }

    // How long the end waits without progress for a pipe's reader.
    static constexpr int EndWaitMs = 2000;

private:
    // As World > Open (merge false) or World > Merge opens the file chosen in
    // its dialog, through the host's load result; false when the load failed
    // (reported).
    bool LoadWorld(const QString& path, bool merge);
    void PrintMessage(const QString& text);
    bool OpenRecord();
    // The recorders, not yet recording: one, or one per robot with {robot}.
    void MakeRecorders();
    // Starts every recorder on the files named by pattern ({robot} replaced);
    // false, reported with print, when one cannot be made.
    bool StartRecords(const QString& pattern, void (*print)(const QString&));
    void Note(const QString& text);
    // Whether the record is a file per robot, and the name of robot's.
    bool RecordPerRobot() const { return FSettings.RecordPath.contains(RobotPattern); }
    static QString RobotPath(const QString& pattern, int robot);
    // OverwrittenFileProblem for every file that the settings name, a
    // record per robot included.
    QString OutputProblem(const TSettings& files) const;
    void EndOnSignals();
    void LimitReached(int status, const QString& reason);
    // The record's last rows written, then the snapshot to snapshotPath (none
    // when empty) as the picture shows at the end of a run; false when the
    // snapshot could not be written (reported on standard error).
    bool CloseFiles(const QString& snapshotPath, int waitMs);
    // A --record or --snapshot name for trial number: {trial} replaced.
    static QString TrialPath(const QString& pattern, quint64 number);

    const TSettings FSettings;
    THost& FHost;
    TSimulation& FSimulation;
    std::vector<TTraceRecorder*> FRecorders;  // with --record
    TView* FView = nullptr;                   // with --view
    QSocketNotifier* FSignalNotifier = nullptr;
    quint64 FTrial = 0;            // --trials: the trial under way; 0 before the first
    bool FSnapshotFailed = false;  // a trial's snapshot could not be written
    int FLimitStatus = ExitOk;     // --exit-when-done: what a limit ends the program with
};
