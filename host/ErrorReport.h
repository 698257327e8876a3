#pragma once
// The one application-wide error report. Handlers that meet a failure report it
// here and stop. While the error box is open, later reports update it (latest
// message and a count) instead of stacking new boxes; on the offscreen
// platform reports go to standard error instead of a box.

#include <QObject>
#include <QString>

class QMessageBox;

class TErrorReport : public QObject {
    Q_OBJECT
public:
    static TErrorReport& Instance();

    void Report(const QString& message);

    // For tests: how many reports since the last Reset, and the latest one.
    int Count() const { return FCount; }
    QString Last() const { return FLast; }
    void Reset();

signals:
    void Reported(const QString& message);

private:
    TErrorReport() = default;
    int FCount = 0;
    QString FLast;
    QMessageBox* FBox = nullptr;
    int FUnseen = 0;  // reports folded into the open box
};

inline void ReportError(const QString& message) { TErrorReport::Instance().Report(message); }

// The message as one line that reaches a terminal harmlessly: control
// characters as \xNN, and cut after 1000 characters.
QString Printable(const QString& message);
