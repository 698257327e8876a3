/*
 * Passes each event on inside Guarded, so that an exception from a handler stops there instead of
 * unwinding through Qt's event loop.
 */
#include "app/Application.h"

#include "host/Guarded.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Stays false when the handler throws: the event then counts as not handled.
    bool handled = false;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

THeadlessApplication::THeadlessApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}

bool THeadlessApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    Guarded([&] { handled = QGuiApplication::notify(receiver, event); });
    return handled;
}
