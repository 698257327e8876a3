#pragma once
// The about box: the program's icon, name and version, shown modally. Every
// part sits at a fixed place; its texts are kept short enough to fit their
// labels in the application font.

#include <QDialog>

class QFrame;
class QLabel;

class TAcercaDe : public QDialog {
    Q_OBJECT
public:
    explicit TAcercaDe(QWidget* parent = nullptr);

    QLabel* Image = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QFrame* Bevel = nullptr;
    QLabel* Comments = nullptr;  // word-wrapped, 198 x 26
    QLabel* Remote = nullptr;    // word-wrapped, 183 x 39

protected:
    void showEvent(QShowEvent* event) override;
};
