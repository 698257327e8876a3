"""The client libraries and the example programs against a fake simulator.

The fake listens on a free port and answers from a script, so that it can
give what the simulator gives only far off the world (pose replies wider than
16 bytes), stay silent, or send malformed replies. Each case runs through the
Python client in this process and through the C++ client in client_probe,
which print the same lines. Then the example programs meet a simulator that
is not running, one that serves another client (a silent one), and Ctrl-C.
"""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import pranvik as pvk

TIMEOUT = 1.0  # the clients' reply timeout in these cases, seconds


IDLE_STATE = b"0000000000" + b"110" * 16 + b"0" * 20 + b"015000050000000"


def idle_robot(request):
    """The reply of the simulator with the robot at its start pose in an empty
    world, lock-step requests included."""
    letter = request[:1]
    if letter in (b"A", b"V", b"M", b"T", b"L"):
        return letter
    if letter == b"Q":
        return request + IDLE_STATE
    values = {b"B": b"0", b"R": b"-1", b"P": b"015000050000000", b"S": b"110"}
    return request + values[letter] if letter in values else None


class FakeSimulator:
    """Serves every connection on a free port. The first request of each
    connection is answered as the idle robot (the clients' probe); the next
    ones take the scripted replies in turn (bytes, or None for silence), and
    once those are used up, the idle robot answers again. A silent fake never
    answers, like a simulator serving another client. Every request received
    is kept in requests."""

    def __init__(self, script=(), silent=False):
        self.script = list(script)
        self.silent = silent
        self.requests = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        # A plain close would leave the accept below waiting, and the port listening.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        first = True
        with connection:
            while True:
                try:
                    request = connection.recv(4096)
                except OSError:
                    return
                if not request:
                    return
                self.requests.append(request)
                if self.silent:
                    continue
                if not first and self.script:
                    reply = self.script.pop(0)
                else:
                    reply = idle_robot(request)
                first = False
                if reply is not None:
                    connection.sendall(reply)


def python_calls(port, calls):
    """The lines client_probe prints, made with the Python client."""
    try:
        robot = pvk.Connection(port=port, timeout=TIMEOUT)
    except pvk.ProtocolError as error:
        return [f"error: {error}"]
    lines = ["connected"]
    with robot:
        for call in calls:
            try:
                if call == "pose":
                    lines.append("ok %.1f %.1f %.1f" % robot.pose())
                elif call == "bumper":
                    lines.append("ok %d" % robot.bumper())
                elif call == "first_bumper":
                    value = robot.first_bumper()
                    lines.append("ok %d" % (-1 if value is None else value))
                elif call.startswith("sonar:"):
                    lines.append("ok %d" % robot.sonar(int(call[6:])))
                elif call == "state":
                    st = robot.state()
                    lines.append("ok %d %.1f %.1f %.1f %s %s" % (
                        st.tick, st.x, st.y, st.heading, ",".join(map(str, st.sonars)),
                        "".join("1" if b else "0" for b in st.bumpers)))
                elif call.startswith("step:"):
                    robot.step(int(call[5:]))
                    lines.append("ok")
                elif call.startswith("place:"):
                    robot.place(*(float(v) for v in call[6:].split(":")))
                    lines.append("ok")
                else:
                    raise AssertionError(f"unknown call {call}")
            except pvk.ProtocolError as error:
                lines.append(f"error: {error}")
            except Exception as error:  # noqa: BLE001 - any other exception is a failure to show
                lines.append(f"raised {type(error).__name__}: {error}")
    return lines


# name, replies after the probe, calls, the lines expected, and the requests
# the fake must have seen (none after a failure that breaks the connection).
CASES = [
    ("x beyond 9999.9 and a negative y, then the next reply in step",
     [b"P123456-050000000"], ["pose", "bumper"],
     ["connected", "ok 12345.6 -50.0 0.0", "ok 0"], [b"B", b"P", b"B"]),
    ("x beyond 9999.9 with no tenths: y cannot start with a 0",
     [b"P1234500050000000"], ["pose"],
     ["connected", "ok 12345.0 50.0 0.0"], [b"B", b"P"]),
    ("x and y below -999.9",
     [b"P-12345-999999-0900"], ["pose", "sonar:3"],
     ["connected", "ok -1234.5 -99999.9 -90.0", "ok 110"], [b"B", b"P", b"S03"]),
    ("positions at the 32-bit limits",
     [b"P2147483647-2147483648-1800"], ["pose", "pose"],
     ["connected", "ok 214748364.7 -214748364.8 -180.0", "ok 150.0 50.0 0.0"], [b"B", b"P", b"P"]),
    ("y beyond 9999.9 after a narrow x",
     [b"P0999099999901800"], ["pose"],
     ["connected", "ok 999.0 99999.9 180.0"], [b"B", b"P"]),
    ("a pose that splits two ways raises, the next reply stays in step",
     [b"P1234565000000000"], ["pose", "first_bumper"],
     ["connected", "error: pose reply 'P1234565000000000' is ambiguous: x and y may be "
      "(1234.5, 65000.0) or (12345.6, 5000.0)", "ok -1"], [b"B", b"P", b"R"]),
    ("a pose that splits no way raises, the next reply stays in step",
     [b"P0150000050000000"], ["pose", "pose"],
     ["connected", "error: malformed pose reply 'P0150000050000000'", "ok 150.0 50.0 0.0"],
     [b"B", b"P", b"P"]),
    ("no reply in time breaks the connection: later calls raise at once",
     [None], ["pose", "bumper", "pose"],
     ["connected", "error: no reply to 'P' within 1 s (a malformed request gets none)",
      "error: no reply to 'P' within 1 s (a malformed request gets none): connect again",
      "error: no reply to 'P' within 1 s (a malformed request gets none): connect again"],
     [b"B", b"P"]),
    ("a reading that is not a number",
     [b"S0312x", b"B0"], ["sonar:3", "bumper"],
     ["connected", "error: unexpected reply 'S0312x' to 'S03'",
      "error: unexpected reply 'S0312x' to 'S03': connect again"], [b"B", b"S03"]),
    ("state: tick, sonars, bumpers, then a widened pose; the next reply in step",
     [b"Q1234567890" + b"005" + b"110" * 14 + b"042" + b"1" + b"0" * 18 + b"1" + b"123456-050000000"],
     ["state", "bumper"],
     ["connected", "ok 1234567890 12345.6 -50.0 0.0 5," + "110," * 14 + "42 1" + "0" * 18 + "1", "ok 0"],
     [b"B", b"Q", b"B"]),
    ("a state reply with a bumper that is neither 0 nor 1 raises, the next reply stays in step",
     [b"Q" + IDLE_STATE[:58] + b"2" + IDLE_STATE[59:]], ["state", "bumper"],
     ["connected", "error: malformed state reply 'Q" + IDLE_STATE[:58].decode() + "2" + IDLE_STATE[59:].decode() + "'",
      "ok 0"],
     [b"B", b"Q", b"B"]),
    ("a state reply with a narrow negative pose, then one whose x is not what %05d prints",
     [b"Q" + IDLE_STATE[:78] + b"-0015-9999-1800", b"Q" + IDLE_STATE[:78] + b"-00000005000000"],
     ["state", "state"],
     ["connected", "ok 0 -1.5 -999.9 -180.0 " + "110," * 15 + "110 " + "0" * 20,
      "error: malformed pose reply 'P-00000005000000' in the state reply 'Q" + IDLE_STATE[:78].decode()
      + "-00000005000000'"],
     [b"B", b"Q", b"Q"]),
    ("a state reply whose pose splits two ways",
     [b"Q" + IDLE_STATE[:78] + b"1234565000000000"], ["state"],
     ["connected", "error: pose reply 'P1234565000000000' is ambiguous: x and y may be (1234.5, 65000.0) or "
      "(12345.6, 5000.0) in the state reply 'Q" + IDLE_STATE[:78].decode() + "1234565000000000'"],
     [b"B", b"Q"]),
    ("steps of more than 9999 ticks go as several requests; place to a tenth, heading turned into -180..180",
     [], ["step:1", "step:5", "step:12345", "place:100:60.25:-450", "place:-999.9:9999.94:179.96"],
     ["connected", "ok", "ok", "ok", "ok", "ok"],
     [b"B", b"T", b"T0005", b"T9999", b"T2346", b"L0100000603-0900", b"L-99999999901800"]),
    ("no reply to a step (a simulator not in lock-step) breaks the connection",
     [None], ["step:1", "state"],
     ["connected", "error: no reply to 'T' within 1 s (a malformed request gets none)",
      "error: no reply to 'T' within 1 s (a malformed request gets none): connect again"],
     [b"B", b"T"]),
    ("a bumper index that is not a number",
     [b"Rxx"], ["first_bumper"],
     ["connected", "error: unexpected reply 'Rxx' to 'R'"], [b"B", b"R"]),
]


@pytest.mark.parametrize("client", ["Python", "C++"])
@pytest.mark.parametrize("script, calls, expected, requests",
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_client(probe, client, script, calls, expected, requests):
    with FakeSimulator(script) as fake:
        if client == "Python":
            lines = python_calls(fake.port, calls)
        else:
            result = subprocess.run([probe, str(fake.port), str(TIMEOUT), *calls],
                                    capture_output=True, text=True, timeout=30)
            lines = [line.rstrip() for line in result.stdout.splitlines()]
            if result.returncode != 0:
                lines.append(f"(ended with status {result.returncode}: {result.stderr.strip()})")
        seen = list(fake.requests)
    assert lines == expected
    assert seen == requests


def test_interrupted_call(probe):
    """An interrupted wait for a reply is the client's error, and breaks the connection."""
    with FakeSimulator([None]) as fake:
        result = subprocess.run([probe, str(fake.port), "5", "--interrupt-after", "300", "pose", "bumper"],
                                capture_output=True, text=True, timeout=30)
        seen = list(fake.requests)
    expected = ["connected", "error: cannot wait for a reply: interrupted",
                "error: cannot wait for a reply: interrupted: connect again"]
    lines = [line.rstrip() for line in result.stdout.splitlines()]
    assert result.returncode == 0, result.stderr
    assert lines == expected
    assert seen == [b"B", b"P"]


# Speeds and turn rates that do not fit four characters never reach the wire:
# ValueError in Python, the client's error in C++. Those that fit go out alike
# from both clients, halves rounded away from zero.
BAD_VELOCITIES = [(float("inf"), 0.0), (0.0, float("-inf")), (float("nan"), 0.0), (1e308, 0.0), (1000.0, 0.0),
                  (0.0, -100.0)]
GOOD_VELOCITIES = [(999.9, -99.9), (0.25, -0.25)]
VELOCITY_ERROR = "does not fit four characters in tenths (-99.9 to 999.9)"
VELOCITY_REQUESTS = [b"B", b"V9999-999", b"V0003-003"]


def test_velocity_range_python():
    with FakeSimulator() as fake:
        with pvk.Connection(port=fake.port, timeout=TIMEOUT) as robot:
            for speed, turn in BAD_VELOCITIES:
                with pytest.raises(ValueError) as raised:  # nothing else: the documented ValueError
                    robot.velocity(speed, turn)
                assert VELOCITY_ERROR in str(raised.value), f"velocity({speed}, {turn})"
            for speed, turn in GOOD_VELOCITIES:
                robot.velocity(speed, turn)
        assert fake.requests == VELOCITY_REQUESTS


def test_velocity_range_cpp(probe):
    with FakeSimulator() as fake:
        calls = [f"velocity:{speed}:{turn}" for speed, turn in BAD_VELOCITIES + GOOD_VELOCITIES]
        result = subprocess.run([probe, str(fake.port), str(TIMEOUT), *calls],
                                capture_output=True, text=True, timeout=30)
        lines = result.stdout.splitlines()
        requests = list(fake.requests)
    refused, sent = lines[1:len(BAD_VELOCITIES) + 1], lines[len(BAD_VELOCITIES) + 1:]
    assert len(lines) == len(calls) + 1, (lines, result.returncode, result.stderr.strip())
    assert all(VELOCITY_ERROR in line for line in refused), refused
    assert sent == ["ok "] * len(GOOD_VELOCITIES)
    assert requests == VELOCITY_REQUESTS


# Places that do not fit five characters, and steps of less than one tick,
# never reach the wire: ValueError in Python, the client's error in C++.
BAD_PLACES = [(1e4, 0.0, 0.0), (0.0, -1000.0, 0.0), (float("nan"), 0.0, 0.0), (0.0, 0.0, float("inf"))]
PLACE_ERROR = "does not fit five characters in tenths (-999.9 to 9999.9)"


def test_place_and_step_range_python():
    with FakeSimulator() as fake:
        with pvk.Connection(port=fake.port, timeout=TIMEOUT) as robot:
            for pose in BAD_PLACES:
                with pytest.raises(ValueError) as raised:
                    robot.place(*pose)
                assert PLACE_ERROR in str(raised.value), f"place{pose}"
            for ticks in (0, -1, 1.5, True):
                with pytest.raises(ValueError):
                    robot.step(ticks)
        assert fake.requests == [b"B"]


def test_place_and_step_range_cpp(probe):
    with FakeSimulator() as fake:
        calls = ["place:%r:%r:%r" % pose for pose in BAD_PLACES] + ["step:0"]
        result = subprocess.run([probe, str(fake.port), str(TIMEOUT), *calls],
                                capture_output=True, text=True, timeout=30)
        lines = result.stdout.splitlines()
        requests = list(fake.requests)
    assert len(lines) == len(calls) + 1, (lines, result.returncode, result.stderr.strip())
    assert all(PLACE_ERROR in line for line in lines[1:-1]), lines
    assert "less than 1" in lines[-1]
    assert requests == [b"B"]


# G and N from the Python client and from the C++ client: their fields, ticks
# beyond 9999 as several requests, their replies read; a simulator that does
# not answer them (one started without the option) named in one sentence after
# a short wait, and one known to lack the option refused before anything is sent.
ADVANCE_STATE = b"G" + IDLE_STATE
ADVANCE_SCRIPT = [ADVANCE_STATE, ADVANCE_STATE, ADVANCE_STATE, b"N0000000007"]
ADVANCE_REQUESTS = [b"B", b"G0200-053", b"G001000009999", b"G00100000", b"N0100000603-0900"]
MISSING_OPTIONS = [
    pytest.param(lambda robot: robot.advance(0.0, 0.0), "advance:0:0:1", "--lockstep", id="lockstep"),
    pytest.param(lambda robot: robot.new_trial(150.0, 50.0, 0.0), "new_trial:150:50:0", "--trials", id="trials"),
]


def test_advance_and_new_trial_python():
    with FakeSimulator(ADVANCE_SCRIPT) as fake:
        with pvk.Connection(port=fake.port, timeout=TIMEOUT) as robot:
            got = [robot.advance(20.0, -5.25), robot.advance(1.0, 0.0, 10000).tick,
                   robot.new_trial(100, 60.25, -450)]
        seen = list(fake.requests)
    assert got == [pvk.State(0, 150.0, 50.0, 0.0, (110,) * 16, (False,) * 20), 0, 7]
    assert seen == ADVANCE_REQUESTS


@pytest.mark.parametrize("call, probe_call, option", MISSING_OPTIONS)
def test_missing_option_python(call, probe_call, option):
    with FakeSimulator([None]) as fake:
        with pvk.Connection(port=fake.port, timeout=30.0) as robot:
            start = time.monotonic()
            with pytest.raises(pvk.ProtocolError) as raised:  # a silence is not taken for a reply
                call(robot)
            took = time.monotonic() - start
            assert f"start the simulator with {option}" in str(raised.value)
            assert took <= 10.0, f"{raised.value} after {took:.1f} s"
            assert robot.broken
        with pvk.Connection(port=fake.port, timeout=TIMEOUT) as robot:
            robot.lockstep = robot.trials = False
            with pytest.raises(pvk.ProtocolError) as raised:  # refused, not sent
                call(robot)
            assert f"start the simulator with {option}" in str(raised.value)
        assert len(fake.requests) == 3, fake.requests  # two probes and the one unanswered request


def test_advance_and_new_trial_cpp(probe):
    with FakeSimulator(ADVANCE_SCRIPT) as fake:
        result = subprocess.run([probe, str(fake.port), str(TIMEOUT), "advance:20:-5.25:1", "advance:1:0:10000",
                                 "new_trial:100:60.25:-450"], capture_output=True, text=True, timeout=30)
        seen = list(fake.requests)
    idle = "0 150.0 50.0 0.0 " + ",".join(["110"] * 16) + " " + "0" * 20
    assert result.stdout.splitlines() == ["connected", "ok " + idle, "ok " + idle, "ok 7"], result.stderr.strip()
    assert seen == ADVANCE_REQUESTS


@pytest.mark.parametrize("call, probe_call, option", MISSING_OPTIONS)
def test_missing_option_cpp(probe, call, probe_call, option):
    name = option[2:]
    with FakeSimulator([None]) as fake:
        start = time.monotonic()
        unknown = subprocess.run([probe, str(fake.port), "30", probe_call, "pose"], capture_output=True, text=True,
                                 timeout=60)
        took = time.monotonic() - start
        known = subprocess.run([probe, str(fake.port), str(TIMEOUT), f"assume:{name}=0", probe_call],
                               capture_output=True, text=True, timeout=30)
        requests = list(fake.requests)
    lines = unknown.stdout.splitlines()
    assert len(lines) == 3 and f"start the simulator with {option}" in lines[1] and "connect again" in lines[2], \
        lines
    assert took <= 10.0, f"silence for {option}: after {took:.1f} s"
    lines = known.stdout.splitlines()
    assert len(lines) == 3 and f"start the simulator with {option}" in lines[2], lines
    assert len(requests) == 3, requests


def example_commands(examples, wander, port):
    python = sys.executable
    common = ["--port", str(port), "--seconds", "0"]
    return {
        "wanderer.py": [python, os.path.join(examples, "wanderer.py"), *common],
        "wall_follower.py": [python, os.path.join(examples, "wall_follower.py"), *common],
        "wander": [wander, "0", str(port)],
    }


EXAMPLES = ["wanderer.py", "wall_follower.py", "wander"]


def finish(process, seconds):
    """(stdout, stderr) of a process once it ends; one still running after
    seconds is killed, and its output is marked so."""
    try:
        return process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return out, err + f"(still running after {seconds} s)"


def closed_port():
    """A socket bound to a free port without listening: connections to the
    port are refused, and no other program can take it while it is open."""
    reserved = socket.socket()
    reserved.bind(("127.0.0.1", 0))
    return reserved


def assert_one_line_ending(name, result, status, wanted):
    """Status as wanted, and a single line on standard error containing wanted text."""
    out, err = result
    lines = err.splitlines()
    assert status[0] == status[1] and len(lines) == 1 and wanted in lines[0] and not out, \
        f"{name}: status {status[0]} (expected {status[1]}), stdout {out!r}, stderr {err!r}"


@pytest.mark.parametrize("wanted", ["is the simulator running?", "is serving another client"])
def test_examples_unreachable(examples, wander, wanted):
    """No simulator, and a simulator serving another client: one line, status 2.
    The three examples meet it at once."""
    with closed_port() as closed, FakeSimulator(silent=True) as busy:
        target = closed.getsockname()[1] if "running" in wanted else busy.port
        runs = [(name, subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                for name, command in example_commands(examples, wander, target).items()]
        results = [(name, finish(process, 60), process.returncode) for name, process in runs]
    for name, result, status in results:
        assert_one_line_ending(name, result, (status, 2), wanted)


def wait_for(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting")
        time.sleep(0.02)


@pytest.mark.parametrize("name", EXAMPLES)
def test_example_ctrl_c_while_driving(examples, wander, name):
    """Ctrl-C while driving, most likely while it sleeps between requests,
    ends with the summary and status 0."""
    with FakeSimulator() as fake:
        process = subprocess.Popen(example_commands(examples, wander, fake.port)[name],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: sum(r.startswith(b"V") for r in fake.requests) >= 3)
            process.send_signal(signal.SIGINT)
        finally:
            out, err = finish(process, 30)
    assert process.returncode == 0 and not err and len(out.splitlines()) == 1 and "from" in out, \
        f"{name}, Ctrl-C while driving: status {process.returncode}, stdout {out!r}, stderr {err!r}"


@pytest.mark.parametrize("name", EXAMPLES)
def test_example_ctrl_c_while_waiting(examples, wander, name):
    """Ctrl-C while a request waits for its reply (the fake answers the
    probe, then stays silent for good) ends with one line and status 0."""
    with FakeSimulator([None] * 1000) as fake:
        process = subprocess.Popen(example_commands(examples, wander, fake.port)[name],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: len(fake.requests) >= 2)
            time.sleep(0.1)
            process.send_signal(signal.SIGINT)
        finally:
            result = finish(process, 30)
    assert_one_line_ending(f"{name}, Ctrl-C while waiting", result, (process.returncode, 0), "interrupted")
