// The least a Qt program does before it can be reached over TCP: an offscreen
// QGuiApplication and a listening QTcpServer on a free port, announced as the
// headless simulator announces its port. startup_bench times it beside the
// simulator; it ends at SIGTERM, or once its standard output closes.

#include <QGuiApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::Any, 0)) {
        std::fprintf(stderr, "minimal_qt_listener: %s\n", qPrintable(server.errorString()));
        return 3;
    }
    std::printf("listening on port %u\n", static_cast<unsigned>(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
