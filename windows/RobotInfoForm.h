#pragma once
// "Robot Info": a tool window that stays on top and shows the robot's pose and
// velocities, a polar plot of its sonar readings and the readings as a ring of
// numbers. TMainForm::RefreshRobotInfo hands it the robot while it is visible.

#include <QWidget>

class QLabel;
class TRobot;

class TRobotInfoForm : public QWidget {
    Q_OBJECT
public:
    explicit TRobotInfoForm(QWidget* parent = nullptr);
    ~TRobotInfoForm() override;

    // Writes the five labels and redraws both images from the robot.
    void ShowRobot(const TRobot& robot);

    void FormShow();  // places the window, checks the commands, refreshes
    void FormHide();  // clears the checks

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
