#!/usr/bin/env python3
"""Runs the example clients against the real program, headless.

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

import argparse
import os
import select
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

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


def check_client(pvk, port):
    """The requests against the robot as the program starts it."""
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
            try:
                robot.velocity(*bad)
            except ValueError:
                pass
            else:
                raise AssertionError(f"velocity{bad} was sent")
    print("client module: ok")


def run(command, cwd, env=None):
    print("$", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, timeout=60, env=env, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} ended with status {result.returncode}")
    return result.stdout


def check_launch(pvk, program, world, workdir):
    """launch(): a lock-step simulator of its own, its extended requests, and
    its end when the block ends."""
    snapshot = os.path.join(workdir, "launch.png")
    with pvk.launch(world, program=program, pose=(100.0, 60.0, 90.0), snapshot=snapshot) as robot:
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

    # An error in the block ends the simulator too, and goes on up.
    try:
        with pvk.launch(world, program=program) as robot:
            simulator = robot.simulator
            raise LookupError("in the block")
    except LookupError:
        pass
    assert simulator.process.poll() is not None, "the simulator still runs after an error"

    # A simulator that cannot start says why.
    try:
        with pvk.launch(os.path.join(workdir, "missing.wld"), program=program):
            raise AssertionError("a missing world was launched")
    except pvk.ProtocolError as error:
        assert "status 2" in str(error) and "missing.wld" in str(error), error
    print("launch: ok")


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


def check_launch_ctrl_c(program, world):
    """Ctrl-C at the terminal (the whole process group) and SIGINT to the
    Python program alone: neither leaves the simulator behind."""
    for whole_group in (True, False):
        script = subprocess.Popen([sys.executable, "-c", CTRL_C_SCRIPT, world, program],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        pid = int(script.stdout.readline())
        time.sleep(0.3)
        if whole_group:
            os.killpg(script.pid, signal.SIGINT)
        else:
            script.send_signal(signal.SIGINT)
        script.communicate(timeout=30)
        deadline = time.monotonic() + 10
        while running(pid):
            if time.monotonic() > deadline:
                raise AssertionError(f"the simulator {pid} still runs after Ctrl-C (group {whole_group})")
            time.sleep(0.05)
    print("launch and Ctrl-C: ok")


def check_evaluate(examples, program):
    """Two runs of the evaluation (a campaign made in code) print the same table."""
    env = dict(os.environ, PRANVIK=program)
    command = [sys.executable, "evaluate.py", "--seconds", "8", "--workers", "2"]
    first = run(command, examples, env)
    second = run(command, examples, env)
    rows = first.splitlines()[1:]
    assert first == second, "the tables differ"
    assert len(rows) == 6 and all(row.split()[-6:-4] == ["ok", "80"] for row in rows), first
    print("evaluate: ok")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the program, build/app/pranvik")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--python", required=True, help="the folder holding the pranvik package")
    parser.add_argument("--wander", required=True)
    parser.add_argument("--world", required=True, help="the world the example programs run in")
    args = parser.parse_args()

    # The package for this process and for the example programs it runs.
    args.python = os.path.abspath(args.python)
    sys.path.insert(0, args.python)
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [args.python, os.environ.get("PYTHONPATH")]))
    import pranvik as pvk
    python = sys.executable
    try:
        program, port = start(args.program)
        try:
            check_client(pvk, port)
        finally:
            stop(program)

        program, port = start(args.program, args.world)
        try:
            common = ["--seconds", SECONDS, "--port", str(port), "--check"]
            run([python, "wanderer.py", "--seed", "1"] + common, args.examples)
            run([python, "wall_follower.py"] + common, args.examples)
            run([args.wander, SECONDS, str(port)], args.examples)
            if program.poll() is not None:
                raise AssertionError("the simulator ended early")
        finally:
            stop(program)

        # The C++ wanderer in lock-step, through advance().
        program, port = start(args.program, "--lockstep", "--exit-when-done", args.world)
        try:
            run([args.wander, "--lockstep", SECONDS, str(port)], args.examples)
            if program.wait(timeout=10) != 0:
                raise AssertionError(f"the lock-step simulator ended with {program.returncode}")
        finally:
            stop(program)

        with tempfile.TemporaryDirectory() as workdir:
            check_launch(pvk, args.program, args.world, workdir)
            check_launch_ctrl_c(args.program, args.world)
            check_evaluate(args.examples, args.program)
        return 0
    except (AssertionError, pvk.ProtocolError) as failure:
        print("failed:", failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
