"""The campaign's output folder: chosen, locked for this run alone, and
holding a copy of the campaign file as run.

Without --out, a rerun goes on in the newest folder beside the campaign file
named after it ("<stem>-YYYYmmdd-HHMMSS") that holds the same campaign file
(refused while another run uses it), and otherwise makes a new one; --fresh
always makes a new one. With --out, the folder is used if it is new or empty
or holds the same campaign; with --fresh its results are removed first.

The lock is the run's own: a process forked from it (a local worker) closes
its copy at once, so that the lock goes with the run however the run ends.
"""

import contextlib
import errno
import fcntl
import glob
import os
import re
import shutil
import time

LOCK = ".lock"
COPY = "campaign.toml"
# What a run leaves in its folder (and --fresh removes).
PRODUCTS = ("results.csv", "results.csv.partial", "summary.csv", "summary.csv.partial", "trials", "paths", "chart.png",
            "report.html")


class OutputError(Exception):
    pass


class WriteFailed(Exception):
    """A file of the output folder could not be written (its disk full, most
    likely), as one sentence; full tells whether room is what is missing."""

    def __init__(self, error, path=None):
        where = error.filename or path
        self.full = error.errno in (errno.ENOSPC, errno.EDQUOT)
        if self.full:
            text = f"no room left on the disk for {where}"
        else:
            text = f"cannot write {where}: {error.strerror or error}"
        super().__init__(text)


@contextlib.contextmanager
def writing(path=None):
    """An OSError in the block becomes WriteFailed."""
    try:
        yield
    except OSError as error:
        raise WriteFailed(error, path) from None


def _same_campaign(folder, text):
    try:
        with open(os.path.join(folder, COPY), "rb") as f:
            return f.read() == text
    except OSError:
        return False


class FolderLock:
    """An flock held on a folder's lock file until close() or the end of
    this process; forked processes do not keep it."""

    held = set()  # the descriptors of this process's locks

    def __init__(self, fd):
        self.fd = fd
        FolderLock.held.add(fd)

    def close(self):
        if self.fd is not None:
            FolderLock.held.discard(self.fd)
            os.close(self.fd)
            self.fd = None


def _drop_inherited_locks():
    """In a forked child: its copies of the parent's lock descriptors are
    closed (an flock belongs to the open file, which a child's copy would
    keep locked after the parent has ended)."""
    for fd in FolderLock.held:
        try:
            os.close(fd)
        except OSError:
            pass
    FolderLock.held = set()


os.register_at_fork(after_in_child=_drop_inherited_locks)


def _lock(folder):
    """An exclusive lock on the folder for this run, or None if another run holds it."""
    fd = os.open(os.path.join(folder, LOCK), os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return None
    return FolderLock(fd)


def _clear(folder):
    for name in PRODUCTS:
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)


def open_folder(campaign, out=None, fresh=False):
    """(folder, lock handle) for this run; the lock is held until the handle
    is closed (or the process ends)."""
    if out is not None:
        folder = os.path.abspath(out)
        os.makedirs(folder, exist_ok=True)
        lock = _lock(folder)
        if lock is None:
            raise OutputError(f"another campaign run is using {folder}")
        entries = set(os.listdir(folder)) - {LOCK}
        if entries and COPY not in entries:
            lock.close()
            raise OutputError(f"{folder} is not empty and holds no campaign's results: choose another --out")
        if entries and not fresh and not _same_campaign(folder, campaign.text):
            lock.close()
            raise OutputError(f"{folder} holds another campaign's results: choose another --out, "
                              "or --fresh to start over there")
        if fresh:
            _clear(folder)
    else:
        base = os.path.splitext(campaign.path)[0]
        pattern = re.compile(re.escape(os.path.basename(base)) + r"-\d{8}-\d{6}(-\d+)?\Z")
        folder = lock = None
        if not fresh:
            for candidate in sorted(glob.glob(glob.escape(base) + "-*"), reverse=True):
                if pattern.match(os.path.basename(candidate)) and _same_campaign(candidate, campaign.text):
                    lock = _lock(candidate)
                    if lock is None:
                        raise OutputError(f"another campaign run is using {candidate}: wait for it, "
                                          "or --fresh to start a new folder")
                    folder = candidate
                    break
        if folder is None:
            stamp = base + time.strftime("-%Y%m%d-%H%M%S")
            folder, number = stamp, 1
            while True:
                try:
                    os.makedirs(folder)
                    break
                except FileExistsError:
                    number += 1
                    folder = f"{stamp}-{number}"
            lock = _lock(folder)
    copy = os.path.join(folder, COPY)
    if not _same_campaign(folder, campaign.text):
        try:
            with writing(copy), open(copy, "wb") as f:
                f.write(campaign.text)
        except WriteFailed:
            lock.close()
            with contextlib.suppress(OSError):
                os.remove(copy)
            raise
    return folder, lock
