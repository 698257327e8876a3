"""Lock-step trials of a callable against the simulation in the worker's own
process (pranvik.Simulation), with no simulator to start and no round trip a
tick. A fresh Simulation for every trial is a fresh trial by construction,
and it writes the record and the snapshot that the program writes for the
same trial, byte for byte; the record ends as the program's does when the
trial runs its full length.

Used where the compiled module is there, the clock is lock-step and the
controller has not asked for the wire (in_process = false); otherwise the
trial goes to a simulator as before.
"""

import atexit
import hashlib
import multiprocessing.util
import os
import shutil
import tempfile
import threading
import time

from . import callables

_module = None
_checked = False
_folder = None
_lock = threading.Lock()


def simulation_module():
    """pranvik._simulation, or None where it is not built."""
    global _module, _checked
    if not _checked:
        try:
            from ... import _simulation
            _module = _simulation
        except ImportError:
            _module = None
        _checked = True
    return _module


def serves(task):
    return (bool(task["callable"]) and task.get("in_process", True) and task["clock"] == "lockstep"
            and simulation_module() is not None)


def _scratch():
    """This process's folder for worlds and trial files, removed at its end."""
    global _folder
    with _lock:
        if _folder is None:
            _folder = tempfile.mkdtemp(prefix="pranvik-in-process-")
            # A worker process of a pool ends without running atexit's
            # functions, but with multiprocessing's finalizers.
            atexit.register(shutil.rmtree, _folder, True)
            multiprocessing.util.Finalize(None, shutil.rmtree, args=(_folder, True), exitpriority=10)
        return _folder


def _world_path(task):
    """The world's bytes as a file (a worker on another machine has only
    them), written once per process; its name keeps the world's extension."""
    digest = hashlib.sha256(task["world_bytes"]).hexdigest()[:16]
    folder = os.path.join(_scratch(), digest)
    path = os.path.join(folder, task["world_name"])
    with _lock:
        if not os.path.exists(path):
            os.makedirs(folder, exist_ok=True)
            partial = path + ".part"
            with open(partial, "wb") as f:
                f.write(task["world_bytes"])
            os.replace(partial, path)
    return path


def _take(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


class SimulationFailed(Exception):
    """The simulation could not run the trial (a world that does not load, a
    record that cannot be written): no fault of the controller's."""


def run_trial(task, stop):
    """One trial; returns {"trial", "outcome", "record", "snapshot"}, or
    {"trial", "stopped": True} when the campaign was interrupted."""
    module = simulation_module()
    try:
        return _run(module, task, stop)
    except module.SimulationError as error:
        raise SimulationFailed(str(error)) from None


def _run(module, task, stop):
    base = os.path.join(_scratch(), f"trial-{threading.get_ident()}-{task['trial']}")
    record_path, snapshot_path = base + ".csv", base + ".png"
    outcome, started = callables.new_outcome(), time.monotonic()
    try:
        with module.Simulation([_world_path(task)], task["pose"]) as simulation:
            simulation.record(record_path)
            with callables.controller_failures(outcome, task["limits"]["log_lines"], passing=module.SimulationError):
                policy = callables.load_callable(task["callable"], task["workdir"])(task["seed"])
                outcome["connected"] = True
                callables.drive_callable(policy, simulation, task, stop, outcome, started)
            if outcome["stopped"]:
                return {"trial": task["trial"], "stopped": True}
            ticks = simulation.state().tick
            simulation.snapshot(snapshot_path)
        record = _take(record_path)
        snapshot = _take(snapshot_path)
    finally:
        for path in (record_path, snapshot_path):
            try:
                os.remove(path)
            except OSError:
                pass
    outcome["wall"] = time.monotonic() - started
    if ticks >= task["ticks"]:
        # As the program ends a trial at its tick limit.
        record += b"# ended: tick limit %d\n" % task["ticks"]
    return {"trial": task["trial"], "outcome": outcome, "record": record, "snapshot": snapshot}
