#!/usr/bin/env python3
"""The campaign runner through real processes: `python -m pranvik.campaign`
started as a command, against the real program, with real controllers.

    run_campaign_tests.py CHECK --program PRANVIK --python DIR --world WORLD [--examples DIR]

CHECK is one of:
  controllers  a table of misbehaving controllers: each gets its status and
               reason, the good ones finish, standard error is kept as a tail
  bad-input    campaign files with mistakes, or that the simulator or the
               protocol cannot serve, and an output folder not free: one
               message each, status 2, before any output folder is made
  interrupt    Ctrl-C mid-campaign: exit status 130, no process left, a valid
               partial results.csv; the rerun skips the finished rows and
               counts them, and a run with nothing left says so
  full-disk    an output folder on a small tmpfs (in a mount namespace of its
               own) that fills up: status 3 and one line, every row written
               kept; the rerun says so again, and goes on once there is room
  killed       the runner killed by SIGTERM or SIGKILL mid-campaign at real-time
               pace: no process left, the folder free, and the rerun (with
               --out and into the default folder) goes on from the finished rows
  left-behind  controllers that leave processes in sessions of their own: each
               is ended with its trial
  place        controllers that place themselves in the goal or start a
               fresh trial there: refused, in the record and the row, unless
               the campaign allows it
  repeatable   two lock-step runs give identical rows (wall seconds aside),
               and so does a Dask cluster of a scheduler and two workers
               started as separate commands, also when a worker dies
               during the run; what controllers leave behind is ended there too
"""

import argparse
import csv
import fcntl
import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = 300  # seconds for any one campaign run
MARK = "PRANVIK_CAMPAIGN_TEST"  # set in the environment of everything a test starts

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr, flush=True)


def toml_value(value):
    if isinstance(value, dict):
        return "{ " + ", ".join(f"{k} = {toml_value(v)}" for k, v in value.items()) + " }"
    return json.dumps(value)


def campaign_file(folder, world, controllers, **settings):
    """A campaign file in folder; controllers: (name, command list or
    "module:function", run in-process where it can, or "wire:module:function",
    run against a simulator)."""
    lines = [f"{key} = {toml_value(value)}" for key, value in settings.items() if key != "limits"]
    lines.append(f"worlds = [{json.dumps(world)}]")
    lines.append("[limits]")
    lines += [f"{key} = {json.dumps(value)}" for key, value in settings.get("limits", {}).items()]
    for name, what in controllers:
        lines.append("[[controller]]")
        lines.append(f"name = {json.dumps(name)}")
        if isinstance(what, str) and what.startswith("wire:"):  # a callable against a simulator
            what = what[len("wire:"):]
            lines.append("in_process = false")
        if isinstance(what, str):
            lines.append(f"callable = {json.dumps(what)}")
            lines.append(f"workdir = {json.dumps(HERE)}")
        else:
            lines.append(f"command = {json.dumps(what)}")
    path = os.path.join(folder, "campaign.toml")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def environment(args, mark):
    # A cache of free areas of its own: every test measures them.
    env = dict(os.environ, PRANVIK=args.program, QT_QPA_PLATFORM="offscreen", XDG_CACHE_HOME=args.cache,
               TMPDIR=args.scratch, XDG_RUNTIME_DIR=args.runtime)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [args.python, args.compiled, HERE, env.get("PYTHONPATH")]))
    env[MARK] = mark
    return env


def start_campaign(args, path, *options, mark=None):
    command = [sys.executable, "-m", "pranvik.campaign", path, "--no-report", *options]
    return subprocess.Popen(command, env=environment(args, mark or uuid.uuid4().hex), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)


def run_campaign(args, path, *options):
    process = start_campaign(args, path, *options)
    out, err = process.communicate(timeout=WAIT)
    return process.returncode, out, err


def read_rows(out):
    with open(os.path.join(out, "results.csv"), newline="") as f:
        reader = csv.DictReader(f)
        rows = list(reader)
    return reader.fieldnames, rows


def marked_processes(mark, pids=False):
    """Processes (not zombies) whose environment holds the mark (their ids
    with pids, else "id: command line")."""
    found = []
    wanted = f"{MARK}={mark}".encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{name}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open(f"/proc/{name}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
            found.append(int(name) if pids else f"{name}: {command}")
        except OSError:
            continue
    return found


def wait_for_no_marked(mark, seconds):
    """Waits up to seconds for the marked processes to end; those still
    there are killed (a test leaves nothing behind) and returned."""
    deadline = time.monotonic() + seconds
    while marked_processes(mark) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = marked_processes(mark)
    for pid in marked_processes(mark, pids=True):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return left


# ------------------------------------------------------------ the table

MISBEHAVING = {
    # name: (status, what the reason starts with, or a list of texts it holds)
    "good": ("ok", ""),
    "wanderer": ("ok", ""),
    "callable": ("ok", ""),
    "flood": ("ok", ""),
    "raise-at-once": ("crashed", "exit status 1: ValueError: bad configuration"),
    "raise-mid": ("crashed", "exit status 1: RuntimeError: lost at tick 10"),
    "exit-nonzero": ("crashed", "exit status 3: giving up"),
    "segfault": ("crashed", "killed by SIGSEGV"),
    "callable-raises": ("crashed", "RuntimeError: a controller function that fails"),
    "callable-wire": ("ok", ""),
    "callable-wire-raises": ("crashed", "RuntimeError: a controller function that fails"),
    "malformed": ("crashed", ["exit status 1: TimeoutError: no reply to malformed requests",
                              "the simulator reported: "]),
    "never-connect": ("never-connected", "did not connect within 3 s (limits.connect_seconds)"),
    "never-return": ("timed-out", ["s"]),
    "allocate": ("limit", "memory limit of 100 MB reached: MemoryError"),
    "ram": ("touched", "bumper "),
    "plain": ("short", "0 of 50 ticks; in lock-step, time moves only as the controller asks for ticks"),
    "quit-early": ("short", "10 of 50 ticks"),
}


def check_controllers(args, folder):
    controllers = []
    for name in MISBEHAVING:
        if name == "wanderer":
            what = [sys.executable, os.path.join(args.examples, "wanderer.py"), "--lockstep", "--port", "{port}",
                    "--seed", "{seed}", "--seconds", "{seconds}"]
        elif name == "callable":
            what = "callables:steady"
        elif name == "callable-raises":
            what = "callables:failing"
        elif name.startswith("callable-wire"):
            what = "wire:callables:" + ("failing" if name.endswith("raises") else "steady")
        else:
            what = [sys.executable, os.path.join(HERE, "misbehave.py"), name, "--port", "{port}"]
        controllers.append((name, what))
    path = campaign_file(folder, args.world, controllers, seconds=5, starts=[[300, 100, -90]], end_on_touch=True,
                         goal={"x": 300, "y": 60, "radius": 10},
                         limits={"trial_seconds": 10, "reply_seconds": 2, "connect_seconds": 3, "memory_mb": 100,
                                 "log_lines": 20})
    out = os.path.join(folder, "out")
    started = time.monotonic()
    status, _, err = run_campaign(args, path, "--out", out, "--workers", "2")
    took = time.monotonic() - started
    check(status == 0, f"the campaign ended with status {status}: {err[-2000:]}")
    fields, rows = read_rows(out)
    by_name = {row["controller"]: row for row in rows}
    check(sorted(by_name) == sorted(MISBEHAVING), f"a row for every controller: {sorted(by_name)}")
    last = err.strip().splitlines()[-1] if err.strip() else ""
    short = sum(status == "short" for status, _ in MISBEHAVING.values())
    check(f"{len(MISBEHAVING)} trials (" in last and f" {short} short" in last,
          f"the last line counts the short trials: {last!r}")
    for name, (status_wanted, reason_wanted) in MISBEHAVING.items():
        row = by_name.get(name)
        if row is None:
            continue
        reason = row["reason"]
        fits = all(text in reason for text in reason_wanted) if isinstance(reason_wanted, list) \
            else reason.startswith(reason_wanted) if reason_wanted else reason == ""
        check(row["status"] == status_wanted and fits,
              f"{name}: status {row['status']!r}, reason {reason!r}; expected {status_wanted!r}, {reason_wanted!r}")
    for name in ("good", "wanderer", "callable", "callable-wire", "flood"):
        row = by_name.get(name, {})
        check(row.get("ticks") == "50" and row.get("sim_seconds") == "5.0", f"{name} ran the whole trial: {row}")
        check(row.get("record") and os.path.getsize(os.path.join(out, row["record"])) > 0, f"{name}: its record")
        check(row.get("snapshot") and os.path.getsize(os.path.join(out, row["snapshot"])) > 0,
              f"{name}: its snapshot")
    ram, lazy = by_name.get("ram", {}), by_name.get("never-connect", {})
    check(ram.get("goal_reached") == "1" and 1.0 <= float(ram.get("goal_seconds") or 0) <= 1.5,
          f"straight up through the goal: {ram}")
    check(lazy.get("goal_reached") == "0" and lazy.get("goal_seconds") == "", f"no goal without moving: {lazy}")
    log = os.path.join(out, "trials", "flood", "room", "s1-r1.log")
    check(os.path.exists(log) and os.path.getsize(log) <= 20 * 501 + 200,
          f"the flood's log is a tail: {os.path.getsize(log) if os.path.exists(log) else None} bytes")
    log = os.path.join(out, "trials", "raise-mid", "room", "s1-r1.log")
    check(os.path.exists(log) and "Traceback" in open(log).read(), "a crash's log holds its traceback")
    print(f"controllers: {len(rows)} rows in {took:.1f} s")


# ------------------------------------------------------------ place

def check_place(args, folder):
    """A controller's place or fresh-trial request is refused (it drives on
    from where it was), the record says so and the row has place_tried;
    with allow_place the place goes through."""
    def command(mode):
        return [sys.executable, os.path.join(HERE, "misbehave.py"), mode, "--port", "{port}"]

    settings = {"seconds": 5, "starts": [[300, 100, -90]], "goal": {"x": 300, "y": 60, "radius": 10},
                "limits": {"trial_seconds": 30, "reply_seconds": 5, "connect_seconds": 10}}
    modes = ("place", "new-trial", "new-trial-first", "good")
    path = campaign_file(folder, args.world, [(m, command(m)) for m in modes], **settings)
    out = os.path.join(folder, "out")
    status, _, err = run_campaign(args, path, "--out", out, "--workers", "2")
    check(status == 0, f"the campaign ended with status {status}: {err[-2000:]}")
    fields, rows = read_rows(out)
    check("place_tried" in (fields or []), f"a place_tried column: {fields}")
    by_name = {row["controller"]: row for row in rows}
    for name, letter in (("place", "L"), ("new-trial", "N")):
        row = by_name.get(name, {})
        check(row.get("status") == "ok" and row.get("ticks") == "50" and row.get("place_tried") == "1"
              and row.get("goal_reached") == "0", f"{name}: refused, and it drove on: {row}")
        record = open(os.path.join(out, row["record"])).read() if row.get("record") else ""
        check(f"\n# refused: '{letter}03000" in record, f"{name}: the record says so: {record[-600:]!r}")
    # Before it drove, its N was served: the runner sees the trial numbers jump.
    first = by_name.get("new-trial-first", {})
    check(first.get("place_tried") == "1" and first.get("ticks") == "0", f"new-trial-first: {first}")
    check(by_name.get("good", {}).get("place_tried") == "0", f"good: {by_name.get('good')}")

    path = campaign_file(folder, args.world, [("place", command("place"))], allow_place=True, **settings)
    out = os.path.join(folder, "allowed")
    status, _, err = run_campaign(args, path, "--out", out)
    check(status == 0, f"the campaign allowing place ended with status {status}: {err[-2000:]}")
    row = (read_rows(out)[1] or [{}])[0]
    check(row.get("goal_reached") == "1" and row.get("place_tried") == "", f"allowed, it placed itself: {row}")
    print("place: ok")


# ------------------------------------------------------------ bad input

CONTROLLER = "[[controller]]\nname = 'a'\ncommand = ['x']\n"
ROOM = "seconds = 5\nworlds = ['room.wld']\n"
AT_START = ROOM + "starts = [[150, 50, 0]]\n"

BAD_FILES = [
    # (what the file says, what the message holds)
    ("worlds = ['room.wld']\nstarts = [[1, 2, 3]]\n[[controller]]\nname = 'a'\ncommand = ['x']\n",
     "seconds is missing"),
    ("seconds = 5\nworld = ['room.wld']\n", "unknown key world"),
    ("seconds = 5\nworlds = ['room.wld']\nstarts = [[1, 2, 3]]\nrandom_starts = 2\n",
     "either starts"),
    ("seconds = 5\nclock = 'fast'\n", "clock must be"),
    ("seconds = 5\nworlds = ['nowhere.wld']\n", "nowhere.wld is not a file"),
    ("seconds = 5\nworlds = ['room.wld']\nstarts = [[1, 2]]\n", "starts must be"),
    ("seconds = 5\nworlds = ['room.wld']\nstarts = [[1, 2, 3]]\n[[controller]]\nname = 'a'\n",
     "controller a: give either command or callable"),
    ("seconds = 5\nworlds = ['room.wld']\nstarts = [[1, 2, 3]]\n[limits]\nmemory_mb = 'lots'\n"
     "[[controller]]\nname = 'a'\ncommand = ['x']\n", "limits.memory_mb must be"),
    ("seconds = 5\nworlds = ['room.wld']\nrandom_starts = 5000\n[[controller]]\nname = 'a'\ncommand = ['x']\n",
     "fewer than the 5000 random starts"),
    ("seconds = [5\n", "is not a TOML file"),
    # Valid-looking, but beyond what the protocol, the simulator or a
    # process can take.
    (ROOM + "starts = [[150, 50, 0], [12000, 50, 0]]\n" + CONTROLLER,
     "starts: s2 [12000, 50, 0]: x must be a number from -999.9 to 9999.9"),
    (ROOM + "starts = [[150, nan, 0]]\n" + CONTROLLER, "starts: s1 [150, nan, 0]: y must be a number"),
    (ROOM + "starts = [[150, 50, inf]]\n" + CONTROLLER, "the heading must be a finite number"),
    ("seconds = 5\nworlds = ['wide.wld']\nrandom_starts = 3\n" + CONTROLLER,
     "wide.wld: 12000 x 300 pixels: a campaign's world is at most 10000 pixels wide and high"),
    ("seconds = 5\nworlds = ['huge.bmp']\nstarts = [[150, 50, 0]]\n" + CONTROLLER,
     "huge.bmp: a file of 2048 MB, larger than the simulator loads"),
    ("seconds = 5\nworlds = ['many.bmp']\nstarts = [[150, 50, 0]]\n" + CONTROLLER,
     "many.bmp: a picture of 9000 x 5000 pixels, more than the simulator takes"),
    (AT_START + "[[controller]]\nname = 'a'\ncommand = ['true', \"a\\u0000b\"]\n",
     "controller a: command[1] holds a NUL character"),
    (AT_START + CONTROLLER + "env = { X = \"a\\u0000b\" }\n", "controller a: env.X holds a NUL character"),
    (AT_START + CONTROLLER + "env = { 'X=Y' = '1' }\n", "controller a: env name 'X=Y' must be non-empty"),
    (AT_START + CONTROLLER + "env = { '' = '1' }\n", "controller a: env name '' must be non-empty"),
    (AT_START + "clock = nan\n" + CONTROLLER, 'clock must be "lockstep" or a speed factor above 0, not nan'),
    (AT_START + "clock = inf\n" + CONTROLLER, 'clock must be "lockstep" or a speed factor above 0, not inf'),
    # Callables that do not import: one line before the run, not a crashed
    # trial per start.
    (AT_START + "[[controller]]\nname = 'a'\ncallable = 'nowhere:drive'\n",
     "controller a: callable nowhere:drive cannot be imported from"),
    (AT_START + f"[[controller]]\nname = 'a'\ncallable = 'callables:absent'\nworkdir = {json.dumps(HERE)}\n",
     "AttributeError: module 'callables' has no attribute 'absent'"),
]


def write_worlds(folder):
    """The worlds the bad files name: a text world wider than the robot's
    positions, a sparse bitmap of 2 GB, and a bitmap header of more pixels
    than the simulator takes."""
    import struct
    with open(os.path.join(folder, "wide.wld"), "w") as f:
        f.write("12000 300\n0 0 12000 5\n")

    def bitmap(name, width, height, size):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", min(size, 2**32 - 1), 0, 0, 54)
                    + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, width * height * 4, 2835, 2835, 0, 0))
            f.truncate(size)
    bitmap("huge.bmp", 23170, 23170, 2 << 30)
    bitmap("many.bmp", 9000, 5000, 54)


def check_bad_input(args, folder):
    """Campaign files with a mistake, or asking what cannot be run, and an
    output folder that is not free: status 2 and one message naming it,
    before any output folder is made."""
    import shutil
    shutil.copy(args.world, os.path.join(folder, "room.wld"))
    write_worlds(folder)
    out = os.path.join(folder, "bad-out")
    for text, wanted in BAD_FILES:
        path = os.path.join(folder, "bad.toml")
        with open(path, "w") as f:
            f.write(text)
        status, _, err = run_campaign(args, path, "--out", out, "--fresh")
        check(status == 2 and wanted in err and len(err.strip().splitlines()) == 1 and not os.path.exists(out),
              f"{wanted!r}: status {status}, {err!r}, an output folder made: {os.path.exists(out)}")
        shutil.rmtree(out, ignore_errors=True)
    good = campaign_file(folder, args.world, [("a", ["true"])], seconds=1, starts=[[150, 50, 0]])
    other = os.path.join(folder, "other")
    os.makedirs(other)
    with open(os.path.join(other, "notes.txt"), "w") as f:
        f.write("mine")
    status, _, err = run_campaign(args, good, "--out", other)
    check(status == 2 and "holds no campaign" in err, f"a folder of other files is left alone: {status} {err!r}")
    print("bad input: ok")


# ------------------------------------------------------------ Ctrl-C

def check_interrupt(args, folder):
    slow = [sys.executable, os.path.join(HERE, "misbehave.py"), "slow", "--port", "{port}"]
    path = campaign_file(folder, args.world, [("slow", slow)], seconds=5, repeats=8,
                         starts=[[150, 50, 0]], limits={"trial_seconds": 30})
    out = os.path.join(folder, "out")
    mark = uuid.uuid4().hex
    process = start_campaign(args, path, "--out", out, "--workers", "2", mark=mark)
    deadline = time.monotonic() + WAIT
    results = os.path.join(out, "results.csv")
    while time.monotonic() < deadline and process.poll() is None:
        if os.path.exists(results) and len(open(results).read().splitlines()) >= 3:
            break
        time.sleep(0.05)
    time.sleep(0.3)  # into the next trials
    os.killpg(process.pid, signal.SIGINT)  # as a terminal's Ctrl-C does
    _, err = process.communicate(timeout=60)
    check(process.returncode == 130, f"Ctrl-C ends with status 130, not {process.returncode}: {err[-1000:]}")
    check("interrupted" in err, f"Ctrl-C is reported: {err[-500:]}")
    left = marked_processes(mark)
    check(not left, f"no process left after Ctrl-C: {left}")
    check(not os.listdir(args.scratch), f"no temporary files left after Ctrl-C: {os.listdir(args.scratch)}")
    fields, rows = read_rows(out)
    check(fields is not None and len(fields) == 24, f"results.csv has its header: {fields}")
    check(2 <= len(rows) < 8, f"a partial results.csv: {len(rows)} rows")
    check(all(row["status"] == "ok" and row["ticks"] == "50" for row in rows), f"finished rows only: {rows}")
    first = {row["trial"]: row for row in rows}

    status, _, err = run_campaign(args, path, "--out", out, "--workers", "2")
    check(status == 0, f"the rerun ends with status {status}: {err[-1000:]}")
    check(f"{len(first)} of 8 trials already done" in err, f"the rerun says what it skips: {err[-500:]}")
    # Its progress counts the rows it kept: its first trial is one more.
    progress = [line for line in err.splitlines() if "/8 slow" in line]
    check(bool(progress) and f": ok; {len(first) + 1} ok, 0 failed" in progress[0]
          and progress[-1].startswith("campaign: 8/8 ") and "; 8 ok, 0 failed" in progress[-1],
          f"the rerun's progress counts the kept rows: {progress}")
    _, rows = read_rows(out)
    check([row["trial"] for row in rows] == [str(n) for n in range(1, 9)], "the rerun completes the rows, in order")
    check(all(row == first[row["trial"]] for row in rows if row["trial"] in first),
          "the rerun keeps the finished rows as they were (their wall seconds too)")
    # Once more: nothing is left, and it says so in one line.
    status, _, err = run_campaign(args, path, "--out", out, "--workers", "2")
    said = (f"campaign: nothing left to run: all 8 trials (8 ok) are done in {os.path.join(out, 'results.csv')} "
            "(--fresh runs them again)")
    check(status == 0 and err.strip().splitlines() == [said],
          f"a run with nothing left says so in one line: {status} {err!r}")
    check(read_rows(out)[1] == rows, "a run with nothing left keeps the rows")
    # A row damaged by a byte that is not UTF-8 runs again; the others stay.
    with open(results, "rb") as f:
        data = f.read()
    with open(results, "wb") as f:
        f.write(data.replace(b"\n3,slow,", b"\n3,sl\xffow,", 1))
    status, _, err = run_campaign(args, path, "--out", out, "--workers", "2")
    check(status == 0 and "7 of 8 trials already done" in err,
          f"a rerun runs only the damaged row again: {status} {err[-500:]!r}")
    check(read_rows(out)[1][:2] == rows[:2] and read_rows(out)[1][3:] == rows[3:]
          and read_rows(out)[1][2]["controller"] == "slow", "the damaged row is written again, the others kept")
    print(f"interrupt: {len(first)} rows kept, the rerun ran {8 - len(first)}")

    # Callables that never return cannot see the stop: their workers are
    # ended, in-process or with a simulator of their own.
    os.makedirs(os.path.join(folder, "stuck"))
    path = campaign_file(os.path.join(folder, "stuck"), args.world,
                         [("stuck", "callables:stuck"), ("stuck-wire", "wire:callables:stuck")], seconds=5,
                         starts=[[150, 50, 0]], limits={"trial_seconds": 30})
    mark = uuid.uuid4().hex
    process = start_campaign(args, path, "--out", os.path.join(folder, "stuck", "out"), "--workers", "2", mark=mark)
    time.sleep(3)
    os.killpg(process.pid, signal.SIGINT)
    started = time.monotonic()
    _, err = process.communicate(timeout=60)
    took = time.monotonic() - started
    check(process.returncode == 130 and took < 20,
          f"Ctrl-C ends a campaign whose callables never return: status {process.returncode} after {took:.1f} s")
    left = marked_processes(mark)
    check(not left, f"no process left after Ctrl-C: {left}")
    check(not os.listdir(args.scratch), f"no temporary files left after Ctrl-C: {os.listdir(args.scratch)}")

    # A callable that kills its worker ends the campaign with a message, the
    # finished rows kept.
    os.makedirs(os.path.join(folder, "fatal"))
    path = campaign_file(os.path.join(folder, "fatal"), args.world,
                         [("steady", "callables:steady"), ("fatal", "callables:fatal")], seconds=5, repeats=2,
                         starts=[[150, 50, 0]], limits={"trial_seconds": 30})
    mark = uuid.uuid4().hex
    process = start_campaign(args, path, "--out", os.path.join(folder, "fatal", "out"), "--workers", "1", mark=mark)
    _, err = process.communicate(timeout=WAIT)
    check(process.returncode == 3 and "a worker process ended abruptly" in err and "Traceback" not in err,
          f"a worker killed ends the campaign with status 3, not {process.returncode}: {err[-1000:]}")
    fields, rows = read_rows(os.path.join(folder, "fatal", "out"))
    check(fields is not None and [row["controller"] for row in rows] == ["steady"],
          f"the rows finished before are kept: {rows}")
    # The dead worker's simulators end once told by the system (they still
    # write their pictures).
    deadline = time.monotonic() + 10
    while marked_processes(mark) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(not marked_processes(mark), f"no process left: {marked_processes(mark)}")


# ------------------------------------------------------------ a full disk

SKIPPED = 77  # the exit status CTest reads as a skipped test
DISK_PAGES = 64  # the small disk: room for a few trials of 64 kB (a page of 4 kB is the least a file takes)


def check_full_disk(args, folder):
    """The output folder on a tmpfs of DISK_PAGES pages, mounted in a
    mount namespace of this check's own (unshare -m), which fills up after
    a few trials: status 3 and one line, every row written kept and whole,
    no .partial left; the rerun on the full disk the same; once the tmpfs
    is made larger, the rerun finishes the campaign."""
    tried = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True, text=True)
    if tried.returncode != 0:
        print(f"SKIP: no mount namespace for the small disk (unshare -m: {tried.stderr.strip()})")
        return SKIPPED
    inside = [sys.executable, os.path.abspath(__file__), "full-disk-inside", "--folder", folder]
    for name in ("program", "python", "world", "examples", "compiled"):
        inside += [f"--{name}", getattr(args, name)]
    done = subprocess.run(["unshare", "-m", "--propagation", "private", *inside], timeout=3 * WAIT)
    if done.returncode not in (0, 1):
        failures.append(f"the check in its mount namespace ended with status {done.returncode}")
    elif done.returncode:
        failures.append("the full disk (see above)")
    return 0


def check_full_disk_inside(args, folder):
    disk = os.path.join(folder, "disk")
    os.makedirs(disk, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_PAGES * 4}k", "tmpfs", disk],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        print(f"SKIP: no tmpfs for the small disk (mount: {mounted.stderr.strip()})")
        return SKIPPED
    path = campaign_file(folder, args.world, [("steady", "callables:steady")], seconds=30, repeats=8,
                         starts=[[150, 50, 0]], limits={"trial_seconds": 30})
    out = os.path.join(disk, "out")
    results = os.path.join(out, "results.csv")

    def kept_rows():
        try:
            fields, rows = read_rows(out)
        except OSError:
            return None
        whole = all(os.path.getsize(os.path.join(out, row[kind])) > 0
                    for row in rows for kind in ("record", "snapshot"))
        return rows if fields is not None and len(fields) == 24 and whole else None

    status, _, err = run_campaign(args, path, "--out", out, "--workers", "1", "--quiet")
    rows = kept_rows()
    count = len(rows) if rows is not None else -1
    check(status == 3 and len(err.strip().splitlines()) == 1 and "no room left on the disk for " in err
          and f"{count} of 8 trials kept in {out} (make room and run it again to go on)" in err,
          f"a full disk ends with status 3 and one line: {status} {err!r}")
    check(rows is not None and 1 <= count < 8
          and [row["trial"] for row in rows] == [str(n) for n in range(1, count + 1)],
          f"the rows written are kept, whole: {rows}")
    check(not os.path.exists(results + ".partial"), "no results.csv.partial left")
    status, _, err = run_campaign(args, path, "--out", out, "--workers", "1", "--quiet")
    check(status == 3 and len(err.strip().splitlines()) == 1 and f"{count} of 8 trials kept" in err,
          f"the rerun on the full disk: status 3 and one line: {status} {err!r}")
    check(kept_rows() == rows and not os.path.exists(results + ".partial"), "the rerun on the full disk keeps the rows")
    subprocess.run(["mount", "-o", "remount,size=4m", disk], check=True)
    status, _, err = run_campaign(args, path, "--out", out, "--workers", "1", "--quiet")
    check(status == 0, f"with room again, the rerun ends with status {status}: {err[-1000:]}")
    after = kept_rows() or []
    check(len(after) == 8 and after[:count] == rows,
          f"the rerun finishes the rows, the kept ones as they were: {after}")
    print(f"full disk: {count} of 8 trials kept on a disk of {DISK_PAGES} pages")
    return 0
# ------------------------------------------------------------ the runner killed

def lock_free(out):
    """Whether nobody holds the output folder's lock (taken and let go)."""
    with open(os.path.join(out, ".lock"), "a") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(f, fcntl.LOCK_UN)
        return True


KILLS = [
    # (the signal, the rerun into the default folder rather than --out)
    (signal.SIGTERM, False),
    (signal.SIGKILL, True),
]


def check_killed(args, folder):
    """The runner ended from outside mid-campaign, trials under way at
    real-time pace: its workers, controllers and simulators end with it,
    its folder is free, and a rerun keeps the finished rows."""
    cruise = [sys.executable, os.path.join(HERE, "misbehave.py"), "cruise", "--port", "{port}",
              "--seconds", "{seconds}"]
    for number, default in KILLS:
        name = f"{signal.Signals(number).name} into " + ("the default folder" if default else "--out")
        here = os.path.join(folder, signal.Signals(number).name)
        os.makedirs(here)
        path = campaign_file(here, args.world, [("cruise", cruise)], seconds=2, clock=1, repeats=8,
                             starts=[[150, 50, 0]], limits={"trial_seconds": 30})
        options = ["--workers", "2"] + ([] if default else ["--out", os.path.join(here, "out")])
        mark = uuid.uuid4().hex
        process = start_campaign(args, path, *options, mark=mark)
        deadline = time.monotonic() + WAIT
        out = None
        while time.monotonic() < deadline and process.poll() is None:
            out = os.path.join(here, "out") if not default else \
                next(iter(glob.glob(os.path.join(here, "campaign-*"))), None)
            results = os.path.join(out or here, "results.csv")
            if os.path.exists(results) and len(open(results).read().splitlines()) >= 3:
                break
            time.sleep(0.05)
        time.sleep(0.5)  # into the next trials
        status, _, err = run_campaign(args, path, *options)
        check(status == 2 and f"another campaign run is using {out}" in err,
              f"{name}: a second run while the first goes on is refused: {status} {err[-500:]}")
        os.kill(process.pid, number)
        process.wait(timeout=60)
        check(process.returncode == -number, f"{name}: the runner was ended by {number}: {process.returncode}")
        if out is None:
            check(False, f"{name}: no output folder")
            wait_for_no_marked(mark, 0)
            continue
        check(lock_free(out), f"{name}: the folder's lock went with the runner")
        _, rows = read_rows(out)
        first = {row["trial"]: row for row in rows if row["snapshot"] is not None}
        check(2 <= len(first) < 8, f"{name}: a partial results.csv: {len(first)} rows")

        # The same command again at once, while what the runner started ends.
        status, _, err = run_campaign(args, path, *options)
        left = wait_for_no_marked(mark, 20)
        process.communicate(timeout=60)
        check(not left, f"{name}: no worker, controller or simulator left: {left}")
        check(not os.listdir(args.scratch), f"{name}: no temporary files left: {os.listdir(args.scratch)}")
        check(status == 0, f"{name}: the rerun ends with status {status}: {err[-1000:]}")
        check(f"{len(first)} of 8 trials already done in {out}" in err, f"{name}: the rerun goes on: {err[-500:]}")
        folders = glob.glob(os.path.join(here, "campaign-*"))
        check(not default or folders == [out], f"{name}: the rerun's folder is the first's: {folders}")
        _, rows = read_rows(out)
        check([row["trial"] for row in rows] == [str(n) for n in range(1, 9)],
              f"{name}: the rerun completes the rows, in order")
        check(all(row == first[row["trial"]] for row in rows if row["trial"] in first),
              f"{name}: the rerun keeps the finished rows as they were")
        print(f"killed by {name}: {len(first)} rows kept, the rerun ran {8 - len(first)}")


# ------------------------------------------------------------ what controllers leave behind

LEFT_BEHIND = [
    # what each leaves (see misbehave.py): ended with its trial, so that the next trial finds none
    "setsid-child",  # a child in a session of its own; the controller ends
    "daemon",        # a grandchild in a session of its own, deaf to SIGTERM, whose parent has ended
    "setsid-stay",   # a child in a session of its own; the controller stays until it is ended
]


def check_left_behind(args, folder):
    controllers = [(mode, [sys.executable, os.path.join(HERE, "misbehave.py"), mode, "--port", "{port}"])
                   for mode in LEFT_BEHIND]
    path = campaign_file(folder, args.world, controllers, seconds=5, repeats=2, starts=[[150, 50, 0]],
                         limits={"trial_seconds": 30, "reply_seconds": 1})
    out = os.path.join(folder, "out")
    mark = uuid.uuid4().hex
    process = start_campaign(args, path, "--out", out, "--workers", "1", mark=mark)
    _, err = process.communicate(timeout=WAIT)
    left = wait_for_no_marked(mark, 0)
    check(process.returncode == 0, f"the campaign ends with status {process.returncode}: {err[-1000:]}")
    check(not left, f"nothing left behind after the campaign: {left}")
    _, rows = read_rows(out) if os.path.exists(os.path.join(out, "results.csv")) else (None, [])
    for mode in LEFT_BEHIND:
        mine = [(row["status"], row["reason"]) for row in rows if row["controller"] == mode]
        check(mine == [("ok", "")] * 2, f"{mode}: what it left ended with each trial: {mine}")
    print(f"left behind: {len(rows)} trials")


# ------------------------------------------------------------ the same rows

def comparable(rows):
    return [{k: v for k, v in row.items() if k != "wall_seconds"} for row in rows]


def wait_for_rows(out, count, process):
    deadline = time.monotonic() + WAIT
    results = os.path.join(out, "results.csv")
    while time.monotonic() < deadline and process.poll() is None:
        if os.path.exists(results) and len(open(results).read().splitlines()) > count:
            return
        time.sleep(0.05)


def kill_a_worker(nanny):
    """Kills the worker process a Dask nanny started (the nanny starts
    another); whether there was one."""
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if name.isdigit() and int(fields[1]) == nanny:
            os.kill(int(name), signal.SIGKILL)
            return True
    return False


def told_once(err):
    """Whether the runner said one line, and nothing but what Dask's client
    may say as it closes ("Future exception was never retrieved" and the
    TimeoutError of its last wait)."""
    ours = [line for line in err.splitlines() if line.startswith("campaign:")]
    return len(ours) == 1 and err.startswith(ours[0]) and "Traceback" not in err


def check_repeatable(args, folder):
    wanderer = [sys.executable, os.path.join(args.examples, "wanderer.py"), "--lockstep", "--port", "{port}",
                "--seed", "{seed}", "--seconds", "{seconds}"]
    path = campaign_file(folder, args.world, [("wanderer", wanderer), ("callable", "callables:steady"),
                                              ("callable-wire", "wire:callables:steady")],
                         seconds=8, repeats=2, seed=7, random_starts=2, limits={"trial_seconds": 30})
    outs = [os.path.join(folder, name) for name in ("first", "second", "dask")]
    for out in outs[:2]:
        status, _, err = run_campaign(args, path, "--out", out, "--workers", "2")
        check(status == 0, f"a local run ends with status {status}: {err[-1000:]}")
    check(not os.listdir(args.scratch), f"the local runs leave no temporary files: {os.listdir(args.scratch)}")
    first, second = (comparable(read_rows(out)[1]) for out in outs[:2])
    check(len(first) == 12 and first == second, f"two local runs give the same rows:\n{first}\n{second}")
    # The callable against the simulation in-process (where the compiled
    # module is) and against a simulator: the same trials, byte for byte.
    if args.compiled:
        found = subprocess.run([sys.executable, "-c", "import pranvik._simulation"], env=environment(args, "-"),
                               capture_output=True, text=True)
        check(found.returncode == 0, f"the runner finds the compiled simulation: {found.stderr[-500:]}")
    by_trial = {(row["controller"], row["world"], row["start"], row["repeat"]): row for row in first}
    pairs = [(row, by_trial.get(("callable-wire",) + key[1:])) for key, row in by_trial.items()
             if key[0] == "callable"]
    check(len(pairs) == 4 and all(wire for _, wire in pairs), f"a trial over the wire for each in-process one: {pairs}")
    for mine, wire in pairs:
        figures = [{k: v for k, v in row.items() if k not in ("trial", "controller", "record", "snapshot")}
                   for row in (mine, wire or {})]
        check(figures[0] == figures[1], f"in-process and over the wire, the same figures:\n{figures}")
        for kind in ("record", "snapshot"):
            files = [open(os.path.join(outs[0], row[kind]), "rb").read() for row in (mine, wire or mine)]
            check(files[0] == files[1] and files[0], f"in-process and over the wire, the same {kind}: {mine[kind]}")
    check(len({row["distance"] for row in first}) > 2, f"the trials differ from each other: {first}")

    # Slower trials, for a worker to die in the middle of them.
    slow = [sys.executable, os.path.join(HERE, "misbehave.py"), "slow", "--port", "{port}"]
    slow_path = os.path.join(folder, "slow", "campaign.toml")
    os.makedirs(os.path.dirname(slow_path))
    campaign_file(os.path.dirname(slow_path), args.world, [("slow", slow)], seconds=5, repeats=6,
                  starts=[[150, 50, 0]], limits={"trial_seconds": 30})
    status, _, err = run_campaign(args, slow_path, "--out", os.path.join(folder, "slow-local"), "--workers", "2")
    check(status == 0, f"the slow local run ends with status {status}: {err[-1000:]}")

    from pranvik.campaign.run.local_cluster import LocalCluster
    mark = uuid.uuid4().hex
    cluster = LocalCluster(folder, workers=2, env=environment(args, mark), python="/usr/bin/python3")
    with cluster as address:
        status, _, err = run_campaign(args, path, "--out", outs[2], "--scheduler", address)
        check(status == 0, f"the Dask run ends with status {status}: {err[-2000:]}")
        dask = comparable(read_rows(outs[2])[1]) if status == 0 else []

        slow_out = os.path.join(folder, "slow-dask")
        process = start_campaign(args, slow_path, "--out", slow_out, "--scheduler", address)
        wait_for_rows(slow_out, 1, process)
        killed = kill_a_worker(cluster.processes[1].pid)
        out, err = process.communicate(timeout=WAIT)
        check(killed and process.returncode == 0, f"a run whose worker died ends with status {process.returncode}"
                                                  f" (a worker killed: {killed}): {err[-2000:]}")
        rows = [comparable(read_rows(o)[1]) for o in (slow_out, os.path.join(folder, "slow-local"))]
        check(rows[0] == rows[1] and len(rows[0]) == 6, f"the trials of a dead worker ran again:\n{rows}")

        # A callable the workers cannot import: one line before any trial.
        absent = os.path.join(folder, "absent", "campaign.toml")
        os.makedirs(os.path.dirname(absent))
        campaign_file(os.path.dirname(absent), args.world, [("absent", "nowhere:drive")], seconds=5,
                      starts=[[150, 50, 0]])
        status, _, err = run_campaign(args, absent, "--out", os.path.join(folder, "absent-out"), "--scheduler", address)
        check(status == 2 and told_once(err)
              and re.match(r"campaign: Dask worker tcp://127\.0\.0\.1:\d+ \(and 1 other worker of 2\): "
                           r"controller absent: callable nowhere:drive cannot be imported from .*ModuleNotFoundError",
                           err),
              f"a callable the workers lack is told in one line, status 2: {status} {err!r}")
        # What controllers leave behind is ended on a Dask worker too, which
        # runs trials side by side.
        leaving = os.path.join(folder, "leaving")
        os.makedirs(leaving)
        leave = campaign_file(leaving, args.world, [(mode, [sys.executable, os.path.join(HERE, "misbehave.py"), mode,
                                                            "--port", "{port}"]) for mode in LEFT_BEHIND],
                              seconds=5, starts=[[150, 50, 0]], limits={"trial_seconds": 30, "reply_seconds": 1})
        status, _, err = run_campaign(args, leave, "--out", os.path.join(leaving, "out"), "--scheduler", address)
        left = [p for p in marked_processes(mark) if "linger" in p]
        check(status == 0 and not left, f"a Dask run leaves nothing behind: status {status}, {left}: {err[-1000:]}")
        for pid in left:
            os.kill(int(pid.split(":")[0]), signal.SIGKILL)
    check(dask == first, f"the Dask cluster gives the local pool's rows:\n{dask}\n{first}")
    # The dead worker's simulator ends once told (it still writes its picture).
    deadline = time.monotonic() + 10
    while True:
        left = [p for p in marked_processes(mark) if args.program in p or "misbehave.py" in p]
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    check(not left, f"no simulator or controller left by the cluster's workers: {left}")
    # A worker without the package: one line that says where.
    bare = os.path.join(folder, "bare")
    os.makedirs(bare)
    env = environment(args, mark)
    env["PYTHONPATH"] = bare
    with LocalCluster(bare, workers=1, env=env, python="/usr/bin/python3") as address:
        status, _, err = run_campaign(args, path, "--out", os.path.join(folder, "bare-out"), "--scheduler", address)
    check(status == 2 and told_once(err)
          and re.match(r"campaign: Dask worker tcp://127\.0\.0\.1:\d+: no module named 'pranvik': the workers need "
                       r"the pranvik package", err),
          f"a worker without the package is told in one line, status 2: {status} {err!r}")
    for out in outs[1:]:
        for row in read_rows(out)[1]:
            mine = os.path.join(out, row["record"])
            theirs = os.path.join(outs[0], row["record"])
            check(open(mine, "rb").read() == open(theirs, "rb").read(), f"the same record: {row['record']}")
    print("repeatable: ok")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=("controllers", "bad-input", "interrupt", "killed", "left-behind",
                                          "place", "repeatable", "full-disk", "full-disk-inside"))
    parser.add_argument("--folder", help="full-disk-inside: the folder of the check that started it")
    parser.add_argument("--program", required=True)
    parser.add_argument("--python", required=True, help="the folder holding the pranvik package")
    parser.add_argument("--world", required=True, help="the sample room")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--compiled", default="", help="the folder holding the compiled pranvik._simulation, "
                                                       "where it is built: callables then run in-process")
    args = parser.parse_args()
    args.python = os.path.abspath(args.python)
    sys.path.insert(0, args.python)
    checks = {"controllers": check_controllers, "bad-input": check_bad_input, "interrupt": check_interrupt,
              "killed": check_killed, "left-behind": check_left_behind, "place": check_place,
              "repeatable": check_repeatable,
              "full-disk": check_full_disk, "full-disk-inside": check_full_disk_inside}
    with tempfile.TemporaryDirectory(prefix="campaign-test-") as scratch:
        folder = args.folder or scratch  # the folder of the check that started this one, if any
        args.cache = os.path.join(folder, "cache")
        args.scratch = os.path.join(folder, "tmp")  # the runner's and its workers' temporary files
        args.runtime = os.path.join(folder, "runtime")  # Qt's, which would go into TMPDIR otherwise
        if not args.folder:
            os.mkdir(args.scratch)
            os.mkdir(args.runtime, 0o700)
        if checks[args.check](args, folder) == SKIPPED:
            return SKIPPED
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
