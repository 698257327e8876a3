"""The example clients against the real program, headless.

Each simulator is the program itself, started with --port 0 so that it takes
a free port and prints it ("listening on port N"), which is read from its
standard output. The client module's requests are checked against the start
state in an empty world; then the wanderer, the wall follower and the C++
wanderer run for a few seconds each in the sample room, where each must move
the robot, never touch anything, and end with status 0 (the wall follower
must find a wall), and the C++ wanderer in lock-step. Then the lock-step side: launch() with its extended
requests, the simulator ended whatever ends the block (its end, an error,
Ctrl-C), and evaluate.py (the campaign runner) printing the same table twice.
"""

import os
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import pranvik as pvk

SECONDS = "6"
TIMEOUT = 20  # seconds for the program to start listening


def start(program, *arguments):
    """The program, headless on a free port of 127.0.0.1; (process, port)."""
    process = subprocess.Popen([program, "--headless", "--port", "0", "--listen", "127.0.0.1", *arguments],
                               stdout=subprocess.PIPE)
    fd, pending = process.stdout.fileno(), b""
    deadline = time.monotonic() + TIMEOUT
    while b"listening on port " not in pending or not pending.endswith(b"\n"):
        ready = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))[0]
        piece = os.read(fd, 4096) if ready else b""
        if not piece:
            stop(process)
            raise AssertionError(f"the simulator did not start listening: {pending!r}")
        pending += piece
    port = int(pending.split(b"listening on port ")[1].split()[0])
    # Its M lines from now on: read, so that it never waits on a full pipe.
    threading.Thread(target=lambda: process.stdout.read(), daemon=True).start()
    return process, port


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


CTRL_C_SCRIPT = textwrap.dedent("""
    import sys, time
    import pranvik as pvk
    with pvk.launch(sys.argv[1], program=sys.argv[2]) as robot:
        print(robot.simulator.process.pid, flush=True)
        while True:
            robot.step()
            robot.state()
""")


def running(pid):
    """Whether the process runs (an ended one that nobody has reaped yet does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


@pytest.fixture
def headless(program):
    """headless(*arguments): the program, headless on a free port of
    127.0.0.1, as (process, port); stopped with the test."""
    started = []

    def headless(*arguments):
        started.append(start(program, *arguments))
        return started[-1]

    yield headless
    for process, _ in started:
        stop(process)


def run(command, cwd, env=None):
    print("$", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, timeout=60, env=env, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    assert result.returncode == 0, f"{command[0]} ended with status {result.returncode}"
    return result.stdout


def test_client_module(headless):
    """The requests against the robot as the program starts it."""
    _, port = headless()
    with pvk.Connection(port=port) as robot:
        assert robot.pose() == (150.0, 50.0, 0.0), robot.pose()
        assert robot.sonars() == [110] * 16, robot.sonars()
        assert robot.bumper() is False
        assert robot.first_bumper() is None
        robot.message("examples test")
        robot.velocity(20.0, 0.0)
        time.sleep(1.0)
        x, y, heading = robot.pose()
        assert x > 155.0 and y == 50.0 and heading == 0.0, (x, y, heading)
        robot.stop()
        for bad in ((1000.0, 0.0), (0.0, -100.0)):
            with pytest.raises(ValueError):
                robot.velocity(*bad)


def test_example_programs_in_the_room(headless, room, examples, wander):
    """The wanderer, the wall follower and the C++ wanderer, one after
    another in one simulator of the room."""
    program, port = headless(str(room))
    common = ["--seconds", SECONDS, "--port", str(port), "--check"]
    run([sys.executable, "wanderer.py", "--seed", "1"] + common, examples)
    run([sys.executable, "wall_follower.py"] + common, examples)
    run([wander, SECONDS, str(port)], examples)
    assert program.poll() is None, "the simulator ended early"


def test_cpp_wanderer_in_lockstep(headless, room, examples, wander):
    """The C++ wanderer in lock-step, through advance()."""
    program, port = headless("--lockstep", "--exit-when-done", str(room))
    run([wander, "--lockstep", SECONDS, str(port)], examples)
    assert program.wait(timeout=10) == 0, f"the lock-step simulator ended with {program.returncode}"


def test_launch(program, room, scratch):
    """launch(): a lock-step simulator of its own, its extended requests, and
    its end when the block ends."""
    snapshot = os.path.join(scratch, "launch.png")
    with pvk.launch(room, program=program, pose=(100.0, 60.0, 90.0), snapshot=snapshot) as robot:
        simulator = robot.simulator
        first = robot.state()
        assert (first.tick, first.x, first.y, first.heading) == (0, 100.0, 60.0, 90.0), first
        robot.velocity(20.0, 0.0)
        robot.step(5)
        moved = robot.state()
        assert (moved.tick, moved.x, moved.y) == (5, 100.0, 70.0), moved
        assert robot.pose() == (moved.x, moved.y, moved.heading)
        robot.place(300.5, 100.0, -450.0)  # the heading goes as -90
        placed = robot.state()
        assert (placed.tick, placed.x, placed.y, placed.heading) == (5, 300.5, 100.0, -90.0), placed
        assert robot.first_bumper() is None and not any(placed.bumpers)
        assert list(placed.sonars) == robot.sonars(), (placed.sonars, robot.sonars())
        robot.step(12345)  # two requests
        assert robot.state().tick == 5 + 12345
    assert simulator.process.returncode == 0, simulator.process.returncode
    assert os.path.getsize(snapshot) > 0


def test_launch_ended_by_an_error_in_the_block(program, room):
    """An error in the block ends the simulator too, and goes on up."""
    with pytest.raises(LookupError):
        with pvk.launch(room, program=program) as robot:
            simulator = robot.simulator
            raise LookupError("in the block")
    assert simulator.process.poll() is not None, "the simulator still runs after an error"


def test_launch_that_cannot_start_says_why(program, scratch):
    with pytest.raises(pvk.ProtocolError) as raised:
        with pvk.launch(os.path.join(scratch, "missing.wld"), program=program):
            raise AssertionError("a missing world was launched")
    assert "status 2" in str(raised.value) and "missing.wld" in str(raised.value), raised.value


@pytest.mark.parametrize("whole_group", [True, False], ids=["terminal", "python-alone"])
def test_launch_and_ctrl_c(program, room, whole_group):
    """Ctrl-C at the terminal (the whole process group) and SIGINT to the
    Python program alone: neither leaves the simulator behind."""
    script = subprocess.Popen([sys.executable, "-c", CTRL_C_SCRIPT, str(room), program],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        pid = int(script.stdout.readline())
        time.sleep(0.3)
    finally:
        if whole_group:
            os.killpg(script.pid, signal.SIGINT)
        else:
            script.send_signal(signal.SIGINT)
        script.communicate(timeout=30)
    deadline = time.monotonic() + 10
    while running(pid):
        assert time.monotonic() <= deadline, f"the simulator {pid} still runs after Ctrl-C (group {whole_group})"
        time.sleep(0.05)


def test_evaluate(program, examples):
    """Two runs of the evaluation (a campaign made in code) print the same table."""
    env = dict(os.environ, PRANVIK=program)
    command = [sys.executable, "evaluate.py", "--seconds", "8", "--workers", "2"]
    first = run(command, examples, env)
    second = run(command, examples, env)
    rows = first.splitlines()[1:]
    assert first == second, "the tables differ"
    assert len(rows) == 6 and all(row.split()[-6:-4] == ["ok", "80"] for row in rows), first
