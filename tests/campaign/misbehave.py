#!/usr/bin/env python3
"""A controller that behaves as asked, for the campaign runner's tests.

    misbehave.py MODE --port PORT [--ticks N] [--seconds S]

good           drives N ticks in lock-step, turning gently, and ends
plain          as the README's plain style: connects, sets the velocity,
               sleeps a while (running no tick in lock-step) and ends
quit-early     drives 10 ticks and ends with status 0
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
cruise         real time: sets a velocity, then reads the sonars every 0.1 s
               for S seconds and a little more, or until the simulator
               closes the connection
setsid-child   starts a child in a session of its own that sleeps, then
               drives N ticks and ends
daemon         leaves a daemon (a grandchild in a session of its own whose
               parent has ended, deaf to SIGTERM) that sleeps, then drives
               N ticks and ends
setsid-stay    starts a child in a session of its own that sleeps, drives N
               ticks, then sleeps with the connection open

The last three first end with status 3 if a process that one of them left
in an earlier trial is still there: each such process writes a file
left-PID.pid into the working folder.
place          drives 10 ticks, places itself at (300, 60) heading up, then
               drives on (on a new connection when the place gets no reply)
new-trial      the same with a fresh trial there instead
new-trial-first  starts a fresh trial there before it drives, then drives N ticks
"""

import argparse
import glob
import os
import signal
import socket
import subprocess
import sys
import time

import pranvik as pvk


def drive(robot, ticks, speed=10.0, turn=20.0, pause=0.0):
    for _ in range(ticks):
        robot.velocity(speed, turn)
        robot.step()
        if pause:
            time.sleep(pause)


LEAVERS = ("setsid-child", "daemon", "setsid-stay")


def linger(stubborn):
    """A process left behind: says where it is, then sleeps."""
    if stubborn:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    with open(f"left-{os.getpid()}.pid", "w") as f:
        f.write("left behind\n")
    time.sleep(3600)


def earlier_left():
    """The processes left by earlier trials that are still there."""
    alive = []
    for name in glob.glob("left-*.pid"):
        pid = name[len("left-"):-len(".pid")]
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    alive.append(pid)
        except OSError:
            continue
    return alive


def leave_behind(mode):
    """Starts what the mode leaves behind, and waits for it to say where it is."""
    before = set(glob.glob("left-*.pid"))
    command = [sys.executable, os.path.abspath(__file__), "linger", "--port", "0"]
    if mode == "daemon":
        middle = os.fork()
        if middle == 0:
            os.setsid()
            if os.fork() == 0:
                os.execv(sys.executable, command + ["--stubborn"])
            os._exit(0)
        os.waitpid(middle, 0)
    else:
        subprocess.Popen(command, start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while set(glob.glob("left-*.pid")) == before:
        if time.monotonic() > deadline:
            raise TimeoutError("what it leaves behind did not start within 10 s")
        time.sleep(0.01)


def cruise(port, seconds):
    robot = pvk.Connection(port=port, timeout=30.0)
    end = time.monotonic() + seconds + 1.0
    try:
        robot.velocity(10.0, 20.0)
        while time.monotonic() < end:
            robot.sonars()
            time.sleep(0.1)
    except pvk.ProtocolError:
        pass  # the simulator ended the trial
    robot.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ticks", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--stubborn", action="store_true", help="linger: deaf to SIGTERM")
    args = parser.parse_args()
    mode = args.mode
    if mode == "linger":
        linger(args.stubborn)
        return 0
    if mode == "cruise":
        cruise(args.port, args.seconds)
        return 0
    if mode in LEAVERS:
        alive = earlier_left()
        if alive:
            print(f"left by an earlier trial and still there: {' '.join(alive)}", file=sys.stderr)
            return 3
        leave_behind(mode)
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
    if mode in ("good", "slow", "flood") + LEAVERS:
        for _ in range(args.ticks):
            drive(robot, 1, pause=0.02 if mode == "slow" else 0.0)
            if mode == "flood":
                sys.stderr.write(("x" * 1023 + "\n") * 1024)
        if mode == "setsid-stay":
            time.sleep(3600)
    elif mode == "plain":
        robot.velocity(10.0, 0.0)
        time.sleep(1.5)  # within the campaign's reply_seconds
    elif mode == "quit-early":
        drive(robot, 10)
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
