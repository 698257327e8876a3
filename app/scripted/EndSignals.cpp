/*
 * Turns SIGINT and SIGTERM into bytes on a non-blocking pipe, which is made before the handler is
 * installed and closed only after the default actions are back.
 */
#include "app/scripted/EndSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace {

int SignalPipe[2] = {-1, -1};
volatile sig_atomic_t LastSignal = 0;

void OnEndSignal(int signal)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    LastSignal = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(SignalPipe[1], &byte, 1);
    errno = saved;
}

void Handle(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchEndSignals()
{
    // O_NONBLOCK keeps a full pipe from blocking the handler and lets the loop in TakeEndSignals
    // stop once the pipe is empty.
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    Handle(SIGINT, OnEndSignal);
    Handle(SIGTERM, OnEndSignal);
}

int EndSignalHandle()
{
    return SignalPipe[0];
}

bool TakeEndSignals()
{
    if (SignalPipe[0] < 0) return false;
    bool came = false;
    char bytes[16];
    while (::read(SignalPipe[0], bytes, sizeof bytes) > 0) came = true;
    return came;
}

void DefaultEndSignals()
{
    Handle(SIGINT, SIG_DFL);
    Handle(SIGTERM, SIG_DFL);
    // The default action is already back, so raise ends the program.
    if (TakeEndSignals() && LastSignal != 0) std::raise(LastSignal);
    if (SignalPipe[0] >= 0) {
        ::close(SignalPipe[0]);
        ::close(SignalPipe[1]);
        SignalPipe[0] = SignalPipe[1] = -1;
    }
}
