#pragma once
// "World Info": a modal dialog with the current world's file name, size and
// number of obstacles. It has no buttons; the close box ends it.

#include <QDialog>

class QFrame;
class QLabel;
class TWorld;

class TWorldForm : public QDialog {
    Q_OBJECT
public:
    explicit TWorldForm(QWidget* parent = nullptr);

    // Set by the world Information command before every showing; not owned.
    const TWorld* World = nullptr;

    // Fills the three values from World; runs at every showing.
    void FormShow();

    QFrame* Panel = nullptr;
    QLabel* LblName = nullptr;
    QLabel* LblDim = nullptr;
    QLabel* LblObst = nullptr;
    QLabel* EdtName = nullptr;  // fixed size: a long path is cut at the right edge
    QLabel* EdtDim = nullptr;
    QLabel* EdtObst = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};
