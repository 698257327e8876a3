"""Running trials: run_trial is what a worker does with one trial (a plain
dictionary in, a plain dictionary out, so that a Dask worker can run it as
well as a local one), and the two pools that run many: a local one of
processes (each with its simulators) and a Dask cluster.
"""

import concurrent.futures
import multiprocessing
import multiprocessing.util
import os
import signal
import sys
import threading
import time
import uuid

from ... import simulator
from ..measure import figures
from . import callables, in_process, isolation, live, matches, simulators

# Set when the campaign is interrupted: trials under way end at once.
STOP = isolation.StopSignal()
STOP_GRACE = 10.0  # seconds a local worker has to end its trial once stopped
ORPHAN_WAIT = 2.0  # seconds a local worker whose runner has ended gives its trial to end
# Set while a local worker runs no trial.
IDLE = threading.Event()
IDLE.set()


class TrialInfrastructureError(Exception):
    """The simulator of a trial could not be run: not the controller's doing."""


def run_trial(task, program=None):
    """Runs one trial on this machine and measures it; returns {"trial",
    "outcome", "record", "snapshot", "figures", "wall"} or {"trial",
    "stopped": True} when the campaign was interrupted."""
    if task.get("seats"):
        result = _run_match(task, program)
        if not result.get("stopped"):
            result["figures"] = figures.measure_match(task, result["records"])
        return result
    result = _run_trial(task, program)
    if not result.get("stopped"):
        result["figures"] = figures.measure(task, result["record"])
    return result


def _run_match(task, program):
    """A match against a simulator of its robots: replaced and run again
    once when it fails, as a trial's."""
    if STOP.is_set():
        return {"trial": task["trial"], "stopped": True}
    program = program or simulator.find_program()
    if not program:
        raise TrialInfrastructureError("no simulator on this machine: set PRANVIK or put pranvik on the PATH")
    for attempt in (1, 2):
        if STOP.is_set():
            return {"trial": task["trial"], "stopped": True}
        try:
            return matches.run(task, program)
        except simulators.SimulatorFailed as error:
            if attempt == 2:
                raise TrialInfrastructureError(f"the simulator failed: {error}") from None


def _run_trial(task, program):
    """The trial run: a callable against the simulation in-process where it
    can, else against a simulator. A simulator that fails is replaced and
    the trial run again, once; then TrialInfrastructureError."""
    if STOP.is_set():
        return {"trial": task["trial"], "stopped": True}
    if in_process.serves(task):
        started = time.monotonic()
        try:
            result = in_process.run_trial(task, STOP)
        except in_process.SimulationFailed as error:
            raise TrialInfrastructureError(f"the simulation failed: {error}") from None
        result["wall"] = time.monotonic() - started
        return result
    program = program or simulator.find_program()
    if not program:
        raise TrialInfrastructureError("no simulator on this machine: set PRANVIK or put pranvik on the PATH")
    try:
        return _run_trial_once(task, program)
    except simulators.SimulatorFailed:
        pass  # the next attempt starts a new simulator
    try:
        return _run_trial_once(task, program)
    except simulators.SimulatorFailed as error:
        raise TrialInfrastructureError(f"the simulator failed: {error}") from None


def _run_trial_once(task, program):
    if STOP.is_set():
        return {"trial": task["trial"], "stopped": True}
    started = time.monotonic()
    with simulators.Lease(task, program) as session:
        try:
            port = session.begin(task["pose"])
            live.register(task.get("view_dir"), task, session.view_port)
            try:
                if task["command"]:
                    outcome = isolation.run_command(task, port, session.record_path(), STOP,
                                                    keep=simulators.live_pids)
                else:
                    outcome = callables.run_callable(task, port, STOP, combined=session.reuse)
            finally:
                live.unregister(task.get("view_dir"), task)
            if outcome["stopped"]:
                session.close_process()
                return {"trial": task["trial"], "stopped": True}
            record, snapshot, errors = session.finish(task["pose"])
        except simulators.SimulatorFailed:
            session.close_process()
            raise
    outcome["simulator_errors"] = errors
    return {"trial": task["trial"], "outcome": outcome, "record": record, "snapshot": snapshot,
            "wall": time.monotonic() - started}


class LocalPool:
    """Trials in --workers processes of their own, each running one trial at
    a time and keeping its simulators from trial to trial, as a Dask worker
    does: a callable that drives the simulation in-process has a processor
    of its own."""

    def __init__(self, workers, program):
        STOP.clear()
        self.program = program
        # Forked from this process, which is quicker than starting them: so
        # create the pool before this process starts threads of its own (the
        # progress bar's), since a fork copies only the thread that forks.
        # The first task forks them all.
        context = multiprocessing.get_context("fork")
        self.stopping = context.Event()
        self.workers = context.SimpleQueue()  # each worker's process id, as it starts
        # A pipe nobody writes to, whose writing end only this process keeps
        # (the workers close theirs): a worker sees it end when this process
        # ends, however it ends (the pool's own pipes stay open in the
        # workers, which hold both their ends).
        self.alive = os.pipe()
        self.pool = concurrent.futures.ProcessPoolExecutor(
            max_workers=workers, mp_context=context, initializer=_start_worker,
            initargs=(self.stopping, self.workers, self.alive))
        self.pool.submit(int).result()
        self.futures = []

    def submit(self, task):
        future = self.pool.submit(_pool_trial, task, self.program)
        self.futures.append(future)
        return future

    def completed(self):
        return concurrent.futures.as_completed(self.futures)

    def stop(self):
        """Ends the trials under way at once and starts no other; returns
        the futures of those that finished all the same."""
        self.stopping.set()
        for future in self.futures:
            future.cancel()
        # A callable that never returns does not see the stop: when a trial
        # is still under way after the others have had their time, the
        # workers are told to end (the pool's shutdown would wait for it for
        # good): SIGTERM ends the trial as an error would, its simulators
        # closed; SIGKILL ends a worker that not even that reaches.
        if concurrent.futures.wait(self.futures, timeout=STOP_GRACE).not_done:
            workers = []
            while not self.workers.empty():
                workers.append(self.workers.get())
            for number in (signal.SIGTERM, signal.SIGKILL):
                for pid in workers:
                    try:
                        os.kill(pid, number)
                    except OSError:
                        pass  # ended already
                if not concurrent.futures.wait(self.futures, timeout=STOP_GRACE).not_done:
                    break
        self.pool.shutdown(wait=True, cancel_futures=True)
        return [f for f in self.futures if f.done() and not f.cancelled() and f.exception() is None]

    def close(self):
        self.pool.shutdown(wait=True, cancel_futures=True)
        for fd in self.alive:
            os.close(fd)
        self.alive = ()
        STOP.clear()


def _pool_trial(task, program):
    """run_trial in a local worker, which knows when it runs none."""
    IDLE.clear()
    try:
        return run_trial(task, program)
    finally:
        IDLE.set()


def _end_worker(number, frame):
    """SIGTERM in a worker: the trial under way ends as at an error, its
    simulators are closed as the worker ends."""
    raise SystemExit(128 + number)


def _start_worker(stopping, workers, alive):
    """A worker process: Ctrl-C is the campaign's to handle; the campaign's
    stop reaches the trial under way; its simulators end with it; what a
    controller leaves behind comes to it; it ends when the runner ends."""
    global STOP
    os.close(alive[1])
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, _end_worker)
    isolation.adopt_orphans()
    workers.put(os.getpid())
    STOP = isolation.StopSignal()  # of its own, not the pipe of the process it was forked from
    multiprocessing.util.Finalize(None, simulators.close_all, exitpriority=10)

    def relay():
        stopping.wait()
        STOP.set()
    threading.Thread(target=relay, daemon=True, name="pranvik-campaign-stop").start()
    threading.Thread(target=_end_with_runner, args=(alive[0],), daemon=True, name="pranvik-campaign-runner").start()


def _end_with_runner(alive):
    """Waits for the runner to end (the pipe's end), then ends this worker:
    the trial under way is stopped and has ORPHAN_WAIT seconds to end as
    after Ctrl-C; then every process left below this worker (its
    simulators, a controller that did not end, what they left) is ended,
    the simulators' files removed, and the worker ends (its result has
    nobody to go to)."""
    while True:
        try:
            if not os.read(alive, 1):
                break
        except OSError:
            break
    STOP.set()
    IDLE.wait(ORPHAN_WAIT)
    isolation.end_left_behind(isolation.left_behind)
    simulators.close_all(wait=0)
    os._exit(1)


def _stop_here():
    STOP.set()


def _clear_here():
    STOP.clear()
    return True


def _close_here():
    return simulators.close_all()


class DaskPool:
    """Trials as tasks of a Dask cluster. A worker that dies has its trials
    run again on another one (the scheduler does that)."""

    def __init__(self, address, timeout=30, check=None):
        """check(client), when given, looks at the workers before anything
        is asked of them (and raises to say what they lack)."""
        try:
            import distributed
        except ImportError:
            raise OSError(f"--scheduler needs Dask, which {sys.executable} does not find (Debian's "
                          "python3-distributed serves /usr/bin/python3)") from None
        self.distributed = distributed
        self.client = distributed.Client(address, timeout=timeout, set_as_default=False)
        try:
            if check is not None:
                check(self.client)
            self.client.run(_clear_here)
        except BaseException:
            self.client.close()
            raise
        self.run = uuid.uuid4().hex[:8]
        self.futures = []

    def workers(self):
        return len(self.client.scheduler_info()["workers"])

    def submit(self, task):
        future = self.client.submit(run_trial, task, key=f"pranvik-trial-{task['trial']}-{self.run}",
                                    pure=False, retries=1)
        self.futures.append(future)
        return future

    def completed(self):
        return self.distributed.as_completed(self.futures, loop=self.client.loop)

    def stop(self):
        """Cancels the trials not yet finished; returns the futures of those
        that finished."""
        finished = [f for f in self.futures if f.status == "finished"]
        self.client.cancel([f for f in self.futures if f.status != "finished"])
        try:
            self.client.run(_stop_here)
        except Exception:  # noqa: BLE001 - workers already gone: nothing to stop
            pass
        return finished

    def close(self):
        try:
            self.client.run(_close_here)
            self.client.run(_clear_here)
        except Exception:  # noqa: BLE001 - workers already gone: nothing to end
            pass
        self.client.close()
