#!/usr/bin/env python3
"""Runs the example clients against the headless simulator.

Starts the program on the offscreen platform, listening on a free port given
as "--port N" (the examples take the same option), checks
the client module's requests against the start state, then runs the wanderer,
the wall follower and the C++ wanderer for a few seconds each: each must move
the robot and end with status 0. The first check runs in an empty world; the
example programs then run in a walled room with obstacles, where each must
never touch anything, and the wall follower must find a wall.
"""

import argparse
import os
import socket
import subprocess
import sys
import time

SECONDS = "6"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def start(program, port, *options):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    process = subprocess.Popen([program, "--port", str(port), *options], env=env)
    deadline = time.monotonic() + 20
    while not port_open(port):
        if process.poll() is not None or time.monotonic() > deadline:
            stop(process)
            raise AssertionError(f"the simulator did not start listening on port {port}")
        time.sleep(0.1)
    return process


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()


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


def run(command, cwd):
    print("$", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} ended with status {result.returncode}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--wander", required=True)
    parser.add_argument("--world", required=True, help="the world the example programs run in")
    args = parser.parse_args()

    sys.path.insert(0, args.examples)
    import pranvik_client as pvk
    python = sys.executable
    try:
        port = free_port()
        program = start(args.program, port)
        try:
            check_client(pvk, port)
        finally:
            stop(program)

        port = free_port()
        program = start(args.program, port, "--world", args.world)
        try:
            common = ["--seconds", SECONDS, "--port", str(port), "--check"]
            run([python, "wanderer.py", "--seed", "1"] + common, args.examples)
            run([python, "wall_follower.py"] + common, args.examples)
            run([args.wander, SECONDS, str(port)], args.examples)
            if program.poll() is not None:
                raise AssertionError("the simulator ended early")
        finally:
            stop(program)
        return 0
    except AssertionError as failure:
        print("failed:", failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
