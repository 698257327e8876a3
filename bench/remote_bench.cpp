// Round trips of remote requests through the running program, beside a plain
// blocking echo server measured in the same run by the same client.
//
// The main window runs on the main thread's event loop (offscreen platform),
// as in the program, with its run going (accepting the client starts it). The
// client is a second thread with blocking sockets; it alternates blocks of
// requests between the servers so that all see the same machine load.
// Counters: median and 99th percentile in microseconds, and the program's
// figures over the echo server's.
//
// A third server shows what any server on an event loop costs: a bare socket
// notifier on the same main thread that answers with one recv and one send,
// with no window, no timer and no socket class around it (floor_*).

#include "app/Forms.h"
#include "app/MainForm.h"
#include "bench/LoopbackSockets.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpServer>

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int RequestsPerServer = 10'000;
constexpr int BlockSize = 500;

// A loopback connection whose reads give up after 5 s; -1 on failure.
int ConnectTo(int port)
{
    const int fd = ConnectToLoopback(port);
    if (fd < 0) return -1;
    const timeval timeout{5, 0};  // a lost reply fails the run instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool SendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool ReceiveExactly(int fd, char* buffer, size_t length)
{
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::recv(fd, buffer + got, length - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Answers every read with a reply of the given length, on its own thread,
// for one connection.
class TEchoServer {
public:
    explicit TEchoServer(size_t replyLength) : FReply(replyLength, '0')
    {
        FListener = ListenOnLoopback(FPort);
        FThread = std::thread([this] { Serve(); });
    }
    ~TEchoServer()
    {
        FThread.join();
        ::close(FListener);
    }
    int Port() const { return FPort; }

private:
    void Serve()
    {
        const int fd = ::accept(FListener, nullptr, nullptr);
        if (fd < 0) return;
        SetNoDelay(fd);
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0)
            if (!SendAll(fd, FReply)) break;
        ::close(fd);
    }

    std::string FReply;
    int FListener = -1;
    int FPort = 0;
    std::thread FThread;
};

// Answers every read with a reply of the given length from the event loop of
// the thread that creates it.
class TFloorServer : public QTcpServer {
public:
    explicit TFloorServer(size_t replyLength) : FReply(replyLength, '0') { listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const int fd = static_cast<int>(descriptor);
        SetNoDelay(fd);
        auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd] {
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                SendAll(fd, FReply);
                return;
            }
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(fd);
        });
    }

private:
    std::string FReply;
};

struct TFigures {
    double Median = 0;
    double P99 = 0;
};

TFigures Summarize(std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    TFigures figures;
    if (micros.empty()) return figures;
    figures.Median = micros[micros.size() / 2];
    figures.P99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    return figures;
}

// One round trip: send the request, wait for the whole reply. Microseconds,
// or a negative value on failure.
double RoundTrip(int fd, const std::string& request, size_t replyLength, std::vector<char>& buffer)
{
    const auto start = std::chrono::steady_clock::now();
    if (!SendAll(fd, request) || !ReceiveExactly(fd, buffer.data(), replyLength)) return -1;
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

void RoundTrips(benchmark::State& state, const std::string& request, size_t replyLength)
{
    const int programPort = MainForm->ServerSocket->serverPort();
    for (auto _ : state) {
        TEchoServer echo(replyLength);
        TFloorServer floor(replyLength);
        std::vector<double> program;
        std::vector<double> plain;
        std::vector<double> bare;
        std::atomic<bool> failed = false;
        QEventLoop loop;

        std::thread client([&] {
            const int toProgram = ConnectTo(programPort);
            const int toEcho = ConnectTo(echo.Port());
            const int toFloor = ConnectTo(floor.serverPort());
            std::vector<char> buffer(replyLength);
            for (std::vector<double>* times : {&program, &plain, &bare}) times->reserve(RequestsPerServer);
            const auto block = [&](int fd, std::vector<double>& times) {
                for (int i = 0; i < BlockSize && !failed; ++i) {
                    const double t = RoundTrip(fd, request, replyLength, buffer);
                    failed = failed || t < 0;
                    times.push_back(t);
                }
            };
            for (int done = 0; done < RequestsPerServer && !failed; done += BlockSize) {
                block(toProgram, program);
                block(toEcho, plain);
                block(toFloor, bare);
            }
            for (const int fd : {toProgram, toEcho, toFloor})
                if (fd >= 0) ::close(fd);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        client.join();
        // The program must see the client leave before the next one can be served.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (MainForm->ClientConnected && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 10);

        if (failed) {
            state.SkipWithError("a round trip failed");
            break;
        }
        const TFigures ours = Summarize(program);
        const TFigures theirs = Summarize(plain);
        const TFigures least = Summarize(bare);
        state.counters["median_us"] = ours.Median;
        state.counters["p99_us"] = ours.P99;
        state.counters["echo_median_us"] = theirs.Median;
        state.counters["echo_p99_us"] = theirs.P99;
        state.counters["median_ratio"] = ours.Median / theirs.Median;
        state.counters["p99_ratio"] = ours.P99 / theirs.P99;
        state.counters["floor_median_us"] = least.Median;
        state.counters["floor_p99_us"] = least.P99;
        state.counters["floor_median_ratio"] = least.Median / theirs.Median;
    }
}

void BM_RoundTripPose(benchmark::State& state)
{
    RoundTrips(state, "P", 16);  // P015000050000000
}
BENCHMARK(BM_RoundTripPose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTripSonar(benchmark::State& state)
{
    RoundTrips(state, "S07", 6);  // S07110
}
BENCHMARK(BM_RoundTripSonar)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CreateForms(0);
    MainForm->show();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyForms();
    return 0;
}
