#pragma once
// The program as a script starts it, headless on a free port with the room
// world, with the benchmarks run inside its event loop's thread.

#include "app/Forms.h"
#include "app/MainForm.h"
#include "app/scripted/ScriptedRun.h"

#include <QApplication>
#include <benchmark/benchmark.h>

// settings: the pace and protocol under test; the rest is set here. Returns
// the process's exit status.
inline int RunBenchmarksInProgram(int argc, char** argv, TSettings settings)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    settings.Headless = true;
    settings.Port = 0;
    settings.Worlds = {QStringLiteral(PRANVIK_SOURCE_DIR "/worlds/room.wld")};
    CreateForms(settings);
    int status = 0;
    {
        TScriptedRun run(settings, *MainForm);  // opens the world as the program does
        if (run.Begin()) {
            status = 1;
        } else {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
    }
    DestroyForms();
    return status;
}
