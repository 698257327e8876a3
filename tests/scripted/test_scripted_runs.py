"""The program as scripts run it, and what comes out.

Each test starts the real program as a process (headless, on a free port
unless the test is about the port) and talks to it over real sockets: the
command line's options and its errors, several instances at once, the end
when the client leaves, the record, the snapshot, and the program without
arguments (port 1040, checked inside a private network namespace). Runs use
--speed max where time matters, so that nothing waits in real time.
"""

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
import subprocess
import sys
import time

import pytest

from scripted_program import TIMEOUT, Client, environment, memory, png_size, read_png, signal_set

HERE = os.path.dirname(os.path.abspath(__file__))
OPTIONS = ["--headless", "--port", "--listen", "--pose", "--speed", "--lockstep", "--extended", "--trials",
           "--max-ticks", "--idle-seconds", "--record",
           "--snapshot", "--exit-when-done", "--help", "--version"]


def test_help_and_version(start):
    with start("--help", headless=False) as program:
        program.expect_status(0)
        text = "\n".join(program.rest())
        for option in OPTIONS:
            assert option in text, "--help does not list " + option
    with start("--version", headless=False) as program:
        program.expect_status(0)
        assert program.rest() == ["Pranvik 4.0"], "--version printed %r" % program.lines


@pytest.mark.parametrize("arguments, named", [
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
])
def test_bad_values(start, room, arguments, named):
    with start(*arguments, room, headless=False) as program:
        program.expect_status(2)
        error = program.stderr()
        assert named in error and "--help" in error, "%s: stderr %r" % (arguments, error)
        assert program.rest() == [], "%s printed %r" % (arguments, program.lines)


def test_record_that_cannot_be_created(start, scratch):
    """A record that cannot be created is refused before anything runs."""
    with start("--port", "0", "--record", os.path.join(scratch, "no", "such", "folder.csv")) as program:
        program.expect_status(2)
        assert "Could not create the record" in program.stderr(), "record error"


@pytest.mark.parametrize("names, cause", [
    (["damaged.wld"], "abc"), (["missing.wld"], "No such file"), (["room.wld", "damaged.wld"], "abc"),
    (["nosuchworld"], "No such file"), (["folder"], "is a folder"), (["room.wld", "folder"], "is a folder"),
])
def test_bad_world(start, room, scratch, names, cause):
    """A world that fails to load ends a headless run, naming the file and
    what is wrong with it, also when the name has no extension or is a folder."""
    with open(os.path.join(scratch, "damaged.wld"), "w") as f:
        f.write("640 480\n10 10 abc\n")
    os.mkdir(os.path.join(scratch, "folder"))
    paths = [str(room) if name == "room.wld" else os.path.join(scratch, name) for name in names]
    with start("--port", "0", *paths) as program:
        program.expect_status(2)
        error = program.stderr()
        assert paths[-1] in error and cause in error and "extension" not in error, "%s: stderr %r" % (paths, error)
        assert not any(l.startswith("listening") for l in program.rest()), "listening with a bad world"


@pytest.mark.parametrize("arguments", [["--port", "{taken}"], ["--port", "0", "--listen", "192.0.2.1"]])
def test_unusable_port(start, arguments):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen(1)
        arguments = [a.format(taken=taken.getsockname()[1]) for a in arguments]
        with start(*arguments) as program:
            program.expect_status(3)
            assert "Could not listen on port" in program.stderr(), "%s: no message" % arguments


def test_two_instances(start):
    with start("--port", "0", "--pose", "100,60,0") as first, \
         start("--port", "0", "--pose", "200.5,70,-90", "--listen", "127.0.0.1") as second:
        ports = first.port(), second.port()
        assert ports[0] != ports[1] and 0 not in ports, "ports %s" % (ports,)
        clients = [Client(port) for port in ports]
        assert clients[0].ask("P", 16) == "P010000060000000", "first pose"
        assert clients[1].ask("P", 16) == "P0200500700-0900", "second pose"
        assert clients[0].ask("Mfirst", 1) == "M" and clients[1].ask("Mtwo\nlines", 1) == "M", "M replies"
        assert re.fullmatch(r"message at \d+\.\d s: first", first.line()), "first message: %r" % first.lines[-1]
        line = second.line()  # one line, whatever the text holds
        assert re.fullmatch(r"message at \d+\.\d s: two.*lines", line), "second message: %r" % line
        for client in clients:
            client.close()
        # --listen keeps the second to the address given.
        try:
            socket.create_connection(("::1", ports[1]), timeout=2).close()
            raise AssertionError("--listen 127.0.0.1 accepted a connection on ::1")
        except OSError:
            pass


@pytest.mark.parametrize("display, headless", [(None, False), (":97", True)])
def test_without_display(start, display, headless):
    """No display and no --headless: headless by itself. A display that cannot
    be reached does not matter with --headless."""
    program_env = environment() if display is None else environment(DISPLAY=display)
    with start("--port", "0", env=program_env, headless=headless) as program:
        client = Client(program.port())
        assert client.ask("S00", 6) == "S00110", "sonar in an empty world"
        client.close()


def test_record_snapshot_and_exit(start, worlds, scratch):
    """One scripted trial: a world, a start pose, the max pace, a record, a
    snapshot, and the end when the client leaves."""
    record = os.path.join(scratch, "run.csv")
    snapshot = os.path.join(scratch, "run.png")
    with start("--port", "0", "--speed", "max", "--pose", "150,50,0", "--record", record,
               "--snapshot", snapshot, "--exit-when-done", os.path.join(worlds, "room.wld")) as program:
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
        program.expect_status(0)
        assert any(line.endswith(" s: done") for line in program.rest()), "the message line"

    with open(record) as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "the record ends with a whole line"
    header, rows = lines[0].split(","), [line.split(",") for line in lines[1:-1]]
    assert (len(header) == 43 and header[:7] == ["tick", "time", "x", "y", "heading", "speed", "turn_rate"]
          and header[7] == "sonar0" and header[-1] == "bumper19"), "header %r" % header
    assert len(rows) >= 20, "%d rows" % len(rows)
    for number, row in enumerate(rows, start=1):
        assert len(row) == 43, "row %d has %d columns" % (number, len(row))
        assert int(row[0]) == number and float(row[1]) == number / 10, "row %d: tick %s time %s" % (number, row[0], row[1])
        assert all(5 <= int(v) <= 110 for v in row[7:23]) and all(v in "01" for v in row[23:]), "row %d" % number
    moves = {round(math.hypot(float(b[2]) - float(a[2]), float(b[3]) - float(a[3])), 9) for a, b in zip(rows, rows[1:])}
    assert moves == {0.0, 2.0}, "the robot moves by %s a tick" % moves
    final = rows[-1]
    assert tuple(int(float(v) * 10) for v in final[2:5]) == last, "last row %s, pose %s" % (final[2:5], last)
    assert [int(v) for v in final[7:23]] == sonars, "sonars %s, replies %s" % (final[7:23], sonars)
    assert ("1" in final[23:]) == bumper, "bumpers"

    width, height, pixels = read_png(snapshot)
    assert (width, height) == (640, 480), "snapshot of %dx%d" % (width, height)
    assert pixels[5 * width + 320] == (0, 0, 0) and pixels[100 * width + 100] == (255, 255, 255), "walls, floor"
    robot_x, robot_y = (int(float(v)) for v in final[2:4])
    near = [pixels[y * width + x] for y in range(robot_y - 9, robot_y + 10) for x in range(robot_x - 9, robot_x + 10)]
    assert (255, 0, 0) in near, "the robot's red heading line at its last pose"
    assert pixels.count((192, 192, 192)) >= 10, "the trail of its circle"


def test_record_to_standard_output(start, worlds, scratch):
    """With --record -, standard output holds the record alone: the listening
    line and the messages go to standard error."""
    with start("--port", "0", "--speed", "max", "--record", "-", "--exit-when-done") as program:
        client = Client(program.port(on_stderr=True))
        while client.pose()[0] == 1500:
            client.ask("V0100 000", 1)
        client.ask("Mhello", 1)
        client.close()
        program.expect_status(0)
        lines = program.rest()
        assert lines[0].split(",")[:3] == ["tick", "time", "x"], lines[:2]
        assert len(lines) > 3 and all(len(line.split(",")) == 43 for line in lines[1:]), ("not only rows: %r" % [
            line for line in lines[1:] if len(line.split(",")) != 43][:3])
        assert re.search(r"^message at \d+\.\d s: hello$", program.stderr(), re.M), program.stderr()


def test_factor_and_end_signal(start, worlds, scratch):
    """--speed 100 runs far more ticks than real time would; SIGTERM ends the
    program as Exit does, and the snapshot is written."""
    record = os.path.join(scratch, "fast.csv")
    snapshot = os.path.join(scratch, "end.png")
    with start("--port", "0", "--speed", "100", "--record", record, "--snapshot", snapshot) as program:
        client = Client(program.port())
        select.select([], [], [], 1.0)
        client.close()
        program.process.send_signal(signal.SIGTERM)
        program.expect_status(0)
    with open(record) as f:
        rows = f.read().count("\n") - 1
    assert rows > 100, "%d ticks in a second at 100 times real time" % rows
    assert read_png(snapshot)[:2] == (501, 240), "the snapshot of the start-up window"


def limit_file_size(size):
    """For preexec_fn: files of the process cannot grow past size bytes, as on
    a full disk (the writes fail with EFBIG)."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


# A snapshot or a record that the disk cannot take: /dev/full, and files that
# cannot grow past the process's file size limit.
@pytest.mark.parametrize("limit, reason", [(None, "No space left"), (1000, "too large")], ids=["full", "limited"])
def test_full_disk_snapshot(start, worlds, scratch, limit, reason):
    """The snapshot ends the program with status 1 and the reason, leaving
    no part of a picture."""
    snapshot = os.path.join(scratch, "limited.png")
    if limit is None:
        snapshot = os.path.join(scratch, "full.png")
        os.symlink("/dev/full", snapshot)
    with start("--port", "0", "--snapshot", snapshot, "--exit-when-done", os.path.join(worlds, "maze.wld"),
               preexec_fn=limit and limit_file_size(limit)) as program:
        Client(program.port()).close()
        program.expect_status(1)
        error = program.stderr()
        assert "Could not write the picture" in error and reason in error, "%s: stderr %r" % (snapshot, error)
    if limit is not None:
        assert os.path.getsize(snapshot) == 0, "a part of a picture is left: %d bytes" % os.path.getsize(snapshot)


def test_full_disk_record(start, scratch):
    """The record is reported once and ends on its last whole row, and the
    run goes on."""
    record = os.path.join(scratch, "limited.csv")
    with start("--port", "0", "--speed", "max", "--record", record, "--exit-when-done",
               preexec_fn=limit_file_size(50000)) as program:
        client = Client(program.port())
        client.ask("V0010 100", 1)
        # A second at the max pace: thousands of ticks, far past what the file takes.
        first = client.pose()
        end = time.monotonic() + 1
        while time.monotonic() < end:
            client.pose()
        assert client.pose() != first, "the run stopped"
        client.close()
        program.expect_status(0)
        error = program.stderr()
        assert error.count("Could not write the record") == 1 and "too large" in error, "stderr %r" % error
    with open(record, "rb") as f:
        text = f.read()
    assert 40000 < len(text) <= 50000 and text.endswith(b"\n"), ("the record ends mid-row: %d bytes, %r" % (
        len(text), text[-30:]))
    assert all(len(row.split(b",")) == 43 for row in text.split(b"\n")[:-1]), "a row is not whole"


def test_fifo_targets(start, program, scratch):
    """A FIFO that no program reads, named as the record or the snapshot,
    neither hangs the program nor makes it deaf to signals; a pipe that a
    program reads (bash's >(...)) takes the record."""
    executable = program  # the name is taken by the processes below
    record = os.path.join(scratch, "fifo.csv")
    snapshot = os.path.join(scratch, "fifo.png")
    os.mkfifo(record)
    os.mkfifo(snapshot)
    with start("--port", "0", "--record", record) as program:
        program.expect_status(2)
        assert "no program reads" in program.stderr(), program.stderr()
    for end in (signal.SIGTERM, signal.SIGINT):
        with start("--port", "0", "--snapshot", snapshot) as program:
            program.port()
            program.process.send_signal(end)
            program.expect_status(1)
            assert "Could not write the picture" in program.stderr() and "no program reads" in program.stderr(), program.stderr()

    packed = os.path.join(scratch, "run.csv.gz")
    script = 'exec "$0" --headless --port 0 --speed max --record >(gzip > "$1") --exit-when-done'
    with start(command=["bash", "-c", script, executable, packed]) as program:
        client = Client(program.port())
        client.ask("V0100 000", 1)
        while client.pose()[0] < 1600:
            pass
        client.close()
        program.expect_status(0)
    deadline = time.monotonic() + TIMEOUT
    while True:  # gzip ends after the program
        try:
            with gzip.open(packed, "rb") as f:
                rows = f.read().split(b"\n")
            break
        except (EOFError, OSError):
            assert time.monotonic() < deadline, "gzip did not finish"
            time.sleep(0.05)
    assert rows[0].startswith(b"tick,") and rows[-1] == b"" and len(rows) > 12, "%d lines" % len(rows)
    assert all(len(row.split(b",")) == 43 for row in rows[1:-1]), "a row is not whole"


def test_unread_standard_output(start, worlds, scratch):
    """Standard output is a pipe that nobody reads: the program neither
    blocks nor grows without end. Its failure is reported once, the server
    answers on, and SIGTERM ends the program as usual."""
    with start("--port", "0") as program:  # headless: a line for every M request
        client = Client(program.port())
        for _ in range(15000):  # 1.7 MB of lines, more than the pipe and the program hold
            assert client.ask("M" + "x" * 99, 1) == "M", "the M reply"
        assert client.pose() == (1500, 500, 0), "the pose"
        program.process.send_signal(signal.SIGTERM)
        assert program.wait() == -signal.SIGTERM, "SIGTERM"
        assert program.stderr().count("Could not write to standard output") == 1, program.stderr()

    with start("--port", "0", "--speed", "max", "--record", "-") as program:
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
        assert grown < 24 << 10, "the program grew by %d KB" % grown
        program.process.send_signal(signal.SIGTERM)
        assert program.wait() == -signal.SIGTERM, "SIGTERM"




# {world}: the world of the run, v.wld, which the outputs must leave alone.
@pytest.mark.parametrize("arguments, named", [
    (["--record", "{world}"], "--record"),
    (["--record", "{scratch}/symbolic.csv"], "--record"),
    (["--record", "{scratch}/hard.csv"], "--record"),
    (["--snapshot", "{scratch}/alias.png"], "--snapshot"),
    (["--record", "-"], "--record"),  # standard output appends to the world
    (["--record", "{scratch}/both.png", "--snapshot", "{scratch}/both.png", "{room}"], "one file"),
])
def test_outputs_never_overwrite_worlds(start, room, scratch, arguments, named):
    """The record and the snapshot are never one of the worlds, however they
    are named, nor one file."""
    world = os.path.join(scratch, "v.wld")
    with open(world, "w") as f:
        f.write("400 300\n10 10 50 50\n")
    with open(world, "rb") as f:
        content = f.read()
    os.symlink(world, os.path.join(scratch, "symbolic.csv"))
    os.link(world, os.path.join(scratch, "hard.csv"))
    os.symlink(world, os.path.join(scratch, "alias.png"))
    open(os.path.join(scratch, "both.png"), "w").close()
    arguments = [a.format(world=world, scratch=scratch, room=room) for a in arguments]
    with open(world, "ab") as output:
        with start("--port", "0", *arguments, world, stdout=output) as program:
            program.expect_status(2)
            assert named in program.stderr(), "%s: stderr %r" % (arguments, program.stderr())
    with open(world, "rb") as f:
        assert f.read() == content, "%s: the world file changed" % arguments


def test_record_made_once_the_worlds_have_loaded(start, scratch):
    record = os.path.join(scratch, "new.csv")
    with start("--port", "0", "--record", record, os.path.join(scratch, "missing.wld")) as program:
        program.expect_status(2)
    assert not os.path.exists(record), "a record file was made for a run that did not start"


def test_early_and_repeated_signals(start, worlds, scratch):
    """With --snapshot, SIGTERM ends the program as Exit does from its first
    moment (here while Qt starts and a 5000 x 5000 world loads), and signals
    that come while the snapshot is written leave its status 0."""
    world = os.path.join(scratch, "large.wld")
    with open(world, "w") as f:
        f.write("5000 5000\n" + "".join("%d 100 %d 4900\n" % (x, x + 20) for x in range(100, 4900, 100)))
    snapshot = os.path.join(scratch, "early.png")
    with start("--port", "0", "--snapshot", snapshot, world) as program:
        pid = program.process.pid
        deadline = time.monotonic() + TIMEOUT
        # main has begun once SIGPIPE is ignored: its first lines do that.
        while signal.SIGPIPE not in signal_set(pid, "SigIgn"):
            assert time.monotonic() < deadline and program.process.poll() is None, "the program never started"
        program.process.send_signal(signal.SIGTERM)
        program.expect_status(0)
    assert png_size(snapshot) == (4096, 4096), "snapshot of %s" % (png_size(snapshot),)

    snapshot = os.path.join(scratch, "repeated.png")
    with start("--port", "0", "--snapshot", snapshot, world) as program:
        program.port()
        while program.process.poll() is None:
            program.process.send_signal(signal.SIGTERM if random.random() < 0.7 else signal.SIGINT)
            time.sleep(0.005)
        program.expect_status(0)
    assert png_size(snapshot) == (4096, 4096), "snapshot of %s" % (png_size(snapshot),)


@pytest.mark.parametrize("arguments, changes", [
    (["-platform", "bogus"], {}),
    (["-platform", "bogus", "--headless"], {}),
    ([], {"QT_QPA_PLATFORM": "bogus"}),
    ([], {"QT_QPA_PLATFORM": "xcb", "DISPLAY": ":97"}),
])
def test_platform_that_cannot_start(start, arguments, changes):
    """A platform that cannot start, asked for (-platform, QT_QPA_PLATFORM),
    is named in a message and the status is 2."""
    env = environment(**changes)
    with start(*arguments, "--port", "0", env=env, headless=False) as program:
        program.expect_status(2)
        error = program.stderr()
        named = env.get("QT_QPA_PLATFORM") if "-platform" not in arguments else "bogus"
        assert "window platform '%s' could not be started" % named in error, "%s: %r" % (arguments, error)


def test_platform_chosen_by_qt_that_cannot_start(start):
    """A platform chosen by Qt that cannot start (a DISPLAY with no server
    behind it): the program runs headless with a warning."""
    with start("--port", "0", "--pose", "10,20,0", env=environment(DISPLAY=":97"), headless=False) as program:
        client = Client(program.port())
        assert client.ask("P", 16) == "P001000020000000", "the pose"
        client.close()
        program.kill()
        assert "running headless" in program.stderr(), program.stderr()


# {room}: the sample room, 640 x 480, walls 5 pixels thick.
@pytest.mark.parametrize("arguments, warning", [
    (["--pose", "700,50,0", "{room}"], "outside the world, which is 640 x 480"),
    (["--pose", "100,-0.5,0", "{room}"], "outside the world"),
    (["--pose", "600,50,0"], "outside the world, which is 501 x 240"),
    (["--pose", "320,2,0", "{room}"], "inside an obstacle"),
    (["--pose", "100,100,0", "{room}"], None),
    (["{room}"], None), ([], None),
])
def test_start_pose_warnings(start, room, arguments, warning):
    """A start pose outside the world, or with the robot's centre in an
    obstacle, is warned about on standard error; the run starts all the same."""
    arguments = [a.format(room=room) for a in arguments]
    with start("--port", "0", *arguments) as program:
        client = Client(program.port())
        assert client.ask("S00", 6).startswith("S00"), "the server"
        client.close()
        program.kill()
        error = program.stderr()
        if warning:
            assert "pranvik: warning:" in error and warning in error, "%s: stderr %r" % (arguments, error)
        else:
            assert "warning" not in error, "%s: stderr %r" % (arguments, error)


def test_robot_drives_through_obstacles(start, source_dir, scratch):
    """Obstacles stop the sensors, not the robot, as the README, the docs and
    the help say: it drives through a wall that its bumpers touch."""
    world = os.path.join(scratch, "wall.wld")
    with open(world, "w") as f:
        f.write("400 300\n200 0 220 300\n")
    with start("--port", "0", "--lockstep", "--pose", "100,150,0", world) as program:
        client = Client(program.port())
        client.ask("V0500 000", 1)
        client.ask("T0019", 1)  # 5 pixels a tick: the front bumper on the wall
        assert client.ask("B", 2) == "B1", "the bumper does not touch the wall"
        client.ask("T0021", 1)
        assert client.pose() == (3000, 1500, 0), "stopped at %s" % (client.pose(),)
        client.close()
    source = source_dir
    docs = os.path.join(source, "docs")
    for page in ["README.md"] + [os.path.join("docs", name) for name in sorted(os.listdir(docs))
                                 if name.endswith(".md")]:
        with open(os.path.join(source, page)) as f:
            assert "stop the robot" not in f.read(), "%s says that obstacles stop the robot" % page


def test_documented_recipe(program, source_dir, scratch):
    """The recipe for a headless run in the docs' command-line page, the help
    and the manual page, with a world that is not there, ends with the
    simulator's error and status instead of waiting for a port for ever."""
    source = source_dir
    with open(os.path.join(source, "docs", "command-line.md")) as f:
        docs_recipe = re.search(r"A headless run of the wanderer.*?```\n(.*?)```", f.read(), re.S).group(1)
    with open(os.path.join(source, "help", "commandline.html")) as f:
        page = html.unescape(re.search(r'<h2 id="example">.*?<pre>(.*?)</pre>', f.read(), re.S).group(1))
    with open(os.path.join(source, "packaging", "pranvik.1.in")) as f:
        manual = re.search(r"\.SH EXAMPLES.*?\.RS\n(.*?)\.RE", f.read(), re.S).group(1)
    manual = manual.replace("\\-", "-").replace("\\e", "\\").replace("/usr/share/pranvik/", "")
    for recipe in (docs_recipe.replace("./pranvik run ", "pranvik "), page, manual):
        script = recipe.replace("pranvik ", shlex.quote(program) + " ", 1).replace("worlds/maze.wld", "no-such.wld")
        assert script.count(program) == 1, "the recipe starts no simulator: %r" % recipe
        try:
            result = subprocess.run(["bash", "-c", script], cwd=scratch, capture_output=True, timeout=TIMEOUT,
                                    env=environment())
        except subprocess.TimeoutExpired:
            raise AssertionError("the recipe waits for ever: %r" % recipe) from None
        error = result.stderr.decode(errors="replace")
        assert result.returncode == 2 and "no-such.wld" in error, "status %d, stderr %r" % (result.returncode, error)


def test_lockstep_repeats(start, worlds, scratch):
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
        record = os.path.join(scratch, "lockstep-%d.csv" % len(runs))
        snapshot = os.path.join(scratch, "lockstep-%d.png" % len(runs))
        with start("--port", "0", "--lockstep", "--record", record, "--snapshot", snapshot, "--exit-when-done",
                   os.path.join(worlds, "maze.wld")) as program:
            client = Client(program.port())
            replies = []
            for request, length in script:
                if pause:
                    select.select([], [], [], pause.choice((0, 0, 0.0005, 0.002, 0.005)))
                replies.append(client.ask(request, length))
            client.close()
            program.expect_status(0)
            lines = program.rest()
        with open(record, "rb") as f, open(snapshot, "rb") as g:
            runs.append((f.read(), g.read(), replies, lines))
    assert runs[0][0].count(b"\n") == 1 + 1 + 5 + 500 + 3 + 60 + 9999 + 10, "rows in the record"
    assert runs[0][0] == runs[1][0], "the records differ"
    assert runs[0][1] == runs[1][1], "the snapshots differ"
    assert runs[0][2] == runs[1][2], "the replies differ"
    assert runs[0][3][1:] == runs[1][3][1:] == ["message at 0.6 s: half way"], "the lines %r" % runs[0][3]


def test_no_arguments(program):
    """Without arguments: port 1040 on every interface, the robot at (150, 50)
    in an empty world. Port 1040 may be taken on this machine, so this runs in
    a private network namespace."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        pytest.skip("no private network namespace here")
    check = "import sys; from scripted_program import inside_namespace; inside_namespace(sys.argv[1])"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")])))
    result = subprocess.run(["unshare", "-n", sys.executable, "-c", check, program], env=env, timeout=120)
    assert result.returncode == 0, "the check inside the namespace failed"
