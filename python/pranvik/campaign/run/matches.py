"""One match: several controller programs in one trial, each driving its
own robot of one simulator over a connection of its own, each isolated and
limited as a controller of a one-robot trial is (isolation.py).

The simulator gives each new connection the lowest-numbered robot nobody
drives, so the seats are made exact by the order the connections arrive in:
the controllers are started one after the other, each once the previous one
has connected. In lock-step a tick runs once every connection has asked for
it; so that none runs before every robot has its controller (and a match
repeats byte for byte), the simulator has one robot more than the match, far
outside the world where nobody sees it, which a connection of the runner's,
the gate, takes before the controllers start and lets go once they have all
connected (at a pace there is no gate: the clock runs from the first
controller's connection, and each later one starts a controller's start-up
later). A controller that does not connect within its limit (or ends
before it has) is ended, and a connection of the runner's takes its place in
the order, and so its robot, which it lets go before the gate does: the
robot stands still, driven by nobody.

Each robot's status is its own: a controller that crashes ends only its own
part (its robot stops where it is), unless the campaign ends the match on a
failure. A controller that ends before the trial's last tick has ended
early, which its record alone cannot tell (its robot stays in the world,
stopped): in lock-step the gate, driving on with the controllers, sees its
connection gone at one of its stops (see Gate); at a pace, and in the gate's
last stretch, it is seen as its process ends.
"""

import os
import select
import signal
import socket
import subprocess
import threading
import time
import uuid

from ... import client
from . import isolation, simulators

LAUNCH_LOOK = 0.002  # seconds between looks for a starting controller's connection
ANSWER_WAIT = 10.0  # seconds for the simulator to answer the runner's own connections
GATE_TICKS = 20  # the most ticks the gate asks for at once
GATE_STOPS = 20  # the least number of looks at the connections a trial
PAUSE_LOOK = 0.02  # seconds between looks at a gate that may have paused
TAIL_BYTES = 4096  # the end of a record read to find its last tick


def sockets_of(pid):
    """The sockets the process has open ("socket:[inode]"): the simulator's
    listening one and one for each connection it has taken and not yet let
    go (a look at its descriptors, far cheaper than the system's table of
    connections)."""
    found = set()
    folder = f"/proc/{pid}/fd"
    try:
        names = os.listdir(folder)
    except OSError:
        return found
    for name in names:
        try:
            link = os.readlink(f"{folder}/{name}")
        except OSError:
            continue  # closed meanwhile
        if link.startswith("socket:"):
            found.add(link)
    return found


def last_tick(record):
    """The tick of the record's last whole row, and whether it has the
    simulator's closing remark (a limit ended the trial)."""
    try:
        with open(record, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - TAIL_BYTES))
            tail = f.read()
    except OSError:
        return 0, False
    ended = b"\n# ended:" in tail
    for line in reversed(tail.split(b"\n")[1:-1]):
        if line[:1].isdigit():
            try:
                return int(line.split(b",", 1)[0]), ended
            except ValueError:
                continue
    return 0, ended


class Connection:
    """A connection of the runner's own: the gate, which takes the robot
    beyond the match's (request: J of its number) and so holds every tick
    back while the controllers connect, or a stand-in, which takes the robot
    of a controller that is missing in its place in the order (the robot
    then stands still, driven by nobody, once it leaves)."""

    def __init__(self, port, request=b"P"):
        self.sock = socket.create_connection((client.DEFAULT_HOST, port), timeout=ANSWER_WAIT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request = request
        if request != b"P":
            self._ask()

    def _ask(self):
        """Sends the request and waits for its answer: the connection is served."""
        try:
            self.sock.sendall(self.request)
            reply = self.sock.recv(64)
            if not reply or reply == b"J00000":
                raise simulators.SimulatorFailed("the simulator does not give the runner the robot beyond the "
                                                 f"match's: {reply!r}")
        except OSError as error:
            raise simulators.SimulatorFailed(f"the simulator does not answer the runner: {error}") from None

    def leave(self):
        """Leaves once served (a stand-in makes sure it has taken its robot)."""
        try:
            if self.request == b"P":
                self._ask()
        finally:
            self.sock.close()


class Gate(Connection):
    """The gate: it holds the robot beyond the match's, so every tick back
    while the controllers connect; then, in lock-step, it asks for the
    trial's ticks a few at a time, like a controller, and at each stop looks
    at which controllers' connections are still open. A controller that had
    left before one of those stops had left before the world got there (in
    lock-step its connection held every tick back until the simulator saw
    it leave), which the records alone cannot tell. Once every controller
    has left, the gate leaves too, and the trial ends there. With pause_on_leave
    (a failure ends the match), it asks for no more ticks once a controller
    has left, until told to go on (resume), so that the others cannot run
    the trial on before the runner has seen how it ended."""

    def __init__(self, port, robot, pause_on_leave=False):
        super().__init__(port, b"J%05d" % robot)
        self.simulator = None  # its process id, set by drive()
        self.left = {}  # robot number: the tick by which its controller had left
        self.thread = None
        self.pause_on_leave = pause_on_leave
        self.paused = threading.Event()  # set while it waits to be told to go on
        self.go_on = threading.Event()

    def drive(self, ticks, connections, simulator):
        """Asks for the trial's ticks on a thread of its own; connections:
        {robot number: the simulator's sockets of its controller's
        connection}; simulator: the simulator's process id."""
        self.simulator = simulator
        self.thread = threading.Thread(target=self._drive, args=(ticks, connections), daemon=True,
                                       name="pranvik-campaign-gate")
        self.thread.start()

    def _drive(self, ticks, connections):
        batch = max(1, min(GATE_TICKS, ticks // GATE_STOPS))
        now = 0
        try:
            self.sock.settimeout(None)  # the controllers' pace; closed by the runner at the end
            step = min(batch, ticks)
            self._ask_ticks(step)
            while True:
                if not self.sock.recv(16):
                    return  # the simulator ended the trial
                now += step
                if now >= ticks:
                    return
                # The next ticks asked for first, so that the world does not
                # wait for the look: a controller that left before now is
                # gone from the table whatever the world does meanwhile, and
                # one that has not left yet has not finished either as long
                # as the world cannot get to the trial's end before the look.
                step = min(batch, ticks - now)
                self._ask_ticks(step)
                if now + step >= ticks:
                    continue
                open_ = sockets_of(self.simulator)
                gone = [robot for robot, sockets in connections.items()
                        if robot not in self.left and not sockets & open_]
                for robot in gone:
                    self.left[robot] = now
                if len(self.left) == len(connections):
                    self.sock.recv(16)  # nobody drives any more: the trial ends with these ticks
                    return
                if self.pause_on_leave and gone:
                    self.paused.set()
                    self.go_on.wait()
                    self.go_on.clear()
                    self.paused.clear()
                    if self.pause_on_leave is None:
                        return  # the match is over
        except OSError:
            return
        finally:
            self.sock.close()

    def _ask_ticks(self, step):
        self.sock.sendall(b"T" if step == 1 else b"T%04d" % step)

    def resume(self, end=False):
        """Lets a paused gate go on (end: the match is over, it leaves)."""
        if end:
            self.pause_on_leave = None
        self.go_on.set()

    def leave(self):
        """Leaves at once (a thread waiting for the world's ticks wakes)."""
        self.resume(end=True)
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # closed already
        if self.thread is not None:
            self.thread.join(ANSWER_WAIT)
        self.sock.close()


class Seat:
    """One robot's controller program."""

    def __init__(self, task, seat, number, port, mark):
        self.number = number  # the robot, from 1
        self.outcome = {"exit": None, "signal": None, "connected": False, "timed_out": False,
                        "never_connected": False, "left": False, "stopped": False, "memory": False, "error": None,
                        "log": [], "wall": 0.0, "early": False, "ended_by": None}
        self.process = self.tail = self.pidfd = None
        self.connections = set()  # the remote addresses of its connection, as the system lists them
        self.ended = False
        self.started = time.monotonic()
        limits = task["limits"]
        values = {"port": port, "seed": task["seed"], "host": client.DEFAULT_HOST, "seconds": "%g" % task["seconds"],
                  "robot": number}
        env = dict(os.environ)
        env.update(seat["env"])
        env.update({"PRANVIK_PORT": str(port), "PRANVIK_SEED": str(task["seed"]),
                    "PRANVIK_HOST": client.DEFAULT_HOST, "PRANVIK_SECONDS": values["seconds"],
                    "PRANVIK_ROBOT": str(number)})
        env[isolation.MARK] = mark
        package_root = os.path.dirname(os.path.dirname(os.path.abspath(client.__file__)))
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, env.get("PYTHONPATH")]))
        try:
            self.process = subprocess.Popen(
                isolation.fill(seat["command"], values), cwd=seat["workdir"], env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True,
                preexec_fn=isolation.child_setup(limits["memory_mb"]))
        except OSError as error:
            self.outcome["error"] = f"cannot start {seat['command'][0]}: {error.strerror or error}"
            self.ended = True
            return
        self.tail = isolation.Tail(self.process.stderr, limits["log_lines"])
        self.pidfd = os.pidfd_open(self.process.pid)

    def running(self):
        return not self.ended and self.process is not None and self.process.poll() is None

    def end(self, tree_of=None):
        """Ends its process group and reaps it; returns its descendants seen
        before (for a worker that is not the subreaper)."""
        if self.process is None:
            return set()
        tree = isolation.descendants(isolation.process_table(), [self.process.pid]) if tree_of else set()
        isolation.end_group(self.process)
        self.ended = True
        return tree

    def settle(self):
        """Its outcome once its process has been reaped."""
        if self.pidfd is not None:
            os.close(self.pidfd)
            self.pidfd = None
        if self.process is None:
            return self.outcome
        self.outcome["wall"] = time.monotonic() - self.started
        self.outcome["log"] = self.tail.join(5.0)
        code = self.process.returncode
        if code is not None and code < 0:
            self.outcome["signal"] = signal.Signals(-code).name
        elif code is not None:
            self.outcome["exit"] = code
        self.outcome["memory"] = any(word in line for line in self.outcome["log"] for word in isolation.MEMORY_WORDS)
        return self.outcome


def failed(outcome):
    return bool(outcome["error"] or outcome["signal"] or outcome["exit"])


def run_match(task, session, stop, keep=()):
    """Runs the match's controllers against the simulator of session, whose
    trial has begun; returns the outcome of each robot's controller, robot 1
    first ({"stopped": True} in each when the campaign was interrupted)."""
    limits = task["limits"]
    port = session.simulator.port
    records = session.record_paths()
    mark = uuid.uuid4().hex
    seats, stand_ins, gate = [], [], None
    try:
        # At a pace the clock runs from the first connection: no gate, so
        # that it starts with the first controller.
        if task["clock"] == "lockstep":
            gate = Gate(port, len(task["seats"]) + 1, pause_on_leave=bool(task.get("end_match_on_failure")))
        simulator = session.simulator.process.pid
        known = sockets_of(simulator)
        for number, seat in enumerate(task["seats"], 1):
            if stop.is_set():
                break
            current = Seat(task, seat, number, port, mark)
            seats.append(current)
            if not _await_connection(current, simulator, known, limits["connect_seconds"], stop):
                current.end()
                current.outcome["early"] = True
                if stop.is_set():
                    break
                stand_ins.append(Connection(port))
                _await_stand_in(simulator, known)
        # Every robot has its connection: the stand-ins let theirs go, and the
        # gate asks for the first ticks.
        while stand_ins:
            stand_ins.pop(0).leave()
        if gate is not None:
            gate.drive(task["ticks"], {seat.number: seat.connections for seat in seats if seat.connections}, simulator)
        if not stop.is_set() and len(seats) == len(task["seats"]):
            _watch(seats, records, task, stop, gate)
        else:
            for current in seats:
                current.outcome["stopped"] = True
    finally:
        for connection in stand_ins:
            connection.sock.close()
        if gate is not None:
            gate.leave()
            for robot, tick in gate.left.items():
                seats[robot - 1].outcome["early"] = True
        trees = set()
        for current in seats:
            trees |= current.end(tree_of=not isolation._sole)
        isolation.end_left_behind(lambda: isolation.left_behind(mark, keep() if callable(keep) else keep, trees))
    return [current.settle() for current in seats]


def _await_stand_in(simulator, known):
    """Waits for the simulator to take a stand-in's connection, which then
    holds its robot; adds its socket to known."""
    deadline = time.monotonic() + ANSWER_WAIT
    while time.monotonic() < deadline:
        fresh = sockets_of(simulator) - known
        if fresh:
            known |= fresh
            return
        time.sleep(LAUNCH_LOOK)
    raise simulators.SimulatorFailed(f"the simulator did not take the runner's connection within {ANSWER_WAIT:g} s")


def _await_connection(seat, simulator, known, seconds, stop):
    """Waits for the seat's controller to connect (a connection the
    simulator has taken, and with it the robot); whether it did and still
    runs."""
    if seat.process is None:
        return False
    deadline = seat.started + seconds
    while True:
        fresh = sockets_of(simulator) - known
        if fresh:
            known |= fresh
            seat.connections = fresh
            seat.outcome["connected"] = True
            return seat.process.poll() is None
        if seat.process.poll() is not None:
            return False
        if time.monotonic() >= deadline:
            seat.outcome["never_connected"] = True
            return False
        if select.select([stop.fd], [], [], LAUNCH_LOOK)[0]:
            seat.outcome["stopped"] = True
            return False


def _watch(seats, records, task, stop, gate=None):
    """Waits for every controller to end, the trial's wall-clock limit, the
    campaign's stop, or LEAVE_GRACE seconds after the simulator ended the
    trial. A controller that ends before the trial's last tick has ended
    early (its robot stops there); with end_match_on_failure, a failure ends
    the others too."""
    limits = task["limits"]
    started = min(seat.started for seat in seats)
    trial_end = started + limits["trial_seconds"]
    ended_since = paused_since = None
    while True:
        now = time.monotonic()
        tick, ended = last_tick(records[0])
        over = ended or tick >= task["ticks"]
        if over and ended_since is None:
            ended_since = now
        for seat in seats:
            if not seat.ended and seat.process is not None and seat.process.poll() is not None:
                seat.ended = True
                seat.outcome["early"] = not over or (gate is not None and seat.number in gate.left)
                code = seat.process.returncode
                if task.get("end_match_on_failure") and seat.outcome["early"] and code != 0:
                    for other in seats:
                        if not other.ended:
                            other.outcome["ended_by"] = seat.number
                    return
        if gate is not None and gate.paused.is_set():
            # A controller has left and the gate waits: on once those that
            # left have ended well (or linger on past LEAVE_GRACE).
            if paused_since is None:
                paused_since = now
            leavers = [seats[robot - 1] for robot in gate.left]
            if all(seat.ended for seat in leavers) or now - paused_since >= isolation.LEAVE_GRACE:
                gate.go_on.set()
                paused_since = None
        running = [seat for seat in seats if not seat.ended]
        if not running:
            return
        if now >= trial_end:
            for seat in running:
                seat.outcome["timed_out"] = True
            return
        if ended_since is not None and now - ended_since >= isolation.LEAVE_GRACE:
            for seat in running:
                seat.outcome["left"] = True
            return
        wait = min(isolation.CONNECTED_INTERVAL, trial_end - now)
        if gate is not None and gate.pause_on_leave:
            wait = min(wait, PAUSE_LOOK)
        if ended_since is not None:
            wait = min(wait, ended_since + isolation.LEAVE_GRACE - now)
        select.select([seat.pidfd for seat in running] + [stop.fd], [], [], max(0.0, wait))
        if stop.is_set():
            for seat in seats:
                seat.outcome["stopped"] = True
            return


def run(task, program):
    """The match on this thread's simulator: {"trial", "outcomes",
    "records", "snapshot", "wall"} or {"trial", "stopped": True}."""
    from . import pools
    started = time.monotonic()
    with simulators.Lease(task, program) as session:
        try:
            session.begin(task["pose"])
            outcomes = run_match(task, session, pools.STOP, keep=simulators.live_pids)
            if any(o["stopped"] for o in outcomes):
                session.close_process()
                return {"trial": task["trial"], "stopped": True}
            records, snapshot, errors = session.finish(task["pose"])
        except simulators.SimulatorFailed:
            session.close_process()
            raise
    for outcome in outcomes:
        outcome["simulator_errors"] = errors
    return {"trial": task["trial"], "outcomes": outcomes, "records": records, "snapshot": snapshot,
            "wall": time.monotonic() - started}
