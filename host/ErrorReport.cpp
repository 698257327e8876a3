#include "host/ErrorReport.h"

#include "host/StandardStreams.h"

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
    if (message.size() > MaxLength) text += QStringLiteral("...");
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
    if (FShow)
        FShow(message);
    else
        PrintError(message);
}

void TErrorReport::Reset()
{
    FCount = 0;
    FLast.clear();
}
