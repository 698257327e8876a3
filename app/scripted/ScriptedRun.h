#pragma once
// What a run started from a script adds to the window, watched through the
// main window's signals: the worlds named on the command line, the port
// announced on standard output, the record, the client's messages on standard
// output when headless, the end when the client leaves, and the snapshot when
// the program ends.
//
// Standard output carries one line per event, each written at once
// (StandardStreams.h):
//   listening on port N          once the worlds are open and the port listens
//   message at T s: TEXT         headless: an M request, at simulated time T
// With --record - it carries the record alone, and these lines go to
// standard error.

#include "Settings.h"

#include <QObject>
#include <optional>

class QSocketNotifier;
class TMainForm;
class TSimulation;
class TTraceRecorder;

class TScriptedRun : public QObject {
    Q_OBJECT
public:
    // The form must outlive this object.
    TScriptedRun(const TSettings& settings, TMainForm& form, QObject* parent = nullptr);
    ~TScriptedRun() override;

    // Before the event loop: the port, the worlds, drawn, then the record.
    // Nothing to go on with the run, or the exit status to end with at once:
    // ExitBadInput when the record or the snapshot is one of the worlds, or
    // the record cannot be created; headless, ExitNoPort when the port could
    // not be listened on and ExitBadInput when a world failed to load. With
    // a window a world that fails to load is reported as the World commands
    // report it, and the program goes on. A start pose outside the world or
    // in an obstacle is warned about on standard error.
    std::optional<int> Begin();

    // After the event loop: the record's last rows written (a slow reader
    // waited for a limited time), the snapshot written. The exit status:
    // ExitOk, or ExitSnapshotFailed with the reason on standard error.
    int Finish();

    // How long the end waits without progress for a pipe's reader.
    static constexpr int EndWaitMs = 2000;

private:
    // As World > Open (merge false) or World > Merge opens the file chosen in
    // its dialog; false when the load was reported as failed.
    bool LoadWorld(const QString& path, bool merge);
    void PrintMessage(const QString& text);
    bool OpenRecord();
    void EndOnSignals();

    const TSettings FSettings;
    TMainForm& FForm;
    TSimulation& FSimulation;
    TTraceRecorder* FRecorder = nullptr;  // with --record
    QSocketNotifier* FSignalNotifier = nullptr;
};
