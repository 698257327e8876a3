#pragma once
// The about box: the program's icon, name and version, shown modally.

#include <QDialog>

class QLabel;

class TAcercaDe : public QDialog {
    Q_OBJECT
public:
    explicit TAcercaDe(QWidget* parent = nullptr);

    QLabel* Image = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
};
