#pragma once
// "Robot Position": a modal dialog in which the user types the robot's position
// and heading, applied with OK (which closes) or Apply (which does not).

#include <QDialog>

class TMainForm;
class TRobot;

class TRobotPosForm : public QDialog {
    Q_OBJECT
public:
    explicit TRobotPosForm(QWidget* parent = nullptr);

    // Set by the Position command before every showing; not owned.
    TMainForm* MainWindow = nullptr;
    TRobot* Robot = nullptr;
};
