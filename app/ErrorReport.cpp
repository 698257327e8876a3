#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

TErrorReport& TErrorReport::Instance()
{
    static TErrorReport report;
    return report;
}

void TErrorReport::Report(const QString& message)
{
    ++FCount;
    FLast = message;
    emit Reported(message);

    // Headless, nobody could close a box: the report goes to standard error.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || !qobject_cast<QApplication*>(qApp)) {
        std::fprintf(stderr, "pranvik: error: %s\n", qPrintable(message));
        std::fflush(stderr);
        return;
    }

    if (FBox) {
        // One box at a time: it shows the latest message and how many came
        // while it was open.
        ++FUnseen;
        FBox->setText(message);
        FBox->setInformativeText(FUnseen == 1 ? tr("(1 more error)") : tr("(%1 more errors)").arg(FUnseen));
        return;
    }

    FBox = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok);
    FBox->setWindowModality(Qt::ApplicationModal);
    FBox->setAttribute(Qt::WA_DeleteOnClose);
    connect(FBox, &QObject::destroyed, this, [this] {
        FBox = nullptr;
        FUnseen = 0;
    });
    // No nested event loop: the handler that reported goes on at once.
    FBox->show();
}

void TErrorReport::Reset()
{
    FCount = 0;
    FLast.clear();
}
