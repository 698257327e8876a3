#pragma once
// What a run started from a script adds to the window, watched through the
// main window's signals: the worlds named on the command line, the port
// announced on standard output, the record, the client's messages on standard
// output when headless, the end when the client leaves, and the snapshot when
// the program ends.
//
// Standard output carries one line per event, each flushed at once:
//   listening on port N          once the worlds are open and the port listens
//   message at T s: TEXT         headless: an M request, at simulated time T
// and, with --record -, the record's header and rows.

#include "RunRecord.h"
#include "Settings.h"

#include <QObject>
#include <optional>

class QSocketNotifier;
class TMainForm;
class TSimulation;

class TScriptedRun : public QObject {
    Q_OBJECT
public:
    // The form must outlive this object.
    TScriptedRun(const TSettings& settings, TMainForm& form, QObject* parent = nullptr);
    ~TScriptedRun() override;

    // Before the event loop: the port, the record, the worlds, drawn. Nothing to go
    // on with the run, or the exit status to end with at once: headless,
    // ExitNoPort when the port could not be listened on and ExitBadInput when
    // a world failed to load; ExitBadInput too when the record cannot be
    // created. With a window a world that fails to load is reported as the
    // World commands report it, and the program goes on.
    std::optional<int> Begin();

    // After the event loop: the record closed, the snapshot written. The exit
    // status: ExitOk, or ExitSnapshotFailed with the reason on standard error.
    int Finish();

private:
    // As World > Open (merge false) or World > Merge opens the file chosen in
    // its dialog; false when the load was reported as failed.
    bool LoadWorld(const QString& path, bool merge);
    void PrintMessage(const QString& text);
    void EndOnSignals();

    const TSettings FSettings;
    TMainForm& FForm;
    TSimulation& FSimulation;
    TRunRecord FRecord;
    QSocketNotifier* FSignalNotifier = nullptr;
};

