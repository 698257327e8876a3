// Pranvik: a simulator of one round wheeled robot in a flat world, driven from
// its window or by a control program over TCP port 1040.

#include "Application.h"
#include "Forms.h"
#include "Glyphs.h"
#include "Guarded.h"
#include "MainForm.h"

namespace {

QtMessageHandler QtHandler = nullptr;

// The offscreen platform cannot pass a fixed window size on, and says so each
// time the window is fitted to a world; nothing is amiss, so it is not shown.
void QuietHeadless(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (QtHandler)
        QtHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QtHandler = qInstallMessageHandler(QuietHeadless);
    QApplication::setApplicationName(QStringLiteral("Pranvik"));
    QApplication::setWindowIcon(ProgramIcon());

    Guarded([&] {
        CreateForms(TMainForm::DefaultPort);
        MainForm->show();
        app.exec();
    });
    DestroyForms();
    return 0;
}
