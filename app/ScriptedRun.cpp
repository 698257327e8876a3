#include "ScriptedRun.h"

#include "ErrorReport.h"
#include "MainForm.h"
#include "Simulation.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTcpServer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// One line on standard output, flushed so that a script reading it sees it
// at once. A closed output is not the run's concern.
void PrintLine(const QString& line)
{
    std::fputs(line.toLocal8Bit().append('\n').constData(), stdout);
    std::fflush(stdout);
}

void PrintError(const QString& message)
{
    std::fprintf(stderr, "pranvik: error: %s\n", qPrintable(Printable(message)));
    std::fflush(stderr);
}

// SIGINT and SIGTERM end the program as its Exit command does, so that the
// snapshot is still written: the handler only wakes the event loop.
int SignalPipe[2] = {-1, -1};

void OnEndSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(SignalPipe[1], &byte, 1);
}

}  // namespace

TScriptedRun::TScriptedRun(const TSettings& settings, TMainForm& form, QObject* parent)
    : QObject(parent), FSettings(settings), FForm(form), FSimulation(form.Simulation)
{
}

TScriptedRun::~TScriptedRun()
{
    FSimulation.DetachRecord(FRecord);
    if (FSignalNotifier) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
}

std::optional<int> TScriptedRun::Begin()
{
    const bool listening = FForm.ServerSocket && FForm.ServerSocket->isListening();
    // Headless, a program that nobody can reach has nothing to do; the reason
    // is already on standard error.
    if (FSettings.Headless && !listening)
        return ExitNoPort;

    if (!FSettings.RecordPath.isEmpty()) {
        if (!FRecord.Open(FSettings.RecordPath)) {
            PrintError(FRecord.Error());
            return ExitBadInput;
        }
        // Reported once: the record has closed itself.
        FSimulation.AttachRecord(FRecord, [this] { ReportError(FRecord.Error()); });
    }

    for (qsizetype i = 0; i < FSettings.Worlds.size(); ++i) {
        if (!LoadWorld(FSettings.Worlds[i], i > 0)) {
            // A batch run must not go on in the wrong world.
            if (FSettings.Headless)
                return ExitBadInput;
            break;
        }
    }

    // The surface as the worlds leave it, before any client can be accepted:
    // a repaint that came after the run had started would leave the robot to
    // the first tick, and that would depend on how fast the client was.
    FSimulation.FinishRepaint();
    FSimulation.KeepWorld();

    if (FSettings.Headless)
        connect(&FForm, &TMainForm::MessageShown, this, &TScriptedRun::PrintMessage);
    if (FSettings.ExitWhenDone) {
        // After the leaving has been handled, not inside it.
        connect(&FForm, &TMainForm::ClientLeft, this,
                [this] { QMetaObject::invokeMethod(&FForm, &TMainForm::FileExit, Qt::QueuedConnection); });
    }
    if (!FSettings.SnapshotPath.isEmpty())
        EndOnSignals();
    if (listening)
        PrintLine(QStringLiteral("listening on port %1").arg(FForm.ServerSocket->serverPort()));
    return std::nullopt;
}

int TScriptedRun::Finish()
{
    FSimulation.DetachRecord(FRecord);
    FRecord.Close();
    if (FSettings.SnapshotPath.isEmpty())
        return ExitOk;
    // A repaint that was asked for and not yet carried out belongs to what the
    // window shows.
    FSimulation.FinishRepaint();
    QString error;
    if (!FSimulation.WriteSnapshot(FSettings.SnapshotPath, error)) {
        PrintError(error);
        return ExitSnapshotFailed;
    }
    return ExitOk;
}

bool TScriptedRun::LoadWorld(const QString& path, bool merge)
{
    // The commands report a failed load and stop there.
    bool failed = false;
    const QMetaObject::Connection watch =
        connect(&TErrorReport::Instance(), &TErrorReport::Reported, this, [&failed] { failed = true; });
    auto dialog = std::exchange(FForm.ChooseWorldFile, [path](const QString&) { return path; });
    if (merge)
        FForm.FileMerge();
    else
        FForm.FileOpen();
    FForm.ChooseWorldFile = std::move(dialog);
    disconnect(watch);
    return !failed;
}

void TScriptedRun::PrintMessage(const QString& text)
{
    PrintLine(QStringLiteral("message at %1 s: %2")
                  .arg(QString::number(FSimulation.SimulatedSeconds(), 'f', 1), Printable(text)));
}

void TScriptedRun::EndOnSignals()
{
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    FSignalNotifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(FSignalNotifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(SignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        FForm.FileExit();
    });
    std::signal(SIGINT, OnEndSignal);
    std::signal(SIGTERM, OnEndSignal);
}
