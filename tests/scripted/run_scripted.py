#!/usr/bin/env python3
"""Runs the program as scripts run it and checks what comes out.

Each case starts the real program as a process (headless, on a free port
unless the case is about the port) and talks to it over real sockets: the
command line's options and its errors, several instances at once, the end
when the client leaves, the record, the snapshot, and the program without
arguments (port 1040, checked inside a private network namespace). Runs use
--speed max where time matters, so that nothing waits in real time.
"""

import argparse
import gzip
import html
import math
import os
import random
import re
import resource
import select
import shlex
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TIMEOUT = 20  # seconds for any one wait
PROGRAM = None
WORLDS = None
OPTIONS = ["--headless", "--port", "--listen", "--pose", "--speed", "--lockstep", "--extended", "--trials",
           "--max-ticks", "--idle-seconds", "--record",
           "--snapshot", "--exit-when-done", "--help", "--version"]


def environment(**changes):
    """The caller's environment without a display, with the changes."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(changes)
    return env


class Program:
    """The program as a process; its standard output and standard error are
    read line by line."""

    def __init__(self, *arguments, env=None, headless=True, command=None, stdout=subprocess.PIPE,
                 preexec_fn=None):
        if command is None:
            command = [PROGRAM] + (["--headless"] if headless else []) + list(arguments)
        self.process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
                                        env=env if env is not None else environment())
        self.pending = {1: b"", 2: b""}
        self.lines = []
        self.error_lines = []
        self.errors = None

    def _line(self, stream, store, timeout):
        fd = stream.fileno()
        key = 1 if stream is self.process.stdout else 2
        while b"\n" not in self.pending[key]:
            ready, _, _ = select.select([fd], [], [], timeout)
            if not ready:
                raise AssertionError("no line on %s within %ss" % ("standard output" if key == 1 else "standard error",
                                                                    timeout))
            chunk = os.read(fd, 65536)
            if not chunk:
                return None
            self.pending[key] += chunk
        line, self.pending[key] = self.pending[key].split(b"\n", 1)
        store.append(line.decode(errors="replace"))
        return store[-1]

    def line(self, timeout=TIMEOUT):
        """The next line of standard output, or None at its end."""
        return self._line(self.process.stdout, self.lines, timeout)

    def error_line(self, timeout=TIMEOUT):
        """The next line of standard error, or None at its end."""
        return self._line(self.process.stderr, self.error_lines, timeout)

    def port(self, on_stderr=False):
        """Reads lines up to 'listening on port N'; returns N."""
        while True:
            line = self.error_line() if on_stderr else self.line()
            if line is None:
                raise AssertionError("ended without listening: " + self.stderr())
            if line.startswith("listening on port "):
                return int(line.split()[-1])

    def wait(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not end within %ss" % timeout)

    def rest(self):
        """The rest of standard output, once the program has ended."""
        while self.line() is not None:
            pass
        return self.lines

    def stderr(self):
        """Standard error, whole, once the program has ended."""
        if self.errors is None:
            self.wait()
            while self.error_line() is not None:
                pass
            self.errors = "\n".join(self.error_lines) + self.pending[2].decode(errors="replace")
        return self.errors

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


class Client:
    """One connection; each request waits for its whole reply."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def ask(self, request, length):
        reply = b""
        try:
            self.sock.sendall(request.encode())
            while len(reply) < length:
                piece = self.sock.recv(length - len(reply))
                if not piece:
                    raise AssertionError("connection closed after %r" % reply)
                reply += piece
        except socket.timeout:
            raise AssertionError("no reply to %r within %ss" % (request[:20], TIMEOUT))
        return reply.decode()

    def pose(self):
        reply = self.ask("P", 16)
        return tuple(int(reply[i:i + 5]) for i in (1, 6, 11))

    def close(self):
        self.sock.close()


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def expect_status(program, status):
    code = program.wait()
    check(code == status, "exit status %s, expected %s; stderr: %s" % (code, status, program.stderr()))


# --- the cases ------------------------------------------------------------


def help_and_version(workdir):
    with Program("--help", headless=False) as program:
        expect_status(program, 0)
        text = "\n".join(program.rest())
        for option in OPTIONS:
            check(option in text, "--help does not list " + option)
    with Program("--version", headless=False) as program:
        expect_status(program, 0)
        check(program.rest() == ["Pranvik 4.0"], "--version printed %r" % program.lines)


def bad_values(workdir):
    world = os.path.join(WORLDS, "room.wld")
    for arguments, named in [
        (["--port", "65536"], "--port"), (["--port", "-1"], "--port"), (["--port", "x"], "--port"),
        (["--port"], "--port"), (["--port", "1", "--port", "2"], "--port"),
        (["--listen", "nowhere"], "--listen"),
        (["--pose", "1,2"], "--pose"), (["--pose", "1,2,inf"], "--pose"), (["--pose", "1,5,2,0"], "--pose"),
        (["--pose", "a,b,c"], "--pose"),
        (["--speed", "0"], "--speed"), (["--speed", "-2"], "--speed"), (["--speed", "nan"], "--speed"),
        (["--speed", "fast"], "--speed"), (["--lockstep", "--speed", "2"], "--lockstep"),
        (["--record", ""], "--record"), (["--snapshot", "picture.jpg"], "--snapshot"),
        (["--bogus"], "bogus"), (["--headless=yes"], "headless"), ([""], "world"),
        (["--max-ticks", "0"], "--max-ticks"), (["--idle-seconds", "soon"], "--idle-seconds"),
        (["--trials", "--record", "trial.csv"], "--record"),
    ]:
        with Program(*arguments, world, headless=False) as program:
            expect_status(program, 2)
            error = program.stderr()
            check(named in error and "--help" in error, "%s: stderr %r" % (arguments, error))
            check(program.rest() == [], "%s printed %r" % (arguments, program.lines))
    # A record that cannot be created is refused before anything runs.
    with Program("--port", "0", "--record", os.path.join(workdir, "no", "such", "folder.csv")) as program:
        expect_status(program, 2)
        check("Could not create the record" in program.stderr(), "record error")


def bad_world(workdir):
    """A world that fails to load ends a headless run, naming the file and
    what is wrong with it, also when the name has no extension or is a folder."""
    damaged = os.path.join(workdir, "damaged.wld")
    with open(damaged, "w") as f:
        f.write("640 480\n10 10 abc\n")
    folder = os.path.join(workdir, "folder")
    os.mkdir(folder)
    good = os.path.join(WORLDS, "room.wld")
    for worlds, cause in (([damaged], "abc"), ([os.path.join(workdir, "missing.wld")], "No such file"),
                          ([good, damaged], "abc"), ([os.path.join(workdir, "nosuchworld")], "No such file"),
                          ([folder], "is a folder"), ([good, folder], "is a folder")):
        with Program("--port", "0", *worlds) as program:
            expect_status(program, 2)
            error = program.stderr()
            check(worlds[-1] in error and cause in error and "extension" not in error,
                  "%s: stderr %r" % (worlds, error))
            check(not any(l.startswith("listening") for l in program.rest()), "listening with a bad world")


def unusable_port(workdir):
    taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    taken.bind(("0.0.0.0", 0))
    taken.listen(1)
    try:
        for arguments in (["--port", str(taken.getsockname()[1])], ["--port", "0", "--listen", "192.0.2.1"]):
            with Program(*arguments) as program:
                expect_status(program, 3)
                check("Could not listen on port" in program.stderr(), "%s: no message" % arguments)
    finally:
        taken.close()


def two_instances(workdir):
    with Program("--port", "0", "--pose", "100,60,0") as first, \
         Program("--port", "0", "--pose", "200.5,70,-90", "--listen", "127.0.0.1") as second:
        ports = first.port(), second.port()
        check(ports[0] != ports[1] and 0 not in ports, "ports %s" % (ports,))
        clients = [Client(port) for port in ports]
        check(clients[0].ask("P", 16) == "P010000060000000", "first pose")
        check(clients[1].ask("P", 16) == "P0200500700-0900", "second pose")
        check(clients[0].ask("Mfirst", 1) == "M" and clients[1].ask("Mtwo\nlines", 1) == "M", "M replies")
        check(re.fullmatch(r"message at \d+\.\d s: first", first.line()), "first message: %r" % first.lines[-1])
        line = second.line()  # one line, whatever the text holds
        check(re.fullmatch(r"message at \d+\.\d s: two.*lines", line), "second message: %r" % line)
        for client in clients:
            client.close()
        # --listen keeps the second to the address given.
        try:
            socket.create_connection(("::1", ports[1]), timeout=2).close()
            raise AssertionError("--listen 127.0.0.1 accepted a connection on ::1")
        except OSError:
            pass


def without_display(workdir):
    """No display and no --headless: headless by itself. A display that cannot
    be reached does not matter with --headless."""
    for program_env, headless in ((environment(), False), (environment(DISPLAY=":97"), True)):
        with Program("--port", "0", env=program_env, headless=headless) as program:
            client = Client(program.port())
            check(client.ask("S00", 6) == "S00110", "sonar in an empty world")
            client.close()


def record_snapshot_and_exit(workdir):
    """One scripted trial: a world, a start pose, the max pace, a record, a
    snapshot, and the end when the client leaves."""
    record = os.path.join(workdir, "run.csv")
    snapshot = os.path.join(workdir, "run.png")
    with Program("--port", "0", "--speed", "max", "--pose", "150,50,0", "--record", record,
                 "--snapshot", snapshot, "--exit-when-done", os.path.join(WORLDS, "room.wld")) as program:
        client = Client(program.port())
        # 20 in/s turning 90 degrees a second: a circle about 13 pixels across,
        # 2 pixels and 9 degrees a tick, however many ticks pass between polls.
        client.ask("V0200 900", 1)
        headings = set()
        while len(headings) < 10:
            headings.add(client.pose()[2])
        client.ask("A", 1)
        last = None
        while client.pose() != last:  # stopped: the next ticks leave it where it is
            last = client.pose()
        sonars = [int(client.ask("S%02d" % i, 6)[3:]) for i in range(16)]
        bumper = client.ask("B", 2)[1] == "1"
        client.ask("Mdone", 1)
        client.close()
        expect_status(program, 0)
        check(any(line.endswith(" s: done") for line in program.rest()), "the message line")

    with open(record) as f:
        lines = f.read().split("\n")
    check(lines[-1] == "", "the record ends with a whole line")
    header, rows = lines[0].split(","), [line.split(",") for line in lines[1:-1]]
    check(len(header) == 43 and header[:7] == ["tick", "time", "x", "y", "heading", "speed", "turn_rate"]
          and header[7] == "sonar0" and header[-1] == "bumper19", "header %r" % header)
    check(len(rows) >= 20, "%d rows" % len(rows))
    for number, row in enumerate(rows, start=1):
        check(len(row) == 43, "row %d has %d columns" % (number, len(row)))
        check(int(row[0]) == number and float(row[1]) == number / 10, "row %d: tick %s time %s" % (number, row[0], row[1]))
        check(all(5 <= int(v) <= 110 for v in row[7:23]) and all(v in "01" for v in row[23:]), "row %d" % number)
    moves = {round(math.hypot(float(b[2]) - float(a[2]), float(b[3]) - float(a[3])), 9) for a, b in zip(rows, rows[1:])}
    check(moves == {0.0, 2.0}, "the robot moves by %s a tick" % moves)
    final = rows[-1]
    check(tuple(int(float(v) * 10) for v in final[2:5]) == last, "last row %s, pose %s" % (final[2:5], last))
    check([int(v) for v in final[7:23]] == sonars, "sonars %s, replies %s" % (final[7:23], sonars))
    check(("1" in final[23:]) == bumper, "bumpers")

    width, height, pixels = read_png(snapshot)
    check((width, height) == (640, 480), "snapshot of %dx%d" % (width, height))
    check(pixels[5 * width + 320] == (0, 0, 0) and pixels[100 * width + 100] == (255, 255, 255), "walls, floor")
    robot_x, robot_y = (int(float(v)) for v in final[2:4])
    near = [pixels[y * width + x] for y in range(robot_y - 9, robot_y + 10) for x in range(robot_x - 9, robot_x + 10)]
    check((255, 0, 0) in near, "the robot's red heading line at its last pose")
    check(pixels.count((192, 192, 192)) >= 10, "the trail of its circle")


def record_to_standard_output(workdir):
    """With --record -, standard output holds the record alone: the listening
    line and the messages go to standard error."""
    with Program("--port", "0", "--speed", "max", "--record", "-", "--exit-when-done") as program:
        client = Client(program.port(on_stderr=True))
        while client.pose()[0] == 1500:
            client.ask("V0100 000", 1)
        client.ask("Mhello", 1)
        client.close()
        expect_status(program, 0)
        lines = program.rest()
        check(lines[0].split(",")[:3] == ["tick", "time", "x"], lines[:2])
        check(len(lines) > 3 and all(len(line.split(",")) == 43 for line in lines[1:]), "not only rows: %r" % [
            line for line in lines[1:] if len(line.split(",")) != 43][:3])
        check(re.search(r"^message at \d+\.\d s: hello$", program.stderr(), re.M), program.stderr())


def factor_and_end_signal(workdir):
    """--speed 100 runs far more ticks than real time would; SIGTERM ends the
    program as Exit does, and the snapshot is written."""
    record = os.path.join(workdir, "fast.csv")
    snapshot = os.path.join(workdir, "end.png")
    with Program("--port", "0", "--speed", "100", "--record", record, "--snapshot", snapshot) as program:
        client = Client(program.port())
        select.select([], [], [], 1.0)
        client.close()
        program.process.send_signal(signal.SIGTERM)
        expect_status(program, 0)
    with open(record) as f:
        rows = f.read().count("\n") - 1
    check(rows > 100, "%d ticks in a second at 100 times real time" % rows)
    check(read_png(snapshot)[:2] == (501, 240), "the snapshot of the start-up window")


def limit_file_size(size):
    """For preexec_fn: files of the process cannot grow past size bytes, as on
    a full disk (the writes fail with EFBIG)."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


def full_disk(workdir):
    """A snapshot or a record that the disk cannot take: /dev/full, and files
    that cannot grow past the process's file size limit. The snapshot ends
    the program with status 1 and the reason, leaving no part of a picture;
    the record is reported once and ends on its last whole row, and the run
    goes on."""
    full = os.path.join(workdir, "full.png")
    os.symlink("/dev/full", full)
    limited = os.path.join(workdir, "limited.png")
    for snapshot, limit, reason in ((full, None, "No space left"), (limited, limit_file_size(1000), "too large")):
        with Program("--port", "0", "--snapshot", snapshot, "--exit-when-done", os.path.join(WORLDS, "maze.wld"),
                     preexec_fn=limit) as program:
            Client(program.port()).close()
            expect_status(program, 1)
            error = program.stderr()
            check("Could not write the picture" in error and reason in error, "%s: stderr %r" % (snapshot, error))
    check(os.path.getsize(limited) == 0, "a part of a picture is left: %d bytes" % os.path.getsize(limited))

    record = os.path.join(workdir, "limited.csv")
    with Program("--port", "0", "--speed", "max", "--record", record, "--exit-when-done",
                 preexec_fn=limit_file_size(50000)) as program:
        client = Client(program.port())
        client.ask("V0010 100", 1)
        # A second at the max pace: thousands of ticks, far past what the file takes.
        first = client.pose()
        end = time.monotonic() + 1
        while time.monotonic() < end:
            client.pose()
        check(client.pose() != first, "the run stopped")
        client.close()
        expect_status(program, 0)
        error = program.stderr()
        check(error.count("Could not write the record") == 1 and "too large" in error, "stderr %r" % error)
    with open(record, "rb") as f:
        text = f.read()
    check(40000 < len(text) <= 50000 and text.endswith(b"\n"), "the record ends mid-row: %d bytes, %r" % (
        len(text), text[-30:]))
    check(all(len(row.split(b",")) == 43 for row in text.split(b"\n")[:-1]), "a row is not whole")


def fifo_targets(workdir):
    """A FIFO that no program reads, named as the record or the snapshot,
    neither hangs the program nor makes it deaf to signals; a pipe that a
    program reads (bash's >(...)) takes the record."""
    record = os.path.join(workdir, "fifo.csv")
    snapshot = os.path.join(workdir, "fifo.png")
    os.mkfifo(record)
    os.mkfifo(snapshot)
    with Program("--port", "0", "--record", record) as program:
        expect_status(program, 2)
        check("no program reads" in program.stderr(), program.stderr())
    for end in (signal.SIGTERM, signal.SIGINT):
        with Program("--port", "0", "--snapshot", snapshot) as program:
            program.port()
            program.process.send_signal(end)
            expect_status(program, 1)
            check("Could not write the picture" in program.stderr() and "no program reads" in program.stderr(),
                  program.stderr())

    packed = os.path.join(workdir, "run.csv.gz")
    script = 'exec "$0" --headless --port 0 --speed max --record >(gzip > "$1") --exit-when-done'
    with Program(command=["bash", "-c", script, PROGRAM, packed]) as program:
        client = Client(program.port())
        client.ask("V0100 000", 1)
        while client.pose()[0] < 1600:
            pass
        client.close()
        expect_status(program, 0)
    deadline = time.monotonic() + TIMEOUT
    while True:  # gzip ends after the program
        try:
            with gzip.open(packed, "rb") as f:
                rows = f.read().split(b"\n")
            break
        except (EOFError, OSError):
            check(time.monotonic() < deadline, "gzip did not finish")
            time.sleep(0.05)
    check(rows[0].startswith(b"tick,") and rows[-1] == b"" and len(rows) > 12, "%d lines" % len(rows))
    check(all(len(row.split(b",")) == 43 for row in rows[1:-1]), "a row is not whole")


def unread_standard_output(workdir):
    """Standard output is a pipe that nobody reads: the program neither
    blocks nor grows without end. Its failure is reported once, the server
    answers on, and SIGTERM ends the program as usual."""
    with Program("--port", "0") as program:  # headless: a line for every M request
        client = Client(program.port())
        for _ in range(15000):  # 1.7 MB of lines, more than the pipe and the program hold
            check(client.ask("M" + "x" * 99, 1) == "M", "the M reply")
        check(client.pose() == (1500, 500, 0), "the pose")
        program.process.send_signal(signal.SIGTERM)
        check(program.wait() == -signal.SIGTERM, "SIGTERM")
        check(program.stderr().count("Could not write to standard output") == 1, program.stderr())

    with Program("--port", "0", "--speed", "max", "--record", "-") as program:
        client = Client(program.port(on_stderr=True))
        before = memory(program.process.pid)
        while True:
            line = program.error_line()
            if line is None:
                raise AssertionError("ended: " + program.stderr())
            if "Could not write the record" in line:
                break
        # The run goes on, and so does the server.
        client.ask("V0010 000", 1)
        first = client.pose()
        while client.pose() == first:
            pass
        # The record's 16 MB wait, and no more.
        grown = memory(program.process.pid, "VmHWM") - before
        check(grown < 24 << 10, "the program grew by %d KB" % grown)
        program.process.send_signal(signal.SIGTERM)
        check(program.wait() == -signal.SIGTERM, "SIGTERM")


def memory(pid, field="VmRSS"):
    """KB of the process's memory, from /proc/PID/status."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def outputs_never_overwrite_worlds(workdir):
    """The record and the snapshot are never one of the worlds, however they
    are named, nor one file; and the record is made only once the worlds
    have loaded."""
    world = os.path.join(workdir, "v.wld")
    with open(world, "w") as f:
        f.write("400 300\n10 10 50 50\n")
    with open(world, "rb") as f:
        content = f.read()
    os.symlink(world, os.path.join(workdir, "symbolic.csv"))
    os.link(world, os.path.join(workdir, "hard.csv"))
    os.symlink(world, os.path.join(workdir, "alias.png"))
    both = os.path.join(workdir, "both.png")
    open(both, "w").close()
    cases = [
        (["--record", world], "--record"),
        (["--record", os.path.join(workdir, "symbolic.csv")], "--record"),
        (["--record", os.path.join(workdir, "hard.csv")], "--record"),
        (["--snapshot", os.path.join(workdir, "alias.png")], "--snapshot"),
        (["--record", "-"], "--record"),  # standard output appends to the world
        (["--record", both, "--snapshot", both, os.path.join(WORLDS, "room.wld")], "one file"),
    ]
    for arguments, named in cases:
        with open(world, "ab") as output:
            with Program("--port", "0", *arguments, world, stdout=output) as program:
                expect_status(program, 2)
                check(named in program.stderr(), "%s: stderr %r" % (arguments, program.stderr()))
        with open(world, "rb") as f:
            check(f.read() == content, "%s: the world file changed" % arguments)

    record = os.path.join(workdir, "new.csv")
    with Program("--port", "0", "--record", record, os.path.join(workdir, "missing.wld")) as program:
        expect_status(program, 2)
    check(not os.path.exists(record), "a record file was made for a run that did not start")


def signal_set(pid, field):
    """The signals of /proc/PID/status's field (SigIgn, SigCgt) as numbers."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    bits = int(line.split()[1], 16)
                    return {n for n in range(1, 65) if bits >> (n - 1) & 1}
    except OSError:
        pass
    return set()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "not a PNG")
    return struct.unpack(">II", head[16:24])


def early_and_repeated_signals(workdir):
    """With --snapshot, SIGTERM ends the program as Exit does from its first
    moment (here while Qt starts and a 5000 x 5000 world loads), and signals
    that come while the snapshot is written leave its status 0."""
    world = os.path.join(workdir, "large.wld")
    with open(world, "w") as f:
        f.write("5000 5000\n" + "".join("%d 100 %d 4900\n" % (x, x + 20) for x in range(100, 4900, 100)))
    snapshot = os.path.join(workdir, "early.png")
    with Program("--port", "0", "--snapshot", snapshot, world) as program:
        pid = program.process.pid
        deadline = time.monotonic() + TIMEOUT
        # main has begun once SIGPIPE is ignored: its first lines do that.
        while signal.SIGPIPE not in signal_set(pid, "SigIgn"):
            check(time.monotonic() < deadline and program.process.poll() is None, "the program never started")
        program.process.send_signal(signal.SIGTERM)
        expect_status(program, 0)
    check(png_size(snapshot) == (4096, 4096), "snapshot of %s" % (png_size(snapshot),))

    snapshot = os.path.join(workdir, "repeated.png")
    with Program("--port", "0", "--snapshot", snapshot, world) as program:
        program.port()
        while program.process.poll() is None:
            program.process.send_signal(signal.SIGTERM if random.random() < 0.7 else signal.SIGINT)
            time.sleep(0.005)
        expect_status(program, 0)
    check(png_size(snapshot) == (4096, 4096), "snapshot of %s" % (png_size(snapshot),))


def platform_failures(workdir):
    """A platform that cannot start: asked for (-platform, QT_QPA_PLATFORM),
    it is named in a message and the status is 2; chosen by Qt (a DISPLAY
    with no server behind it), the program runs headless with a warning."""
    for arguments, env in ((["-platform", "bogus"], environment()),
                           (["-platform", "bogus", "--headless"], environment()),
                           ([], environment(QT_QPA_PLATFORM="bogus")),
                           ([], environment(QT_QPA_PLATFORM="xcb", DISPLAY=":97"))):
        with Program(*arguments, "--port", "0", env=env, headless=False) as program:
            expect_status(program, 2)
            error = program.stderr()
            named = env.get("QT_QPA_PLATFORM") if "-platform" not in arguments else "bogus"
            check("window platform '%s' could not be started" % named in error, "%s: %r" % (arguments, error))
    with Program("--port", "0", "--pose", "10,20,0", env=environment(DISPLAY=":97"), headless=False) as program:
        client = Client(program.port())
        check(client.ask("P", 16) == "P001000020000000", "the pose")
        client.close()
        program.kill()
        check("running headless" in program.stderr(), program.stderr())


def start_pose_warnings(workdir):
    """A start pose outside the world, or with the robot's centre in an
    obstacle, is warned about on standard error; the run starts all the same."""
    room = os.path.join(WORLDS, "room.wld")  # 640 x 480, walls 5 pixels thick
    for arguments, warning in ((["--pose", "700,50,0", room], "outside the world, which is 640 x 480"),
                               (["--pose", "100,-0.5,0", room], "outside the world"),
                               (["--pose", "600,50,0"], "outside the world, which is 501 x 240"),
                               (["--pose", "320,2,0", room], "inside an obstacle"),
                               (["--pose", "100,100,0", room], None),
                               ([room], None), ([], None)):
        with Program("--port", "0", *arguments) as program:
            client = Client(program.port())
            check(client.ask("S00", 6).startswith("S00"), "the server")
            client.close()
            program.kill()
            error = program.stderr()
            if warning:
                check("pranvik: warning:" in error and warning in error, "%s: stderr %r" % (arguments, error))
            else:
                check("warning" not in error, "%s: stderr %r" % (arguments, error))


def robot_drives_through_obstacles(workdir):
    """Obstacles stop the sensors, not the robot, as the README, the docs and
    the help say: it drives through a wall that its bumpers touch."""
    world = os.path.join(workdir, "wall.wld")
    with open(world, "w") as f:
        f.write("400 300\n200 0 220 300\n")
    with Program("--port", "0", "--lockstep", "--pose", "100,150,0", world) as program:
        client = Client(program.port())
        client.ask("V0500 000", 1)
        client.ask("T0019", 1)  # 5 pixels a tick: the front bumper on the wall
        check(client.ask("B", 2) == "B1", "the bumper does not touch the wall")
        client.ask("T0021", 1)
        check(client.pose() == (3000, 1500, 0), "stopped at %s" % (client.pose(),))
        client.close()
    source = os.path.dirname(WORLDS)
    docs = os.path.join(source, "docs")
    for page in ["README.md"] + [os.path.join("docs", name) for name in sorted(os.listdir(docs))
                                 if name.endswith(".md")]:
        with open(os.path.join(source, page)) as f:
            check("stop the robot" not in f.read(), "%s says that obstacles stop the robot" % page)


def documented_recipe(workdir):
    """The recipe for a headless run in the docs' command-line page, the help
    and the manual page, with a world that is not there, ends with the
    simulator's error and status instead of waiting for a port for ever."""
    source = os.path.dirname(WORLDS)
    with open(os.path.join(source, "docs", "command-line.md")) as f:
        docs_recipe = re.search(r"A headless run of the wanderer.*?```\n(.*?)```", f.read(), re.S).group(1)
    with open(os.path.join(source, "help", "commandline.html")) as f:
        page = html.unescape(re.search(r'<h2 id="example">.*?<pre>(.*?)</pre>', f.read(), re.S).group(1))
    with open(os.path.join(source, "packaging", "pranvik.1.in")) as f:
        manual = re.search(r"\.SH EXAMPLES.*?\.RS\n(.*?)\.RE", f.read(), re.S).group(1)
    manual = manual.replace("\\-", "-").replace("\\e", "\\").replace("/usr/share/pranvik/", "")
    for recipe in (docs_recipe.replace("./pranvik run ", "pranvik "), page, manual):
        script = recipe.replace("pranvik ", shlex.quote(PROGRAM) + " ", 1).replace("worlds/maze.wld", "no-such.wld")
        check(script.count(PROGRAM) == 1, "the recipe starts no simulator: %r" % recipe)
        try:
            result = subprocess.run(["bash", "-c", script], cwd=workdir, capture_output=True, timeout=TIMEOUT,
                                    env=environment())
        except subprocess.TimeoutExpired:
            raise AssertionError("the recipe waits for ever: %r" % recipe)
        error = result.stderr.decode(errors="replace")
        check(result.returncode == 2 and "no-such.wld" in error, "status %d, stderr %r" % (result.returncode, error))


def lockstep_repeats(workdir):
    """Two lock-step runs of the same requests leave the same record, the same
    snapshot and the same replies, byte for byte, though the second client
    pauses at random between its requests (longer, at times, than the
    program waits for a next request before it turns to its event loop)."""
    rng = random.Random(13)
    script = [("V0200 150", 1), ("T", 1), ("Q", 94), ("T0005", 1), ("Mhalf way", 1), ("V0300-200", 1),
              ("T0500", 1), ("Q", 94), ("L0200001000450", 1), ("Q", 94), ("T0003", 1), ("V0100 900", 1)]
    for _ in range(60):
        script += [("T", 1), ("Q", 94), ("V%04d%04d" % (rng.randrange(-100, 400), rng.randrange(-900, 900)), 1)]
    script += [("T9999", 1), ("P", 16), ("A", 1), ("T0010", 1), ("Q", 94)]
    runs = []
    for pause in (None, random.Random(1)):
        record = os.path.join(workdir, "lockstep-%d.csv" % len(runs))
        snapshot = os.path.join(workdir, "lockstep-%d.png" % len(runs))
        with Program("--port", "0", "--lockstep", "--record", record, "--snapshot", snapshot, "--exit-when-done",
                     os.path.join(WORLDS, "maze.wld")) as program:
            client = Client(program.port())
            replies = []
            for request, length in script:
                if pause:
                    select.select([], [], [], pause.choice((0, 0, 0.0005, 0.002, 0.005)))
                replies.append(client.ask(request, length))
            client.close()
            expect_status(program, 0)
            lines = program.rest()
        with open(record, "rb") as f, open(snapshot, "rb") as g:
            runs.append((f.read(), g.read(), replies, lines))
    check(runs[0][0].count(b"\n") == 1 + 1 + 5 + 500 + 3 + 60 + 9999 + 10, "rows in the record")
    check(runs[0][0] == runs[1][0], "the records differ")
    check(runs[0][1] == runs[1][1], "the snapshots differ")
    check(runs[0][2] == runs[1][2], "the replies differ")
    check(runs[0][3][1:] == runs[1][3][1:] == ["message at 0.6 s: half way"], "the lines %r" % runs[0][3])


def no_arguments(workdir):
    """Without arguments: port 1040 on every interface, the robot at (150, 50)
    in an empty world. Port 1040 may be taken on this machine, so this runs in
    a private network namespace."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("  (skipped: no private network namespace here)")
        return
    result = subprocess.run(["unshare", "-n", sys.executable, __file__, "--program", PROGRAM, "--worlds", WORLDS,
                             "--inside-namespace"], timeout=120)
    check(result.returncode == 0, "the check inside the namespace failed")


def inside_namespace():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with Program(headless=False) as program:
        check(program.port() == 1040, "port %s" % program.lines)
        for host in ("127.0.0.1", "::1"):
            client = Client(1040, host)
            check(client.ask("P", 16) == "P015000050000000", "start pose")
            check(client.ask("S08", 6) == "S08110" and client.ask("R", 3) == "R-1", "empty world")
            client.close()
            if host == "127.0.0.1":
                # The next client is served once the first one's leaving is seen.
                select.select([], [], [], 0.3)
        check(program.process.poll() is None, "the program ended")


# --- a PNG reader: 8-bit RGB or RGBA, not interlaced ------------------------


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    position, idat = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and colour in (2, 6) and interlace == 0, "PNG kind %d/%d" % (depth, colour))
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    channels = 3 if colour == 2 else 4
    raw, stride, previous, pixels, at = zlib.decompress(idat), width * channels, bytearray(width * channels), [], 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        pixels += [tuple(line[i:i + 3]) for i in range(0, stride, channels)]
        previous = line
    return width, height, pixels


CASES = [help_and_version, bad_values, bad_world, unusable_port, two_instances, without_display,
         record_snapshot_and_exit, record_to_standard_output, factor_and_end_signal, full_disk, fifo_targets,
         unread_standard_output, outputs_never_overwrite_worlds, early_and_repeated_signals, platform_failures,
         start_pose_warnings, robot_drives_through_obstacles, documented_recipe, lockstep_repeats, no_arguments]


def main():
    global PROGRAM, WORLDS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--worlds", required=True)
    parser.add_argument("--inside-namespace", action="store_true")
    parser.add_argument("cases", nargs="*", help="names of the cases to run (default: all)")
    args = parser.parse_args()
    PROGRAM, WORLDS = os.path.abspath(args.program), os.path.abspath(args.worlds)
    if args.inside_namespace:
        inside_namespace()
        return 0
    return run_cases(CASES, args.cases)


def run_cases(cases, names):
    """Runs the cases named (all when none is), each in one temporary folder;
    the exit status."""
    failed = 0
    with tempfile.TemporaryDirectory() as workdir:
        for case in cases:
            if names and case.__name__ not in names:
                continue
            try:
                case(workdir)
                print("ok  ", case.__name__, flush=True)
            except AssertionError as failure:
                failed += 1
                print("FAIL", case.__name__ + ":", failure, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
