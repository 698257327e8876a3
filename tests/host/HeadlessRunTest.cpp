// The headless program is the host alone: run as the program runs it (its own
// application object, RunHeadless), it makes no widget, no QApplication and
// no window, and a client is served and its run recorded as ever.
//
// This test program has a main of its own: the other test programs make a
// QApplication, which is what this one must show the program does without.

#include "app/Application.h"
#include "app/HeadlessRun.h"
#include "host/Host.h"
#include "host/Settings.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace {

constexpr qsizetype StateReply = 94;  // G and the state after it

TEST(HeadlessRun, MakesNoWidgetNoQApplicationAndNoWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSettings settings;
    settings.Headless = true;
    settings.Port = 0;
    settings.ListenAddress = QHostAddress::LocalHost;
    settings.Worlds = {QStringLiteral(PRANVIK_SOURCE_DIR "/worlds/room.wld")};
    settings.Pace.LockStep = true;
    settings.Extended = true;
    settings.ExitWhenDone = true;
    settings.RecordPath = dir.filePath(QStringLiteral("run.csv"));

    bool sawRun = false;
    QByteArray replies;
    QTcpSocket client;
    const int status = RunHeadless(settings, [&](THost& host) {
        sawRun = true;
        EXPECT_EQ(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        EXPECT_TRUE(QApplication::allWidgets().isEmpty());
        EXPECT_TRUE(QGuiApplication::allWindows().isEmpty());
        EXPECT_TRUE(host.Simulation.WorldLoaded);
        ASSERT_NE(host.ServerSocket, nullptr);
        // A client drives ten ticks, reads the state and leaves: with
        // --exit-when-done its leaving ends the run.
        QObject::connect(&client, &QTcpSocket::connected, [&] { client.write("G010000000010"); });
        QObject::connect(&client, &QTcpSocket::readyRead, [&] {
            replies += client.readAll();
            if (replies.size() == StateReply)
                client.write("L015000050000000");
            else if (replies.size() == StateReply + 1)
                client.disconnectFromHost();
        });
        client.connectToHost(QHostAddress::LocalHost, host.ServerSocket->serverPort());
        // Should the client never get through, the run still ends.
        QTimer::singleShot(20000, &host, [&host] {
            ADD_FAILURE() << "the client's run did not end within 20 s";
            host.Exit();
        });
        // Still none once the run is under way.
        QTimer::singleShot(0, &host, [] {
            EXPECT_TRUE(QApplication::allWidgets().isEmpty());
            EXPECT_TRUE(QGuiApplication::allWindows().isEmpty());
        });
    });
    EXPECT_TRUE(sawRun);
    EXPECT_EQ(status, ExitOk);
    EXPECT_EQ(replies.size(), StateReply + 1) << replies.constData();
    EXPECT_TRUE(replies.startsWith("G0000000010")) << replies.constData();
    EXPECT_TRUE(replies.endsWith('L')) << replies.constData();
    QFile record(settings.RecordPath);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = record.readAll().split('\n');
    ASSERT_GE(lines.size(), 11);
    EXPECT_TRUE(lines[0].startsWith("tick,time,x,y,heading")) << lines[0].constData();
    EXPECT_TRUE(lines[10].startsWith("10,1,")) << lines[10].constData();
    EXPECT_TRUE(QApplication::allWidgets().isEmpty());
}

}  // namespace

int main(int argc, char** argv)
{
    // As the program starts headless: the offscreen platform, the headless
    // application object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    THeadlessApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
