#pragma once
// "World Info": a modal dialog with the current world's file name, size and
// number of obstacles.

#include <QDialog>

class TWorld;

class TWorldForm : public QDialog {
    Q_OBJECT
public:
    explicit TWorldForm(QWidget* parent = nullptr);

    // Set by the world Information command before every showing; not owned.
    const TWorld* World = nullptr;
};
