#pragma once
// Writes an output's waiting bytes from the event loop whenever its
// descriptor can take more (OutputFile.h), so that a slow pipe never holds
// the program up; a failure met there goes to the owner's handler.

#include <QObject>
#include <functional>

class QSocketNotifier;

class TOutputWatch : public QObject {
    Q_OBJECT
public:
    // handle: the descriptor to watch now, -1 while nothing waits; flush:
    // writes what waits, false when the output fails there, which failed
    // then reports.
    TOutputWatch(std::function<int()> handle, std::function<bool()> flush, std::function<void()> failed,
                 QObject* parent = nullptr);

    // After each write: watches the descriptor while bytes wait.
    void Follow();

private:
    void Writable();

    std::function<int()> FHandle;
    std::function<bool()> FFlush;
    std::function<void()> FFailed;
    QSocketNotifier* FNotifier = nullptr;
};
