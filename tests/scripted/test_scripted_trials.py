"""The combined request, fresh trials and the trial limits, through the real
program as a process and real sockets.

G against V, T and Q in two processes; trials one after another in one
program against as many programs started afresh at each trial's pose, trial
for trial byte for byte; the tick limit at its exact tick, at every pace;
the idle limit after its time; the statuses they end the program with; the
closing remark of the record; malformed and misplaced requests reported and
unanswered.
"""

import os
import re
import select
import signal
import time

import pytest

from scripted_program import TIMEOUT, Client

STATE = 94  # bytes of a state reply while the pose fits its fields


@pytest.fixture
def world(worlds):
    """world(name): the sample world's path."""
    return lambda name: os.path.join(worlds, name)


def silent(client, request, seconds=0.3):
    """Sends request and checks that nothing comes back within seconds."""
    client.sock.sendall(request.encode())
    ready, _, _ = select.select([client.sock], [], [], seconds)
    assert not ready, "%r was answered: %r" % (request, client.sock.recv(200) if ready else b"")


def closed(client, request, seconds=5):
    """Sends request and checks that the program closes the connection
    without a reply; the seconds it took."""
    start = time.monotonic()
    try:
        client.sock.sendall(request.encode())
    except OSError:
        return time.monotonic() - start
    client.sock.settimeout(seconds)
    try:
        data = client.sock.recv(200)
    except ConnectionResetError:
        data = b"reset"
    assert data == b"", "after the limit %r got %r instead of the connection's end" % (request, data)
    return time.monotonic() - start


def files(*paths):
    result = []
    for path in paths:
        with open(path, "rb") as f:
            result.append(f.read())
    return result


# A script of requests and the lengths of their replies; G and the three it
# stands for are checked against each other, the rest are driven alike.
def script(seed):
    if seed == 2:  # a trial without a tick: the robot as drawn before any step
        return [("Q", STATE), ("P", 16)]
    steps = [("V0200 150", 1), ("T", 1), ("Q", STATE), ("G0300-2000005", STATE), ("Mhalf", 1),
             ("L%05d%05d00450" % (1500 + seed * 100, 1200), 1), ("G0100 9000020", STATE), ("S03", 6), ("R", 3),
             ("G-0500000", STATE), ("P", 16), ("G0200 9009999", STATE), ("A", 1), ("T0003", 1), ("Q", STATE)]
    return steps


def test_combined_equals_three_requests(start, world, scratch):
    """G with its count, with a short one and without one gives what V, T and
    Q give: the same effect (record, snapshot) and the same reply after its
    letter."""
    plans = {
        "G": [("G0200 150", STATE), ("G0300-2000005", STATE), ("G0100 9005", STATE), ("G-0500000", STATE),
              ("G0200 9009999", STATE), ("G0000 0000012", STATE)],
        "VTQ": [],
    }
    for request, _ in plans["G"]:
        count = request[9:] or "1"
        plans["VTQ"] += [("V" + request[1:9], 1), ("T%04d" % int(count), 1), ("Q", STATE)]
    runs = {}
    for name, plan in plans.items():
        record, snapshot = (os.path.join(scratch, "combined-%s.%s" % (name, kind)) for kind in ("csv", "png"))
        with start("--port", "0", "--lockstep", "--pose", "320,240,0", "--record", record, "--snapshot", snapshot,
                   "--exit-when-done", world("maze.wld")) as program:
            client = Client(program.port())
            replies = [client.ask(request, length) for request, length in plan]
            client.close()
            program.expect_status(0)
        runs[name] = (replies, files(record, snapshot))
    states = [reply[1:] for reply in runs["G"][0]]
    assert all(reply.startswith("G") for reply in runs["G"][0]), "G's replies: %r" % runs["G"][0][:2]
    assert states == [reply[1:] for reply in runs["VTQ"][0][2::3]], "G's replies are not Q's"
    assert runs["VTQ"][0][0::3] == ["V"] * 6 and runs["VTQ"][0][1::3] == ["T"] * 6, "V and T replies"
    assert int(states[-1][:10]) == 1 + 5 + 5 + 1 + 9999 + 12, "the ticks G ran: %s" % states[-1][:10]
    assert runs["G"][1] == runs["VTQ"][1], "the records or the snapshots differ"


def test_trials_equal_fresh_programs(start, world, scratch):
    """Trials run one after another in one program give, trial for trial,
    the records, snapshots and replies of programs started afresh at each
    trial's pose with the same options; no trial file exists before the
    first N; the last trial's files are written when the program ends."""
    poses = [(100.0, 60.0, 90.0), (300.0, 200.0, 45.0), (440.0, 120.0, -90.0), (250.5, 180.0, 12.5)]
    folder = os.path.join(scratch, "trials")
    os.mkdir(folder)
    pattern = os.path.join(folder, "t{trial}")
    options = ["--port", "0", "--lockstep", "--max-ticks", "12000"]
    reused = []
    with start(*options, "--trials", "--record", pattern + ".csv", "--snapshot", pattern + ".png",
               world("room.wld")) as program:
        port = program.port()
        client = Client(port)
        client.ask("G0200 1500010", STATE)  # before the first trial: nothing recorded
        client.close()
        assert os.listdir(folder) == [], "files before the first trial: %s" % os.listdir(folder)
        for number, pose in enumerate(poses, start=1):
            client = Client(port)
            fields = "".join("%05d" % round(v * 10) for v in pose)
            assert client.ask("N" + fields, 11) == "N%010d" % number, "trial %d's number" % number
            replies = [client.ask(request, length) for request, length in script(number)]
            client.close()
            reused.append(replies)
        program.process.send_signal(signal.SIGTERM)
        program.expect_status(0)
    for number, pose in enumerate(poses, start=1):
        record, snapshot = (os.path.join(scratch, "fresh-%d.%s" % (number, kind)) for kind in ("csv", "png"))
        with start(*options, "--pose", ",".join(repr(v) for v in pose), "--record", record, "--snapshot",
                   snapshot, "--exit-when-done", world("room.wld")) as program:
            client = Client(program.port())
            replies = [client.ask(request, length) for request, length in script(number)]
            client.close()
            program.expect_status(0)
        assert replies == reused[number - 1], "trial %d's replies differ" % number
        trial = files("%s%d.csv" % (pattern[:-len("{trial}")], number), "%s%d.png" % (pattern[:-len("{trial}")], number))
        fresh = files(record, snapshot)
        assert trial[0] == fresh[0], "trial %d's record differs" % number
        assert trial[1] == fresh[1], "trial %d's snapshot differs" % number
        assert fresh[0].count(b"\n") == (1 if number == 2 else 1 + 1 + 5 + 20 + 1 + 9999 + 3), "trial %d's rows" % number


def test_tick_limit(start, world, scratch):
    """--max-ticks: a T or G runs up to the limit and is answered, then the
    client is disconnected; the record's last line says so; --exit-when-done
    ends with 4. At the max pace the run stops at the very tick."""
    record = os.path.join(scratch, "limit.csv")
    with start("--port", "0", "--lockstep", "--max-ticks", "25", "--record", record, "--exit-when-done",
               world("room.wld")) as program:
        client = Client(program.port())
        assert client.ask("T0010", 1) == "T", "T"
        assert client.ask("G0200 0000010", STATE)[1:11] == "0000000020", "G before the limit"
        assert client.ask("G0200 9009999", STATE)[1:11] == "0000000025", "G reaching the limit stops at it"
        closed(client, "Q")
        program.expect_status(4)
    lines = open(record).read().split("\n")
    assert lines[-2:] == ["# ended: tick limit 25", ""] and len(lines) == 1 + 25 + 2, "the record's end: %r" % lines[-3:]
    assert lines[-3].startswith("25,2.5,"), "the last row: %r" % lines[-3]

    with start("--port", "0", "--speed", "max", "--max-ticks", "300", "--record", record, "--exit-when-done",
               world("room.wld")) as program:
        client = Client(program.port())
        client.sock.settimeout(TIMEOUT)
        assert client.sock.recv(10) == b"", "the connection ends at the limit"
        program.expect_status(4)
    lines = open(record).read().split("\n")
    assert len(lines) == 1 + 300 + 2 and lines[-2] == "# ended: tick limit 300", "at the max pace: %r" % lines[-3:]

    # Without --exit-when-done the program goes on, and the trial that ended runs no more ticks.
    with start("--port", "0", "--lockstep", "--max-ticks", "3", "--record", record, world("room.wld")) as program:
        port = program.port()
        client = Client(port)
        assert client.ask("T0005", 1) == "T", "T up to the limit"
        closed(client, "T")
        client = Client(port)
        silent(client, "G0100 100")
        assert client.ask("Q", STATE)[1:11] == "0000000003", "no tick after the limit"
        client.close()
        program.process.send_signal(signal.SIGTERM)
        program.expect_status(-signal.SIGTERM)  # nothing to write at the end: ended at once
        assert "the trial has ended (tick limit 3)" in program.stderr(), program.stderr()


def test_idle_limit(start, world, scratch):
    """--idle-seconds (a fraction here): a client that sends nothing that
    long is disconnected, with a line on standard error; one that keeps
    asking is not; --exit-when-done ends with 5."""
    record = os.path.join(scratch, "idle.csv")
    with start("--port", "0", "--lockstep", "--idle-seconds", "0.5", "--record", record, "--exit-when-done",
               world("room.wld")) as program:
        client = Client(program.port())
        for _ in range(8):  # 1.2 s in all, never 0.5 s silent
            select.select([], [], [], 0.15)
            client.ask("G0200 0000002", STATE)
        start = time.monotonic()
        client.sock.settimeout(TIMEOUT)
        assert client.sock.recv(10) == b"", "the connection ends"
        waited = time.monotonic() - start
        assert 0.45 <= waited < 3, "disconnected after %.2f s" % waited
        program.expect_status(5)
        assert re.search(r"the client at 127\.0\.0\.1 sent nothing for 0\.5 s", program.stderr()), program.stderr()
    lines = open(record).read().split("\n")
    assert lines[-2:] == ["# ended: idle 0.5 s", ""] and len(lines) == 1 + 16 + 2, "the record's end: %r" % lines[-3:]


def test_trials_and_limits(start, world, scratch):
    """With --trials a limit ends the trial, not the program: N starts the
    next one, whose ticks run again. A client that did not start the trial
    is disconnected at the limit; one whose N started it stays, its T
    refused, for its next N. N's mistakes are reported and get no reply:
    malformed fields, and files that would overwrite a world."""
    folder = os.path.join(scratch, "limited-trials")
    os.mkdir(folder)
    third = os.path.join(folder, "3.wld")  # a world, and what trial 3's record would be named
    with open(world("room.wld"), "rb") as f, open(third, "wb") as g:
        g.write(f.read())
    with start("--port", "0", "--lockstep", "--trials", "--max-ticks", "5", "--record",
               os.path.join(folder, "{trial}.wld"), "--snapshot", os.path.join(folder, "{trial}.png"),
               world("room.wld"), third) as program:
        port = program.port()
        client = Client(port)
        assert client.ask("N015000050000000", 11) == "N0000000001", "the first trial"
        client.close()
        client = Client(port)
        assert client.ask("T0009", 1) == "T", "T up to the limit"
        closed(client, "Q")
        client = Client(port)
        silent(client, "T")
        for request in ("N0150000500", "N01500000509e999"):
            silent(client, request)
        assert client.ask("N015000050000000", 11) == "N0000000002", "the second trial"
        assert client.ask("T0002", 1) == "T", "ticks in the next trial"
        silent(client, "N015000050000000")
        assert client.ask("T", 1) == "T", "the second trial goes on"
        assert client.ask("T0009", 1) == "T", "T up to the limit of the client's own trial"
        silent(client, "T")
        assert client.ask("Q", STATE)[1:11] == "0000000005", "its connection kept, no tick after the limit"
        client.close()
        program.process.send_signal(signal.SIGTERM)
        program.expect_status(0)
        errors = program.stderr()
        for text in ("the trial has ended (tick limit 5)", "is not a valid floating point value", "out of range",
                     "is the world file"):
            assert text in errors, "%r not reported: %r" % (text, errors)
    with open(third, "rb") as f, open(world("room.wld"), "rb") as g:
        assert f.read() == g.read(), "a world was overwritten"
    lines = open(os.path.join(folder, "1.wld")).read().split("\n")
    assert len(lines) == 1 + 5 + 2 and lines[-2] == "# ended: tick limit 5", "trial 1's record: %r" % lines[-3:]
    lines = open(os.path.join(folder, "2.wld")).read().split("\n")
    assert len(lines) == 1 + 5 + 2 and lines[-2] == "# ended: tick limit 5", "trial 2's record: %r" % lines[-3:]
    assert sorted(os.listdir(folder)) == ["1.png", "1.wld", "2.png", "2.wld", "3.wld"], os.listdir(folder)

