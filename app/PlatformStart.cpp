/*
 * WatchPlatformStart records the arguments and the requested platform, PlatformStartMessage then
 * filters messages while Starting is set, and PlatformStarted clears the flag and sends the held
 * ones out again. A fatal message during that time leaves by StartHeadless when no platform was
 * named and by Refuse otherwise. WatchPlatformStart therefore has to run before the application
 * object is made, and PlatformStarted after it.
 */
#include "app/PlatformStart.h"

#include "host/Settings.h"

#include <unistd.h>
#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool Starting = false;
std::vector<std::string> Arguments;
QString AskedPlatform;  // -platform's or QT_QPA_PLATFORM's value; empty when Qt chooses

struct THeldMessage {
    QtMsgType Type;
    QByteArray Category;
    QString Text;
};
QList<THeldMessage> Held;

[[noreturn]] void Refuse(const QString& message)
{
    // Qt's own lines say what it tried.
    for (const THeldMessage& held : Held)
        std::fprintf(stderr, "%s: %s\n", held.Category.constData(), qPrintable(held.Text));
    // Only the plugin list is taken from the message, from this phrase to the end. Without the
    // phrase, as with the empty text after a failed execv, indexOf gives -1 and nothing is
    // appended.
    const qsizetype listed = message.indexOf(QLatin1String("Available platform plugins are:"));
    std::fprintf(stderr, "pranvik: error: the window platform '%s' could not be started%s%s\n",
                 qPrintable(AskedPlatform), listed >= 0 ? "; " : "",
                 listed >= 0 ? qPrintable(message.mid(listed).trimmed()) : "");
    std::fprintf(stderr, "pranvik: --headless runs the program without a window\n");
    std::_Exit(ExitBadInput);
}

[[noreturn]] void StartHeadless()
{
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "pranvik: warning: no display could be opened%s%s%s; running headless\n",
                 display.isEmpty() ? "" : " at '", display.constData(), display.isEmpty() ? "" : "'");
    std::fflush(stderr);
    // The same arguments on Qt's offscreen platform, now asked for: a second
    // failure is refused, never tried again.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The pointers refer into Arguments, so its strings must stay unchanged until execv; the array
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : Arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // Reached only when execv fails, since on success it does not return.
    AskedPlatform = QStringLiteral("offscreen");
    Refuse(QString());
}

}  // namespace

void WatchPlatformStart(int argc, char** argv)
{
    Starting = true;
    Arguments.assign(argv, argv + argc);
    AskedPlatform = QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
    // The last platform option wins over earlier ones and over the environment; its value is
    // skipped, so a value of "--" does not end the scan.
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--")) break;
        // Qt reads -platform NAME, and --platform NAME alike.
        if ((argument == QLatin1String("-platform") || argument == QLatin1String("--platform")) && i + 1 < argc)
            AskedPlatform = QString::fromLocal8Bit(argv[++i]);
    }
}

bool PlatformStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!Starting) return false;
    if (type == QtFatalMsg) {
        if (AskedPlatform.isEmpty()) StartHeadless();
        Refuse(message);
    }
    const QByteArray category(context.category ? context.category : "");
    if (!category.startsWith("qt.qpa")) return false;
    Held.append({type, category, message});
    return true;
}

void PlatformStarted()
{
    // Cleared before the loop: qt_message_output goes through the installed handler, and with the
    // flag still set the messages would be appended to Held while it is being walked.
    Starting = false;
    for (const THeldMessage& held : Held)
        qt_message_output(held.Type, QMessageLogContext(nullptr, 0, nullptr, held.Category.constData()), held.Text);
    Held.clear();
}

bool OffscreenAsked()
{
    return AskedPlatform == QLatin1String("offscreen");
}
