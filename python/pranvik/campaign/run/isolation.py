"""One controller program run for one trial, isolated: its own process
group (its own session: a Ctrl-C at the terminal does not reach it), its
memory limited, standard output thrown away and the tail of standard error
kept, a wall-clock limit, and a limit on how long it may take to connect.
Whatever it does, run_command returns, and no process it started is left,
in its group or not: a local worker is the subreaper of its trials (what a
controller leaves behind comes to the worker, whose other children are its
simulators); elsewhere (a Dask worker running trials side by side) a
controller's processes are known by a mark in their environment.
"""

import collections
import ctypes
import os
import resource
import select
import signal
import subprocess
import threading
import time
import uuid

from ... import client

LINE_LIMIT = 500          # characters kept of one line of standard error
WATCH_INTERVAL = 0.05     # seconds between looks for its first tick
CONNECTED_INTERVAL = 0.25 # between looks for the trial's end once it has ticked
SOCKET_LOOK = 0.5         # seconds between looks at the sockets while it has not
LEAVE_GRACE = 1.0         # seconds it may live on after the simulator ended the trial
RECORD_HEADER = 400       # bytes: the record's header line is shorter
MEMORY_WORDS = ("MemoryError", "bad_alloc", "Cannot allocate memory", "out of memory", "Out of memory")
LEFT_GRACE = 1.0          # seconds what a controller left behind has to end after SIGTERM, then after SIGKILL
LEFT_LOOK = 0.02          # seconds between looks for its end
MARK = "PRANVIK_CAMPAIGN_TRIAL"  # in a controller's environment: the trial it belongs to

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
_sole = False  # this process runs one trial at a time and is its subreaper


def child_setup(memory_mb=None, death_signal=signal.SIGKILL):
    """What a started process does before its program runs: limits, and an
    end when the thread that started it ends (a worker that dies leaves no
    simulator or controller behind)."""
    limit = None if memory_mb is None else int(memory_mb) * 1024 * 1024

    def setup():
        _libc.prctl(PR_SET_PDEATHSIG, int(death_signal), 0, 0, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
    return setup


def adopt_orphans():
    """Makes this process (a local worker, running one trial at a time) the
    subreaper of what it starts: a process whose parent ends, a controller's
    child in a session of its own too, comes to it rather than to init, so
    that it can be ended with the trial. Where the system does not allow
    it, the mark finds them."""
    global _sole
    _sole = _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def process_table():
    """{pid: (parent pid, state letter)} of every process of the machine."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
            table[int(name)] = (int(fields[1]), fields[0])
        except (OSError, IndexError, ValueError):
            continue  # ended meanwhile
    return table


def descendants(table, roots):
    """The processes below roots in the table, roots not counted."""
    children = collections.defaultdict(list)
    for pid, (parent, _) in table.items():
        children[parent].append(pid)
    found, todo = set(), list(roots)
    while todo:
        for child in children.get(todo.pop(), ()):
            if child not in found:
                found.add(child)
                todo.append(child)
    return found


def _marked(pid, mark):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f"{MARK}={mark}".encode() in f.read().split(b"\0")
    except OSError:
        return False


def left_behind(mark=None, keep=(), tree=()):
    """(the processes a trial's controller left, the process table): in a
    subreaper running one trial at a time, every descendant of this process
    but those in keep (its simulators) and theirs; elsewhere those whose
    environment holds the mark, those in tree (the controller's descendants
    seen before it ended), and theirs."""
    table = process_table()
    me = os.getpid()
    if _sole:
        keep = set(keep)
        roots = {pid for pid, (parent, _) in table.items() if parent == me and pid not in keep}
    else:
        roots = {pid for pid in tree if pid in table}
        if mark is not None:
            roots |= {pid for pid in table if pid != me and _marked(pid, mark)}
    return roots | descendants(table, roots), table


def end_left_behind(find):
    """Ends the processes find() returns (as left_behind does): SIGTERM,
    LEFT_GRACE seconds for them to end, then SIGKILL and as long again;
    those that are this process's children are reaped. Returns those still
    there after that (none but a process the system cannot end)."""
    me = os.getpid()
    left = []
    for number in (signal.SIGTERM, signal.SIGKILL):
        deadline = time.monotonic() + LEFT_GRACE
        signalled = set()
        while True:
            pids, table = find()
            left = []
            for pid in pids:
                parent, state = table[pid]
                if state != b"Z":
                    left.append(pid)
                    if pid not in signalled:
                        signalled.add(pid)
                        try:
                            os.kill(pid, number)
                        except OSError:
                            pass  # ended meanwhile
                elif parent == me:
                    try:
                        os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        pass
                elif parent in pids:
                    left.append(pid)  # its parent, ending too, reaps it or hands it on
            if not left or time.monotonic() >= deadline:
                break
            time.sleep(LEFT_LOOK)
        if not left:
            break
    return left


def connected_to(port):
    """Whether some connection to the local port is established (the
    simulator's side of it: its local port is the listening one)."""
    wanted = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f, None)
                for line in f:
                    fields = line.split(None, 4)
                    if len(fields) > 3 and fields[3] == "01" and fields[1].endswith(wanted):
                        return True
        except OSError:
            continue
    return False


class Tail:
    """The last lines of a stream, read on a thread of its own until the
    stream ends, so that the writer never waits on a full pipe and a flood
    takes no more memory than the lines kept."""

    def __init__(self, stream, lines):
        self.lines = collections.deque(maxlen=lines)
        self.total = 0
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        pending = b""
        fd = stream.fileno()
        while True:
            try:
                piece = os.read(fd, 65536)
            except OSError:
                break
            if not piece:
                break
            self.total += len(piece)
            pending += piece
            *whole, pending = pending.split(b"\n")
            for line in whole[-self.lines.maxlen:]:
                self.lines.append(line[:LINE_LIMIT].decode("utf-8", "replace"))
            pending = pending[-LINE_LIMIT:] if len(pending) > LINE_LIMIT else pending
        if pending:
            self.lines.append(pending.decode("utf-8", "replace"))
        stream.close()

    def join(self, seconds):
        self._thread.join(seconds)
        return list(self.lines)


def fill(arguments, values):
    """The command line with {port}, {seed}, {host} and {seconds} replaced;
    other braces are left as they are."""
    out = []
    for argument in arguments:
        for key, value in values.items():
            argument = argument.replace("{" + key + "}", str(value))
        out.append(argument)
    return out


def run_command(task, port, record, stop, keep=()):
    """Runs the task's controller command against the simulator at port,
    which writes the trial's record to the file record, and ends whatever
    it left behind (keep: a function giving this process's children that
    are not the trial's, its simulators);
    returns what happened as a plain dictionary: exit (status or None),
    signal (name or None), connected, timed_out, never_connected, left (it
    lived on after the simulator had ended the trial), stopped (the campaign was
    interrupted), memory (a memory failure was reported),
    error (it could not be started), log (its last lines of standard error)
    and wall (seconds)."""
    limits = task["limits"]
    values = {"port": port, "seed": task["seed"], "host": client.DEFAULT_HOST, "seconds": "%g" % task["seconds"]}
    env = dict(os.environ)
    env.update(task["env"])
    env.update({"PRANVIK_PORT": str(port), "PRANVIK_SEED": str(task["seed"]), "PRANVIK_HOST": client.DEFAULT_HOST,
                "PRANVIK_SECONDS": values["seconds"]})
    mark = env[MARK] = uuid.uuid4().hex
    # A Python controller finds the package wherever it is run from.
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(client.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, env.get("PYTHONPATH")]))
    outcome = {"exit": None, "signal": None, "connected": False, "timed_out": False, "never_connected": False,
               "left": False, "stopped": False, "memory": False, "error": None, "log": [], "wall": 0.0}
    started = time.monotonic()
    try:
        process = subprocess.Popen(fill(task["command"], values), cwd=task["workdir"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True, preexec_fn=child_setup(limits["memory_mb"]))
    except OSError as error:
        outcome["error"] = f"cannot start {task['command'][0]}: {error.strerror or error}"
        return outcome
    tail = Tail(process.stderr, limits["log_lines"])
    try:
        watch(process, port, record, limits, stop, outcome, started)
    finally:
        # Its descendants while they are still its: a child in a session of
        # its own is not in its group, and once it has ended, its children
        # are found by the mark or as the subreaper's.
        tree = () if _sole else descendants(process_table(), [process.pid])
        end_group(process)
        end_left_behind(lambda: left_behind(mark, keep() if callable(keep) else keep, tree))
    outcome["wall"] = time.monotonic() - started
    outcome["log"] = tail.join(5.0)
    if process.returncode is not None and process.returncode < 0:
        outcome["signal"] = signal.Signals(-process.returncode).name
    elif process.returncode is not None:
        outcome["exit"] = process.returncode
    outcome["memory"] = any(word in line for line in outcome["log"] for word in MEMORY_WORDS)
    return outcome


def watch(process, port, record, limits, stop, outcome, started):
    """Waits for the process to end, the trial's wall-clock limit, the
    limit for connecting, the campaign's stop, or LEAVE_GRACE seconds after
    the simulator ended the trial (its record's closing remark), whichever
    comes first. The record, written a row a tick, shows that it connected;
    the sockets are looked at only when no tick has come for a while."""
    pidfd = os.pidfd_open(process.pid)
    try:
        trial_end = started + limits["trial_seconds"]
        connect_end = started + limits["connect_seconds"]
        socket_look = started + SOCKET_LOOK
        ended_since = None
        while True:
            now = time.monotonic()
            if not outcome["connected"]:
                if record_has_rows(record) or (now >= socket_look and connected_to(port)):
                    outcome["connected"] = True
                elif now >= socket_look:
                    socket_look = now + SOCKET_LOOK
            elif ended_since is None and record_ended(record):
                ended_since = now
            if now >= trial_end:
                outcome["timed_out"] = True
                return
            if not outcome["connected"] and now >= connect_end:
                if not connected_to(port):  # connected, but no tick yet: the idle limit sees to it
                    outcome["never_connected"] = True
                    return
                outcome["connected"] = True
            if ended_since is not None and now - ended_since >= LEAVE_GRACE:
                outcome["left"] = True
                return
            wait = min(WATCH_INTERVAL if not outcome["connected"] else CONNECTED_INTERVAL, trial_end - now)
            if not outcome["connected"]:
                wait = min(wait, connect_end - now)
            ready = select.select([pidfd, stop.fd], [], [], max(0.0, wait))[0]
            if stop.is_set():
                outcome["stopped"] = True
                return
            if pidfd in ready:
                outcome["connected"] = outcome["connected"] or record_has_rows(record)
                return
    finally:
        os.close(pidfd)


def record_has_rows(record):
    """Whether the simulator has written a tick's row into the record (there
    is something after its header line)."""
    try:
        with open(record, "rb") as f:
            head = f.read(RECORD_HEADER + 2)
    except OSError:
        return False
    end = head.find(b"\n")
    return 0 <= end < len(head) - 1


def record_ended(record):
    """Whether the record ends with the simulator's closing remark (a limit
    ended the trial)."""
    try:
        with open(record, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 200))
            return b"\n# ended:" in f.read()
    except OSError:
        return False


def end_group(process):
    """Kills what is left of the process's group, and reaps the process."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


class StopSignal:
    """A threading.Event that can also be waited on with select."""

    def __init__(self):
        self._event = threading.Event()
        self._read, self._write = os.pipe()
        os.set_blocking(self._read, False)
        self.fd = self._read

    def set(self):
        if not self._event.is_set():
            self._event.set()
            os.write(self._write, b"x")

    def is_set(self):
        return self._event.is_set()

    def clear(self):
        self._event.clear()
        try:
            while os.read(self._read, 4096):
                pass
        except BlockingIOError:
            pass
