// The remote-control server over real loopback connections, against the main
// window on the offscreen platform. The client sockets live on the test's own
// thread, so every wait runs the event loop (with a timeout) to let the server
// side work.

#include "app/ClientArea.h"
#include "app/Forms.h"
#include "app/MainForm.h"
#include "host/ErrorReport.h"
#include "tests/support/RunUntil.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr int TimeoutMs = 5000;

// Bytes that have reached a socket and are not read yet, in Qt's buffer and
// in the system's.
qint64 Unread(const QTcpSocket& socket)
{
    int queued = 0;
    if (socket.socketDescriptor() >= 0) ::ioctl(static_cast<int>(socket.socketDescriptor()), FIONREAD, &queued);
    return socket.bytesAvailable() + queued;
}

// Bytes written to a socket that its peer has not acknowledged yet.
int Unsent(const QTcpSocket& socket)
{
    int queued = 0;
    ::ioctl(static_cast<int>(socket.socketDescriptor()), SIOCOUTQ, &queued);
    return queued + static_cast<int>(socket.bytesToWrite());
}

// A client on a plain non-blocking socket with a small receive buffer: unlike a
// QTcpSocket on the test's own thread, it leaves its replies unread until told.
class TRawClient {
public:
    explicit TRawClient(quint16 port)
    {
        const int small = 16 * 1024;
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system completes the connection without the server's event loop.
        Connected = ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
    }
    ~TRawClient() { ::close(Fd); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    quint16 LocalPort() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // How much of the bytes the system took at once: 0 when it took none.
    qsizetype Send(const char* bytes, qsizetype count)
    {
        const ssize_t n = ::send(Fd, bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
        return n > 0 ? n : 0;
    }
    // Everything that has arrived.
    QByteArray Receive()
    {
        QByteArray bytes;
        char part[65536];
        ssize_t n;
        while ((n = ::recv(Fd, part, sizeof part, 0)) > 0) bytes.append(part, n);
        return bytes;
    }

    // Shuts down the sending side only: the socket stays open for reading.
    void ShutdownSending() { ::shutdown(Fd, SHUT_WR); }

    // Makes the close a reset: lingering for no time.
    void Reset()
    {
        const linger none{1, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &none, sizeof none);
    }

    bool Connected = false;

private:
    int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
};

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

    // A new connection, once the server has taken it: served, or set aside
    // unread.
    QTcpSocket* Connect()
    {
        const int asideBefore = MainForm->Unserved.Count();
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, Port);
        QTcpSocket* raw = client.get();
        Clients.push_back(std::move(client));
        EXPECT_TRUE(RunUntil([&] { return ServerSide(*raw) != nullptr || MainForm->Unserved.Count() > asideBefore; }));
        return raw;
    }

    // The server's end of a client's connection.
    QTcpSocket* ServerSide(const QTcpSocket& client) const
    {
        if (client.state() != QAbstractSocket::ConnectedState) return nullptr;
        for (QTcpSocket* socket : MainForm->ServerSocket->findChildren<QTcpSocket*>())
            if (socket->peerPort() == client.localPort() && socket->state() == QAbstractSocket::ConnectedState)
                return socket;
        return nullptr;
    }

    // Sends one chunk and waits until the server has read all of it: any reply
    // has been written by then. The chunk has reached the server's side once
    // the client's system holds none of it unacknowledged. A connection that
    // is set aside has no socket on the server's side, and nothing reads it.
    void Send(QTcpSocket& client, const QByteArray& chunk)
    {
        QTcpSocket* server = ServerSide(client);
        client.write(chunk);
        ASSERT_TRUE(client.waitForBytesWritten(TimeoutMs) || client.bytesToWrite() == 0);
        ASSERT_TRUE(RunUntil([&] { return Unsent(client) == 0 && (!server || Unread(*server) == 0); }));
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
        {"p", ""},
        {"v0100-050", ""},
        {"a", ""},
        {"7", ""},
        {"\xc1", ""},
        {"\xff"
         "A",
         ""},
        {"S-1", "'-1' is not a valid sonar index (0 to 15)"},
        {"S99", "'99' is not a valid sonar index (0 to 15)"},
        {"S7\n", "'7\n' is not a valid integer value"},
        {"Sab", "'ab' is not a valid integer value"},
        {"V0100", "'' is not a valid floating point value"},
        {"V01x0-050", "'01x0' is not a valid floating point value"},
        {"V0100-0x0", "'-0x0' is not a valid floating point value"},
        {"V9e990000", "'9e99' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"V0100-1e3", "'-1e3' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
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

    // It stays open until its client closes it; then the server lets go of it.
    RunUntil([] { return false; }, 2 * TUnservedConnections::SweepInterval);
    EXPECT_EQ(second.state(), QAbstractSocket::ConnectedState);
    second.disconnectFromHost();
    EXPECT_TRUE(RunUntil([&] { return MainForm->ServerSocket->findChildren<QTcpSocket*>().size() == 1; }));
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
    // connection before the old one's close, in either order; bytes that the
    // old connection sent just before its close are still unread then.
    for (const int unread : {0, 1, 2000}) {
        for (int round = 0; round < 10; ++round) {
            QTcpSocket& old = *Connect();
            ASSERT_EQ(Ask(old, "B", 2), "B0");
            old.write(QByteArray(unread, 'x'));
            ASSERT_TRUE(unread == 0 || old.waitForBytesWritten(TimeoutMs));
            old.disconnectFromHost();
            auto again = std::make_unique<QTcpSocket>();
            again->connectToHost(QHostAddress::LocalHost, Port);
            ASSERT_TRUE(again->waitForConnected(TimeoutMs));
            QTcpSocket& fresh = *again;
            Clients.push_back(std::move(again));
            ASSERT_TRUE(RunUntil([&] { return ServerSide(fresh) != nullptr; }));
            ASSERT_EQ(Ask(fresh, "R", 3), "R-1") << unread << " bytes unread, round " << round;
            fresh.disconnectFromHost();
            ASSERT_TRUE(RunUntil([] { return !MainForm->ClientConnected; }));
        }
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

// Sends from requests, without reading, until the client is held back: until
// the system has taken nothing more for a while. Returns how much it took;
// mostHeld follows the bytes that the server's side holds for the connection.
qsizetype SendUntilHeldBack(TRawClient& client, const QByteArray& requests, qint64& mostHeld)
{
    const QPointer<QTcpSocket> served = MainForm->ServedSocket;
    qsizetype sent = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTaken = 0;
    while (sent < requests.size() && clock.elapsed() - lastTaken < 500) {
        const qsizetype n =
            client.Send(requests.constData() + sent, std::min<qsizetype>(requests.size() - sent, 1 << 20));
        sent += n;
        if (n > 0) lastTaken = clock.elapsed();
        if (served) mostHeld = std::max(mostHeld, served->bytesToWrite() + served->bytesAvailable());
        QCoreApplication::processEvents();
    }
    return sent;
}

// A served client that sends requests without reading the replies is held
// back: while its unsent replies are over a small limit the server reads no
// more of its requests, so that they wait in the system's buffers and the
// client's sending stalls, instead of piling up in the program. However long
// it takes to read, every request is then answered, in order.
TEST_F(ServerTest, ClientThatDoesNotReadIsHeldBack)
{
    TRawClient client(Port);
    ASSERT_TRUE(client.Connected);
    ASSERT_TRUE(
        RunUntil([&] { return MainForm->ServedSocket && MainForm->ServedSocket->peerPort() == client.LocalPort(); }));
    const QPointer<QTcpSocket> served = MainForm->ServedSocket;

    // P and B in a pattern: whatever chunks they arrive in, each chunk starts
    // with a request letter and is answered with itself followed by digits
    // and signs only, so the letters of the replies are the requests sent.
    QByteArray requests(16 << 20, 'P');
    for (qsizetype i = 0; i < requests.size(); i += 7) requests[i] = 'B';
    qint64 mostHeld = 0;
    qsizetype sent = SendUntilHeldBack(client, requests, mostHeld);
    EXPECT_LT(sent, requests.size()) << "the client was never held back";
    EXPECT_LT(mostHeld, 256 * 1024);

    // Slow to read, not gone: it stays held back for seconds, nothing more of
    // it read, and loses no reply.
    RunUntil([] { return false; }, 3000);
    const qsizetype takenMeanwhile = client.Send(requests.constData() + sent, 1 << 20);
    sent += takenMeanwhile;
    EXPECT_EQ(takenMeanwhile, 0) << "read on while held back";
    EXPECT_EQ(served, MainForm->ServedSocket);

    // Reading and sending the rest.
    QByteArray letters;
    QElapsedTimer clock;
    clock.start();
    while (letters.size() < requests.size() && clock.elapsed() < 60'000) {
        sent += client.Send(requests.constData() + sent, std::min<qsizetype>(requests.size() - sent, 1 << 20));
        if (served) mostHeld = std::max(mostHeld, served->bytesToWrite() + served->bytesAvailable());
        for (const char c : client.Receive())
            if (c != '-' && (c < '0' || c > '9')) letters += c;
        QCoreApplication::processEvents();
    }
    const bool answered = letters.size() >= requests.size();
    EXPECT_TRUE(answered) << sent << " sent, " << letters.size() << " answered";
    EXPECT_TRUE(letters == requests) << "requests lost or out of order";
    EXPECT_LT(mostHeld, 256 * 1024);
    EXPECT_EQ(served, MainForm->ServedSocket);
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);

    ASSERT_EQ(client.Send("R", 1), 1);
    QByteArray reply;
    RunUntil([&] { return (reply += client.Receive()).size() >= 3; });
    EXPECT_EQ(reply, "R-1");
}

// A client that shuts down its sending side and keeps its socket open has
// left, also when it was held back: its close then reaches the server only
// behind requests that wait unread, for a client that reads none of its
// replies. The next client is served, also one that connects at once.
TEST_F(ServerTest, HalfCloseCountsAsLeavingAlsoWhenRepliesPileUp)
{
    struct TCase {
        const char* Name;
        bool PileUp;
        bool NextAtOnce;
    };
    for (const TCase& c : {TCase{"nothing piled up", false, false}, TCase{"replies piled up", true, false},
                           TCase{"replies piled up, the next client at once", true, true}}) {
        SCOPED_TRACE(c.Name);
        TRawClient client(Port);
        ASSERT_TRUE(client.Connected);
        ASSERT_TRUE(RunUntil(
            [&] { return MainForm->ServedSocket && MainForm->ServedSocket->peerPort() == client.LocalPort(); }));
        const QPointer<QTcpSocket> served = MainForm->ServedSocket;
        qint64 mostHeld = 0;
        if (c.PileUp) {
            const QByteArray requests(16 << 20, 'P');
            EXPECT_LT(SendUntilHeldBack(client, requests, mostHeld), requests.size())
                << "the client was never held back";
        }
        client.ShutdownSending();
        if (!c.NextAtOnce) {
            EXPECT_TRUE(RunUntil([&] {
                if (served) mostHeld = std::max(mostHeld, served->bytesToWrite() + served->bytesAvailable());
                return !MainForm->ClientConnected;
            }));
            EXPECT_FALSE(MainForm->Running());
            EXPECT_EQ(Panel(0), "Listening...");
        }
        EXPECT_LT(mostHeld, 256 * 1024);

        QTcpSocket& next = *Connect();
        ASSERT_TRUE(MainForm->ServedSocket);
        EXPECT_EQ(MainForm->ServedSocket->peerPort(), next.localPort());
        EXPECT_TRUE(MainForm->Running());
        EXPECT_EQ(Ask(next, "B", 2), "B0");
        next.disconnectFromHost();
        ASSERT_TRUE(RunUntil([] { return !MainForm->ClientConnected; }));
    }
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);
}

// A connection that is never to be served is let go of once its client has
// closed it, also when the client closes with data it could not send yet (its
// close then reaches the server only after that data), or resets it. It is
// never answered, and the served client goes on meanwhile.
TEST_F(ServerTest, ConnectionNeverServedIsLetGoOfWhenItCloses)
{
    QTcpSocket& served = *Connect();
    const QByteArray requests(16 << 20, 'P');
    struct Case {
        const char* name;
        qsizetype bytes;  // sent before the close, as much as the system takes
        bool reset;
    };
    for (const Case& c :
         {Case{"quiet", 0, false}, Case{"unsent data", requests.size(), false}, Case{"reset", requests.size(), true}}) {
        auto other = std::make_unique<TRawClient>(Port);
        ASSERT_TRUE(other->Connected);
        ASSERT_TRUE(RunUntil([] { return MainForm->ServerSocket->findChildren<QTcpSocket*>().size() == 2; })) << c.name;
        qsizetype sent = 0;
        for (int i = 0; i < 100 && sent < c.bytes; ++i) {
            sent += other->Send(requests.constData() + sent, c.bytes - sent);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(other->Receive(), "") << c.name;
        if (c.reset) other->Reset();
        other.reset();
        EXPECT_TRUE(RunUntil([] { return MainForm->ServerSocket->findChildren<QTcpSocket*>().size() == 1; }, 20'000))
            << c.name << ", " << sent << " bytes sent";
        EXPECT_EQ(Ask(served, "B", 2), "B0") << c.name;
    }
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
