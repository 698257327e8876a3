#pragma once
// The one application-wide error report. Handlers that meet a failure report it
// here and stop. A report goes to standard error, unless a front end shows
// reports itself (the window's error box, app/ErrorBox.h).

#include <QObject>
#include <QString>
#include <functional>

class TErrorReport : public QObject {
    Q_OBJECT
public:
    static TErrorReport& Instance();

    void Report(const QString& message);
    // Shows each report instead of standard error (none: standard error);
    // given the message as one printable line.
    void ShowWith(std::function<void(const QString& message)> show) { FShow = std::move(show); }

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
    std::function<void(const QString&)> FShow;
};

inline void ReportError(const QString& message)
{
    TErrorReport::Instance().Report(message);
}

// The message as one line that reaches a terminal harmlessly: control
// characters as \xNN, and cut after 1000 characters.
QString Printable(const QString& message);
