#pragma once
// The program without a window (--headless, or no display): the host alone
// (host/Host.h) with the scripted run (scripted/ScriptedRun.h), in the event
// loop of a QGuiApplication that the caller has made. No widget and no
// QApplication: the surface is a QImage.

#include <functional>

class THost;
struct TSettings;

// Listens, opens the worlds, runs until Exit (a signal to end, the client's
// leaving with --exit-when-done), then writes the files of the end. The exit
// status, as TScriptedRun gives it. started, when given, is called once the
// run is under way, before the event loop runs.
int RunHeadless(const TSettings& settings, const std::function<void(THost& host)>& started = {});
