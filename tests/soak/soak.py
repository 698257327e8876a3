#!/usr/bin/env python3
"""Soak and fault tool for Pranvik's remote-control server.

Starts the program headless (with a soft limit of 512 open descriptors) and
drives port 1040 on the loopback interface through these phases:

  load        the served client's request loop, every reply checked, in slices
              alternating with the same loop against a bare echo server
  cycles      connect, one request, disconnect, over and over
  extras      idle connections beside the served client, then closed or reset
  neighbours  idle connections and a client that sends requests without
              reading beside the served client, in slices alternating with
              slices alone: its round trip and the program's memory
  exhaustion  more connections than the program may hold descriptors
  faults      reset, split request, 10 MB chunks, every first byte, malformed
              flood, a served client that never reads, a silent client,
              reconnecting at once (also with data unread at the close)

It prints the figures of each phase and a Markdown table at the end, and exits
non-zero when any check failed.

Standard library only. Every loop is bounded in count and in time.

    python3 tests/soak/soak.py --program build/app/pranvik [--quick] [--seed N]
                               [--phases load,cycles,extras,neighbours,exhaustion,faults]

Port 1040 may be held by other programs: run it in a private network
namespace, e.g. unshare -n sh -c 'ip link set lo up; python3 tests/soak/soak.py'.
"""

import argparse
import os
import random
import re
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

PORT = 1040
HOST = "127.0.0.1"
REPLY_TIMEOUT = 2.0          # seconds for one reply of the served client
SILENCE_WINDOW = 0.05        # seconds of quiet that count as "no reply"
START_POSE_REPLY = b"P015000050000000"
PROGRAM_FD_LIMIT = 512       # the program's soft limit of open descriptors
NON_READER_SECONDS = 20.0    # how long a client sends requests without reading
NON_READER_HELD_LIMIT = 64 << 20  # bytes such a client gets in before it is held back
MEMORY_GROWTH_LIMIT = 16384  # KiB the program may grow by for such a client
MEMORY_RETURN_SLACK = 2048   # KiB above its level before, once such a client has left
RTT_CROWDED_LIMIT = 1.5      # served round trip beside busy neighbours, times alone

# Pose fields: five characters each, a minus sign taking the first of them.
POSE_FIELDS = re.compile(rb"(?:-\d{4}|\d{5}){3}\Z")
BUMPER_FIRST = re.compile(rb"(?:-1|0\d|1\d)\Z")


# ---------------------------------------------------------------- replies

def reply_length(chunk):
    """Length of the reply the program sends to a well-formed chunk."""
    first = chunk[:1]
    if first in (b"A", b"M", b"V"):
        return 1
    extra = {b"B": 1, b"R": 2, b"S": 3, b"P": 15}[first]
    return len(chunk) + extra


def reply_problem(chunk, reply):
    """None when reply is a correct answer to the well-formed chunk, else why not."""
    first = chunk[:1]
    if first in (b"A", b"M", b"V"):
        return None if reply == first else "expected %r" % first
    if not reply.startswith(chunk):
        return "does not echo the chunk"
    tail = reply[len(chunk):]
    if first == b"B":
        ok = tail in (b"0", b"1")
    elif first == b"R":
        ok = BUMPER_FIRST.match(tail) is not None
    elif first == b"S":
        ok = len(tail) == 3 and tail.isdigit() and 5 <= int(tail) <= 110
    elif first == b"P":
        ok = POSE_FIELDS.match(tail) is not None
    else:
        return "not a request"
    return None if ok else "bad value field %r" % tail


def echo_reply(chunk):
    """What the baseline server answers: the program's reply shape, fixed values."""
    first = chunk[:1]
    if first in (b"A", b"M", b"V"):
        return first
    tail = {b"B": b"0", b"R": b"-1", b"S": b"110", b"P": START_POSE_REPLY[1:]}.get(first)
    return chunk + tail if tail is not None else b""


def parse_pose(reply):
    tail = reply[-15:]
    return tuple(int(tail[i:i + 5]) for i in (0, 5, 10))


# ---------------------------------------------------------------- requests

def make_requests(count, seed):
    """A reproducible mix of well-formed requests. Speeds stay small so that the
    robot drifts little and every pose field keeps its five characters."""
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?"
    requests = []
    for _ in range(count):
        r = rng.random()
        if r < 0.25:
            requests.append(b"P")
        elif r < 0.55:
            requests.append(b"S%02d" % rng.randrange(16))
        elif r < 0.65:
            requests.append(b"B")
        elif r < 0.75:
            requests.append(b"R")
        elif r < 0.85:
            speed = rng.randrange(-100, 101)      # tenths of a pixel per second
            turn = rng.randrange(-900, 901)       # tenths of a degree per second
            requests.append(b"V%04d%04d" % (speed, turn))
        elif r < 0.90:
            requests.append(b"A" if rng.random() < 0.5 else b"Aignored")
        else:
            text = "".join(rng.choice(letters) for _ in range(rng.randrange(0, 41)))
            requests.append(b"M" + text.encode("ascii"))
    return requests


# ---------------------------------------------------------------- checks

class Checks:
    def __init__(self):
        self.failures = []
        self.notes = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("  FAIL: " + what, flush=True)
        return ok

    def note(self, what):
        self.notes.append(what)
        print("  note: " + what, flush=True)


class Abort(Exception):
    """The program died or a phase cannot go on."""


# ---------------------------------------------------------------- sockets

def connect(port=PORT, timeout=5.0):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exact(sock, count, timeout=REPLY_TIMEOUT):
    """Up to count bytes, or fewer when timeout passes or the peer closes."""
    deadline = time.monotonic() + timeout
    data = bytearray()
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([sock], [], [], left)
        if not ready:
            break
        try:
            part = sock.recv(count - len(data))
        except (ConnectionResetError, socket.timeout):
            break
        if not part:
            break
        data += part
    return bytes(data)


def drain(sock, quiet=SILENCE_WINDOW, limit=1.0):
    """Everything that arrives until quiet seconds pass without data (at most limit)."""
    deadline = time.monotonic() + limit
    data = bytearray()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], min(quiet, max(0.0, deadline - time.monotonic())))
        if not ready:
            break
        try:
            part = sock.recv(1 << 20)
        except ConnectionResetError:
            break
        if not part:
            break
        data += part
    return bytes(data)


def request(sock, chunk, timeout=REPLY_TIMEOUT):
    sock.sendall(chunk)
    return recv_exact(sock, reply_length(chunk), timeout)


def close_with_reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def port_is_free(port):
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def listening_on(port):
    """True when some socket listens on port (from /proc/net, without connecting)."""
    suffix = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[1].endswith(suffix) and fields[3] == "0A":
                        return True
        except OSError:
            pass
    return False


# ---------------------------------------------------------------- the program

def limit_descriptors():
    """In the program's process: a desktop's usual limit of open descriptors."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = PROGRAM_FD_LIMIT if hard == resource.RLIM_INFINITY else min(PROGRAM_FD_LIMIT, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


class Program:
    def __init__(self, path):
        self.path = path
        self.stderr_file = tempfile.TemporaryFile()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen([path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr_file, env=env, preexec_fn=limit_descriptors)
        self.pid = self.proc.pid

    def wait_listening(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise Abort("the program exited with %s before listening:\n%s"
                            % (self.proc.returncode, self.stderr_text()[-2000:]))
            if listening_on(PORT):
                return
            time.sleep(0.05)
        raise Abort("the program did not listen on port %d within %.0f s" % (PORT, timeout))

    def ensure_alive(self):
        if self.proc.poll() is not None:
            raise Abort("the program died (exit status %s); last standard error:\n%s"
                        % (self.proc.returncode, self.stderr_text()[-2000:]))

    def rss_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def fd_count(self):
        """The program's open sockets: the listener and its connections. Other
        descriptors come and go on their own (Qt's drawing threads end, with
        theirs, half a minute after their last use)."""
        folder = "/proc/%d/fd" % self.pid
        count = 0
        for name in os.listdir(folder):
            try:
                count += os.readlink(os.path.join(folder, name)).startswith("socket:")
            except OSError:
                pass  # closed meanwhile
        return count

    def wait_fds(self, target, timeout=2.0):
        """Waits until the program holds at most target sockets; the count."""
        deadline = time.monotonic() + timeout
        while True:
            count = self.fd_count()
            if count <= target or time.monotonic() >= deadline:
                return count
            time.sleep(0.002)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stderr_text(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read().decode("latin-1")

    def report_lines(self):
        return sum(1 for line in self.stderr_text().splitlines() if line.startswith("pranvik:"))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)


class EchoServer:
    """The baseline: a plain blocking server in its own process, one client at a time."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--echo-server"],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            self.stop()
            raise Abort("the echo server did not start")
        self.port = int(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)


class NonReader:
    """A client in its own process, so that it takes nothing from the measuring
    client's interpreter: it sends requests as fast as the program takes them
    and never reads. Once connected it is paused; go_on and pause let it send
    or hold it (SIGCONT, SIGSTOP); finish ends it and tells the bytes it sent."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--non-reader"],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline() if ready else b""
        if line.strip() != b"connected":
            self.stop()
            raise Abort("the non-reading client did not connect")
        self.pause()

    def go_on(self):
        self.proc.send_signal(signal.SIGCONT)

    def pause(self):
        self.proc.send_signal(signal.SIGSTOP)

    def finish(self):
        self.proc.send_signal(signal.SIGTERM)
        self.go_on()
        try:
            out, _ = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.stop()
            return 0
        return int(out.strip() or 0)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=5)


def run_non_reader():
    sock = connect()
    block = b"".join(make_requests(4000, 7))
    sent = 0
    done = []
    signal.signal(signal.SIGTERM, lambda *_: done.append(True))
    print("connected", flush=True)
    sock.setblocking(False)
    while not done:
        _, writable, _ = select.select([], [sock], [], 0.2)
        if writable:
            try:
                sent += sock.send(block)
            except BlockingIOError:
                pass
    sock.close()
    print(sent, flush=True)


def run_echo_server():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)   # as the program does
        with conn:
            while True:
                try:
                    chunk = conn.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                reply = echo_reply(chunk)
                if reply:
                    conn.sendall(reply)


# ---------------------------------------------------------------- figures

def percentile(sorted_values, fraction):
    if not sorted_values:
        return 0.0
    return sorted_values[min(len(sorted_values) - 1, int(fraction * (len(sorted_values) - 1)))]


def rtt_figures(samples_ns):
    ordered = sorted(samples_ns)
    return percentile(ordered, 0.5) / 1000.0, percentile(ordered, 0.99) / 1000.0


class LoopStats:
    """Round trips of one target, gathered over several slices of the loop."""

    def __init__(self, label):
        self.label = label
        self.samples = []
        self.elapsed = 0.0
        self.bad = 0
        self.broken = False

    def rate(self):
        return len(self.samples) / self.elapsed if self.elapsed > 0 else 0.0


def request_loop(sock, requests, checks, stats, deadline):
    """Sends each request, waits for its reply and checks it, into stats."""
    started = time.perf_counter()
    for chunk in requests:
        if stats.broken:
            break
        if time.monotonic() > deadline:
            checks.expect(False, "%s: stopped at the time limit after %d requests"
                          % (stats.label, len(stats.samples)))
            stats.broken = True
            break
        t0 = time.perf_counter_ns()
        sock.sendall(chunk)
        reply = recv_exact(sock, reply_length(chunk))
        t1 = time.perf_counter_ns()
        problem = reply_problem(chunk, reply)
        if problem is not None:
            stats.bad += 1
            if stats.bad <= 5:
                checks.expect(False, "%s: %r answered %r: %s" % (stats.label, chunk, reply[:60], problem))
            if not reply or stats.bad >= 20:
                stats.broken = True   # no longer in step, or plainly broken
                checks.expect(False, "%s: gave up after %d wrong replies" % (stats.label, stats.bad))
                break
            drain(sock)    # resynchronise after a wrong reply
            continue
        stats.samples.append(t1 - t0)
    stats.elapsed += time.perf_counter() - started


def pose(sock, checks, label):
    reply = request(sock, b"P")
    if not checks.expect(reply_problem(b"P", reply) is None, "%s: P answered %r" % (label, reply)):
        return None
    return parse_pose(reply)


def run_is_on(sock, checks, label):
    """Moves the robot for a few ticks and tells whether its pose changed."""
    if not checks.expect(request(sock, b"V01000000") == b"V", "%s: V not answered" % label):
        return False
    before = pose(sock, checks, label)
    time.sleep(0.35)
    after = pose(sock, checks, label)
    checks.expect(request(sock, b"A") == b"A", "%s: A not answered" % label)
    return before is not None and after is not None and before != after


# ---------------------------------------------------------------- phases

def phase_start(prog, checks, fig):
    print("\n== start-up", flush=True)
    sock = connect()
    reply = request(sock, b"P")
    checks.expect(reply == START_POSE_REPLY, "first P answered %r, expected %r" % (reply, START_POSE_REPLY))
    time.sleep(0.3)   # a few ticks, so the sonars have been swept
    reply = request(sock, b"S07")
    checks.expect(reply == b"S07110", "S07 in free space answered %r" % reply)
    checks.expect(run_is_on(sock, checks, "start-up"), "the run did not start with the first client")
    return sock


def phase_load(prog, sock, checks, fig, count, seed):
    """The request loop against the program and against the echo server, in
    alternating slices, so that both meet the same load on the machine."""
    print("\n== load: %d requests from the served client, and the same against a bare echo server"
          % count, flush=True)
    requests = make_requests(count, seed)
    slices = 10
    size = (len(requests) + slices - 1) // slices
    program, baseline = LoopStats("load"), LoopStats("baseline")
    echo = EchoServer()
    try:
        echo_sock = connect(echo.port)
        deadline = time.monotonic() + 600
        fig["rss_before_load"] = prog.rss_kib()
        for i in range(slices):
            part = requests[i * size:(i + 1) * size]
            request_loop(sock, part, checks, program, deadline)
            request_loop(echo_sock, part, checks, baseline, deadline)
        fig["rss_after_load"] = prog.rss_kib()
        echo_sock.close()
    finally:
        echo.stop()
    checks.expect(request(sock, b"A") == b"A", "load: A after the loop not answered")
    prog.ensure_alive()
    med, p99 = rtt_figures(program.samples)
    fig["rate"], fig["median"], fig["p99"], fig["answered"] = program.rate(), med, p99, len(program.samples)
    base_med, base_p99 = rtt_figures(baseline.samples)
    fig["base_rate"], fig["base_median"], fig["base_p99"] = baseline.rate(), base_med, base_p99
    print("  program:  %d answered, %.0f requests/s, RTT median %.1f us, p99 %.1f us"
          % (len(program.samples), program.rate(), med, p99))
    print("  baseline: %d answered, %.0f requests/s, RTT median %.1f us, p99 %.1f us"
          % (len(baseline.samples), baseline.rate(), base_med, base_p99))
    if baseline.rate() and base_med and base_p99:
        print("  program / baseline: requests/s %.2f, median %.2f, p99 %.2f"
              % (program.rate() / baseline.rate(), med / base_med, p99 / base_p99))
    print("  VmRSS %d KiB before, %d KiB after" % (fig["rss_before_load"], fig["rss_after_load"]))


def close_served(prog, sock, idle_fds, reset=False):
    """Closes the served client and waits until the program has let go of it."""
    if reset:
        close_with_reset(sock)
    else:
        sock.close()
    return prog.wait_fds(idle_fds)


def phase_cycles(prog, sock, checks, fig, cycles):
    print("\n== %d connect and disconnect cycles of the served client" % cycles, flush=True)
    sock.close()
    time.sleep(0.2)
    idle_fds = prog.fd_count()
    fig["fds_before"] = idle_fds
    answered = 0
    slow_release = 0
    started = time.monotonic()
    for i in range(cycles):
        if time.monotonic() - started > 300:
            checks.expect(False, "cycles: stopped at the time limit after %d cycles" % i)
            break
        s = connect()
        reply = request(s, b"P")
        if reply_problem(b"P", reply) is None:
            answered += 1
        else:
            checks.expect(False, "cycles: cycle %d: P answered %r" % (i, reply))
            if i + 1 - answered >= 5:
                s.close()
                break
        if close_served(prog, s, idle_fds) > idle_fds:
            slow_release += 1
            if slow_release >= 3:
                time.sleep(0.05)
        prog.ensure_alive()
    fig["fds_after"] = prog.wait_fds(idle_fds, timeout=3.0)
    elapsed = time.monotonic() - started
    checks.expect(answered == cycles, "cycles: %d of %d connections served" % (answered, cycles))
    checks.expect(fig["fds_after"] == idle_fds, "cycles: open sockets %d before, %d after"
                  % (idle_fds, fig["fds_after"]))
    if slow_release:
        checks.note("cycles: %d closes took longer than 2 s to release their descriptor" % slow_release)
    fig["cycles"] = answered
    print("  %d served of %d in %.1f s; open sockets %d before, %d after"
          % (answered, cycles, elapsed, idle_fds, fig["fds_after"]))
    return idle_fds


def rtt_samples(sock, count):
    """Round trips of P in ns, or None when a reply was wrong or missing."""
    samples = []
    for _ in range(count):
        t0 = time.perf_counter_ns()
        reply = request(sock, b"P")
        samples.append(time.perf_counter_ns() - t0)
        if reply_problem(b"P", reply) is not None:
            return None
    return samples


def median_rtt(sock, count):
    samples = rtt_samples(sock, count)
    return None if samples is None else rtt_figures(samples)[0]


def phase_idle_extras(prog, checks, fig, idle_fds, extras_count):
    print("\n== %d idle extra connections beside the served client" % extras_count, flush=True)
    served = connect()
    checks.expect(reply_problem(b"P", request(served, b"P")) is None, "extras: the new client is not served")
    samples = 2000 if extras_count >= 200 else 1000
    alone = median_rtt(served, samples)
    extras = []
    try:
        for _ in range(extras_count):
            extras.append(connect())
        time.sleep(0.3)
        with_fds = prog.fd_count()
        for e in extras:
            e.sendall(b"P")
        for e in extras[: len(extras) // 2]:
            e.sendall(b"V01000100")
        time.sleep(0.3)
        readable, _, _ = select.select(extras, [], [], 0.2)
        checks.expect(not readable, "extras: %d extra connections got data or were closed" % len(readable))
        crowded = median_rtt(served, samples)
        checks.expect(alone is not None and crowded is not None, "extras: the served client lost a reply")
        if alone is not None and crowded is not None:
            fig["median_alone"], fig["median_crowded"] = alone, crowded
            checks.expect(crowded <= 2.0 * alone + 100.0,
                          "extras: median RTT %.1f us alone, %.1f us with extras" % (alone, crowded))
            print("  median RTT of P: %.1f us alone, %.1f us with %d extras; program fds %d"
                  % (alone, crowded, extras_count, with_fds))
        # The robot did not move for the extras' V: their requests change nothing.
        before = pose(served, checks, "extras")
        time.sleep(0.25)
        after = pose(served, checks, "extras")
        checks.expect(before == after, "extras: an extra connection's V moved the robot")
        keeper = extras.pop()   # stays open across the served client's leaving
        for i, e in enumerate(extras):
            if i % 2:
                close_with_reset(e)
            else:
                e.close()
        extras = [keeper]
        time.sleep(0.3)
        checks.expect(run_is_on(served, checks, "extras"), "extras: the run stopped when the extras closed")
        fig["fds_extras_closed"] = prog.fd_count()
        close_served(prog, served, idle_fds + 1)
        # A connection opened while another was served is not served afterwards either.
        keeper.sendall(b"P")
        checks.expect(drain(keeper, quiet=0.3) == b"",
                      "extras: a connection opened during the service was served afterwards")
        fresh = connect()
        checks.expect(reply_problem(b"P", request(fresh, b"P")) is None,
                      "extras: the next connection after the served client left is not served")
        close_served(prog, fresh, idle_fds + 1)
    finally:
        for e in extras:
            e.close()
    left = prog.wait_fds(idle_fds)
    checks.expect(left == idle_fds, "extras: open sockets %d, not back to %d, after the extras "
                  "(half closed, half reset) left" % (left, idle_fds))
    prog.ensure_alive()


def rtt_samples_for(sock, seconds):
    """Round trips of P in ns for about seconds, or None when a reply was wrong."""
    samples = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        part = rtt_samples(sock, 100)
        if part is None:
            return None
        samples += part
    return samples


def phase_neighbours(prog, checks, fig, idle_fds, extras_count):
    """Idle connections and a client that sends requests without reading,
    around the served client for NON_READER_SECONDS in all: the served client's
    round trip stays near its median alone, and the program's memory stays flat
    and returns to its level once they have left. Slices alone and with them
    alternate, so that both meet the same load on the machine: for each slice
    with them the idle connections are opened and the sending client is let
    go on (SIGCONT); for each slice alone they are closed and it is stopped
    (SIGSTOP: its connection stays open, silent)."""
    rounds = 10
    print("\n== %d idle connections and a client sending requests without reading, around the served "
          "client for %.0f s in all, in %d slices alternating with slices alone"
          % (extras_count, NON_READER_SECONDS, rounds), flush=True)
    served = served_session(checks, "neighbours")
    time.sleep(0.2)
    rss_before = prog.rss_kib()
    rss_most = rss_before
    alone, crowded = [], []
    lost = False
    non_reader = NonReader()
    try:
        for _ in range(rounds):
            part = rtt_samples_for(served, 0.5)
            if part is None:
                lost = True
                break
            alone += part
            extras = [connect() for _ in range(extras_count)]
            try:
                non_reader.go_on()
                time.sleep(0.1)
                part = rtt_samples_for(served, NON_READER_SECONDS / rounds)
                rss_most = max(rss_most, prog.rss_kib())
                non_reader.pause()
            finally:
                for e in extras:
                    e.close()
            if part is None:
                lost = True
                break
            crowded += part
            prog.wait_fds(idle_fds + 2)
        sent = non_reader.finish()
    finally:
        non_reader.stop()
    checks.expect(not lost, "neighbours: the served client lost a reply")
    left = prog.wait_fds(idle_fds + 1)
    checks.expect(left == idle_fds + 1, "neighbours: open sockets %d, not back to %d" % (left, idle_fds + 1))
    time.sleep(0.2)
    rss_after = prog.rss_kib()
    close_served(prog, served, idle_fds)
    prog.ensure_alive()
    if not alone or not crowded:
        checks.expect(False, "neighbours: no round trips measured")
        return
    median_alone, median_crowded = rtt_figures(alone)[0], rtt_figures(crowded)[0]
    fig["neighbours_rtt"] = (extras_count, median_alone, median_crowded)
    fig["neighbours_rss"] = (rss_before, rss_most, rss_after)
    checks.expect(median_crowded <= RTT_CROWDED_LIMIT * median_alone,
                  "neighbours: median round trip %.1f us alone, %.1f us beside them (%.2f times)"
                  % (median_alone, median_crowded, median_crowded / median_alone))
    checks.expect(rss_most - rss_before < MEMORY_GROWTH_LIMIT,
                  "neighbours: VmRSS grew from %d to %d KiB" % (rss_before, rss_most))
    checks.expect(rss_after - rss_before < MEMORY_RETURN_SLACK,
                  "neighbours: VmRSS %d KiB after they left, %d KiB before" % (rss_after, rss_before))
    print("  median RTT of P: %.1f us alone, %.1f us beside them (%.2f times); %d and %d round trips"
          % (median_alone, median_crowded, median_crowded / median_alone, len(alone), len(crowded)))
    print("  the non-reading client sent %.1f MB; VmRSS %d KiB before, at most %d KiB, %d KiB after"
          % (sent / 1048576.0, rss_before, rss_most, rss_after))


def phase_exhaustion(prog, checks, fig, idle_fds):
    """More connections than the program may hold descriptors: it must not spin,
    must go on serving its client, and must accept again once they are gone."""
    count = PROGRAM_FD_LIMIT + 100
    print("\n== %d connections against a limit of %d open descriptors" % (count, PROGRAM_FD_LIMIT), flush=True)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < count + 64:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(count + 64, hard), hard))
        except (ValueError, OSError):
            pass
    served = served_session(checks, "exhaustion")
    cpu_before = prog.cpu_seconds()
    time.sleep(1.0)
    cpu_served = prog.cpu_seconds() - cpu_before
    extras = []
    try:
        for _ in range(count):
            try:
                extras.append(connect(timeout=2.0))
            except OSError:
                break   # the backlog is full: enough
        time.sleep(0.5)
        cpu_before = prog.cpu_seconds()
        time.sleep(1.0)
        cpu_use = prog.cpu_seconds() - cpu_before
        held = prog.fd_count()
        still = reply_problem(b"P", request(served, b"P")) is None
        checks.expect(still, "exhaustion: the served client lost its service")
        checks.expect(cpu_use < cpu_served + 0.2, "exhaustion: the program used %.2f s of CPU in 1 s while out "
                      "of descriptors, %.2f s before" % (cpu_use, cpu_served))
        print("  %d extra connections open; program holds %d sockets; CPU in 1 s: %.2f s, %.2f s before; "
              "served client %s" % (len(extras), held, cpu_use, cpu_served, "answered" if still else "NOT answered"))
    finally:
        for e in extras:
            e.close()
    close_served(prog, served, idle_fds)
    # The closed extras may still wait in the listen backlog: the program has
    # to take each and see it close before a new client can be the served one.
    started = time.monotonic()
    recovered = None
    for _ in range(20):
        prog.wait_fds(idle_fds, timeout=3.0)
        s = connect()
        if reply_problem(b"P", request(s, b"P", timeout=1.0)) is None:
            recovered = time.monotonic() - started
        s.close()
        if recovered is not None or time.monotonic() - started > 20:
            break
    checks.expect(recovered is not None, "exhaustion: no client served after the extras left")
    if recovered is not None:
        print("  a new client served %.1f s after the extras left" % recovered)
    checks.expect(prog.wait_fds(idle_fds) == idle_fds, "exhaustion: open sockets did not return to %d" % idle_fds)
    prog.ensure_alive()


def served_session(checks, label):
    """A new connection, checked to be the served one."""
    s = connect()
    checks.expect(reply_problem(b"P", request(s, b"P")) is None, "%s: the new client is not served" % label)
    return s


def fault_reset(prog, checks, fig, idle_fds):
    """A reset by the peer ends the service like an orderly close."""
    s = served_session(checks, "reset")
    released = close_served(prog, s, idle_fds, reset=True)
    checks.expect(released == idle_fds, "reset: the reset connection's socket was not released")
    close_served(prog, served_session(checks, "reset: after a reset"), idle_fds)
    print("  reset by the peer: next client served")


def fault_split_request(prog, checks, fig, idle_fds):
    """A request in two pieces is two chunks: both silent, the session goes on."""
    s = served_session(checks, "split request")
    reports = prog.report_lines()
    s.sendall(b"V01")
    first = drain(s, quiet=0.2)
    s.sendall(b"00-050")
    second = drain(s, quiet=0.2)
    checks.expect(first == b"" and second == b"", "split request: replies %r and %r" % (first, second))
    checks.expect(reply_problem(b"P", request(s, b"P")) is None, "split request: the session stopped")
    time.sleep(0.05)
    checks.expect(prog.report_lines() > reports, "split request: V01 was not reported on standard error")
    close_served(prog, s, idle_fds)
    print("  split request V01 + 00-050: no reply, session goes on")


def fault_big_chunks(prog, checks, fig, idle_fds):
    """10 MB at once: the first piece that arrives is a request, the rest silence."""
    s = served_session(checks, "10 MB chunk")
    for letter in (b"P", b"M"):
        big = letter + b"x" * (10 * 1024 * 1024)
        t0 = time.monotonic()
        received = send_big(s, big, limit=60.0)
        elapsed_send = time.monotonic() - t0
        if letter == b"P":
            ok = re.fullmatch(rb"Px*(?:-\d{4}|\d{5}){3}", received) is not None
        else:
            ok = received == b"M"
        checks.expect(ok, "10 MB %s chunk: answered %d bytes starting %r ending %r"
                      % (letter.decode(), len(received), received[:20], received[-20:]))
        reply = request(s, b"P", timeout=60.0)
        elapsed = time.monotonic() - t0
        checks.expect(reply_problem(b"P", reply) is None, "10 MB %s chunk: the session stopped" % letter.decode())
        prog.ensure_alive()
        print("  10 MB %s chunk: %d bytes back, sent in %.1f s, answering again after %.1f s, VmRSS %d KiB"
              % (letter.decode(), len(received), elapsed_send, elapsed, prog.rss_kib()))
    close_served(prog, s, idle_fds)


def fault_first_bytes(prog, checks, fig, idle_fds):
    """Every byte as the first character: only A B M P R S V answer. The same
    fields follow each, so that S and V convert too."""
    s = served_session(checks, "first bytes")
    answering = []
    wrong = []
    merged = 0
    for code in range(256):
        chunk = bytes([code]) + b"0100-050"
        s.sendall(chunk)
        if chunk[:1] in b"ABMPRSV":
            reply = recv_exact(s, reply_length(chunk), timeout=1.0)
            if reply_problem(chunk, reply) is None:
                answering.append(chr(code))
            else:
                wrong.append((code, reply))
        time.sleep(0.02)
        extra = drain(s, quiet=0.0, limit=0.0)
        if extra:
            wrong.append((code, extra))
            answering.append(repr(chr(code)))
        reply = request(s, b"P", timeout=1.0)
        if reply == b"":
            # The byte and the P may have reached the program together, as one
            # silent chunk: a fresh P tells that apart from a stall.
            late = drain(s, quiet=0.5)
            if late:
                wrong.append((code, b"P answered late: " + late))
            else:
                merged += 1
                reply = request(s, b"P", timeout=1.0)
        if reply_problem(b"P", reply) is not None:
            wrong.append((code, b"then P: " + reply))
            drain(s)
        if len(wrong) >= 10:
            break
    checks.expect("".join(answering) == "ABMPRSV" and not wrong,
                  "first bytes: answered %r, wrong %r" % ("".join(answering), wrong[:5]))
    checks.expect(request(s, b"A") == b"A", "first bytes: A not answered")
    close_served(prog, s, idle_fds)
    print("  bytes 0 to 255 as first character: answered %s" % "".join(answering))
    if merged:
        checks.note("first bytes: %d byte(s) reached the program together with the next P" % merged)


# Malformed whichever of them arrive together as one chunk.
MALFORMED = [b"V0100", b"Sxx", b"S7\n", b"S99", b"S-1", b"Vabcdefgh", b"V", b"S",
             b"q", b"\x00\x01", b"s07", b"9xyz", b"V01x0-050", b"S7x",
             b"V\x1b[2J\x1b[31m0100", b"S\x00\x00", b"Vx\r\ny\tz-050"]


def fault_flood(prog, checks, fig, idle_fds):
    """1,000 malformed requests: silent, reported, memory flat."""
    s = served_session(checks, "flood")
    reports = prog.report_lines()
    stderr_before = len(prog.stderr_text())
    rss_before = prog.rss_kib()
    sent = 0
    stray = b""
    t0 = time.monotonic()
    for batch in range(100):
        for i in range(10):
            s.sendall(MALFORMED[(batch * 10 + i) % len(MALFORMED)])
            sent += 1
        time.sleep(0.01)
        stray += drain(s, quiet=0.0, limit=0.0)
        reply = request(s, b"P")
        if reply_problem(b"P", reply) is not None:
            stray += reply
            drain(s)
        if time.monotonic() - t0 > 60 or len(stray) > 200:
            break
    time.sleep(0.2)
    rss_after = prog.rss_kib()
    new_reports = prog.report_lines() - reports
    checks.expect(stray == b"", "flood: malformed requests were answered: %r" % stray[:60])
    checks.expect(new_reports > 0, "flood: no report on standard error")
    checks.expect(rss_after - rss_before < 4096, "flood: VmRSS grew from %d to %d KiB" % (rss_before, rss_after))
    # Reports quote the client's bytes: each must stay one line of plain text.
    new_text = prog.stderr_text()[stderr_before:]
    stray_lines = [line for line in new_text.splitlines() if not line.startswith("pranvik:")]
    controls = sorted({c for c in new_text if ord(c) < 0x20 and c != "\n"})
    checks.expect(not stray_lines, "flood: %d report line(s) not starting with pranvik:, e.g. %r"
                  % (len(stray_lines), stray_lines[:3]))
    checks.expect(not controls, "flood: control characters %r from the client reached standard error" % controls)
    fig["flood_rss"] = (rss_before, rss_after)
    close_served(prog, s, idle_fds)
    print("  %d malformed requests: %d reports, VmRSS %d -> %d KiB" % (sent, new_reports, rss_before, rss_after))


def fault_non_reader(prog, checks, fig, idle_fds):
    """A served client that sends requests for NON_READER_SECONDS and never
    reads: every piece of its stream starts with P, so every piece is echoed
    back into a connection nobody reads. The program stops reading it while
    its replies wait, so that TCP holds the client back: it gets a few MB in,
    and memory grows by little. It then shuts down its sending side and keeps
    its socket open: it has left, and the next client is served. Memory
    returns once it has been reset."""
    s = served_session(checks, "non-reader")
    time.sleep(0.2)
    rss_before = prog.rss_kib()
    sent, rss_most = send_without_reading(s, b"P" * 65536, NON_READER_SECONDS, prog)
    prog.ensure_alive()
    s.shutdown(socket.SHUT_WR)
    following = served_session(checks, "non-reader: after its half-close")
    close_with_reset(s)
    close_served(prog, following, idle_fds)
    time.sleep(0.2)
    rss_after = prog.rss_kib()
    fig["nonreader_rss"] = (rss_before, rss_most, rss_after)
    fig["nonreader_sent"] = sent
    print("  served client that never reads: %.1f MB sent in %.0f s; VmRSS %d KiB before, at most %d KiB, "
          "%d KiB after it left" % (sent / 1048576.0, NON_READER_SECONDS, rss_before, rss_most, rss_after))
    checks.expect(sent < NON_READER_HELD_LIMIT,
                  "non-reader: %.1f MB taken in %.0f s: it was not held back" % (sent / 1048576.0, NON_READER_SECONDS))
    checks.expect(rss_most - rss_before < MEMORY_GROWTH_LIMIT,
                  "non-reader: VmRSS grew from %d to %d KiB" % (rss_before, rss_most))
    checks.expect(rss_after - rss_before < MEMORY_RETURN_SLACK,
                  "non-reader: VmRSS %d KiB after it left, %d KiB before" % (rss_after, rss_before))
    close_served(prog, served_session(checks, "non-reader: after it"), idle_fds)


def fault_silent_client(prog, checks, fig, idle_fds):
    """A client that connects, says nothing and leaves."""
    s = connect()
    time.sleep(0.3)
    close_served(prog, s, idle_fds)
    close_served(prog, served_session(checks, "silent client: after it"), idle_fds)
    print("  silent client: next client served")


def fault_quick_reconnect(prog, checks, fig, idle_fds):
    """Reconnecting at once, before the program has seen the close: the new
    connection must be served all the same, also when the old one sent data
    just before its close that the program had not read yet."""
    tries = 40
    for unread in (0, 2000):
        lost = 0
        for _ in range(tries):
            s = connect()
            if reply_problem(b"P", request(s, b"P", timeout=1.0)) is not None:
                lost += 1
            if unread:
                s.sendall(b"x" * unread)
            s.close()
        prog.wait_fds(idle_fds)
        close_served(prog, served_session(checks, "quick reconnects: after them"), idle_fds)
        checks.expect(lost == 0, "quick reconnects: %d of %d connections opened right after the served "
                      "client's close (%d bytes unread) were never served" % (lost, tries, unread))
        print("  reconnecting at once, %d bytes unread at the close: %d of %d not served" % (unread, lost, tries))


FAULTS = [fault_reset, fault_split_request, fault_big_chunks, fault_first_bytes, fault_flood,
          fault_non_reader, fault_silent_client, fault_quick_reconnect]


def phase_faults(prog, checks, fig, idle_fds):
    print("\n== faults", flush=True)
    for fault in FAULTS:
        fault(prog, checks, fig, idle_fds)
        prog.ensure_alive()


def send_without_reading(sock, block, seconds, prog):
    """Sends block over and over for seconds, as fast as the peer takes it, and
    reads nothing. The bytes sent and the program's largest VmRSS meanwhile."""
    deadline = time.monotonic() + seconds
    total = 0
    rss_most = prog.rss_kib()
    next_sample = 0.0
    sock.setblocking(False)
    try:
        while time.monotonic() < deadline:
            if time.monotonic() >= next_sample:
                rss_most = max(rss_most, prog.rss_kib())
                next_sample = time.monotonic() + 0.1
            _, writable, _ = select.select([], [sock], [], 0.1)
            if not writable:
                continue
            try:
                total += sock.send(block)
            except BlockingIOError:
                pass
    finally:
        sock.setblocking(True)
    return total, max(rss_most, prog.rss_kib())


def send_big(sock, data, limit):
    """Sends data while draining replies; then drains until quiet. The replies."""
    deadline = time.monotonic() + limit
    view = memoryview(data)
    received = bytearray()
    sock.setblocking(False)
    try:
        while view and time.monotonic() < deadline:
            readable, writable, _ = select.select([sock], [sock], [], 1.0)
            if readable:
                part = sock.recv(1 << 20)
                if not part:
                    break
                received += part
            if writable:
                try:
                    sent = sock.send(view[: 1 << 20])
                    view = view[sent:]
                except BlockingIOError:
                    pass
    finally:
        sock.setblocking(True)
    received += drain(sock, quiet=1.0, limit=max(0.0, deadline - time.monotonic()))
    return bytes(received)


# ---------------------------------------------------------------- report

def markdown_table(fig):
    def ratio(a, b):
        return "%.2f" % (a / b) if b else "-"

    rows = [
        "| Figure | Pranvik | Bare echo server | Pranvik / echo |",
        "|---|---:|---:|---:|",
    ]
    if "rate" in fig:
        rows += [
            "| Requests per second (one client, %d requests) | %.0f | %.0f | %s |"
            % (fig.get("answered", 0), fig.get("rate", 0), fig.get("base_rate", 0),
               ratio(fig.get("rate", 0), fig.get("base_rate", 0))),
            "| Round trip, median (us) | %.1f | %.1f | %s |"
            % (fig.get("median", 0), fig.get("base_median", 0), ratio(fig.get("median", 0), fig.get("base_median", 0))),
            "| Round trip, 99th percentile (us) | %.1f | %.1f | %s |"
            % (fig.get("p99", 0), fig.get("base_p99", 0), ratio(fig.get("p99", 0), fig.get("base_p99", 0))),
        ]
    if "rss_before_load" in fig:
        rows.append("| Memory (VmRSS) before / after the load (KiB) | %d / %d | | |"
                    % (fig["rss_before_load"], fig["rss_after_load"]))
    if "flood_rss" in fig:
        rows.append("| Memory before / after 1,000 malformed requests (KiB) | %d / %d | | |" % fig["flood_rss"])
    if "nonreader_rss" in fig:
        rows.append("| Memory before / at most / after a served client that sends requests for %.0f s "
                    "and never reads (%.1f MB taken) (KiB) | %d / %d / %d | | |"
                    % ((NON_READER_SECONDS, fig.get("nonreader_sent", 0) / 1048576.0) + fig["nonreader_rss"]))
    if "fds_before" in fig:
        rows.append("| Open sockets before / after %d connect cycles | %d / %d | | |"
                    % (fig.get("cycles", 0), fig["fds_before"], fig["fds_after"]))
    if "median_alone" in fig:
        rows.append("| Median round trip alone / beside idle connections (us) | %.1f / %.1f | | |"
                    % (fig["median_alone"], fig["median_crowded"]))
    if "neighbours_rtt" in fig:
        count, alone, crowded = fig["neighbours_rtt"]
        rows.append("| Median round trip alone / beside %d idle connections and a client sending requests "
                    "without reading, %.0f s in all (us) | %.1f / %.1f (%.2f times) | | |"
                    % (count, NON_READER_SECONDS, alone, crowded, crowded / alone))
        rows.append("| Memory before / at most / after those neighbours (KiB) | %d / %d / %d | | |"
                    % fig["neighbours_rss"])
    return "\n".join(rows)


PHASES = ("load", "cycles", "extras", "neighbours", "exhaustion", "faults")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default="build/app/pranvik", help="the program to start")
    parser.add_argument("--quick", action="store_true", help="smaller counts for a short run")
    parser.add_argument("--seed", type=int, default=1040, help="seed of the request mix")
    parser.add_argument("--phases", default=",".join(PHASES),
                        help="the phases to run, comma-separated, from %s (default: all)" % ",".join(PHASES))
    parser.add_argument("--echo-server", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--non-reader", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.echo_server:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        run_echo_server()
        return 0
    if args.non_reader:
        run_non_reader()
        return 0
    phases = [p for p in args.phases.split(",") if p]
    unknown = [p for p in phases if p not in PHASES]
    if unknown:
        parser.error("unknown phase(s) %s; the phases are %s" % (", ".join(unknown), ",".join(PHASES)))

    requests_count, cycles, extras = (5000, 100, 50) if args.quick else (100000, 1000, 200)
    if not os.access(args.program, os.X_OK):
        print("soak: no program at %s" % args.program, file=sys.stderr)
        return 2
    if not port_is_free(PORT):
        print("soak: port %d is already taken; stop whatever holds it first" % PORT, file=sys.stderr)
        return 2

    checks = Checks()
    fig = {}
    prog = Program(args.program)
    print("soak: %s (pid %d)%s" % (args.program, prog.pid, ", quick" if args.quick else ""), flush=True)
    try:
        prog.wait_listening()
        sock = phase_start(prog, checks, fig)
        if "load" in phases:
            phase_load(prog, sock, checks, fig, requests_count, args.seed)
        if "cycles" in phases:
            idle_fds = phase_cycles(prog, sock, checks, fig, cycles)
        else:
            sock.close()
            time.sleep(0.2)
            idle_fds = prog.fd_count()
        if "extras" in phases:
            phase_idle_extras(prog, checks, fig, idle_fds, extras)
        if "neighbours" in phases:
            phase_neighbours(prog, checks, fig, idle_fds, extras)
        if "exhaustion" in phases:
            phase_exhaustion(prog, checks, fig, idle_fds)
        if "faults" in phases:
            phase_faults(prog, checks, fig, idle_fds)
        prog.ensure_alive()
    except Abort as e:
        checks.expect(False, str(e))
    except OSError as e:
        checks.expect(False, "socket error: %s" % e)
    finally:
        alive = prog.proc.poll() is None
        prog.stop()
        checks.expect(alive, "the program was not running at the end")

    print("\n" + markdown_table(fig) + "\n")
    for n in checks.notes:
        print("note: " + n)
    if checks.failures:
        print("soak: %d check(s) FAILED" % len(checks.failures))
        for f in checks.failures:
            print("  - " + f)
        return 1
    print("soak: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
