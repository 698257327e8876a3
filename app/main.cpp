// Pranvik: a simulator of one round wheeled robot in a flat world, driven from
// its window or by a control program over TCP (port 1040 unless the command
// line says otherwise: pranvik --help).

#include "app/Application.h"
#include "app/ErrorBox.h"
#include "app/Forms.h"
#include "app/Glyphs.h"
#include "app/HeadlessRun.h"
#include "app/MainForm.h"
#include "app/PlatformStart.h"
#include "app/scripted/CommandLine.h"
#include "app/scripted/EndSignals.h"
#include "app/scripted/ScriptedRun.h"
#include "host/Guarded.h"

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

QtMessageHandler QtHandler = nullptr;

// The offscreen platform cannot pass a fixed window size on, and says so each
// time the window is fitted to a world; without a desktop session Qt warns
// that it makes its own runtime folder. Nothing is amiss, so neither is shown.
void QuietHeadless(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (PlatformStartMessage(type, context, message)) return;
    if (message == QLatin1String("This plugin does not support propagateSizeHints()")
        || message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (QtHandler) QtHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before anything slow (a large world loads in Begin): a signal that
    // comes early still ends the program as Exit does.
    CatchEndSignals();
    // The platform is chosen when the application object is made.
    if (WantsHeadless(argc, argv)) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A closed standard output (a record or a listening line read by a script
    // that has gone) or a file grown past the user's limit is a failed write,
    // reported, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    WatchPlatformStart(argc, argv);
    QtHandler = qInstallMessageHandler(QuietHeadless);

    // Headless the program is the host alone: no widget, no QApplication.
    const bool headless = OffscreenAsked();
    std::unique_ptr<QGuiApplication> app;
    if (headless)
        app = std::make_unique<THeadlessApplication>(argc, argv);
    else
        app = std::make_unique<TApplication>(argc, argv);
    PlatformStarted();
    QCoreApplication::setApplicationName(QStringLiteral("Pranvik"));
    QCoreApplication::setApplicationVersion(ProgramVersion());
    const TCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
    // Without a snapshot to write, SIGINT and SIGTERM end the program at once.
    if (commandLine.Exit || commandLine.Settings.SnapshotPath.isEmpty()) DefaultEndSignals();
    if (commandLine.Exit) {
        std::fputs(commandLine.Output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.Error.toLocal8Bit().constData(), stderr);
        return commandLine.ExitStatus;
    }
    TSettings settings = commandLine.Settings;
    settings.Headless = QGuiApplication::platformName() == QLatin1String("offscreen");

    if (headless) return RunHeadless(settings);

    int status = ExitOk;
    QGuiApplication::setWindowIcon(ProgramIcon());
    ShowErrorsInBox();
    Guarded([&] {
        CreateForms(settings);
        TScriptedRun run(settings, MainForm->Host);
        if (const std::optional<int> end = run.Begin()) {
            status = *end;
            return;
        }
        MainForm->show();
        app->exec();
        status = run.Finish();
    });
    DestroyForms();
    return status;
}
