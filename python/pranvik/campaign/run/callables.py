"""Controllers given as Python callables (trusted, in the worker's process):
importing them, and driving one through a trial, over the wire or against
the simulation in-process alike; a failure of the callable becomes the
trial's outcome.
"""

import contextlib
import importlib
import sys
import threading
import time
import traceback

from ... import client


_imported = {}
_import_lock = threading.Lock()


def load_callable(target, workdir):
    """The function named "module:function", imported from workdir."""
    with _import_lock:
        if (target, workdir) not in _imported:
            module_name, function = target.split(":")
            if workdir not in sys.path:
                sys.path.insert(0, workdir)
            module = importlib.import_module(module_name)
            _imported[(target, workdir)] = getattr(module, function)
        return _imported[(target, workdir)]


def new_outcome():
    """What a trial's controller did, as the statuses read it."""
    return {"exit": None, "signal": None, "connected": False, "timed_out": False, "never_connected": False,
            "left": False, "stopped": False, "memory": False, "error": None, "crash": None, "log": [],
            "wall": 0.0}


def run_callable(task, port, stop, combined=True):
    """A trusted controller in this process, driving the simulator at port:
    see drive_callable. combined False: a simulator without G, driven with
    velocity(), step() and state()."""
    outcome, started = new_outcome(), time.monotonic()
    with controller_failures(outcome, task["limits"]["log_lines"]):
        policy = load_callable(task["callable"], task["workdir"])(task["seed"])
        with client.Connection(client.DEFAULT_HOST, port, timeout=task["limits"]["reply_seconds"] + 5.0) as robot:
            outcome["connected"] = True
            robot.lockstep, robot.trials = task["clock"] == "lockstep", False
            drive_callable(policy, robot, task, stop, outcome, started, combined)
    outcome["wall"] = time.monotonic() - started
    return outcome


def drive_callable(policy, robot, task, stop, outcome, started, combined=True):
    """function(seed) gives policy, a function from the State to (speed,
    turn rate, ticks to keep them), driven here with robot's advance() in
    lock-step, or velocity() and a wait at a speed factor. It runs on the
    worker's thread: a function that never returns holds it."""
    limits = task["limits"]
    ticks, lockstep = task["ticks"], task["clock"] == "lockstep"
    state = robot.state()
    while state.tick < ticks:
        if stop.is_set():
            outcome["stopped"] = True
            return
        if time.monotonic() - started > limits["trial_seconds"]:
            outcome["timed_out"] = True
            return
        speed, turn, hold = policy(state)
        hold = max(1, min(int(hold), ticks - state.tick))
        if lockstep and combined:
            state = robot.advance(speed, turn, hold)
        elif lockstep:
            robot.velocity(speed, turn)
            robot.step(hold)
            state = robot.state()
        else:
            robot.velocity(speed, turn)
            time.sleep(hold * 0.1 / float(task["clock"]))
            state = robot.state()


@contextlib.contextmanager
def controller_failures(outcome, log_lines, passing=()):
    """A callable's failure becomes the trial's outcome; exceptions of the
    passing types are not the callable's and go on."""
    try:
        yield
    except passing:
        raise
    except MemoryError:
        outcome["memory"] = True
        outcome["log"] = ["MemoryError"]
    except client.ProtocolError as error:
        if "closed the connection" not in str(error):  # the simulator's tick limit
            outcome["crash"] = f"ProtocolError: {error}"
            outcome["log"] = [str(error)]
    except Exception as error:  # noqa: BLE001 - the controller's own failure is the trial's status
        lines = traceback.format_exception(error)
        outcome["log"] = "".join(lines).splitlines()[-log_lines:]
        outcome["crash"] = f"{type(error).__name__}: {error}"[:500]
