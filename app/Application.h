#pragma once
// The application object: whatever a handler throws past its own guard is
// reported through the error report, and the program goes on. With the
// windows a QApplication; headless a QGuiApplication (the surface is a
// QImage), which makes no widget.

#include <QApplication>
#include <QGuiApplication>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

class THeadlessApplication : public QGuiApplication {
    Q_OBJECT
public:
    THeadlessApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
