#include "app/ErrorBox.h"

#include "host/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

void ShowErrorsInBox()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || !qobject_cast<QApplication*>(qApp)) return;
    TErrorReport::Instance().ShowWith([box = QPointer<QMessageBox>(), unseen = 0](const QString& message) mutable {
        if (box) {
            // One box at a time: it shows the latest message and how many came
            // while it was open.
            ++unseen;
            box->setText(message);
            box->setInformativeText(unseen == 1 ? QObject::tr("(1 more error)")
                                                : QObject::tr("(%1 more errors)").arg(unseen));
            return;
        }
        unseen = 0;
        box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // No nested event loop: the handler that reported goes on at once.
        box->show();
    });
}
