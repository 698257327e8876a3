#pragma once
// "Robot Info": a tool window that stays on top and shows the robot's pose and
// velocities, a polar plot of its sonar readings and the readings as a ring of
// numbers. It shows the robot of the run it is given (core/SimulationRun.h) when it
// opens, and TMainForm::RefreshRobotInfo hands it the robot while it is visible:
// with several robots, the selected one.

#include "core/Canvas.h"

#include <QList>
#include <QWidget>

class QAction;
class QFrame;
class QLabel;
class TRobot;
class TSimulation;

class TRobotInfoForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int ImageSize = 117;  // both pictures are square

    explicit TRobotInfoForm(QWidget* parent = nullptr);
    ~TRobotInfoForm() override;

    // Writes the five labels and redraws both pictures from the robot. Does
    // nothing while the window is hidden: labels and pictures keep what they
    // last showed.
    void ShowRobot(const TRobot& robot);

    // Which of the run's robots it shows, of how many: with several the title
    // names it ("Robot 3 Info"), with one it is "Robot Info".
    void ShowNumber(int number, int count);
    int RobotNumber = 1;

    // The run whose robot it shows, the window it opens beside and the
    // commands checked while it is shown (RobotInfoItem, PopInfo); set once,
    // by whoever makes the windows.
    const TSimulation* Simulation = nullptr;
    const QWidget* MainWindow = nullptr;
    QList<QAction*> Checks;

    void FormShow();  // places the window, checks the commands, refreshes
    void FormHide();  // clears the checks
    void SetInfoChecks(bool on);

    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;  // "Position:"
    QLabel* Label2 = nullptr;  // "Steering:"
    QLabel* LblX = nullptr;
    QLabel* Label3 = nullptr;  // the multiplication sign
    QLabel* LblY = nullptr;
    QLabel* LblV = nullptr;
    QLabel* Label4 = nullptr;  // "in/s"
    QLabel* LblA = nullptr;
    QLabel* LblW = nullptr;
    QLabel* Label5 = nullptr;  // "deg/s"
    QFrame* Panel1 = nullptr;
    QLabel* Sonar = nullptr;  // shows SonarCanvas
    QFrame* Panel2 = nullptr;
    QLabel* Data = nullptr;  // shows DataCanvas

    // The pictures' off-screen surfaces; what is drawn stays until the next
    // refresh.
    TCanvas SonarCanvas{ImageSize, ImageSize};
    TCanvas DataCanvas{ImageSize, ImageSize};

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void DrawSonarPlot(const TRobot& robot);
    void DrawSonarRing(const TRobot& robot);
};
