#pragma once
// Driving the robot (of several, the selected one) from the keyboard while no
// control program is served: the arrow keys change the speed (up faster, down
// slower, SpeedStep a press) and the turn rate (right clockwise on the screen,
// left anticlockwise, TurnStep a press), starting the run when it is stopped;
// Space stops the robot as the A request does, and the run goes on. Each press shows the new velocities in
// status panel 1. While a client is served the keys do nothing here and reach
// the window's controls as usual: the client has priority.
//
// The keys are taken wherever the focus is in the main window (a speed button
// with the focus would otherwise move the focus or click), but not from its
// menu bar while that is worked from the keyboard, nor from any other window.
// Resting the mouse on the drawing area shows Hint() while no client is served.

#include <QObject>
#include <QString>

class TMainForm;

class TKeyboardDriving : public QObject {
    Q_OBJECT
public:
    static constexpr double SpeedStep = 5;          // pixels ("inches") per second
    static constexpr double TurnStep = 10;          // degrees per second
    static constexpr double LargestTurnRate = 180;  // beyond it a turn rate wraps round

    // Watches the application's key events for the form, which owns it.
    explicit TKeyboardDriving(TMainForm& form);

    static QString Hint();
    // "Speed 15 in/s, turn rate -10 deg/s"
    static QString VelocityText(double speed, double turnRate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Drive(int key);

    TMainForm& FForm;
};
