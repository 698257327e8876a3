"""The campaign runner through real processes: `python -m pranvik.campaign`
started as a command, against the real program, with real controllers
(misbehave.py as commands, callables.py as functions).

Each class is one of ctest's campaign_* tests, so that they run side by side:
  TestControllers  a table of misbehaving controllers: each gets its status and
                   reason, the good ones finish, standard error is kept as a tail
  TestBadInput     campaign files with mistakes, or that the simulator or the
                   protocol cannot serve, and an output folder not free: one
                   message each, status 2, before any output folder is made
  TestInterrupt    Ctrl-C mid-campaign: exit status 130, no process left, a valid
                   partial results.csv; the rerun skips the finished rows and
                   counts them, and a run with nothing left says so
  TestFullDisk     an output folder on a small tmpfs (in a mount namespace of its
                   own) that fills up: status 3 and one line, every row written
                   kept; the rerun says so again, and goes on once there is room
  TestKilled       the runner killed by SIGTERM or SIGKILL mid-campaign at real-time
                   pace: no process left, the folder free, and the rerun (with
                   --out and into the default folder) goes on from the finished rows
  TestLeftBehind   controllers that leave processes in sessions of their own: each
                   is ended with its trial
  TestPlace        controllers that place themselves in the goal or start a
                   fresh trial there: refused, in the record and the row, unless
                   the campaign allows it
  TestRepeatable   two lock-step runs give identical rows (wall seconds aside),
                   and so does a Dask cluster of a scheduler and two workers
                   started as separate commands, also when a worker dies
                   during the run; what controllers leave behind is ended there too

By hand, from the source folder, with the package and the built module importable:

    /usr/bin/python3 -m pytest tests/campaign/test_campaign.py::TestPlace --program build/app/pranvik
"""

import contextlib
import csv
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import uuid
from types import SimpleNamespace

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = 300  # seconds for any one campaign run
MARK = "PRANVIK_CAMPAIGN_TEST"  # set in the environment of everything a test starts


def toml_value(value):
    if isinstance(value, dict):
        return "{ " + ", ".join(f"{k} = {toml_value(v)}" for k, v in value.items()) + " }"
    return json.dumps(value)


def campaign_file(folder, world, controllers, **settings):
    """A campaign file in folder; controllers: (name, command list or
    "module:function", run in-process where it can, or "wire:module:function",
    run against a simulator)."""
    lines = [f"{key} = {toml_value(value)}" for key, value in settings.items() if key != "limits"]
    lines.append(f"worlds = [{json.dumps(str(world))}]")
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
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "campaign.toml")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def misbehave(mode, *options):
    """The command of a controller of misbehave.py."""
    return [sys.executable, os.path.join(HERE, "misbehave.py"), mode, "--port", "{port}", *options]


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


def line_count(path):
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return len(f.read().splitlines())


class Campaigns:
    """Campaign runs in a folder of their own, each process marked in its
    environment; whatever is still marked when they close is killed."""

    def __init__(self, folder, program, package_dir):
        self.folder = str(folder)
        self.program = program
        self.package_dir = str(package_dir)
        self.cache = os.path.join(self.folder, "cache")  # a cache of free areas of its own: every test measures them
        self.tmp = os.path.join(self.folder, "tmp")  # the runner's and its workers' temporary files
        self.runtime = os.path.join(self.folder, "runtime")  # Qt's, which would go into TMPDIR otherwise
        os.makedirs(self.tmp, exist_ok=True)
        os.makedirs(self.runtime, 0o700, exist_ok=True)
        self.marks = []

    def mark(self):
        mark = uuid.uuid4().hex
        self.marks.append(mark)
        return mark

    def environment(self, mark):
        env = dict(os.environ, PRANVIK=self.program, QT_QPA_PLATFORM="offscreen", XDG_CACHE_HOME=self.cache,
                   TMPDIR=self.tmp, XDG_RUNTIME_DIR=self.runtime)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [self.package_dir, HERE, env.get("PYTHONPATH")]))
        env[MARK] = mark
        return env

    def start(self, path, *options, mark=None):
        command = [sys.executable, "-m", "pranvik.campaign", path, "--no-report", *options]
        return subprocess.Popen(command, env=self.environment(mark or self.mark()), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)

    def run(self, path, *options):
        """(exit status, standard output, standard error) of a campaign run."""
        process = self.start(path, *options)
        out, err = process.communicate(timeout=WAIT)
        return process.returncode, out, err

    def close(self):
        for mark in self.marks:
            wait_for_no_marked(mark, 0)


@contextlib.contextmanager
def campaigns_in(program, package_dir):
    with tempfile.TemporaryDirectory(prefix="campaign-test-") as folder:
        campaigns = Campaigns(folder, program, package_dir)
        try:
            yield campaigns
        finally:
            campaigns.close()


@pytest.fixture
def campaigns(program, package_dir):
    """Campaign runs in a scratch folder of the test's own."""
    with campaigns_in(program, package_dir) as made:
        yield made


@pytest.fixture(scope="session")
def examples(source_dir):
    return source_dir / "examples"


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


def wanderer(examples):
    return [sys.executable, os.path.join(examples, "wanderer.py"), "--lockstep", "--port", "{port}",
            "--seed", "{seed}", "--seconds", "{seconds}"]


class TestControllers:
    @pytest.fixture(scope="class")
    def campaign(self, program, package_dir, room, examples):
        """One campaign of every controller of the table, two at a time."""
        controllers = []
        for name in MISBEHAVING:
            if name == "wanderer":
                what = wanderer(examples)
            elif name == "callable":
                what = "callables:steady"
            elif name == "callable-raises":
                what = "callables:failing"
            elif name.startswith("callable-wire"):
                what = "wire:callables:" + ("failing" if name.endswith("raises") else "steady")
            else:
                what = misbehave(name)
            controllers.append((name, what))
        with campaigns_in(program, package_dir) as campaigns:
            path = campaign_file(campaigns.folder, room, controllers, seconds=5, starts=[[300, 100, -90]],
                                 end_on_touch=True, goal={"x": 300, "y": 60, "radius": 10},
                                 limits={"trial_seconds": 10, "reply_seconds": 2, "connect_seconds": 3,
                                         "memory_mb": 100, "log_lines": 20})
            out = os.path.join(campaigns.folder, "out")
            status, _, err = campaigns.run(path, "--out", out, "--workers", "2")
            rows = read_rows(out)[1] if os.path.exists(os.path.join(out, "results.csv")) else []
            yield SimpleNamespace(status=status, err=err, out=out, rows=rows,
                                  by_name={row["controller"]: row for row in rows})

    def test_the_campaign_ends(self, campaign):
        assert campaign.status == 0, f"the campaign ended with status {campaign.status}: {campaign.err[-2000:]}"
        assert sorted(campaign.by_name) == sorted(MISBEHAVING), "a row for every controller"

    def test_the_last_line_counts_the_short_trials(self, campaign):
        last = campaign.err.strip().splitlines()[-1] if campaign.err.strip() else ""
        short = sum(status == "short" for status, _ in MISBEHAVING.values())
        assert f"{len(MISBEHAVING)} trials (" in last and f" {short} short" in last

    @pytest.mark.parametrize("name, status, reason_wanted", [(name, *wanted) for name, wanted in MISBEHAVING.items()],
                             ids=list(MISBEHAVING))
    def test_status_and_reason(self, campaign, name, status, reason_wanted):
        row = campaign.by_name.get(name)
        assert row is not None, f"a row for {name}"
        reason = row["reason"]
        fits = all(text in reason for text in reason_wanted) if isinstance(reason_wanted, list) \
            else reason.startswith(reason_wanted) if reason_wanted else reason == ""
        assert (row["status"], fits) == (status, True), f"reason {reason!r}; expected {reason_wanted!r}"

    @pytest.mark.parametrize("name", ["good", "wanderer", "callable", "callable-wire", "flood"])
    def test_runs_the_whole_trial(self, campaign, name):
        row = campaign.by_name.get(name, {})
        assert (row.get("ticks"), row.get("sim_seconds")) == ("50", "5.0"), f"{name} ran the whole trial: {row}"
        assert row.get("record") and os.path.getsize(os.path.join(campaign.out, row["record"])) > 0, "its record"
        assert row.get("snapshot") and os.path.getsize(os.path.join(campaign.out, row["snapshot"])) > 0, \
            "its snapshot"

    def test_the_goal(self, campaign):
        ram, lazy = campaign.by_name.get("ram", {}), campaign.by_name.get("never-connect", {})
        assert ram.get("goal_reached") == "1" and 1.0 <= float(ram.get("goal_seconds") or 0) <= 1.5, \
            f"straight up through the goal: {ram}"
        assert lazy.get("goal_reached") == "0" and lazy.get("goal_seconds") == "", f"no goal without moving: {lazy}"

    def test_the_floods_log_is_a_tail(self, campaign):
        log = os.path.join(campaign.out, "trials", "flood", "room", "s1-r1.log")
        assert os.path.exists(log)
        assert os.path.getsize(log) <= 20 * 501 + 200

    def test_a_crashs_log_holds_its_traceback(self, campaign):
        log = os.path.join(campaign.out, "trials", "raise-mid", "room", "s1-r1.log")
        assert os.path.exists(log)
        with open(log) as f:
            assert "Traceback" in f.read()


# ------------------------------------------------------------ place

PLACE_SETTINGS = {"seconds": 5, "starts": [[300, 100, -90]], "goal": {"x": 300, "y": 60, "radius": 10},
                  "limits": {"trial_seconds": 30, "reply_seconds": 5, "connect_seconds": 10}}


class TestPlace:
    """A controller's place or fresh-trial request is refused (it drives on
    from where it was), the record says so and the row has place_tried;
    with allow_place the place goes through."""

    @pytest.fixture(scope="class")
    def campaign(self, program, package_dir, room):
        modes = ("place", "new-trial", "new-trial-first", "good")
        with campaigns_in(program, package_dir) as campaigns:
            path = campaign_file(campaigns.folder, room, [(m, misbehave(m)) for m in modes], **PLACE_SETTINGS)
            out = os.path.join(campaigns.folder, "out")
            status, _, err = campaigns.run(path, "--out", out, "--workers", "2")
            assert status == 0, f"the campaign ended with status {status}: {err[-2000:]}"
            fields, rows = read_rows(out)
            yield SimpleNamespace(out=out, fields=fields, by_name={row["controller"]: row for row in rows})

    def test_a_place_tried_column(self, campaign):
        assert "place_tried" in (campaign.fields or [])

    @pytest.mark.parametrize("name, letter", [("place", "L"), ("new-trial", "N")])
    def test_refused_and_it_drove_on(self, campaign, name, letter):
        row = campaign.by_name.get(name, {})
        assert row.get("status") == "ok" and row.get("ticks") == "50" and row.get("place_tried") == "1" \
            and row.get("goal_reached") == "0", f"{name}: refused, and it drove on: {row}"
        with open(os.path.join(campaign.out, row["record"])) as f:
            record = f.read()
        assert f"\n# refused: '{letter}03000" in record, f"the record says so: {record[-600:]!r}"

    def test_a_fresh_trial_before_it_drives(self, campaign):
        """Before it drove, its N was served: the runner sees the trial numbers jump."""
        first = campaign.by_name.get("new-trial-first", {})
        assert first.get("place_tried") == "1" and first.get("ticks") == "0", f"new-trial-first: {first}"

    def test_a_controller_that_does_not_place(self, campaign):
        assert campaign.by_name.get("good", {}).get("place_tried") == "0"

    def test_allowed_it_places_itself(self, campaigns, room):
        path = campaign_file(campaigns.folder, room, [("place", misbehave("place"))], allow_place=True,
                             **PLACE_SETTINGS)
        out = os.path.join(campaigns.folder, "allowed")
        status, _, err = campaigns.run(path, "--out", out)
        assert status == 0, f"the campaign allowing place ended with status {status}: {err[-2000:]}"
        row = (read_rows(out)[1] or [{}])[0]
        assert row.get("goal_reached") == "1" and row.get("place_tried") == "", f"allowed, it placed itself: {row}"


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
    with open(os.path.join(folder, "wide.wld"), "w") as f:
        f.write("12000 300\n0 0 12000 5\n")

    def bitmap(name, width, height, size):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", min(size, 2**32 - 1), 0, 0, 54)
                    + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, width * height * 4, 2835, 2835, 0, 0))
            f.truncate(size)
    bitmap("huge.bmp", 23170, 23170, 2 << 30)
    bitmap("many.bmp", 9000, 5000, 54)


class TestBadInput:
    """Campaign files with a mistake, or asking what cannot be run, and an
    output folder that is not free: status 2 and one message naming it,
    before any output folder is made."""

    @pytest.fixture(scope="class")
    def folder(self, program, package_dir, room):
        """Campaign runs beside the room and the worlds the bad files name."""
        with campaigns_in(program, package_dir) as campaigns:
            shutil.copy(room, os.path.join(campaigns.folder, "room.wld"))
            write_worlds(campaigns.folder)
            yield campaigns

    @pytest.mark.parametrize("text, wanted", BAD_FILES, ids=[re.sub(r"[^A-Za-z0-9.]+", "-", wanted).strip("-")[:60] for _, wanted in BAD_FILES])
    def test_a_bad_file(self, folder, text, wanted):
        out = os.path.join(folder.folder, "bad-out")
        path = os.path.join(folder.folder, "bad.toml")
        with open(path, "w") as f:
            f.write(text)
        try:
            status, _, err = folder.run(path, "--out", out, "--fresh")
            made = os.path.exists(out)
        finally:
            shutil.rmtree(out, ignore_errors=True)
        assert status == 2 and wanted in err and len(err.strip().splitlines()) == 1 and not made, \
            f"status {status}, {err!r}, an output folder made: {made}"

    def test_a_folder_of_other_files_is_left_alone(self, folder, room):
        good = campaign_file(folder.folder, room, [("a", ["true"])], seconds=1, starts=[[150, 50, 0]])
        other = os.path.join(folder.folder, "other")
        os.makedirs(other)
        with open(os.path.join(other, "notes.txt"), "w") as f:
            f.write("mine")
        status, _, err = folder.run(good, "--out", other)
        assert status == 2 and "holds no campaign" in err, f"{status} {err!r}"


# ------------------------------------------------------------ Ctrl-C

class TestInterrupt:
    def test_ctrl_c_and_the_rerun(self, campaigns, room):
        path = campaign_file(campaigns.folder, room, [("slow", misbehave("slow"))], seconds=5, repeats=8,
                             starts=[[150, 50, 0]], limits={"trial_seconds": 30})
        out = os.path.join(campaigns.folder, "out")
        mark = campaigns.mark()
        process = campaigns.start(path, "--out", out, "--workers", "2", mark=mark)
        deadline = time.monotonic() + WAIT
        results = os.path.join(out, "results.csv")
        while time.monotonic() < deadline and process.poll() is None:
            if line_count(results) >= 3:
                break
            time.sleep(0.05)
        time.sleep(0.3)  # into the next trials
        os.killpg(process.pid, signal.SIGINT)  # as a terminal's Ctrl-C does
        _, err = process.communicate(timeout=60)
        assert process.returncode == 130, f"Ctrl-C ends with status 130: {err[-1000:]}"
        assert "interrupted" in err, f"Ctrl-C is reported: {err[-500:]}"
        assert marked_processes(mark) == [], "no process left after Ctrl-C"
        assert os.listdir(campaigns.tmp) == [], "no temporary files left after Ctrl-C"
        fields, rows = read_rows(out)
        assert fields is not None and len(fields) == 24, f"results.csv has its header: {fields}"
        assert 2 <= len(rows) < 8, f"a partial results.csv: {len(rows)} rows"
        assert all(row["status"] == "ok" and row["ticks"] == "50" for row in rows), f"finished rows only: {rows}"
        first = {row["trial"]: row for row in rows}

        status, _, err = campaigns.run(path, "--out", out, "--workers", "2")
        assert status == 0, f"the rerun ends with status {status}: {err[-1000:]}"
        assert f"{len(first)} of 8 trials already done" in err, f"the rerun says what it skips: {err[-500:]}"
        # Its progress counts the rows it kept: its first trial is one more.
        progress = [line for line in err.splitlines() if "/8 slow" in line]
        assert bool(progress) and f": ok; {len(first) + 1} ok, 0 failed" in progress[0] \
            and progress[-1].startswith("campaign: 8/8 ") and "; 8 ok, 0 failed" in progress[-1], \
            f"the rerun's progress counts the kept rows: {progress}"
        _, rows = read_rows(out)
        assert [row["trial"] for row in rows] == [str(n) for n in range(1, 9)], "the rerun completes the rows, in order"
        assert all(row == first[row["trial"]] for row in rows if row["trial"] in first), \
            "the rerun keeps the finished rows as they were (their wall seconds too)"
        # Once more: nothing is left, and it says so in one line.
        status, _, err = campaigns.run(path, "--out", out, "--workers", "2")
        said = (f"campaign: nothing left to run: all 8 trials (8 ok) are done in {os.path.join(out, 'results.csv')} "
                "(--fresh runs them again)")
        assert (status, err.strip().splitlines()) == (0, [said]), "a run with nothing left says so in one line"
        assert read_rows(out)[1] == rows, "a run with nothing left keeps the rows"
        # A row damaged by a byte that is not UTF-8 runs again; the others stay.
        with open(results, "rb") as f:
            data = f.read()
        with open(results, "wb") as f:
            f.write(data.replace(b"\n3,slow,", b"\n3,sl\xffow,", 1))
        status, _, err = campaigns.run(path, "--out", out, "--workers", "2")
        assert status == 0 and "7 of 8 trials already done" in err, \
            f"a rerun runs only the damaged row again: {status} {err[-500:]!r}"
        again = read_rows(out)[1]
        assert again[:2] == rows[:2] and again[3:] == rows[3:] and again[2]["controller"] == "slow", \
            "the damaged row is written again, the others kept"

    def test_ctrl_c_ends_callables_that_never_return(self, campaigns, room):
        """Callables that never return cannot see the stop: their workers are
        ended, in-process or with a simulator of their own."""
        path = campaign_file(campaigns.folder, room,
                             [("stuck", "callables:stuck"), ("stuck-wire", "wire:callables:stuck")], seconds=5,
                             starts=[[150, 50, 0]], limits={"trial_seconds": 30})
        mark = campaigns.mark()
        process = campaigns.start(path, "--out", os.path.join(campaigns.folder, "out"), "--workers", "2", mark=mark)
        time.sleep(3)
        os.killpg(process.pid, signal.SIGINT)
        started = time.monotonic()
        process.communicate(timeout=60)
        took = time.monotonic() - started
        assert process.returncode == 130 and took < 20, \
            f"Ctrl-C ends a campaign whose callables never return: status {process.returncode} after {took:.1f} s"
        assert marked_processes(mark) == [], "no process left after Ctrl-C"
        assert os.listdir(campaigns.tmp) == [], "no temporary files left after Ctrl-C"

    def test_a_callable_that_kills_its_worker(self, campaigns, room):
        """It ends the campaign with a message, the finished rows kept."""
        path = campaign_file(campaigns.folder, room, [("steady", "callables:steady"), ("fatal", "callables:fatal")],
                             seconds=5, repeats=2, starts=[[150, 50, 0]], limits={"trial_seconds": 30})
        mark = campaigns.mark()
        out = os.path.join(campaigns.folder, "out")
        process = campaigns.start(path, "--out", out, "--workers", "1", mark=mark)
        _, err = process.communicate(timeout=WAIT)
        assert process.returncode == 3 and "a worker process ended abruptly" in err and "Traceback" not in err, \
            f"a worker killed ends the campaign with status 3: {err[-1000:]}"
        fields, rows = read_rows(out)
        assert fields is not None and [row["controller"] for row in rows] == ["steady"], \
            f"the rows finished before are kept: {rows}"
        # The dead worker's simulators end once told by the system (they still
        # write their pictures).
        deadline = time.monotonic() + 10
        while marked_processes(mark) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert marked_processes(mark) == [], "no process left"


# ------------------------------------------------------------ a full disk

DISK_PAGES = 64  # the small disk: room for a few trials of 64 kB (a page of 4 kB is the least a file takes)
INSIDE = "PRANVIK_TEST_IN_MOUNT_NAMESPACE"  # set for the test run inside the namespace


class TestFullDisk:
    """The output folder on a tmpfs of DISK_PAGES pages, mounted in a
    mount namespace of this test's own (unshare -m), which fills up after
    a few trials: status 3 and one line, every row written kept and whole,
    no .partial left; the rerun on the full disk the same; once the tmpfs
    is made larger, the rerun finishes the campaign."""

    def test_full_disk(self, request, program, source_dir):
        """Runs test_full_disk_inside under pytest in a mount namespace."""
        tried = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True, text=True)
        if tried.returncode != 0:
            pytest.skip(f"no mount namespace for the small disk (unshare -m: {tried.stderr.strip()})")
        inside = [sys.executable, "-m", "pytest", f"{os.path.abspath(__file__)}::TestFullDisk::test_full_disk_inside",
                  "-p", "no:cacheprovider", "-q", "--program", program, "--source-dir", str(source_dir),
                  "--skipped-status", "77"]
        if request.config.getoption("--with-compiled"):
            inside.append("--with-compiled")
        done = subprocess.run(["unshare", "-m", "--propagation", "private", *inside],
                              env=dict(os.environ, **{INSIDE: "1"}), timeout=3 * WAIT)
        assert done.returncode == 0, f"the test in its mount namespace ended with status {done.returncode}"

    def test_full_disk_inside(self, campaigns, room):
        if os.environ.get(INSIDE) != "1":
            pytest.skip("runs inside the mount namespace test_full_disk makes")
        disk = os.path.join(campaigns.folder, "disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_PAGES * 4}k", "tmpfs", disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            pytest.skip(f"no tmpfs for the small disk (mount: {mounted.stderr.strip()})")
        try:
            self.fill(campaigns, room, disk)
        finally:
            campaigns.close()
            subprocess.run(["umount", disk], check=True)

    @staticmethod
    def fill(campaigns, room, disk):
        path = campaign_file(campaigns.folder, room, [("steady", "callables:steady")], seconds=30, repeats=8,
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

        status, _, err = campaigns.run(path, "--out", out, "--workers", "1", "--quiet")
        rows = kept_rows()
        count = len(rows) if rows is not None else -1
        assert status == 3 and len(err.strip().splitlines()) == 1 and "no room left on the disk for " in err \
            and f"{count} of 8 trials kept in {out} (make room and run it again to go on)" in err, \
            f"a full disk ends with status 3 and one line: {status} {err!r}"
        assert rows is not None and 1 <= count < 8 \
            and [row["trial"] for row in rows] == [str(n) for n in range(1, count + 1)], \
            f"the rows written are kept, whole: {rows}"
        assert not os.path.exists(results + ".partial"), "no results.csv.partial left"
        status, _, err = campaigns.run(path, "--out", out, "--workers", "1", "--quiet")
        assert status == 3 and len(err.strip().splitlines()) == 1 and f"{count} of 8 trials kept" in err, \
            f"the rerun on the full disk: status 3 and one line: {status} {err!r}"
        assert kept_rows() == rows and not os.path.exists(results + ".partial"), \
            "the rerun on the full disk keeps the rows"
        subprocess.run(["mount", "-o", "remount,size=4m", disk], check=True)
        status, _, err = campaigns.run(path, "--out", out, "--workers", "1", "--quiet")
        assert status == 0, f"with room again, the rerun ends with status {status}: {err[-1000:]}"
        after = kept_rows() or []
        assert len(after) == 8 and after[:count] == rows, \
            f"the rerun finishes the rows, the kept ones as they were: {after}"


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


class TestKilled:
    @pytest.mark.parametrize("number, default", KILLS, ids=["SIGTERM-into-out", "SIGKILL-into-the-default-folder"])
    def test_killed_and_the_rerun(self, campaigns, room, number, default):
        """The runner ended from outside mid-campaign, trials under way at
        real-time pace: its workers, controllers and simulators end with it,
        its folder is free, and a rerun keeps the finished rows."""
        here = os.path.join(campaigns.folder, signal.Signals(number).name)
        path = campaign_file(here, room, [("cruise", misbehave("cruise", "--seconds", "{seconds}"))], seconds=2,
                             clock=1, repeats=8, starts=[[150, 50, 0]], limits={"trial_seconds": 30})
        options = ["--workers", "2"] + ([] if default else ["--out", os.path.join(here, "out")])
        mark = campaigns.mark()
        process = campaigns.start(path, *options, mark=mark)
        deadline = time.monotonic() + WAIT
        out = None
        while time.monotonic() < deadline and process.poll() is None:
            out = os.path.join(here, "out") if not default else \
                next(iter(glob.glob(os.path.join(here, "campaign-*"))), None)
            if line_count(os.path.join(out or here, "results.csv")) >= 3:
                break
            time.sleep(0.05)
        time.sleep(0.5)  # into the next trials
        status, _, err = campaigns.run(path, *options)
        assert status == 2 and f"another campaign run is using {out}" in err, \
            f"a second run while the first goes on is refused: {status} {err[-500:]}"
        os.kill(process.pid, number)
        process.wait(timeout=60)
        assert process.returncode == -number, f"the runner was ended by {number}"
        assert out is not None, "an output folder"
        assert lock_free(out), "the folder's lock went with the runner"
        _, rows = read_rows(out)
        first = {row["trial"]: row for row in rows if row["snapshot"] is not None}
        assert 2 <= len(first) < 8, f"a partial results.csv: {len(first)} rows"

        # The same command again at once, while what the runner started ends.
        status, _, err = campaigns.run(path, *options)
        left = wait_for_no_marked(mark, 20)
        process.communicate(timeout=60)
        assert left == [], "no worker, controller or simulator left"
        assert os.listdir(campaigns.tmp) == [], "no temporary files left"
        assert status == 0, f"the rerun ends with status {status}: {err[-1000:]}"
        assert f"{len(first)} of 8 trials already done in {out}" in err, f"the rerun goes on: {err[-500:]}"
        folders = glob.glob(os.path.join(here, "campaign-*"))
        assert not default or folders == [out], "the rerun's folder is the first's"
        _, rows = read_rows(out)
        assert [row["trial"] for row in rows] == [str(n) for n in range(1, 9)], "the rerun completes the rows, in order"
        assert all(row == first[row["trial"]] for row in rows if row["trial"] in first), \
            "the rerun keeps the finished rows as they were"


# ------------------------------------------------------------ what controllers leave behind

LEFT_BEHIND = [
    # what each leaves (see misbehave.py): ended with its trial, so that the next trial finds none
    "setsid-child",  # a child in a session of its own; the controller ends
    "daemon",        # a grandchild in a session of its own, deaf to SIGTERM, whose parent has ended
    "setsid-stay",   # a child in a session of its own; the controller stays until it is ended
]


class TestLeftBehind:
    @pytest.fixture(scope="class")
    def campaign(self, program, package_dir, room):
        """Each controller twice, one trial at a time."""
        with campaigns_in(program, package_dir) as campaigns:
            path = campaign_file(campaigns.folder, room, [(mode, misbehave(mode)) for mode in LEFT_BEHIND],
                                 seconds=5, repeats=2, starts=[[150, 50, 0]],
                                 limits={"trial_seconds": 30, "reply_seconds": 1})
            out = os.path.join(campaigns.folder, "out")
            mark = campaigns.mark()
            process = campaigns.start(path, "--out", out, "--workers", "1", mark=mark)
            _, err = process.communicate(timeout=WAIT)
            left = wait_for_no_marked(mark, 0)
            _, rows = read_rows(out) if os.path.exists(os.path.join(out, "results.csv")) else (None, [])
            yield SimpleNamespace(status=process.returncode, err=err, left=left, rows=rows)

    def test_nothing_left_behind(self, campaign):
        assert campaign.status == 0, f"the campaign ends with status {campaign.status}: {campaign.err[-1000:]}"
        assert campaign.left == [], "nothing left behind after the campaign"

    @pytest.mark.parametrize("mode", LEFT_BEHIND)
    def test_ended_with_each_trial(self, campaign, mode):
        mine = [(row["status"], row["reason"]) for row in campaign.rows if row["controller"] == mode]
        assert mine == [("ok", "")] * 2, "what it left ended with each trial"


# ------------------------------------------------------------ the same rows

def comparable(rows):
    return [{k: v for k, v in row.items() if k != "wall_seconds"} for row in rows]


def wait_for_rows(out, count, process):
    deadline = time.monotonic() + WAIT
    results = os.path.join(out, "results.csv")
    while time.monotonic() < deadline and process.poll() is None:
        if line_count(results) > count:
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


def same_file(first, second):
    with open(first, "rb") as a, open(second, "rb") as b:
        return a.read() == b.read()


class TestRepeatable:
    @pytest.fixture(scope="class")
    def local(self, program, package_dir, room, examples):
        """Two local runs of the same lock-step campaign: a wanderer, a
        callable in-process (where the compiled module is) and the same
        callable against a simulator."""
        with campaigns_in(program, package_dir) as campaigns:
            path = campaign_file(campaigns.folder, room, [("wanderer", wanderer(examples)),
                                                          ("callable", "callables:steady"),
                                                          ("callable-wire", "wire:callables:steady")],
                                 seconds=8, repeats=2, seed=7, random_starts=2, limits={"trial_seconds": 30})
            outs = [os.path.join(campaigns.folder, name) for name in ("first", "second")]
            for out in outs:
                status, _, err = campaigns.run(path, "--out", out, "--workers", "2")
                assert status == 0, f"a local run ends with status {status}: {err[-1000:]}"
            yield SimpleNamespace(campaigns=campaigns, path=path, outs=outs, temporary=os.listdir(campaigns.tmp),
                                  first=comparable(read_rows(outs[0])[1]), second=comparable(read_rows(outs[1])[1]))

    def test_two_local_runs_give_the_same_rows(self, local):
        assert local.temporary == [], "the local runs leave no temporary files"
        assert len(local.first) == 12 and local.first == local.second
        for row in read_rows(local.outs[1])[1]:
            assert same_file(os.path.join(local.outs[1], row["record"]), os.path.join(local.outs[0], row["record"])), \
                f"the same record: {row['record']}"
        assert len({row["distance"] for row in local.first}) > 2, "the trials differ from each other"

    def test_in_process_and_over_the_wire(self, request, local):
        """The callable against the simulation in-process (where the compiled
        module is) and against a simulator: the same trials, byte for byte."""
        if request.config.getoption("--with-compiled"):
            found = subprocess.run([sys.executable, "-c", "import pranvik._simulation"],
                                   env=local.campaigns.environment("-"), capture_output=True, text=True)
            assert found.returncode == 0, f"the runner finds the compiled simulation: {found.stderr[-500:]}"
        by_trial = {(row["controller"], row["world"], row["start"], row["repeat"]): row for row in local.first}
        pairs = [(row, by_trial.get(("callable-wire",) + key[1:])) for key, row in by_trial.items()
                 if key[0] == "callable"]
        assert len(pairs) == 4 and all(wire for _, wire in pairs), "a trial over the wire for each in-process one"
        for mine, wire in pairs:
            figures = [{k: v for k, v in row.items() if k not in ("trial", "controller", "record", "snapshot")}
                       for row in (mine, wire)]
            assert figures[0] == figures[1], "in-process and over the wire, the same figures"
            for kind in ("record", "snapshot"):
                files = []
                for row in (mine, wire):
                    with open(os.path.join(local.outs[0], row[kind]), "rb") as f:
                        files.append(f.read())
                assert files[0] == files[1] and files[0], f"in-process and over the wire, the same {kind}: {mine[kind]}"

    def test_a_dask_cluster(self, local, campaigns, room, program, findings):
        """A scheduler and two workers started as separate commands: the local
        pool's rows, the trials of a worker that died run again, a callable
        the workers cannot import told in one line, and what controllers
        leave behind ended there too."""
        from pranvik.campaign.run.local_cluster import LocalCluster
        folder = campaigns.folder
        # Slower trials, for a worker to die in the middle of them.
        slow_path = campaign_file(os.path.join(folder, "slow"), room, [("slow", misbehave("slow"))], seconds=5,
                                  repeats=6, starts=[[150, 50, 0]], limits={"trial_seconds": 30})
        status, _, err = campaigns.run(slow_path, "--out", os.path.join(folder, "slow-local"), "--workers", "2")
        findings.check(status == 0, f"the slow local run ends with status {status}: {err[-1000:]}")

        mark = campaigns.mark()
        dask_out = os.path.join(folder, "dask")
        dask = []
        cluster = LocalCluster(folder, workers=2, env=campaigns.environment(mark), python="/usr/bin/python3")
        with cluster as address:
            status, _, err = campaigns.run(local.path, "--out", dask_out, "--scheduler", address)
            findings.check(status == 0, f"the Dask run ends with status {status}: {err[-2000:]}")
            dask = comparable(read_rows(dask_out)[1]) if status == 0 else []

            slow_out = os.path.join(folder, "slow-dask")
            process = campaigns.start(slow_path, "--out", slow_out, "--scheduler", address)
            wait_for_rows(slow_out, 1, process)
            killed = kill_a_worker(cluster.processes[1].pid)
            _, err = process.communicate(timeout=WAIT)
            findings.check(killed and process.returncode == 0,
                           f"a run whose worker died ends with status {process.returncode}"
                           f" (a worker killed: {killed}): {err[-2000:]}")
            rows = [comparable(read_rows(o)[1]) for o in (slow_out, os.path.join(folder, "slow-local"))]
            findings.check(rows[0] == rows[1] and len(rows[0]) == 6, f"the trials of a dead worker ran again:\n{rows}")

            # A callable the workers cannot import: one line before any trial.
            absent = campaign_file(os.path.join(folder, "absent"), room, [("absent", "nowhere:drive")], seconds=5,
                                   starts=[[150, 50, 0]])
            status, _, err = campaigns.run(absent, "--out", os.path.join(folder, "absent-out"), "--scheduler", address)
            findings.check(status == 2 and told_once(err) and re.match(
                r"campaign: Dask worker tcp://127\.0\.0\.1:\d+ \(and 1 other worker of 2\): "
                r"controller absent: callable nowhere:drive cannot be imported from .*ModuleNotFoundError", err),
                f"a callable the workers lack is told in one line, status 2: {status} {err!r}")
            # What controllers leave behind is ended on a Dask worker too, which
            # runs trials side by side.
            leaving = os.path.join(folder, "leaving")
            leave = campaign_file(leaving, room, [(mode, misbehave(mode)) for mode in LEFT_BEHIND],
                                  seconds=5, starts=[[150, 50, 0]], limits={"trial_seconds": 30, "reply_seconds": 1})
            status, _, err = campaigns.run(leave, "--out", os.path.join(leaving, "out"), "--scheduler", address)
            left = [p for p in marked_processes(mark) if "linger" in p]
            findings.check(status == 0 and not left,
                           f"a Dask run leaves nothing behind: status {status}, {left}: {err[-1000:]}")
            for pid in left:
                os.kill(int(pid.split(":")[0]), signal.SIGKILL)
        findings.check(dask == local.first, f"the Dask cluster gives the local pool's rows:\n{dask}\n{local.first}")
        if dask:
            for row in read_rows(dask_out)[1]:
                findings.check(same_file(os.path.join(dask_out, row["record"]),
                                         os.path.join(local.outs[0], row["record"])),
                               f"the same record: {row['record']}")
        # The dead worker's simulator ends once told (it still writes its picture).
        deadline = time.monotonic() + 10
        while True:
            left = [p for p in marked_processes(mark) if program in p or "misbehave.py" in p]
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        findings.check(not left, f"no simulator or controller left by the cluster's workers: {left}")

    def test_a_dask_worker_without_the_package(self, local, campaigns):
        """One line that says where."""
        from pranvik.campaign.run.local_cluster import LocalCluster
        bare = os.path.join(campaigns.folder, "bare")
        os.makedirs(bare)
        env = campaigns.environment(campaigns.mark())
        env["PYTHONPATH"] = bare
        with LocalCluster(bare, workers=1, env=env, python="/usr/bin/python3") as address:
            status, _, err = campaigns.run(local.path, "--out", os.path.join(campaigns.folder, "bare-out"),
                                           "--scheduler", address)
        assert status == 2 and told_once(err) and re.match(
            r"campaign: Dask worker tcp://127\.0\.0\.1:\d+: no module named 'pranvik': the workers need "
            r"the pranvik package", err), f"a worker without the package is told in one line, status 2: {status} {err!r}"
