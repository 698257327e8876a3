"""A simulator of the program's own for a controller: found (find_program),
started on a free port and connected to (launch, start_simulator), ended
with the block that uses it.

    import pranvik as pvk
    with pvk.launch("worlds/room.wld", pose=(100.0, 60.0, 0.0)) as robot:
        state = robot.advance(20.0, 0.0)

Apart from the client so that a controller that only connects starts
without what starting a process takes.
"""

from __future__ import annotations

import collections
import os
import select
import shutil
import subprocess
import sys
import threading
import time

from .client import DEFAULT_HOST, DEFAULT_TIMEOUT, Connection, ProtocolError

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable, Sequence
    from types import TracebackType
    from typing import IO, Any, TypeAlias

    # A file name as the command line takes it.
    PathName: TypeAlias = str | os.PathLike[str]

LAUNCH_TIMEOUT = 30.0  # seconds for a launched simulator to start listening
END_TIMEOUT = 10.0     # seconds for it to end once its client has left


def find_program() -> str | None:
    """The simulator to launch: $PRANVIK, else the build of the source tree
    this package lies in (build/app/pranvik), else pranvik on the PATH; None
    if none."""
    named = os.environ.get("PRANVIK")
    if named:
        return named
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    built = os.path.join(tree, "build", "app", "pranvik")
    if os.access(built, os.X_OK):
        return built
    return shutil.which("pranvik")


class Simulator:
    """A simulator process started by launch(), with the connection to it.

    As a context manager it gives the connection, and on leaving ends the
    process, whatever ended the block (an error, Ctrl-C): the connection is
    closed, upon which the simulator ends by itself (--exit-when-done); one
    still running after END_TIMEOUT is terminated, then killed. Leaving the
    block normally raises ProtocolError if the simulator ended with an error
    (a status not in fine_statuses).

    port: the port it listens on; process: the subprocess.Popen; output: the
    lines it printed on standard output (the last 1000); errors: the last 20
    lines of its standard error, and error_count how many there were. Its errors (a malformed request, for
    instance) also go to this program's standard error unless echo_errors is
    False. With connect False nobody connects: the caller's clients do, and
    close() ends the simulator with SIGTERM (which still writes its
    snapshot)."""

    def __init__(self, arguments: Sequence[str], *, timeout: float = DEFAULT_TIMEOUT, connect: bool = True,
                 echo_errors: bool = True, **popen: Any) -> None:
        self.port: int | None = None
        self.connection: Connection | None = None
        self.output: collections.deque[str] = collections.deque(maxlen=1000)
        self.errors: collections.deque[str] = collections.deque(maxlen=20)
        self._errors = self.errors
        self.error_count = 0
        # Exit statuses that leaving the block takes as a normal end.
        self.fine_statuses = {0}
        self._echo_errors = echo_errors
        self._readers: list[threading.Thread] = []
        self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, **popen)
        try:
            assert self.process.stdout is not None  # a pipe
            self._read_errors()
            self.port = self._read_port()
            self._keep_reading(self.process.stdout, self.output.append)
            if connect:
                self.connection = Connection(DEFAULT_HOST, self.port, timeout)
                self.connection.simulator = self
        except BaseException:
            self.close()
            raise

    def __enter__(self) -> Connection:
        # None when nobody connected (connect=False): the caller's own
        # clients are this simulator's.
        return self.connection  # type: ignore[return-value]

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        status = self.close()
        if kind is None and status not in self.fine_statuses:
            errors = "; ".join(self._errors)
            raise ProtocolError(f"the simulator ended with status {status}" + (f": {errors}" if errors else ""))

    def close(self) -> int:
        """Closes the connection and ends the simulator; its exit status."""
        if self.connection is not None:
            self.connection.close()
        try:
            try:
                self.process.wait(timeout=END_TIMEOUT if self.connection is not None else 0)
            except subprocess.TimeoutExpired:
                self.process.terminate()
                self.process.wait(timeout=END_TIMEOUT)
        except BaseException:
            self.process.kill()
            self.process.wait()
            if not isinstance(sys.exc_info()[1], subprocess.TimeoutExpired):
                raise
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            for reader in self._readers:
                reader.join(timeout=1.0)
        return self.process.returncode

    def _read_port(self) -> int:
        """Reads standard output up to the line 'listening on port N'."""
        deadline = time.monotonic() + LAUNCH_TIMEOUT
        pending = b""
        assert self.process.stdout is not None
        fd = self.process.stdout.fileno()
        while True:
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                text = line.decode("utf-8", "replace")
                if text.startswith("listening on port "):
                    self._early = pending
                    return int(text.split()[-1])
                self.output.append(text)
            left = deadline - time.monotonic()
            ready = select.select([fd], [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                raise ProtocolError(f"the simulator did not start listening within {LAUNCH_TIMEOUT:g} s")
            piece = os.read(fd, 65536)
            if not piece:
                self.process.wait()
                for reader in self._readers:
                    reader.join(timeout=1.0)
                errors = "; ".join(self._errors) or "no message"
                raise ProtocolError(f"the simulator ended with status {self.process.returncode}: {errors}")
            pending += piece

    def _read_errors(self) -> None:
        assert self.process.stderr is not None

        def show(line: str) -> None:
            self._errors.append(line)
            self.error_count += 1
            if self._echo_errors:
                print(line, file=sys.stderr, flush=True)
        self._keep_reading(self.process.stderr, show)

    def _keep_reading(self, stream: IO[bytes], take: Callable[[str], None]) -> None:
        """Reads the stream's lines on a thread of its own until it ends, so
        that the simulator never waits on a full pipe."""
        early = getattr(self, "_early", b"") if stream is self.process.stdout else b""

        def read() -> None:
            fd = stream.fileno()
            pending = early
            while True:
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    take(line.decode("utf-8", "replace"))
                piece = os.read(fd, 65536)
                if not piece:
                    break
                pending += piece
            if pending:
                take(pending.decode("utf-8", "replace"))
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self._readers.append(reader)


def simulator_arguments(worlds: PathName | Iterable[PathName] = (), *, lockstep: bool = True,
                        headless: bool = True, pose: Sequence[float] | None = None, record: PathName | None = None,
                        snapshot: PathName | None = None, speed: float | str | None = None,
                        program: str | None = None, trials: bool = False, max_ticks: int | None = None,
                        idle_seconds: float | None = None, extra_args: Iterable[str] = (),
                        exit_when_done: bool = True) -> list[str]:
    """The command line that launch() runs (its arguments, which see)."""
    program = program or find_program()
    if not program:
        raise ProtocolError("no simulator to launch: set PRANVIK, build it, or put pranvik on the PATH")
    if isinstance(worlds, (str, bytes, os.PathLike)):
        worlds = [worlds]
    arguments = [program, "--port", "0", "--listen", DEFAULT_HOST]
    if exit_when_done:
        arguments.append("--exit-when-done")
    arguments += ["--lockstep"] if lockstep else ["--extended"]
    if trials:
        arguments.append("--trials")
    if headless:
        arguments.append("--headless")
    if pose is not None:
        arguments += ["--pose", ",".join(repr(float(v)) for v in pose)]
    if speed is not None:
        arguments += ["--speed", str(speed)]
    if max_ticks is not None:
        arguments += ["--max-ticks", str(int(max_ticks))]
    if idle_seconds is not None:
        arguments += ["--idle-seconds", "%g" % idle_seconds]
    if record is not None:
        arguments += ["--record", os.fspath(record)]
    if snapshot is not None:
        arguments += ["--snapshot", os.fspath(snapshot)]
    arguments += list(extra_args)
    arguments += ["--"] + [os.fspath(world) for world in worlds]
    return arguments


# Options that older simulators do not know, and what each gives.
NEWER_OPTIONS = {"--trials": "new_trial()", "--max-ticks": "a tick limit", "--idle-seconds": "an idle limit"}


def start_simulator(arguments: Sequence[str], *, timeout: float = DEFAULT_TIMEOUT, connect: bool = True,
                    echo_errors: bool = True, **popen: Any) -> Simulator:
    """A Simulator running arguments; an option the program does not know
    (an older build) is named in one sentence."""
    try:
        return Simulator(arguments, timeout=timeout, connect=connect, echo_errors=echo_errors, **popen)
    except OSError as error:
        raise ProtocolError(f"cannot start {arguments[0]}: {error.strerror or error}") from None
    except ProtocolError as error:
        for option, what in NEWER_OPTIONS.items():
            if option in arguments and option[2:] in str(error) and "status 2" in str(error):
                raise ProtocolError(f"{arguments[0]} does not know {option}: {what} needs a newer "
                                    f"simulator") from None
        raise


def launch(worlds: PathName | Iterable[PathName] = (), *, lockstep: bool = True, headless: bool = True,
           pose: Sequence[float] | None = None, record: PathName | None = None, snapshot: PathName | None = None,
           speed: float | str | None = None, program: str | None = None, trials: bool = False,
           max_ticks: int | None = None, idle_seconds: float | None = None, extra_args: Iterable[str] = (),
           timeout: float = DEFAULT_TIMEOUT) -> Simulator:
    """Starts a simulator of this program's own and connects to it; use it as
    a context manager (with pvk.launch(...) as robot:), which gives the
    connection and ends the simulator on leaving.

    worlds: a world file, or several (the first opened, the others merged);
    the only argument given by position, the options after it by name.
    lockstep: time advances only through step() or advance(); with False it
    runs by itself (real time, or speed: a factor or "max"), and place() and
    state() still work. headless: no window. pose: the start pose (x, y,
    heading). record, snapshot: file names for the run's record (CSV) and its
    closing picture (PNG). trials: new_trial() starts a fresh trial (record
    and snapshot must then contain {trial}, replaced by each trial's number).
    max_ticks: a trial ends at that tick, and the connection with it
    unless trials is set (new_trial() then starts the next).
    idle_seconds: a client silent that long is disconnected. program: the
    simulator to run (find_program() by default). extra_args: further
    command-line options. The simulator listens on a free port of 127.0.0.1
    and ends when the connection closes."""
    arguments = simulator_arguments(worlds, lockstep=lockstep, headless=headless, pose=pose, record=record,
                                    snapshot=snapshot, speed=speed, program=program, trials=trials,
                                    max_ticks=max_ticks, idle_seconds=idle_seconds, extra_args=extra_args)
    simulator = start_simulator(arguments, timeout=timeout)
    # A limit the caller set ends the program with a status of its own.
    simulator.fine_statuses |= {4} if max_ticks is not None else set()
    simulator.fine_statuses |= {5} if idle_seconds is not None else set()
    assert simulator.connection is not None
    simulator.connection.lockstep = bool(lockstep)
    simulator.connection.trials = bool(trials)
    return simulator
