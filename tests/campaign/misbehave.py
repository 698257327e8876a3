#!/usr/bin/env python3
"""A controller that behaves as asked, for the campaign runner's tests.

    misbehave.py MODE --port PORT [--ticks N]

good           drives N ticks in lock-step, turning gently, and ends
slow           the same, a tick every 20 ms of wall-clock time
raise-at-once  raises before connecting
raise-mid      raises after 10 ticks
never-connect  sleeps without connecting
never-return   drives 10 ticks, then sleeps with the connection open
exit-nonzero   drives 10 ticks, says why on standard error, exits with 3
allocate       connects, then allocates memory without end
flood          drives N ticks writing a megabyte to standard error at each
malformed      sends malformed requests on a bare socket, waits for replies
ram            drives straight ahead into whatever is there
segfault       drives 5 ticks, then dies of SIGSEGV
place          drives 10 ticks, places itself at (300, 60) heading up, then
               drives on (on a new connection when the place gets no reply)
new-trial      the same with a fresh trial there instead
new-trial-first  starts a fresh trial there before it drives, then drives N ticks
"""

import argparse
import os
import signal
import socket
import sys
import time

import pranvik as pvk


def drive(robot, ticks, speed=10.0, turn=20.0, pause=0.0):
    for _ in range(ticks):
        robot.velocity(speed, turn)
        robot.step()
        if pause:
            time.sleep(pause)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ticks", type=int, default=50)
    args = parser.parse_args()
    mode = args.mode
    if mode == "raise-at-once":
        raise ValueError("bad configuration")
    if mode == "never-connect":
        time.sleep(3600)
    if mode == "malformed":
        with socket.create_connection(("127.0.0.1", args.port)) as link:
            for request in (b"S99", b"V0100", b"L12"):
                link.sendall(request)
                time.sleep(0.2)
            link.settimeout(1.0)
            try:
                reply = link.recv(100)
            except socket.timeout:
                raise TimeoutError("no reply to malformed requests") from None
            raise RuntimeError(f"unexpected reply {reply!r}")

    robot = pvk.Connection(port=args.port, timeout=30.0)
    if mode in ("good", "slow", "flood"):
        for _ in range(args.ticks):
            drive(robot, 1, pause=0.02 if mode == "slow" else 0.0)
            if mode == "flood":
                sys.stderr.write(("x" * 1023 + "\n") * 1024)
    elif mode == "raise-mid":
        drive(robot, 10)
        raise RuntimeError("lost at tick 10")
    elif mode == "never-return":
        drive(robot, 10)
        time.sleep(3600)
    elif mode == "exit-nonzero":
        drive(robot, 10)
        print("giving up", file=sys.stderr)
        return 3
    elif mode == "allocate":
        hoard = []
        while True:
            hoard.append(bytearray(10 ** 7))
    elif mode == "ram":
        drive(robot, args.ticks, speed=30.0, turn=0.0)
    elif mode in ("place", "new-trial", "new-trial-first"):
        driven = 0 if mode == "new-trial-first" else 10
        drive(robot, driven)
        robot.timeout = 1.0
        try:
            if mode == "place":
                robot.place(300.0, 60.0, -90.0)
            else:
                robot.trials = True
                robot.new_trial(300.0, 60.0, -90.0)
        except pvk.ProtocolError:  # refused: no reply
            robot.close()
            robot = pvk.Connection(port=args.port, timeout=30.0)
        robot.timeout = 30.0
        drive(robot, args.ticks - driven)
    elif mode == "segfault":
        drive(robot, 5)
        sys.stderr.flush()
        os.kill(os.getpid(), signal.SIGSEGV)
    else:
        raise SystemExit(f"unknown mode {mode}")
    robot.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
