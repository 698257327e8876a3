/*
 * Keeps the host and its scripted run alive inside one guarded block, around the caller's event
 * loop, and returns the status that the run gives.
 */
#include "app/HeadlessRun.h"

#include "app/scripted/ScriptedRun.h"
#include "host/Guarded.h"
#include "host/Host.h"

#include <QCoreApplication>

int RunHeadless(const TSettings& settings, const std::function<void(THost& host)>& started)
{
    int status = ExitOk;
    Guarded([&] {
        THost host(settings);
        // Exit ends the program.
        QObject::connect(&host, &THost::Ended, QCoreApplication::instance(), &QCoreApplication::quit);
        host.Listen();
        TScriptedRun run(settings, host);
        // A value here is already the final status: the loop never starts and Finish is skipped.
        if (const std::optional<int> end = run.Begin()) {
            status = *end;
            return;
        }
        if (started) started(host);
        QCoreApplication::exec();
        status = run.Finish();
    });
    return status;
}
