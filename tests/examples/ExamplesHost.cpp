// The simulator as the examples test runs it: the program's windows and
// application object, listening on the port given as "--port N" instead of
// 1040, so that the test can run beside anything else on the machine, and
// with the world file given as "--world PATH" opened as the Open command
// opens it.

#include "Application.h"
#include "Forms.h"
#include "MainForm.h"

#include <QString>
#include <cstdio>

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--port"));
    bool ok = false;
    const uint port = at >= 0 && at + 1 < args.size() ? args[at + 1].toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "usage: %s --port N\n", argv[0]);
        return 2;
    }
    CreateForms(static_cast<quint16>(port));
    const qsizetype worldAt = args.indexOf(QStringLiteral("--world"));
    if (worldAt >= 0 && worldAt + 1 < args.size()) {
        const QString world = args[worldAt + 1];
        MainForm->ChooseWorldFile = [world](const QString&) { return world; };
        MainForm->FileOpen();
    }
    MainForm->show();
    const int status = app.exec();
    DestroyForms();
    return status;
}
