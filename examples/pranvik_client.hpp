// A small client for Pranvik's remote control (TCP port 1040), in one header:
// plain POSIX sockets, C++17, no other library.
//
//     pranvik::Client robot;            // connects; the simulator starts its run
//     robot.velocity(10.0, -5.0);       // 10 in/s, turning -5 degrees per second
//     pranvik::Pose p = robot.pose();
//                                       // the destructor disconnects: the run stops
//
// Each call sends one request and waits for its whole reply: the simulator
// takes everything that has arrived at one read as one request. Failures
// (no connection, no reply within the timeout, an unexpected reply, a value
// out of range) throw pranvik::Error.
//
// Units: positions in world pixels ("inches"), headings and turn rates in
// degrees (a growing heading turns clockwise on the screen), speeds in inches
// per second. Sonar readings are 5 to 110 (110: nothing in range). Sonar 0 and
// bumper 0 point ahead and indices grow clockwise (sonar 4 right, 12 left).
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace pranvik {

constexpr int SonarCount = 16;
constexpr int BumperCount = 20;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Pose {
    double x = 0;
    double y = 0;
    double heading = 0;  // degrees, -180 to 180
};

class Client {
public:
    // Connects and waits, up to timeoutSeconds, until the simulator serves this
    // connection: it serves one client at a time and leaves a connection
    // opened meanwhile unserved for good, so an unanswered probe means trying
    // again with a new connection.
    explicit Client(const std::string& host = "127.0.0.1", int port = 1040, double timeoutSeconds = 5.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        for (;;) {
            open(host, port);
            setTimeout(0.5);
            try {
                bumper();
                break;
            } catch (const Error&) {
                ::close(fd_);
                fd_ = -1;
                if (std::chrono::steady_clock::now() >= deadline)
                    throw Error(host + ":" + std::to_string(port) + " is serving another client");
            }
        }
        setTimeout(timeoutSeconds);
    }
    ~Client()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A: speed and turn rate become zero.
    void stop() { ack("A"); }

    // B: true when any bumper touches.
    bool bumper() { return value("B", 1) == "1"; }

    // R: index (0 to 19) of the first touching bumper, or -1.
    int firstBumper() { return std::stoi(value("R", 2)); }

    // P: the pose to a tenth. A position beyond -999.9 to 9999.9 widens its
    // field and cannot be read back.
    Pose pose()
    {
        const std::string text = value("P", 15);
        Pose p;
        p.x = std::stoi(text.substr(0, 5)) / 10.0;
        p.y = std::stoi(text.substr(5, 5)) / 10.0;
        p.heading = std::stoi(text.substr(10, 5)) / 10.0;
        return p;
    }

    // S: the reading of sonar index (0 to 15), 5 to 110.
    int sonar(int index)
    {
        if (index < 0 || index >= SonarCount) throw Error("sonar index " + std::to_string(index) + " is not 0 to 15");
        char request[8];
        std::snprintf(request, sizeof request, "S%02d", index);
        return std::stoi(value(request, 3));
    }

    // V: speed in in/s and turn rate in degrees per second, each -99.9 to
    // 999.9 (sent in tenths in four characters).
    void velocity(double speed, double turnRate)
    {
        std::string request = "V";
        request += tenths("speed", speed);
        request += tenths("turn rate", turnRate);
        ack(request);
    }

    // M: shows text (Latin-1, at most 500 bytes) in the status bar.
    void message(const std::string& text)
    {
        if (text.size() > 500) throw Error("message longer than 500 bytes");
        ack("M" + text);
    }

private:
    void open(const std::string& host, int port)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            throw Error("cannot resolve " + host);
        for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        freeaddrinfo(found);
        if (fd_ < 0)
            throw Error("cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void setTimeout(double seconds)
    {
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(seconds);
        timeout.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    static std::string tenths(const char* name, double value)
    {
        const double scaled = std::round(value * 10.0);
        if (!(scaled >= -999 && scaled <= 9999))
            throw Error(std::string(name) + " " + std::to_string(value) + " is not -99.9 to 999.9");
        char field[8];
        std::snprintf(field, sizeof field, "%04d", static_cast<int>(scaled));
        return field;
    }

    std::string ask(const std::string& request, size_t replyLength)
    {
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw Error("cannot send: " + std::string(std::strerror(errno)));
            sent += static_cast<size_t>(n);
        }
        std::string reply(replyLength, '\0');
        for (size_t got = 0; got < replyLength;) {
            const ssize_t n = ::recv(fd_, &reply[got], replyLength - got, 0);
            if (n == 0) throw Error("the simulator closed the connection");
            if (n < 0) throw Error("no reply to '" + request + "' (a malformed request gets none)");
            got += static_cast<size_t>(n);
        }
        return reply;
    }

    // Requests answered by the request itself followed by a value.
    std::string value(const std::string& request, size_t valueLength)
    {
        const std::string reply = ask(request, request.size() + valueLength);
        if (reply.compare(0, request.size(), request) != 0) throw Error("unexpected reply '" + reply + "'");
        return reply.substr(request.size());
    }

    // Requests answered by their first letter alone.
    void ack(const std::string& request)
    {
        const std::string reply = ask(request, 1);
        if (reply[0] != request[0]) throw Error("unexpected reply '" + reply + "'");
    }

    int fd_ = -1;
};

}  // namespace pranvik
