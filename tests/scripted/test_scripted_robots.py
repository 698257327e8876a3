"""Many robots in one program, through the real process and real sockets.

A connection for each robot, the lowest free one first, J taking a robot by
number (refused for a robot held by another connection or one that does not
exist), W answering every pose; two controller processes in lock-step give
the same records whichever connects first, and one that leaves or goes
silent stops holding the other back; the records, one file or one per
robot; the robots' poses from the command line and from a file, and their
mistakes.
"""

import os
import select
import signal
import subprocess
import sys

import pytest

from scripted_program import TIMEOUT, Client

HERE = os.path.dirname(os.path.abspath(__file__))
CONTROLLER = os.path.join(HERE, "robot_controller.py")
STATE = 94


def silent(client, request, seconds=0.3):
    """Sends request and checks that nothing comes back within seconds."""
    client.sock.sendall(request.encode())
    ready, _, _ = select.select([client.sock], [], [], seconds)
    assert not ready, "%r was answered: %r" % (request, client.sock.recv(200) if ready else b"")


def poses_file(folder, lines):
    path = os.path.join(folder, "robots.txt")
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    return path


def test_bind_and_poses(start, room):
    """Each connection drives the lowest free robot; J takes a robot by
    number, the first J giving back the one given; a robot held by another
    connection, or one that does not exist, is refused with J00000 and a
    report; W gives every pose, held to five characters; a connection
    beyond the robots waits unserved."""
    robots = ["100,60,90", "300.5,200,-90", "12000,470.25,90"]
    options = [a for pose in robots for a in ("--robot", pose)]
    with start("--port", "0", "--extended", *options, str(room)) as program:
        port = program.port()
        first, second = Client(port), Client(port)
        assert first.ask("P", 16) == "P010000060000900", "the first connection drives robot 1"
        assert second.ask("P", 16) == "P0300502000-0900", "the second drives robot 2"
        for request in ("J00001", "J00004", "J00000"):
            assert second.ask(request, 6) == "J00000", request + " taken"
        assert second.ask("J00003", 6) == "J00003", "robot 3 free"
        assert second.ask("P", 17) == "P1200000470200900", "J addresses robot 3"
        third = Client(port)
        assert third.ask("P", 16) == "P0300502000-0900", "robot 2, given back by the first J"
        assert second.ask("J00002", 6) == "J00000", "robot 2 taken again"
        assert second.ask("J00003", 6) == "J00003", "its own robot"
        assert first.ask("W", 6 + 3 * 15) == "W00003" "010000060000900" "0300502000-0900" "999990470200900"
        silent(first, "Jx")
        fourth = Client(port)
        silent(fourth, "P")
        first.close()
        silent(fourth, "P")  # never served, as a second client with one robot
        fifth = Client(port)
        assert fifth.ask("P", 16) == "P010000060000900", "robot 1 free again"
        program.process.send_signal(signal.SIGTERM)
        program.wait()
        errors = program.stderr()
    for text in ("robot 1 is driven by another client (127.0.0.1)", "there is no robot 4 (robots 1 to 3)",
                 "there is no robot 0", "'x' is not a valid integer value",
                 "robot 3: the start pose (12000, 470.25) is outside the world"):
        assert text in errors, "%r not in %r" % (text, errors)


class Controller:
    def __init__(self, port, robot, ticks, turn):
        self.process = subprocess.Popen([sys.executable, CONTROLLER, str(port), str(robot), str(ticks), turn],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], TIMEOUT)
        assert ready, "controller of robot %d not bound within %ss" % (robot, TIMEOUT)
        line = self.process.stdout.readline().decode().strip()
        assert line == "bound %d" % robot, "controller of robot %d: %r" % (robot, line)

    def go(self):
        self.process.stdin.write(b"go\n")
        self.process.stdin.flush()

    def finish(self):
        try:
            assert self.process.wait(timeout=TIMEOUT) == 0, "a controller failed"
        finally:
            self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()


def lockstep_run(start, world, record, order, eager=False):
    """Two controllers of two robots facing each other, connected in order,
    robot 1's for 150 ticks, robot 2's for 200; the record's bytes. Eager:
    with --wait-for-robots, each driving as soon as it has its robot."""
    ticks = {1: 150, 2: 200}
    turns = {1: "left", 2: "right"}
    wait = ["--wait-for-robots"] if eager else []
    with start("--port", "0", "--lockstep", *wait, "--robot", "250,240,0", "--robot", "390,240,180", "--record",
               record, "--exit-when-done", str(world)) as program:
        port = program.port()
        controllers = []
        try:
            for robot in order:
                controllers.append(Controller(port, robot, ticks[robot], turns[robot]))
                if eager:
                    controllers[-1].go()
            for controller in controllers:
                if not eager:
                    controller.go()
            for controller in controllers:
                controller.finish()
        finally:
            for controller in controllers:
                controller.close()
        program.expect_status(0)


def test_lockstep_whichever_connects_first(start, room, scratch):
    """Two controller processes in lock-step give the same record, byte for
    byte, whichever connects first; robot 1's leaving stops it and lets
    robot 2's ticks run on; a record per robot holds the rows of the one
    record, without the robot's number."""
    records = []
    for order in ((1, 2), (2, 1)):
        records.append(os.path.join(scratch, "order-%d%d.csv" % order))
        lockstep_run(start, room, records[-1], order)
    data = [open(path, "rb").read() for path in records]
    assert data[0] == data[1], "the record depends on the order the controllers connected in"
    lines = data[0].decode().split("\n")
    assert lines[0].startswith("robot,tick,time,x,y,heading,"), lines[0]
    rows = [line.split(",") for line in lines[1:-1]]
    assert len(rows) == 2 * 200 and [row[0] for row in rows[:4]] == ["1", "2", "1", "2"], "two rows a tick"
    one = [row for row in rows if row[0] == "1"]
    assert all(row[3:6] == one[149][3:6] and row[6:8] == ["0", "0"] for row in one[150:]), \
        "robot 1 stopped when it left"
    assert len({tuple(row[3:5]) for row in rows if row[0] == "2"}) > 150, "robot 2 went on"
    assert any(int(row[i]) < 110 for row in one[:10] for i in range(8, 24)), "robot 1 does not see robot 2"

    # With --wait-for-robots the first controller drives before the second
    # has even started, and still runs no tick alone.
    for order in ((1, 2), (2, 1)):
        eager = os.path.join(scratch, "eager-%d%d.csv" % order)
        lockstep_run(start, room, eager, order, eager=True)
        assert open(eager, "rb").read() == data[0], "--wait-for-robots: a tick ran before both had come"

    pattern = os.path.join(scratch, "robot-{robot}.csv")
    lockstep_run(start, room, pattern, (2, 1))
    for robot in (1, 2):
        own = open(pattern.replace("{robot}", str(robot))).read().split("\n")
        assert own[0] == lines[0][len("robot,"):], "robot %d's header" % robot
        assert own[1:-1] == [line[len("%d," % robot):] for line in lines[1:-1] if line.startswith("%d," % robot)], \
            "robot %d's own record" % robot


def test_silent_controller_stops_holding(start, room):
    """--idle-seconds: a controller that sends nothing is disconnected, with
    its robot named, and the other's ticks then run; the program goes on."""
    with start("--port", "0", "--lockstep", "--idle-seconds", "0.5", "--robot", "250,240,0", "--robot",
               "390,240,180", str(room)) as program:
        port = program.port()
        silent_one, driving = Client(port), Client(port)
        assert driving.ask("Q", STATE)[1:11] == "0000000000"
        reply = driving.ask("G0100 0000005", STATE)  # held back until the silent one is dropped
        assert reply[1:11] == "0000000005", reply
        silent_one.sock.settimeout(TIMEOUT)
        assert silent_one.sock.recv(10) == b"", "the silent controller's connection ends"
        assert driving.ask("G0100 000", STATE)[1:11] == "0000000006", "the other drives on alone"
        driving.close()
        program.process.send_signal(signal.SIGTERM)
        program.wait()
        assert "sent nothing for 0.5 s and was disconnected (robot 1)" in program.stderr(), program.stderr()


@pytest.mark.parametrize("lines, arguments, message", [
    (["100 60 0", "# a comment", "200,60,nan"], ["--robots", "{file}"], "robots.txt:3: '200,60,nan' is not X Y HEADING"),
    (["100 60"], ["--robots", "{file}"], "robots.txt:1:"),
    (["# nothing"], ["--robots", "{file}"], "no robot in it"),
    (["%d 60 0" % i for i in range(10001)], ["--robots", "{file}"], "robots.txt:10001: more than 10000 robots"),
    (["%d 60 0" % i for i in range(257)], ["--robots", "{file}", "--record", "r{robot}.csv"], "at most 256"),
    ([], ["--robot", "1,2"], "--robot: '1,2' (robot 1)"),
    ([], ["--robot", "1,2,3", "--pose", "1,2,3"], "cannot be combined"),
    ([], ["--robots", "{folder}/none.txt"], "none.txt: cannot be read"),
])
def test_bad_robots(start, room, scratch, lines, arguments, message):
    """A bad pose file or --robot ends the program before it listens, the
    line named."""
    path = poses_file(scratch, lines)
    arguments = [a.replace("{file}", path).replace("{folder}", str(scratch)) for a in arguments]
    with start("--port", "0", *arguments, str(room)) as program:
        program.expect_status(2)
        error = program.stderr()
        assert message in error and "--help" in error, "%s: %r" % (arguments, error)
        assert program.rest() == [], "printed %r" % program.lines


def test_tick_limit_and_trials_are_the_worlds(start, room, scratch):
    """--max-ticks counts the world's ticks: every controller waiting is
    answered at the limit and disconnected; N starts a fresh trial of the
    whole world, its robot at N's pose and the others at their start
    poses."""
    record = os.path.join(scratch, "limit.csv")
    robots = ["--robot", "100,60,0", "--robot", "300,200,90"]
    with start("--port", "0", "--lockstep", "--max-ticks", "5", *robots, "--record", record, "--exit-when-done",
               str(room)) as program:
        port = program.port()
        first, second = Client(port), Client(port)
        first.sock.sendall(b"G0100 0000009")
        assert second.ask("G0100 0000003", STATE)[1:11] == "0000000003", "the shorter count answered first"
        assert second.ask("G0100 0000009", STATE)[1:11] == "0000000005", "held to the limit"
        reply = b""
        while len(reply) < STATE:
            piece = first.sock.recv(STATE - len(reply))
            assert piece, "the connection ended before the reply"
            reply += piece
        assert reply[1:11] == b"0000000005", reply
        for client in (first, second):
            client.sock.settimeout(TIMEOUT)
            assert client.sock.recv(10) == b"", "not disconnected at the limit"
        program.expect_status(4)
    lines = open(record).read().split("\n")
    assert len(lines) == 1 + 2 * 5 + 2 and lines[-2] == "# ended: tick limit 5", lines[-3:]

    with start("--port", "0", "--lockstep", "--trials", *robots, str(room)) as program:
        port = program.port()
        first, second = Client(port), Client(port)
        for client in (first, second):
            client.sock.sendall(b"G0200 9000004")
        for client in (first, second):
            assert client.ask("", STATE)[1:11] == "0000000004", "four ticks"
        assert second.ask("N040000300000000", 11) == "N0000000001", "the first trial"
        assert first.ask("Q", STATE)[1:11] == "0000000000", "the world's ticks start again"
        assert first.ask("W", 36) == "W00002" "010000060000000" "040000300000000", "N's robot there, the other back"
        program.process.send_signal(signal.SIGTERM)
        program.wait()
