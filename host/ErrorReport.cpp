#include "host/ErrorReport.h"

#include "host/StandardStreams.h"

#include <QApplication>
#include <QMessageBox>

// Messages may carry a client's or a file's bytes: control characters are
// shown as \xNN so that a report stays one line and reaches a terminal
// harmlessly, and a runaway message is cut.
QString Printable(const QString& message)
{
    constexpr qsizetype MaxLength = 1000;
    QString text;
    for (const QChar c : message.left(MaxLength)) {
        const char16_t code = c.unicode();
        // C0 and C1 controls and DEL: a terminal would act on them.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            text += QString::asprintf("\\x%02X", static_cast<unsigned>(code));
        else
            text += c;
    }
    if (message.size() > MaxLength)
        text += QStringLiteral("...");
    return text;
}

TErrorReport& TErrorReport::Instance()
{
    static TErrorReport report;
    return report;
}

void TErrorReport::Report(const QString& rawMessage)
{
    ++FCount;
    FLast = rawMessage;
    emit Reported(rawMessage);
    const QString message = Printable(rawMessage);

    // Headless, nobody could close a box: the report goes to standard error.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || !qobject_cast<QApplication*>(qApp)) {
        PrintError(message);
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
    FBox->setTextFormat(Qt::PlainText);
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
