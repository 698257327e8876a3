// A small client for Pranvik's remote control (TCP port 1040), in one header:
// plain POSIX sockets, C++17, no other library.
//
//     pranvik::Client robot;            // connects; the simulator starts its run
//     robot.velocity(10.0, -5.0);       // 10 in/s, turning -5 degrees per second
//     pranvik::Pose p = robot.pose();
//                                       // the destructor disconnects: the run stops
//
// The extended requests, for a simulator started with --lockstep (step) or
// with --extended or --lockstep (place, state):
//
//     robot.place(100.0, 60.0, 0.0);    // put the robot there, stopped
//     pranvik::State s = robot.state(); // tick, pose, 16 sonars, 20 bumpers
//     robot.step();                     // one tick (0.1 s) in lock-step
//     s = robot.advance(20.0, 0.0);     // velocity, one tick and the state: one round trip
//
// A simulator of several robots (--robot, --robots) serves a connection for
// each: a new one drives the lowest-numbered robot nobody drives.
//
//     robot.bind(2);                    // take robot 2; the requests that follow address it
//     std::vector<pranvik::Pose> all = robot.poses();   // every robot's pose, robot 1 first
//
// A simulator started with --trials starts a fresh trial on newTrial(x, y,
// heading): tick 0, the worlds as first loaded, the robot there, stopped.
// A simulator started without the option a call needs answers nothing: the
// call throws, after a short wait, "... start the simulator with --lockstep"
// (or --trials), never a bare timeout.
//
// Each call sends one request and waits for its whole reply: the simulator
// takes everything that has arrived at one read as one request. Every failure
// throws pranvik::Error: no connection, no reply within the timeout, an
// unexpected reply, a value out of range, a call interrupted by a signal
// (EINTR: install a handler without SA_RESTART to make Ctrl-C end a wait).
// After a failure that leaves a reply possibly still on its way (no reply in
// time, an unexpected reply, an interrupted call) the client is broken: every
// later call throws at once, since that late reply would be taken for the next
// one. Make a new Client to go on.
//
// Replies carry no terminator. The simulator sends each reply with one write,
// which arrives whole: the client waits for the reply's shortest length, each
// read taking everything that has arrived, up to the longest the reply can be.
// Only the pose varies in length (x and y widen beyond -999.9 to 9999.9), in
// the pose reply and at the end of the state reply; it is returned when it
// splits exactly one way, and throws when it does not. Anything still waiting when the next request is sent is the late
// end of an earlier reply and is dropped, so no reply is taken for another's.
//
// Units: positions in world pixels ("inches"), headings and turn rates in
// degrees (a growing heading turns clockwise on the screen), speeds in inches
// per second. Sonar readings are 5 to 110 (110: nothing in range). Sonar 0 and
// bumper 0 point ahead and indices grow clockwise (sonar 4 right, 12 left).
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The robot's state in one reply.
struct State {
    unsigned long long tick = 0;           // ticks since the simulator started
    Pose pose;                             // to a tenth, as pose() gives it
    std::array<int, SonarCount> sonars{};  // 5 to 110
    std::array<bool, BumperCount> bumpers{};
};

class Client {
public:
    // Connects and waits, up to timeoutSeconds, until the simulator serves this
    // connection: it serves one client at a time and leaves a connection
    // opened meanwhile unserved for good, so an unanswered probe means trying
    // again with a new connection.
    explicit Client(const std::string& host = "127.0.0.1", int port = 1040, double timeoutSeconds = 5.0)
        : timeout_(timeoutSeconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
        for (;;) {
            open(host, port);
            try {
                value("B", 1, 0, 1, ProbeSeconds);
                return;
            } catch (const NoReply&) {
                closeSocket();
                if (Clock::now() >= deadline)
                    throw Error(host + ":" + std::to_string(port) + " is serving another client");
            } catch (...) {
                closeSocket();
                throw;
            }
        }
    }
    ~Client() { closeSocket(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Why no more calls can be made, or empty.
    const std::string& broken() const { return broken_; }

    // Whether the simulator was started with --lockstep (advance) and with
    // --trials (newTrial): true, false, or empty when not known, and then the
    // first such call finds out. A call known to need a missing option throws
    // before sending anything.
    std::optional<bool> lockstep;
    std::optional<bool> trials;

    // A: speed and turn rate become zero.
    void stop() { ack("A"); }

    // B: true when any bumper touches.
    bool bumper() { return value("B", 1, 0, 1) == 1; }

    // R: index (0 to 19) of the first touching bumper, or -1.
    int firstBumper() { return value("R", 2, -1, BumperCount - 1); }

    // P: the pose to a tenth. Beyond -999.9 to 9999.9 the fields widen: a
    // reply that then splits two ways (possible when y is 0 or more) throws.
    Pose pose()
    {
        const std::string reply = ask("P", PoseShortest, PoseLongest);
        expect(reply[0] == 'P', reply, "P");
        return splitPose(reply);
    }

    // S: the reading of sonar index (0 to 15), 5 to 110.
    int sonar(int index)
    {
        if (index < 0 || index >= SonarCount) throw Error("sonar index " + std::to_string(index) + " is not 0 to 15");
        char request[8];
        std::snprintf(request, sizeof request, "S%02d", index);
        return value(request, 3, 0, 999);
    }

    // V: speed in in/s and turn rate in degrees per second, each -99.9 to
    // 999.9 (sent in tenths in four characters).
    void velocity(double speed, double turnRate)
    {
        std::string request = "V";
        request += tenthsField("speed", speed, 4, speed);
        request += tenthsField("turn rate", turnRate, 4, turnRate);
        ack(request);
    }

    // M: shows text (Latin-1, at most 500 bytes) in the status bar.
    void message(const std::string& text)
    {
        if (text.size() > 500) throw Error("message longer than 500 bytes");
        ack("M" + text);
    }

    // The extended requests: a simulator started without them leaves them
    // unanswered, and they fail as a malformed request does.

    // T: advances the simulation by ticks ticks (0.1 s each, at least 1) and
    // returns once they have run. Lock-step only. More than 9999 go as several
    // requests.
    void step(long long ticks = 1)
    {
        if (ticks < 1) throw Error("ticks " + std::to_string(ticks) + " is less than 1");
        while (ticks > 0) {
            const long long now = std::min<long long>(ticks, MaxStep);
            char request[8];
            std::snprintf(request, sizeof request, now == 1 ? "T" : "T%04lld", now);
            ack(request);
            ticks -= now;
        }
    }

    // L: puts the robot at x, y (world pixels, -999.9 to 9999.9) facing
    // heading (degrees), stopped, and reads its sensors, as the Position dialog
    // does. Sent to a tenth.
    void place(double x, double y, double heading) { ack("L" + poseFields(x, y, heading)); }

    // Q: the robot's whole state in one round trip.
    State state()
    {
        const std::string reply = ask("Q", StateShortest, StateLongest);
        expect(reply[0] == 'Q', reply, "Q");
        return splitState(reply);
    }

    // G: sets the speed and turn rate (as velocity() does), runs ticks ticks
    // (at least 1) and returns the state after them: one round trip for what
    // velocity(), step() and state() do. Lock-step only. More than 9999 go as
    // several requests.
    State advance(double speed, double turnRate, long long ticks = 1)
    {
        if (ticks < 1) throw Error("ticks " + std::to_string(ticks) + " is less than 1");
        const std::string fields =
            tenthsField("speed", speed, 4, speed) + tenthsField("turn rate", turnRate, 4, turnRate);
        for (;;) {
            const long long now = std::min<long long>(ticks, MaxStep);
            char count[24] = "";  // room for any long long, though now is at most MaxStep
            if (now > 1) std::snprintf(count, sizeof count, "%04lld", now);
            const std::string request = "G" + fields + count;
            const std::string reply = askNeeding(lockstep, "lockstep", request, StateShortest, StateLongest);
            expect(reply[0] == 'G', reply, request);
            ticks -= now;
            if (ticks == 0) return splitState(reply);
        }
    }

    // N: ends the current trial and starts the next one in the same
    // simulator: tick 0, traces wiped, the worlds as first loaded, the robot
    // at x, y facing heading (as place() takes them), stopped. Returns the new
    // trial's number (1 for the first). Needs a simulator started with
    // --trials, whose command line says where each trial's files go.
    unsigned long long newTrial(double x, double y, double heading)
    {
        const std::string request = "N" + poseFields(x, y, heading);
        const std::string reply = askNeeding(trials, "trials", request, TrialReply, TrialReply);
        unsigned long long number = 0;
        bool ok = reply.size() == TrialReply && reply[0] == 'N';
        for (size_t i = 1; ok && i < reply.size(); ++i) {
            ok = reply[i] >= '0' && reply[i] <= '9';
            number = number * 10 + static_cast<unsigned>(reply[i] - '0');
        }
        expect(ok && number >= 1, reply, request);
        return number;
    }

    // J: takes robot number robot (from 1) for this connection; the requests
    // that follow address it. The first bind() gives back the robot the
    // connection was given on connecting; each later one adds a robot, and
    // step() and advance() then ask for ticks for all of them. Throws when
    // there is no such robot or another connection drives it (the client
    // stays usable). Needs --extended or --lockstep.
    void bind(int robot)
    {
        if (robot < 1 || robot > 99999) throw Error("robot " + std::to_string(robot) + " is not 1 to 99999");
        char request[8];
        std::snprintf(request, sizeof request, "J%05d", robot);
        const std::string reply = ask(request, BindReply, BindReply);
        if (reply == "J00000")
            throw Error("robot " + std::to_string(robot) +
                        " cannot be taken: there is no such robot, or another client drives it");
        expect(reply == request, reply, request);
    }

    // W: every robot's pose to a tenth, robot 1 first; a position beyond
    // -999.9 to 9999.9 is given as the nearest of the two. Needs --extended
    // or --lockstep.
    std::vector<Pose> poses()
    {
        std::string reply = ask("W", PosesHead, PosesHead + PoseFields * MaxRobots);
        const auto count = printed(reply.substr(1, 5), 5);
        expect(reply[0] == 'W' && count && *count >= 1 && *count <= MaxRobots, reply.substr(0, 40), "W");
        const size_t total = PosesHead + PoseFields * static_cast<size_t>(*count);
        try {
            if (reply.size() < total) reply += receive("W", total - reply.size(), total - reply.size(), timeout_);
        } catch (const Error& e) {
            broken_ = e.what();
            throw;
        }
        expect(reply.size() == total, reply.substr(0, 40), "W");
        std::vector<Pose> all(static_cast<size_t>(*count));
        for (size_t i = 0; i < all.size(); ++i) {
            long long v[3];
            for (int k = 0; k < 3; ++k) {
                const auto field = printed(reply.substr(PosesHead + i * PoseFields + 5 * k, 5), 5);
                expect(field.has_value(), reply.substr(0, 40), "W");
                v[k] = *field;
            }
            all[i] = {v[0] / 10.0, v[1] / 10.0, v[2] / 10.0};
        }
        return all;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct NoReply : Error {
        using Error::Error;
    };

    // The fields after the letter of Q's reply, or G's.
    static State splitState(const std::string& reply)
    {
        State state;
        const std::string fields = reply.substr(1, StateFields);
        bool ok = fields.size() == StateFields && fields.find_first_not_of("0123456789") == std::string::npos;
        for (int i = 0; ok && i < BumperCount; ++i) ok = fields[58 + i] == '0' || fields[58 + i] == '1';
        if (!ok) throw Error("malformed state reply '" + reply + "'");
        state.tick = std::stoull(fields.substr(0, 10));
        for (int i = 0; i < SonarCount; ++i) state.sonars[i] = std::stoi(fields.substr(10 + 3 * i, 3));
        for (int i = 0; i < BumperCount; ++i) state.bumpers[i] = fields[58 + i] == '1';
        try {
            state.pose = splitPose("P" + reply.substr(1 + StateFields));
        } catch (const Error& e) {
            throw Error(std::string(e.what()) + " in the state reply '" + reply + "'");
        }
        return state;
    }

    // A request that only a simulator started with --<option> answers:
    // refused at once when it is known to lack the option; when that is not
    // known, a silence of OptionSeconds says it lacks it.
    std::string askNeeding(std::optional<bool>& known, const char* option, const std::string& request, size_t shortest,
                           size_t longest)
    {
        const std::string start = std::string("start the simulator with --") + option;
        if (known && !*known) throw Error(start + " to send '" + request.substr(0, 1) + "'");
        if (known) return ask(request, shortest, longest);
        try {
            const std::string reply = ask(request, shortest, longest, std::min(OptionSeconds, timeout_));
            known = true;
            return reply;
        } catch (const NoReply&) {
            broken_ = "no reply to '" + request + "': " + start;
            throw Error(broken_);
        }
    }

    // x, y and heading in tenths, five characters each, as L and N take them;
    // the heading turned into -180..180 first.
    static std::string poseFields(double x, double y, double heading)
    {
        const double turned = std::fmod(std::fmod(heading + 180.0, 360.0) + 360.0, 360.0) - 180.0;
        return tenthsField("x", x, 5, x) + tenthsField("y", y, 5, y) + tenthsField("heading", turned, 5, heading);
    }

    static constexpr double ProbeSeconds = 0.5;
    // P, then x, y and heading in tenths, each printed with "%05d": five
    // characters while the value fits, more beyond. A position is clamped to
    // the 32-bit range, so x and y take at most 11 ("-2147483648"); the
    // heading (-180.0 to 180.0) always takes five.
    static constexpr size_t PoseShortest = 1 + 3 * 5;
    static constexpr size_t PoseLongest = 1 + 2 * 11 + 5;
    // Q, the tick in ten digits, 16 sonars in three, 20 bumpers in one, then
    // the pose as P gives it.
    static constexpr size_t StateFields = 10 + SonarCount * 3 + BumperCount;
    static constexpr size_t StateShortest = 1 + StateFields + 3 * 5;
    static constexpr size_t StateLongest = 1 + StateFields + 2 * 11 + 5;
    static constexpr long long MaxStep = 9999;  // ticks of one T or G request
    // N, then the trial's number in ten digits.
    static constexpr size_t TrialReply = 1 + 10;
    static constexpr size_t BindReply = 1 + 5;
    static constexpr size_t PosesHead = 1 + 5;
    static constexpr size_t PoseFields = 3 * 5;
    static constexpr int MaxRobots = 10000;
    // How long the first G or N waits when nobody said whether the simulator
    // serves it: one without the option answers nothing at all.
    static constexpr double OptionSeconds = 2.0;
    // How long a request looks for its reply awake before it sleeps: a
    // lock-step simulator answers a one-tick G within a few tens of
    // microseconds, sooner than a sleeping process may take to wake.
    static constexpr auto ReplySpin = std::chrono::microseconds(50);

    void open(const std::string& host, int port)
    {
        const std::string where = host + ":" + std::to_string(port);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (resolved != 0) throw Error("cannot connect to " + where + ": " + gai_strerror(resolved));
        int failure = 0;
        for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
                failure = errno;
                closeSocket();
            }
        }
        freeaddrinfo(found);
        if (fd_ < 0) {
            const std::string hint = failure == ECONNREFUSED ? " (is the simulator running?)" : "";
            throw Error("cannot connect to " + where + ": " + std::strerror(failure) + hint);
        }
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        broken_.clear();
    }

    void closeSocket()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        broken_ = "the connection is closed";
    }

    // value in tenths, halves rounded away from zero, as "%0<width>d" prints
    // it (width 4 or 5); throws when it does not fit. given is what the caller
    // passed, for the message.
    static std::string tenthsField(const char* name, double value, int width, double given)
    {
        const bool wide = width == 5;
        const double scaled = std::round(value * 10.0);
        if (!(scaled >= (wide ? -9999 : -999) && scaled <= (wide ? 99999 : 9999))) {
            char text[96];
            std::snprintf(text, sizeof text, "%s %g does not fit %s characters in tenths (%s)", name, given,
                          wide ? "five" : "four", wide ? "-999.9 to 9999.9" : "-99.9 to 999.9");
            throw Error(text);
        }
        char field[8];
        std::snprintf(field, sizeof field, "%0*d", width, static_cast<int>(scaled));
        return field;
    }

    // The value that "%0<width>d" prints as exactly text, if any.
    static std::optional<long long> printed(const std::string& text, int width)
    {
        const size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
        if (text.size() == digits || text.size() > 11) return std::nullopt;
        long long value = 0;
        for (size_t i = digits; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        if (digits) value = -value;
        if (value < INT_MIN || value > INT_MAX) return std::nullopt;
        char again[16];
        std::snprintf(again, sizeof again, "%0*lld", width, value);
        if (text != again) return std::nullopt;
        return value;
    }

    // The heading is the last five characters; x and y share the rest, split
    // where both parts read as "%05d" prints them: a field wider than five
    // never starts with 0 or -0, and a minus sign only starts one. So x and y
    // within -999.9 to 9999.9 split one way, and so does any reply with a
    // negative y; a widened one with y of 0 or more may split two ways.
    static Pose splitPose(const std::string& reply)
    {
        const std::string text = reply.substr(1);
        const auto heading = printed(text.substr(text.size() - 5), 5);
        if (!heading || *heading < -1800 || *heading > 1800) throw Error("malformed pose reply '" + reply + "'");
        const std::string both = text.substr(0, text.size() - 5);
        int splits = 0;
        Pose pose;
        std::string readings;
        for (size_t width = 5; width + 5 <= both.size(); ++width) {
            const auto x = printed(both.substr(0, width), 5);
            const auto y = printed(both.substr(width), 5);
            if (!x || !y) continue;
            pose = {*x / 10.0, *y / 10.0, *heading / 10.0};
            char reading[64];
            std::snprintf(reading, sizeof reading, "%s(%.1f, %.1f)", splits++ ? " or " : "", pose.x, pose.y);
            readings += reading;
        }
        if (splits == 0) throw Error("malformed pose reply '" + reply + "'");
        if (splits > 1) throw Error("pose reply '" + reply + "' is ambiguous: x and y may be " + readings);
        return pose;
    }

    // Sends one request and returns its reply: at least shortest bytes, and
    // whatever else has arrived with them, up to longest.
    std::string ask(const std::string& request, size_t shortest, size_t longest, double seconds = 0)
    {
        if (!broken_.empty()) throw Error(broken_ + ": connect again");
        try {
            dropLateBytes();
            send(request);
            return receive(request, shortest, longest, seconds > 0 ? seconds : timeout_);
        } catch (const Error& e) {
            broken_ = e.what();
            throw;
        }
    }

    void dropLateBytes()
    {
        char late[StateLongest];
        for (;;) {
            const ssize_t n = ::recv(fd_, late, sizeof late, MSG_DONTWAIT);
            if (n == 0) throw Error("the simulator closed the connection");
            if (n > 0) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            fail("cannot read");
        }
    }

    void send(const std::string& request)
    {
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0) fail("cannot send");
            sent += static_cast<size_t>(n);
        }
    }

    std::string receive(const std::string& request, size_t shortest, size_t longest, double seconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        std::string reply;
        char piece[StateLongest];
        awaitEarlyReply();
        while (reply.size() < shortest) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd ready{fd_, POLLIN, 0};
            const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) : 0;
            if (polled < 0) fail("cannot wait for a reply");
            if (polled == 0) {
                char limit[32];
                std::snprintf(limit, sizeof limit, "%g", seconds);
                throw NoReply("no reply to '" + request + "' within " + limit + " s (a malformed request gets none)");
            }
            const ssize_t n = ::recv(fd_, piece, std::min(sizeof piece, longest - reply.size()), MSG_DONTWAIT);
            if (n == 0) throw Error("the simulator closed the connection");
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
                fail("cannot read");
            }
            reply.append(piece, static_cast<size_t>(n));
        }
        return reply;
    }

    // Looks for the reply without sleeping for up to ReplySpin, giving the
    // processor away between looks (the simulator may be waiting for it).
    void awaitEarlyReply() const
    {
        const auto until = Clock::now() + ReplySpin;
        pollfd ready{fd_, POLLIN, 0};
        while (::poll(&ready, 1, 0) == 0 && Clock::now() < until) sched_yield();
    }

    [[noreturn]] static void fail(const char* what)
    {
        if (errno == EINTR) throw Error(std::string(what) + ": interrupted");
        throw Error(std::string(what) + ": " + std::strerror(errno));
    }

    void expect(bool ok, const std::string& reply, const std::string& request)
    {
        if (ok) return;
        broken_ = "unexpected reply '" + reply + "' to '" + request + "'";
        throw Error(broken_);
    }

    // Requests answered by the request echoed, then a value from low to high
    // printed with "%0<width>d".
    int value(const std::string& request, int width, int low, int high, double seconds = 0)
    {
        const std::string reply = ask(request, request.size() + width, request.size() + width, seconds);
        const auto v = printed(reply.substr(request.size()), width);
        expect(reply.compare(0, request.size(), request) == 0 && v && *v >= low && *v <= high, reply, request);
        return static_cast<int>(*v);
    }

    // Requests answered by their first letter alone.
    void ack(const std::string& request)
    {
        const std::string reply = ask(request, 1, 1);
        expect(reply[0] == request[0], reply, request);
    }

    int fd_ = -1;
    double timeout_;
    std::string broken_;
};

}  // namespace pranvik
