#pragma once
// Runs an action at most once per display frame: the first request at once,
// and the requests that come within the frame once, at its end. The window
// shows the simulation through it, so that painting never holds up the ticks,
// however fast they come.

#include <QObject>
#include <QTimer>
#include <functional>

class TDisplayRate : public QObject {
    Q_OBJECT
public:
    static constexpr int FrameMs = 16;  // about 60 frames a second

    TDisplayRate(std::function<void()> action, QObject* parent = nullptr);
    void Request();

private:
    std::function<void()> FAction;
    QTimer FFrame;
    bool FPending = false;
};
