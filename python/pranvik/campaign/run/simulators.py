"""The simulators of a worker: one per world and trial settings, kept for
the worker's thread and reused from trial to trial through the fresh-trial
request (N). Each trial's record and snapshot go to a private folder of the
worker, named by the trial number the simulator gives.

A trial's record and snapshot are complete once the next trial has started:
so a trial ends by starting a spare one at the same start pose, which the
next trial takes as it is when it starts there in lock-step (nothing has
happened in it), and otherwise replaces. A simulator that does not start the
next trial is ended, which completes the files too, and the next trial gets
a new one.

A program that does not know --trials gets a fresh simulator for every trial
(started at the trial's pose, ended when the controller has left); the rows
are the same, only slower.

Unless the campaign allows it (allow_place), the simulators refuse the
controllers' place requests and their fresh-trial requests once they have
driven (--refuse-place), and note each in the trial's record. A controller's
fresh-trial request that came before it drove is seen here, since the
simulator's trial numbers then no longer follow the runner's own: the record
of the trial it cut short gets a note as well.
"""

import atexit
import collections
import hashlib
import os
import shutil
import signal
import tempfile
import threading
import time

from ... import client, simulator
from .. import worlds
from . import isolation

IDLE_CLOSE = 60.0      # seconds after which an unused simulator is ended
PER_THREAD = 3         # simulators one thread keeps at most
NEW_TRIAL_WAIT = 10.0  # seconds for the simulator to serve the runner's N
VIEW_WAIT = 5.0        # seconds for the simulator's view port, with the campaign's view
GATE_POSE = (-999.0, -999.0, 0.0)  # the pose of a match's robot beyond its own, outside any world


class SimulatorFailed(Exception):
    """The simulator could not be started or stopped answering."""


def supports_trials(program):
    return "--trials" in worlds.help_text(program)


def refuse_place_arguments(task, program):
    """The options that keep a trial's controller from moving its robot by
    hand, unless the campaign allows it."""
    if task.get("allow_place") or "--refuse-place" not in worlds.help_text(program):
        return []
    return ["--refuse-place"]


class WorldSimulator:
    """A simulator of one world for a run of trials on one thread."""

    def __init__(self, task, program):
        self.program = program
        self.reuse = supports_trials(program)
        self.clock = task["clock"]
        self.lockstep = self.clock == "lockstep"
        self.ticks = task["ticks"]
        self.reply_seconds = task["limits"]["reply_seconds"]
        self.extra_args = refuse_place_arguments(task, program)
        # The campaign's live view: each simulator serves its own, on a free port.
        self.view = bool(task.get("view_dir")) and "--view" in worlds.help_text(program)
        if self.view:
            self.extra_args = self.extra_args + ["--view", "0"]
        self.view_port = None
        # A match's robots (robot 1 first), each with a record of its own.
        self.poses = tuple(tuple(p) for p in task.get("poses") or ())
        self.robots = max(1, len(self.poses))
        # One robot more, far outside the world, for the runner's gate (see matches.py).
        self.robot_args = [a for pose in (self.poses + (GATE_POSE,) if self.robots > 1 else ())
                           for a in ("--robot", ",".join(repr(float(v)) for v in pose))]
        # The world (a worker on another machine has only its bytes), then
        # the trials' records and snapshots, all removed with the simulator.
        self.folder = tempfile.mkdtemp(prefix="pranvik-trials-")
        self.world_path = os.path.join(self.folder, "world", task["world_name"])
        os.mkdir(os.path.dirname(self.world_path))
        with open(self.world_path, "wb") as f:
            f.write(task["world_bytes"])
        self.simulator = None
        self.trial = 0             # the simulator's number of the trial under way
        self.spare_pose = None     # the pose of a started trial nobody has touched
        self.errors_before = 0
        self.last_used = time.monotonic()
        self.busy = False
        self.closed = False
        self.lock = threading.Lock()

    def _files(self, number):
        """The trial's record (a record per robot in a match) and snapshot."""
        name = str(number) if self.reuse else "trial"
        if self.robots > 1:
            return [os.path.join(self.folder, f"{name}-{k}.csv") for k in range(1, self.robots + 1)] + \
                [os.path.join(self.folder, f"{name}.png")]
        return [os.path.join(self.folder, f"{name}.{kind}") for kind in ("csv", "png")]

    def _start(self, pose=None):
        self.close_process()
        pattern = "{trial}" if self.reuse else "trial"
        if self.robots > 1:
            pose = None  # the robots' poses are among extra_args
        arguments = simulator.simulator_arguments(
            self.world_path, lockstep=self.lockstep, pose=pose, program=self.program,
            speed=None if self.lockstep else self.clock,
            record=os.path.join(self.folder, pattern + ("-{robot}" if self.robots > 1 else "") + ".csv"), snapshot=os.path.join(self.folder, pattern + ".png"),
            trials=self.reuse, max_ticks=self.ticks if self.reuse else None,
            idle_seconds=self.reply_seconds if self.reuse else None, exit_when_done=not self.reuse,
            extra_args=self.extra_args + self.robot_args)
        try:
            self.simulator = simulator.start_simulator(
                arguments, connect=False, echo_errors=False, start_new_session=True,
                preexec_fn=isolation.child_setup(death_signal=signal.SIGTERM))
        except client.ProtocolError as error:
            raise SimulatorFailed(str(error)) from None
        self.trial = 0
        self.spare_pose = None
        self.view_port = self._view_port() if self.view else None

    def _view_port(self):
        """The port of the simulator's view, from the line that follows the
        listening one; None when it does not come within VIEW_WAIT."""
        deadline = time.monotonic() + VIEW_WAIT
        while time.monotonic() < deadline and self.simulator.process.poll() is None:
            for line in list(self.simulator.output):
                if line.startswith("view on port "):
                    return int(line.split()[-1])
            time.sleep(0.01)
        return None

    def begin(self, pose):
        """Starts a trial at pose; returns the port its controller connects to."""
        self.last_used = time.monotonic()
        if not self.reuse:
            self._start(pose)
        elif self.simulator is None or self.simulator.process.poll() is not None:
            self._start()
        if self.reuse and not (self.lockstep and self.spare_pose == tuple(pose)):
            spare = self.trial if self.spare_pose is not None else None
            if not self._new_trial(pose):
                # Something holds it (a process the controller left behind)
                # or it has failed: a new simulator, once.
                self._start()
                if not self._new_trial(pose):
                    raise SimulatorFailed("a new simulator does not start a trial: "
                                          + "; ".join(self.simulator.errors))
            if spare is not None:
                self._remove(spare)  # the spare trial nobody used
        self.spare_pose = None
        self.errors_before = self.simulator.error_count
        return self.simulator.port

    def _new_trial(self, pose):
        """Sends N; whether the simulator started the trial."""
        old = self.trial
        try:
            with client.Connection(client.DEFAULT_HOST, self.simulator.port, timeout=NEW_TRIAL_WAIT) as robot:
                robot.trials = True
                self.trial = robot.new_trial(*pose)
        except client.ProtocolError:
            return False
        return self.trial == old + 1

    def finish(self, pose):
        """Ends the trial under way; returns (record bytes, snapshot bytes,
        the simulator's error lines during it); in a match, the record bytes
        are a list, a record for each robot."""
        count = self.simulator.error_count - self.errors_before
        errors = list(self.simulator.errors)[-count:] if count > 0 else []
        number = self.trial
        foreign = False
        if self.reuse and self.simulator.process.poll() is None and self._new_trial(pose):
            self.spare_pose = tuple(pose)
        else:
            # Someone else's N came first: the numbers no longer follow.
            foreign = self.reuse and self.trial > number + 1
            # Ending the program completes the trial's files as well.
            self.close_process()
        data = []
        for path in self._files(number):
            try:
                with open(path, "rb") as f:
                    data.append(f.read())
            except OSError:
                data.append(b"")
        self._remove(number)
        self.last_used = time.monotonic()
        if foreign and self.extra_args:
            data[0] += b"# tried: another client started a trial (N) during this one\n"
        if self.robots > 1:
            return data[:-1], data[-1], errors
        return data[0], data[1], errors

    def record_paths(self):
        """Where the simulator writes each robot's record of the match under way."""
        return self._files(self.trial)[:-1]

    def record_path(self):
        """Where the simulator writes the record of the trial under way."""
        return self._files(self.trial)[0]

    def _remove(self, number):
        gate = [os.path.join(self.folder, f"{number}-{self.robots + 1}.csv")] if self.robots > 1 else []
        for path in self._files(number) + gate:
            try:
                os.remove(path)
            except OSError:
                pass

    def close_process(self):
        if self.simulator is not None:
            try:
                self.simulator.close()
            finally:
                self.simulator = None
                self.spare_pose = None

    def close(self, wait=None):
        """Ends the simulator and removes its files; wait: seconds to wait
        for a trial under way to let go of it (None: as long as it takes),
        after which it is closed all the same (this process is ending)."""
        held = self.lock.acquire() if wait is None else self.lock.acquire(timeout=wait)
        try:
            self.closed = True
            self.close_process()
            shutil.rmtree(self.folder, ignore_errors=True)
        finally:
            if held:
                self.lock.release()


# Each thread of a worker keeps its own simulators: a trial runs on one
# thread from start to end, and a simulator serves one client at a time.
_local = threading.local()
_all = []
_all_lock = threading.Lock()
_reaper = None


class Lease:
    """This thread's simulator for a task, marked busy while the trial runs."""

    def __init__(self, task, program):
        digest = hashlib.sha256(task["world_bytes"]).hexdigest()
        key = (digest, task["world_name"], task["ticks"], str(task["clock"]), task["limits"]["reply_seconds"], program,
               bool(task.get("allow_place")), tuple(tuple(p) for p in task.get("poses") or ()))
        sessions = getattr(_local, "sessions", None)
        if sessions is None:
            sessions = _local.sessions = collections.OrderedDict()
        session = sessions.get(key)
        if session is None or session.closed:
            while len(sessions) >= PER_THREAD:
                sessions.popitem(last=False)[1].close()
            session = sessions[key] = WorldSimulator(task, program)
            with _all_lock:
                _all.append(session)
                _start_reaper()
        sessions.move_to_end(key)
        self.session = session

    def __enter__(self):
        self.session.lock.acquire()
        self.session.busy = True
        return self.session

    def __exit__(self, *exc):
        self.session.busy = False
        self.session.last_used = time.monotonic()
        self.session.lock.release()


def _start_reaper():
    """A thread that ends simulators nobody has used for IDLE_CLOSE seconds
    (a Dask worker keeps them between campaigns otherwise)."""
    global _reaper
    if _reaper is not None:
        return

    def reap():
        while True:
            time.sleep(IDLE_CLOSE / 4)
            with _all_lock:
                idle = [s for s in _all if not s.busy and time.monotonic() - s.last_used > IDLE_CLOSE]
                _all[:] = [s for s in _all if s not in idle]
            for session in idle:
                if session.lock.acquire(blocking=False):
                    session.lock.release()
                    session.close()
    _reaper = threading.Thread(target=reap, daemon=True, name="pranvik-simulator-reaper")
    _reaper.start()


def close_all(wait=None):
    """Ends every simulator of this process and removes its files (the end
    of a campaign, or of the process); how many. wait: as for close."""
    with _all_lock:
        sessions, _all[:] = list(_all), []
    for session in sessions:
        session.close(wait)
    return len(sessions)


def live_pids():
    """The process ids of this process's simulators."""
    with _all_lock:
        started = [s.simulator for s in _all]
    return [simulator.process.pid for simulator in started if simulator is not None]


atexit.register(close_all)
