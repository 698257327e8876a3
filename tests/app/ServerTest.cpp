// The remote-control server over real loopback connections, against the main
// window on the offscreen platform. The client sockets live on the test's own
// thread, so every wait runs the event loop (with a timeout) to let the server
// side work.

#include "ClientArea.h"
#include "ErrorReport.h"
#include "Forms.h"
#include "MainForm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <linux/sockios.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int TimeoutMs = 5000;

// Runs the event loop until done() holds or the timeout passes.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = TimeoutMs)
{
    QTimer wake;  // so that waiting for events never blocks past a check
    wake.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Bytes that have reached a socket and are not read yet, in Qt's buffer and
// in the system's.
qint64 Unread(const QTcpSocket& socket)
{
    int queued = 0;
    if (socket.socketDescriptor() >= 0)
        ::ioctl(static_cast<int>(socket.socketDescriptor()), FIONREAD, &queued);
    return socket.bytesAvailable() + queued;
}

// Bytes written to a socket that its peer has not acknowledged yet.
int Unsent(const QTcpSocket& socket)
{
    int queued = 0;
    ::ioctl(static_cast<int>(socket.socketDescriptor()), SIOCOUTQ, &queued);
    return queued + static_cast<int>(socket.bytesToWrite());
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TErrorReport::Instance().Reset();
        CreateForms(0);
        ASSERT_TRUE(MainForm->ServerSocket && MainForm->ServerSocket->isListening());
        Port = MainForm->ServerSocket->serverPort();
    }

    void TearDown() override
    {
        Clients.clear();
        DestroyForms();
        TErrorReport::Instance().Reset();
    }

    // A new connection, once the server has taken it.
    QTcpSocket* Connect()
    {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, Port);
        QTcpSocket* raw = client.get();
        Clients.push_back(std::move(client));
        EXPECT_TRUE(RunUntil([&] { return ServerSide(*raw) != nullptr; }));
        return raw;
    }

    // The server's end of a client's connection.
    QTcpSocket* ServerSide(const QTcpSocket& client) const
    {
        if (client.state() != QAbstractSocket::ConnectedState)
            return nullptr;
        for (QTcpSocket* socket : MainForm->ServerSocket->findChildren<QTcpSocket*>())
            if (socket->peerPort() == client.localPort() && socket->state() == QAbstractSocket::ConnectedState)
                return socket;
        return nullptr;
    }

    // Sends one chunk and waits until the server has read all of it: any reply
    // has been written by then. The chunk has reached the server's side once
    // the client's system holds none of it unacknowledged.
    void Send(QTcpSocket& client, const QByteArray& chunk)
    {
        QTcpSocket* server = ServerSide(client);
        ASSERT_NE(server, nullptr);
        client.write(chunk);
        ASSERT_TRUE(client.waitForBytesWritten(TimeoutMs) || client.bytesToWrite() == 0);
        ASSERT_TRUE(RunUntil([&] { return Unsent(client) == 0 && Unread(*server) == 0; }));
    }

    // Everything received so far, after a short while for it to arrive.
    QByteArray Received(QTcpSocket& client, qint64 atLeast = 0)
    {
        RunUntil([&] { return Unread(client) >= atLeast && atLeast > 0; }, atLeast > 0 ? TimeoutMs : 50);
        QByteArray bytes = client.readAll();
        while (Unread(client) > 0) {
            client.waitForReadyRead(100);
            bytes += client.readAll();
        }
        return bytes;
    }

    QByteArray Ask(QTcpSocket& client, const QByteArray& chunk, qint64 replyLength)
    {
        Send(client, chunk);
        return Received(client, replyLength);
    }

    QString Panel(int index) const { return MainForm->StatusLine->Panel(index)->text(); }

    quint16 Port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> Clients;
};

TEST_F(ServerTest, AcceptStartsTheRunAndAnnouncesTheClient)
{
    EXPECT_EQ(Panel(0), "Listening...");
    EXPECT_FALSE(MainForm->Running());
    Connect();
    EXPECT_TRUE(MainForm->ClientConnected);
    EXPECT_TRUE(MainForm->Running());
    EXPECT_EQ(MainForm->ClientAddress, "127.0.0.1");
    EXPECT_EQ(Panel(0), "Connected to 127.0.0.1");
}

TEST_F(ServerTest, AnswersEachRequest)
{
    QTcpSocket& client = *Connect();
    EXPECT_EQ(Ask(client, "P", 16), "P015000050000000");
    EXPECT_EQ(Ask(client, "B", 2), "B0");
    EXPECT_EQ(Ask(client, "R", 3), "R-1");
    EXPECT_EQ(Ask(client, "S07", 6), "S07110");
    EXPECT_EQ(Ask(client, "S7", 5), "S7110");
    EXPECT_EQ(Ask(client, "BP", 3), "BP0");

    EXPECT_EQ(Ask(client, "V0100-050", 1), "V");
    EXPECT_DOUBLE_EQ(MainForm->Robot->GetSpeed(), 10.0);
    EXPECT_NEAR(MainForm->Robot->GetTurnRate(), -5.0, 1e-9);
    EXPECT_EQ(Ask(client, "A", 1), "A");
    EXPECT_EQ(MainForm->Robot->GetSpeed(), 0.0);
    EXPECT_EQ(MainForm->Robot->GetTurnRate(), 0.0);

    EXPECT_EQ(Ask(client, "Mhello <b>there</b>", 1), "M");
    EXPECT_EQ(Panel(1), "hello <b>there</b>");
    EXPECT_EQ(MainForm->StatusLine->Panel(1)->textFormat(), Qt::PlainText);
    EXPECT_EQ(Ask(client, "M", 1), "M");
    EXPECT_EQ(Panel(1), "");
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);
}

TEST_F(ServerTest, HugeChunkIsHandledPieceByPiece)
{
    QTcpSocket& client = *Connect();
    // Whatever pieces it arrives in, only the first starts with a letter of a
    // request: one reply.
    Send(client, "M" + QByteArray(10'000'000, 'x'));
    EXPECT_EQ(Received(client), "M");
    EXPECT_EQ(Panel(1), QString(1000, 'x'));
    EXPECT_EQ(Ask(client, "B", 2), "B0");
}

// Chunks that are silence or malformed get no reply and change nothing; the
// malformed ones are reported.
TEST_F(ServerTest, BadRequestsGetNoReply)
{
    QTcpSocket& client = *Connect();
    MainForm->Robot->SetVelocity(3, 4);
    struct Case {
        QByteArray chunk;
        QString error;  // empty: silence
    };
    std::vector<Case> cases = {
        {"p", ""}, {"v0100-050", ""}, {"a", ""}, {"7", ""}, {"\xc1", ""}, {"\xff" "A", ""},
        {"S-1", "'-1' is not a valid sonar index (0 to 15)"},
        {"S99", "'99' is not a valid sonar index (0 to 15)"},
        {"S7\n", "'7\n' is not a valid integer value"},
        {"Sab", "'ab' is not a valid integer value"},
        {"V0100", "'' is not a valid floating point value"},
        {"V01x0-050", "'01x0' is not a valid floating point value"},
        {"V0100-0x0", "'-0x0' is not a valid floating point value"},
    };
    for (int code = 128; code < 256; code += 9) cases.push_back({QByteArray(1, static_cast<char>(code)), ""});

    for (const Case& c : cases) {
        TErrorReport::Instance().Reset();
        Send(client, c.chunk);
        EXPECT_EQ(Received(client), "") << c.chunk.toHex().constData();
        EXPECT_EQ(TErrorReport::Instance().Count(), c.error.isEmpty() ? 0 : 1) << c.chunk.toHex().constData();
        EXPECT_EQ(TErrorReport::Instance().Last(), c.error) << c.chunk.toHex().constData();
        EXPECT_DOUBLE_EQ(MainForm->Robot->GetSpeed(), 3.0);
    }
    EXPECT_TRUE(MainForm->ClientConnected);
    EXPECT_EQ(Ask(client, "A", 1), "A");
}

TEST_F(ServerTest, SecondConnectionIsNeitherAnnouncedNorServed)
{
    QTcpSocket& first = *Connect();
    MainForm->RobotStop();  // the user stops the run; the client stays served
    QTcpSocket& second = *Connect();
    EXPECT_FALSE(MainForm->Running());
    EXPECT_EQ(Panel(0), "Connected to 127.0.0.1");

    Send(second, "V0100-050");
    Send(second, "Mhello");
    EXPECT_EQ(Received(second), "");
    EXPECT_EQ(MainForm->Robot->GetSpeed(), 0.0);
    EXPECT_EQ(Panel(1), "");

    second.disconnectFromHost();
    RunUntil([&] { return MainForm->ServerSocket->findChildren<QTcpSocket*>().size() == 1; });
    EXPECT_TRUE(MainForm->ClientConnected);
    EXPECT_EQ(Panel(0), "Connected to 127.0.0.1");
    EXPECT_EQ(Ask(first, "B", 2), "B0");
}

TEST_F(ServerTest, ServedClientLeavingStopsTheRunAndServesTheNext)
{
    QTcpSocket& first = *Connect();
    QTcpSocket& waiting = *Connect();
    Send(first, "V0100-050");
    first.disconnectFromHost();
    ASSERT_TRUE(RunUntil([] { return !MainForm->ClientConnected; }));
    EXPECT_FALSE(MainForm->Running());
    EXPECT_EQ(MainForm->Robot->GetSpeed(), 0.0);
    EXPECT_EQ(Panel(0), "Listening...");
    EXPECT_EQ(MainForm->ServedSocket, nullptr);

    // The one that connected meanwhile is not served afterwards either.
    Send(waiting, "P");
    EXPECT_EQ(Received(waiting), "");
    EXPECT_FALSE(MainForm->Running());

    QTcpSocket& next = *Connect();
    EXPECT_TRUE(MainForm->ClientConnected);
    EXPECT_TRUE(MainForm->Running());
    EXPECT_EQ(Ask(next, "B", 2), "B0");
}

TEST_F(ServerTest, ClientThatReconnectsAtOnceIsServed)
{
    // Closing and connecting again before the server runs lets it see the new
    // connection before the old one's close, in either order.
    for (int round = 0; round < 10; ++round) {
        QTcpSocket& old = *Connect();
        ASSERT_EQ(Ask(old, "B", 2), "B0");
        old.disconnectFromHost();
        auto again = std::make_unique<QTcpSocket>();
        again->connectToHost(QHostAddress::LocalHost, Port);
        ASSERT_TRUE(again->waitForConnected(TimeoutMs));
        QTcpSocket& fresh = *again;
        Clients.push_back(std::move(again));
        ASSERT_TRUE(RunUntil([&] { return ServerSide(fresh) != nullptr; }));
        EXPECT_EQ(Ask(fresh, "R", 3), "R-1") << "round " << round;
        fresh.disconnectFromHost();
        ASSERT_TRUE(RunUntil([] { return !MainForm->ClientConnected; }));
    }
}

TEST_F(ServerTest, ResetByThePeerCountsAsLeaving)
{
    QTcpSocket& first = *Connect();
    // Lingering for no time makes the close a reset.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(static_cast<int>(first.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    first.abort();
    ASSERT_TRUE(RunUntil([] { return !MainForm->ClientConnected; }));
    EXPECT_FALSE(MainForm->Running());
    EXPECT_EQ(Panel(0), "Listening...");

    QTcpSocket& next = *Connect();
    EXPECT_TRUE(MainForm->ClientConnected);
    EXPECT_EQ(Ask(next, "R", 3), "R-1");
    // The reset connection has gone, and only once: no second stop of the new run.
    RunUntil([] { return MainForm->ServerSocket->findChildren<QTcpSocket*>().size() == 1; });
    EXPECT_EQ(MainForm->ServerSocket->findChildren<QTcpSocket*>().size(), 1);
    EXPECT_TRUE(MainForm->Running());
}

TEST_F(ServerTest, PortTakenAtStartIsReportedOnce)
{
    DestroyForms();
    TErrorReport::Instance().Reset();
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::Any, 0));
    CreateForms(blocker.serverPort());
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_EQ(Panel(0), "");
    EXPECT_FALSE(MainForm->ClientConnected);
    // The window works on without a server.
    MainForm->RobotStart();
    EXPECT_TRUE(MainForm->Running());
}

}  // namespace
