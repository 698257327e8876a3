#pragma once
// "Select Robot": a small modal dialog in which the user picks one of several
// robots by its number, for the main window's commands to act on.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;

class TRobotSelectForm : public QDialog {
    Q_OBJECT
public:
    // count: the number of robots (from 1); selected: the one selected now.
    TRobotSelectForm(int count, int selected, QWidget* parent = nullptr);

    // The number chosen, 1 to count.
    int Number() const;

    QFrame* Bevel = nullptr;
    QLabel* LblRobot = nullptr;
    QSpinBox* EdtRobot = nullptr;
    QLabel* LblCount = nullptr;  // "of" and the count
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;
};
