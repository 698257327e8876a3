"""The campaign report made from a small campaign output folder, through the
report's own command, and opened in headless Chromium (the tests named
test_browser_*, skipped where Chromium is not installed).

The folder holds what a campaign leaves: results.csv with ok and failed rows
(names, reasons and standard error full of markup), records written as the
simulator writes them (one ended by a limit line, one cut mid-row), and a
snapshot written by the real program.

ctest runs them as campaign_report and campaign_report_browser; by hand:

    /usr/bin/python3 -m pytest tests/campaign_report --program build/app/pranvik [--keep-screenshot FILE]
"""

import csv
import html.parser
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

import pytest

WAIT = 60  # seconds for any process of the test

COLUMNS = ("trial,controller,world,start,start_x,start_y,start_heading,repeat,seed,status,reason,"
           "ticks,sim_seconds,distance,touches,touch_ticks,closest_sonar,visited_share,"
           "goal_reached,goal_seconds,wall_seconds,record,snapshot").split(",")
RECORD_HEADER = ",".join(["tick", "time", "x", "y", "heading", "speed", "turn_rate"]
                         + [f"sonar{i}" for i in range(16)] + [f"bumper{i}" for i in range(20)])
HOSTILE_NAME = '<b>gamma</b> & "co"'
HOSTILE_REASON = 'exited with status 1: <script>alert("reason")</script> & more'
HOSTILE_STDERR = 'Traceback (most recent call last):\n  <img src=x onerror=alert(1)>\n\x1b[31mValueError: bad & worse\n'


# ---------------------------------------------------------------- the folder

def write_record(path, points, ending=""):
    """A record of the given (x, y) points, as the simulator writes one."""
    path.parent.mkdir(parents=True, exist_ok=True)
    lines = [RECORD_HEADER]
    for tick, (x, y) in enumerate(points, start=1):
        lines.append(",".join([str(tick), f"{tick / 10:g}", repr(x), repr(y), "0", "20", "0"]
                              + ["110"] * 16 + ["0"] * 20))
    path.write_text("\n".join(lines) + "\n" + ending, encoding="utf-8")


def circle(cx, cy, radius, count=300):
    return [(cx + radius * math.cos(i / 30), cy + radius * math.sin(i / 30)) for i in range(count)]


def line(x0, y0, x1, y1, count=200):
    return [(x0 + (x1 - x0) * i / count, y0 + (y1 - y0) * i / count) for i in range(count)]


def make_snapshot(program, world, target, pose=(150, 50, 0)):
    """The real program's picture of the world with the robot at `pose`:
    started headless, ended by SIGTERM once it listens, which still writes
    the snapshot."""
    target.parent.mkdir(parents=True, exist_ok=True)
    simulator = subprocess.Popen([program, "--headless", "--port", "0", "--pose", ",".join(map(str, pose)),
                                  "--snapshot", str(target), str(world)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    try:
        first = simulator.stdout.readline()  # the program flushes this line once it listens
        if not first.startswith("listening on port"):
            raise RuntimeError(f"the program did not start listening: {first!r}")
        simulator.send_signal(signal.SIGTERM)
        status = simulator.wait(timeout=WAIT)
    finally:
        if simulator.poll() is None:
            simulator.kill()
            simulator.wait()
    if status != 0 or not target.is_file():
        raise RuntimeError(f"no snapshot written (status {status}): {simulator.stderr.read()}")


def make_campaign(out, program, world):
    rows = []

    def add(controller, start, repeat, status, reason="", record=None, snapshot=None, **figures):
        row = dict.fromkeys(COLUMNS, "")
        row.update(trial=len(rows) + 1, controller=controller, world=f"worlds/{world.name}", start=start,
                   start_x=150, start_y=50, start_heading=0, repeat=repeat, seed=100 + len(rows),
                   status=status, reason=reason, record=record or "", snapshot=snapshot or "", **figures)
        rows.append(row)

    room = world.stem
    snapshot = f"trials/alpha/{room}/s1-r1.png"
    make_snapshot(program, world, out / snapshot)
    write_record(out / f"trials/alpha/{room}/s1-r1.csv", circle(200, 150, 60))
    write_record(out / f"trials/alpha/{room}/s1-r2.csv", circle(200, 150, 80), "# the wall-clock limit ended the trial\n")
    add("alpha", "s1", 1, "ok", record=f"trials/alpha/{room}/s1-r1.csv", snapshot=snapshot,
        ticks=300, sim_seconds=30, distance=375.2, touches=0, touch_ticks=0, closest_sonar=40, visited_share=0.12,
        goal_reached=1, goal_seconds=12.5, wall_seconds=1.25)
    add("alpha", "s1", 2, "limit", "the wall-clock limit of 30 s was reached", f"trials/alpha/{room}/s1-r2.csv",
        ticks=300, sim_seconds=30, distance=501.7, touches=1, touch_ticks=3, closest_sonar=12, visited_share=0.2,
        goal_reached=0, wall_seconds=30.01)
    beta = f"trials/beta #2?/{room}"  # a folder name a link must quote
    write_record(out / f"{beta}/s2-r1.csv", line(100, 300, 560, 120))
    # Killed mid-row: the record ends in half a line.
    write_record(out / f"{beta}/s2-r2.csv", line(100, 300, 400, 400, 50), "51,5.1,40")
    (out / f"{beta}/s2-r2.log").write_text("starting\n" * 500 + HOSTILE_STDERR, encoding="utf-8")
    add("beta", "s2", 1, "ok", record=f"{beta}/s2-r1.csv", ticks=200, sim_seconds=20,
        distance=496.1, touches=0, touch_ticks=0, closest_sonar=25, visited_share=0.3, wall_seconds=0.9)
    add("beta", "s2", 2, "crashed", HOSTILE_REASON, f"{beta}/s2-r2.csv", ticks=50, sim_seconds=5,
        distance="not a number", touches=0, touch_ticks=0, closest_sonar=33, visited_share=0.05, wall_seconds=0.4)
    add(HOSTILE_NAME, "s1", 1, "never-connected", "the controller did not connect within 10 s", wall_seconds=10)

    with (out / "results.csv").open("w", newline="", encoding="utf-8") as results:
        writer = csv.DictWriter(results, COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    return rows



# ---------------------------------------------------------------- reading the page

class PageReader(html.parser.HTMLParser):
    """The page's tags, the addresses it links, its scripts and its results
    table (the standings' are not read)."""

    VOID = {"meta", "img", "br", "hr", "link", "input"}

    def __init__(self):
        super().__init__()
        self.open = []
        self.unbalanced = []
        self.addresses = []
        self.scripts = 0
        self.body_rows = 0
        self.in_body = False
        self.in_results = False
        self.sorted_heads = {}
        self.cells = []
        self.rows = []
        self.text = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag not in self.VOID:
            self.open.append(tag)
        for key in ("href", "src"):
            if attrs.get(key):
                self.addresses.append(attrs[key])
        if tag == "script":
            self.scripts += 1
            if "src" in attrs:
                self.unbalanced.append("script with src")
        if tag == "th" and "aria-sort" in attrs:
            self.sorted_heads[attrs.get("data-key")] = attrs["aria-sort"]
        if tag == "table":
            self.in_results = attrs.get("id") == "results-table"
        if tag == "tbody" and self.in_results:
            self.in_body = True
        if tag == "tr" and self.in_body:
            self.cells = []
        if tag == "td" and self.in_body:
            self.cells.append(attrs.get("data-sort"))

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.unbalanced.append(f"</{tag}> closes {self.open[-1] if self.open else 'nothing'}")
            return
        self.open.pop()
        if tag == "tbody":
            self.in_body = False
        if tag == "tr" and self.in_body:
            self.rows.append(self.cells)

    def handle_data(self, data):
        self.text.append(data)


def read_page(text):
    reader = PageReader()
    reader.feed(text)
    reader.close()
    return reader


def is_png(path):
    return path.is_file() and path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def world_rectangles(world):
    """The obstacles of a text world, as a mask of its pixels."""
    import numpy
    numbers = [int(n) for n in world.read_text().split()]
    mask = numpy.zeros((numbers[1], numbers[0]), dtype=bool)
    for x1, y1, x2, y2 in zip(*[iter(numbers[2:])] * 4):
        mask[y1:y2, x1:x2] = True
    return mask



@pytest.fixture(scope="module")
def report(package_dir):
    """Runs the report's command on a folder: the finished process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(package_dir), os.environ.get("PYTHONPATH")])))

    def run(out):
        return subprocess.run([sys.executable, "-m", "pranvik.campaign.report", str(out)], env=env,
                              capture_output=True, text=True, timeout=WAIT)
    return run


@pytest.fixture(scope="module")
def module_scratch():
    """A folder for the tests of this module, removed after them."""
    with tempfile.TemporaryDirectory(prefix="pranvik-report-") as folder:
        yield Path(folder)


@pytest.fixture(scope="module")
def campaign(module_scratch, program, room, report):
    """The small campaign's folder with its report made: (folder, rows,
    the report command's standard output)."""
    out = module_scratch / "campaign out #1"  # a space and a '#' the page's links must survive
    out.mkdir()
    rows = make_campaign(out, program, room)
    done = report(out)
    assert done.returncode == 0, f"the report command fails: {done.stderr.strip()}"
    return out, rows, done.stdout


@pytest.fixture(scope="module")
def page(campaign):
    """The report page: (its text, what it reads as)."""
    text = (campaign[0] / "report.html").read_text(encoding="utf-8")
    return text, read_page(text)



# ---------------------------------------------------------------- the folder and the page

def test_the_command_names_the_page(campaign):
    out, _, said = campaign
    assert said.strip() == str(out / "report.html")


def test_pictures(campaign):
    out, _, _ = campaign
    assert is_png(out / "chart.png")
    pictures = sorted(p.name for p in (out / "paths").glob("*.png"))
    assert len(pictures) == 3, "a paths picture per controller and world"
    assert [p for p in pictures if not is_png(out / "paths" / p)] == []


def test_page_is_whole(campaign, page):
    _, rows, _ = campaign
    _, parsed = page
    assert (parsed.unbalanced, parsed.open) == ([], []), "tags balance"
    assert parsed.scripts == 1, "one inline script"
    assert len(parsed.rows) == len(rows), "a table row per trial"
    goal_column = 14
    assert [row[goal_column] for row in parsed.rows] == ["1", "0", "", "", ""], "goal reached: yes, no, unknown"


def test_links(campaign, page):
    """Every address is relative and names a file of the folder; the page
    shows every picture."""
    out, _, _ = campaign
    addresses = page[1].addresses
    absolute, missing = [], []
    for address in addresses:
        if address.startswith("#"):
            continue
        parts = urllib.parse.urlsplit(address)
        if parts.scheme or parts.netloc or address.startswith("/"):
            absolute.append(address)
        if parts.fragment or parts.query or not (out / urllib.parse.unquote(parts.path)).is_file():
            missing.append(address)
    assert absolute == []
    assert missing == [], "linked files exist"
    pictures = sorted(p.name for p in (out / "paths").glob("*.png")) + ["chart.png"]
    assert [p for p in pictures if not any(a.endswith(p) for a in addresses)] == [], "the page shows every picture"


@pytest.mark.parametrize("hostile", [HOSTILE_NAME, HOSTILE_REASON, "<img src=x onerror=alert(1)>",
                                     "ValueError: bad & worse"])
def test_results_shown_as_text(page, hostile):
    assert hostile in "".join(page[1].text)


def test_no_text_from_the_results_is_markup(page):
    text, parsed = page
    assert [markup for markup in ("<b>gamma", "<script>alert", "<img src=x") if markup in text] == []
    assert "\x1b" not in text and "\\x1B[31m" in "".join(parsed.text), "control characters are shown as escapes"


def test_only_the_tail_of_standard_error(page):
    shown = "".join(page[1].text)
    assert "starting\nstarting" in shown and shown.count("starting") < 40


ODD_FOLDERS = [
    # (name, how to make the folder, what the page must say)
    ("no results.csv", lambda out: None, "no trial has finished"),
    ("header only", lambda out: (out / "results.csv").write_text(",".join(COLUMNS) + "\n"),
     "No trials to compare"),
    ("damaged", lambda out: (out / "results.csv").write_text(
        ",".join(COLUMNS) + "\n1,alpha,worlds/room.wld\n2,\"" + "x" * 200_000 + "\n"), "could not be read"),
]


@pytest.mark.parametrize("name, make, expected", ODD_FOLDERS, ids=[case[0] for case in ODD_FOLDERS])
def test_odd_folder(report, scratch, name, make, expected):
    out = scratch / name.replace(" ", "-")
    out.mkdir()
    make(out)
    done = report(out)
    assert done.returncode == 0, f"report written ({done.stderr.strip()})"
    text = (out / "report.html").read_text(encoding="utf-8")
    parsed = read_page(text)
    assert expected in "".join(parsed.text)
    assert parsed.unbalanced == [], "tags balance"
    assert 'data-key="goal' not in text, "no goal columns without a goal"


# ---------------------------------------------------------------- the world behind the paths


BACKDROP_POSES = [(450, 400, -90), (300, 19, 0)]  # free; overlapping the top wall


@pytest.fixture(scope="module")
def backdrop_snapshots(module_scratch, program, room):
    """The room's snapshots with the robot at each of BACKDROP_POSES."""
    snapshots = [module_scratch / f"backdrop-{i}.png" for i in range(len(BACKDROP_POSES))]
    for snapshot, pose in zip(snapshots, BACKDROP_POSES):
        make_snapshot(program, room, snapshot, pose)
    return snapshots


@pytest.mark.parametrize("used", [[0], [0, 1], [1, 0]], ids=["one", "both", "both-reversed"])
def test_backdrop_is_the_world(backdrop_snapshots, room, used):
    """The world behind the paths is the world itself: the robot, drawn
    black where each snapshot's trial ended, is not taken for an obstacle,
    whether one snapshot or several show the world."""
    from pranvik.campaign.report.backdrop import backdrop_from
    backdrop = backdrop_from((backdrop_snapshots[i], ([BACKDROP_POSES[i][0]], [BACKDROP_POSES[i][1]]))
                             for i in used)
    assert backdrop is not None and backdrop.obstacles is not None
    assert (backdrop.obstacles == world_rectangles(room)).all(), "the backdrop is the world, without the robot"


def test_backdrop_keeps_the_robot_unless_told_where(backdrop_snapshots, room):
    from pranvik.campaign.report.backdrop import backdrop_from
    assert (backdrop_from([(backdrop_snapshots[0], None)]).obstacles != world_rectangles(room)).any()


# Trials of a robot that drives through the walls (a robot's drawing
# crosses obstacles as it crosses the floor) and of one that never moves:
# (controller, start, pose, speed, turn rate, ticks) for each world.
THROUGH_WALLS = {
    "room": [("through", "s1", (435, 205, 66), 40, 5, 150), ("through", "s2", (585, 205, 165), 40, 5, 150),
             ("still", "s3", (150, 50, 0), 0, 0, 30)],
    "maze": [("through", "s1", (415, 355, 133), 40, 5, 150), ("through", "s2", (285, 295, -71), 40, -5, 150),
             ("still", "s3", (150, 50, 0), 0, 0, 30)],
}


def run_trial(program, world, record, snapshot, pose, speed, turn, ticks):
    """A lock-step trial of the real program: the robot driven at (speed,
    turn rate) for ticks; the record and the snapshot written as it ends."""
    from pranvik import simulator
    record.parent.mkdir(parents=True, exist_ok=True)
    with simulator.launch(str(world), program=program, pose=pose, record=str(record), snapshot=str(snapshot),
                          timeout=WAIT) as robot:
        robot.advance(speed, turn, ticks)
    assert record.is_file() and snapshot.is_file(), f"the trial at {pose} wrote its record and its snapshot"


def world_edges(mask, reach=1):
    """(solid, clear): the pixels whose neighbours within `reach` are all
    obstacles, and those whose neighbours are all free."""
    import numpy
    height, width = mask.shape
    padded = numpy.pad(mask, reach, mode="edge")
    solid, clear = numpy.ones_like(mask), numpy.ones_like(mask)
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            part = padded[reach + dy:reach + dy + height, reach + dx:reach + dx + width]
            solid &= part
            clear &= ~part
    return solid, clear


def check_picture_walls(findings, picture, expected, avoid, what):
    """The paths picture shows the world's obstacles solid and its floor
    white: each picture pixel is compared with the world pixel under it,
    except where the scaling may put a world's edge (pixels within one world
    pixel of an edge) and around the markers in `avoid` ((x, y, radius) in
    world pixels). The world's outer walls frame the drawing, which gives
    its place and scale in the picture."""
    import numpy
    from PIL import Image
    with Image.open(picture) as image:
        pixels = numpy.asarray(image.convert("RGB")).astype(int)
    dark = (pixels < 100).all(axis=2)
    white = (pixels > 240).all(axis=2)
    columns = numpy.flatnonzero(dark.sum(axis=0) >= 0.9 * dark.sum(axis=0).max())
    rows = numpy.flatnonzero(dark.sum(axis=1) >= 0.9 * dark.sum(axis=1).max())
    left, right, top, bottom = columns[0], columns[-1] + 1, rows[0], rows[-1] + 1
    height, width = expected.shape
    scale_x, scale_y = (right - left) / width, (bottom - top) / height
    findings.check(abs(scale_x / scale_y - 1) < 0.01 and scale_x > 0.5,
                   f"{what}: the world is drawn unstretched: {scale_x:.3f} x {scale_y:.3f}")
    picture_y, picture_x = numpy.mgrid[top:bottom, left:right]
    world_x = numpy.floor((picture_x + 0.5 - left) / scale_x).astype(int).clip(0, width - 1)
    world_y = numpy.floor((picture_y + 0.5 - top) / scale_y).astype(int).clip(0, height - 1)
    away = numpy.ones(world_x.shape, dtype=bool)
    for x, y, radius in avoid:
        away &= (world_x - x) ** 2 + (world_y - y) ** 2 > radius ** 2
    solid, clear = world_edges(expected)
    holes = solid[world_y, world_x] & away & ~dark[top:bottom, left:right]
    stains = clear[world_y, world_x] & away & ~white[top:bottom, left:right]
    where = list(zip(world_x[holes][:5].tolist(), world_y[holes][:5].tolist()))
    findings.check(solid.any() and not holes.any(),
                   f"{what}: every wall pixel is solid ({holes.sum()} are not, at world pixels {where})")
    findings.check(not stains.any(), f"{what}: the floor is white ({stains.sum()} pixels are not)")


@pytest.mark.parametrize("world_name", ["room", "maze"])
def test_paths_over_walls(source_dir, program, report, scratch, findings, world_name):
    """A robot that drives through walls draws its trail's marks over them
    in its snapshot; the world behind every controller's paths still shows
    those walls whole: the picture of a robot that never moved, and the
    world taken from the mover's snapshot alone."""
    from pranvik.campaign.measure.record import read_path
    from pranvik.campaign.report.backdrop import backdrop_from
    world = source_dir / "worlds" / f"{world_name}.wld"
    stem = world.stem
    out = scratch / f"through walls in {stem}"
    rows = []
    for controller, start, pose, speed, turn, ticks in THROUGH_WALLS[stem]:
        name = f"trials/{controller}/{stem}/{start}-r1"
        run_trial(program, world, out / f"{name}.csv", out / f"{name}.png", pose, speed, turn, ticks)
        row = dict.fromkeys(COLUMNS, "")
        row.update(trial=len(rows) + 1, controller=controller, world=f"worlds/{world.name}", start=start,
                   start_x=pose[0], start_y=pose[1], start_heading=pose[2], repeat=1, seed=1, status="ok",
                   ticks=ticks, record=f"{name}.csv", snapshot=f"{name}.png")
        rows.append(row)
    with (out / "results.csv").open("w", newline="", encoding="utf-8") as results:
        writer = csv.DictWriter(results, COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    done = report(out)
    assert done.returncode == 0, f"report written ({done.stderr.strip()})"
    expected = world_rectangles(world)
    still = THROUGH_WALLS[stem][-1][2]
    check_picture_walls(findings, out / "paths" / f"still-{stem}.png", expected, [(still[0], still[1], 14)],
                        f"the robot that never moved in {stem}")

    # One mover's snapshot alone: near its path no other snapshot shows the
    # world, and the marks across the walls are still not taken for floor.
    first = rows[0]
    path = read_path(out / first["record"])
    backdrop = backdrop_from([(out / first["snapshot"], ([first["start_x"], *path.xs], [first["start_y"], *path.ys]))])
    solid, clear = world_edges(expected)
    obstacles = backdrop.obstacles if backdrop is not None else None
    findings.check(obstacles is not None and not (solid & ~obstacles).any() and not (clear & obstacles).any(),
                   f"{stem}: the world from one mover's snapshot has its walls whole and its floor free")


# ---------------------------------------------------------------- the browser

def run_chromium(browser, profile, *args):
    """Chromium's standard output; fails the test when Chromium fails or
    takes too long."""
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", "--window-size=1280,2000", *args]
    browser_process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True, start_new_session=True)
    try:
        output, errors = browser_process.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        os.killpg(browser_process.pid, signal.SIGKILL)
        browser_process.communicate()
        pytest.fail(f"chromium did not end within {WAIT} s: {args[-1]}")
    assert browser_process.returncode == 0, f"chromium failed: {errors[-2000:]}"
    return output



@pytest.fixture(scope="module")
def browser():
    found = shutil.which("chromium")
    if found is None:
        pytest.skip("chromium is not installed (apt-get install chromium)")
    return found


def test_browser_screenshot(request, browser, campaign, scratch):
    out, _, _ = campaign
    screenshot = scratch / "report.png"
    run_chromium(browser, scratch / "profile", f"--screenshot={screenshot}", (out / "report.html").as_uri())
    assert is_png(screenshot), "chromium wrote a PNG screenshot"
    from PIL import Image
    with Image.open(screenshot) as picture:
        assert picture.size == (1280, 2000)
        colours = picture.convert("RGB").getcolors(maxcolors=1 << 20)
        assert colours is None or len(colours) > 200, f"the screenshot shows a page: {len(colours or [])} colours"
    keep = request.config.getoption("--keep-screenshot")
    if keep:
        shutil.copy(screenshot, keep)


@pytest.mark.parametrize("order", ["asc", "desc"])
def test_browser_sort_from_the_address(browser, campaign, scratch, order):
    """After the page's script: a sort named in the address is made by
    clicking its column's name (twice for descending)."""
    out, _, _ = campaign
    descending = order == "desc"
    distance_column = 9
    dom = run_chromium(browser, scratch / "profile", "--dump-dom",
                       f"{(out / 'report.html').as_uri()}#sort=distance:{order}")
    page = read_page(dom)
    assert page.sorted_heads == {"distance": "descending" if descending else "ascending"}
    keys = [row[distance_column] for row in page.rows]
    numbers = [float(k) for k in keys if k]
    assert len(page.rows) == 5 and numbers == sorted(numbers, reverse=descending) \
        and all(keys[:len(numbers)]), f"rows by distance {order}, unknown last: {keys}"


def test_browser_loads_every_picture(browser, campaign, scratch):
    """Every picture loads from the disk: a copy of the page beside it notes
    what the browser made of each image."""
    out, _, _ = campaign
    probe = out / "probe.html"
    probe.write_text((out / "report.html").read_text(encoding="utf-8").replace(
        "</body>", '<script>window.addEventListener("load", function () { document.body.setAttribute('
        '"data-images", Array.prototype.map.call(document.images, function (i) { return i.naturalWidth; })'
        '.join(" ")); });</script></body>'), encoding="utf-8")
    try:
        dom = run_chromium(browser, scratch / "profile", "--dump-dom", probe.as_uri())
    finally:
        probe.unlink()
    widths = re.search(r'data-images="([^"]*)"', dom)
    widths = widths.group(1).split() if widths else []
    assert len(widths) == 4 and all(int(w) > 0 for w in widths), f"every picture loads: {widths}"
