#pragma once
// The program as a script starts it, headless on a free port with the room
// world, with the benchmarks run inside its event loop's thread.

#include "app/scripted/ScriptedRun.h"
#include "host/Host.h"

#include <benchmark/benchmark.h>
#include <QGuiApplication>

// The program's host while the benchmarks run, and its scripted run.
inline THost* BenchHost = nullptr;
inline TScriptedRun* BenchRun = nullptr;

// settings: the pace and protocol under test; the rest is set here. Returns
// the process's exit status.
inline int RunBenchmarksInProgram(int argc, char** argv, TSettings settings)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the headless program: no widget, no QApplication.
    QGuiApplication app(argc, argv);
    settings.Headless = true;
    settings.Port = 0;
    settings.Worlds = {QStringLiteral(PRANVIK_SOURCE_DIR "/worlds/room.wld")};
    int status = 0;
    {
        THost host(settings);
        BenchHost = &host;
        host.Listen();
        TScriptedRun run(settings, host);  // opens the world as the program does
        BenchRun = &run;
        if (run.Begin()) {
            status = 1;
        } else {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
        BenchHost = nullptr;
        BenchRun = nullptr;
    }
    return status;
}
