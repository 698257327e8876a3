#pragma once
// "Robot Position": a modal dialog in which the user types the robot's position
// and heading, applied with OK (which closes) or Apply (which does not).

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TMainForm;
class TRobot;
class TSimulation;

class TRobotPosForm : public QDialog {
    Q_OBJECT
public:
    explicit TRobotPosForm(QWidget* parent = nullptr);

    // Set by the Position command before every showing; not owned. The pose
    // is set on the run's robot (Robot is that robot), which repaints and reads
    // as placing does there. Without a robot OK and Apply set nothing; with a
    // robot and no run the pose is set and nothing else happens.
    TMainForm* MainWindow = nullptr;
    TRobot* Robot = nullptr;
    TSimulation* Simulation = nullptr;
    // Robot's number in the run; with several robots the title names it
    // ("Robot 3 Position"), with one it is "Robot Position".
    int RobotNumber = 1;

    void FormShow();    // fills the edits from the robot's pose
    void EditChange();  // any edit changed: Apply becomes possible
    void BtnOkClick();  // sets the typed pose and closes, whatever the outcome
    void ApplyClick();  // sets the typed pose and stays open

    QFrame* Bevel = nullptr;
    QLabel* LblX = nullptr;
    QLineEdit* EdtX = nullptr;
    QLabel* LblY = nullptr;
    QLineEdit* EdtY = nullptr;
    QLabel* LblA = nullptr;
    QLineEdit* EdtA = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;
    QPushButton* BtnApply = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Reads heading, y and x in that order and sets the pose; on the first
    // field that does not convert, reports it and changes nothing.
    bool SetTypedPose();
};
