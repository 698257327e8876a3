#!/usr/bin/env python3
"""The campaign report made from a small campaign output folder, through the
report's own command, and (with --browser) opened in headless Chromium.

The folder holds what a campaign leaves: results.csv with ok and failed rows
(names, reasons and standard error full of markup), records written as the
simulator writes them (one ended by a limit line, one cut mid-row), and a
snapshot written by the real program. Exit status: 0 passed, 1 failed, 77
skipped (no Chromium for --browser).
"""

import argparse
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

SKIPPED = 77
WAIT = 60  # seconds for any process of the test

COLUMNS = ("trial,controller,world,start,start_x,start_y,start_heading,repeat,seed,status,reason,"
           "ticks,sim_seconds,distance,touches,touch_ticks,closest_sonar,visited_share,"
           "goal_reached,goal_seconds,wall_seconds,record,snapshot").split(",")
RECORD_HEADER = ",".join(["tick", "time", "x", "y", "heading", "speed", "turn_rate"]
                         + [f"sonar{i}" for i in range(16)] + [f"bumper{i}" for i in range(20)])
HOSTILE_NAME = '<b>gamma</b> & "co"'
HOSTILE_REASON = 'exited with status 1: <script>alert("reason")</script> & more'
HOSTILE_STDERR = 'Traceback (most recent call last):\n  <img src=x onerror=alert(1)>\n\x1b[31mValueError: bad & worse\n'

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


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


# ---------------------------------------------------------------- the checks

class PageReader(html.parser.HTMLParser):
    """The page's tags, the addresses it links, its scripts and its table."""

    VOID = {"meta", "img", "br", "hr", "link", "input"}

    def __init__(self):
        super().__init__()
        self.open = []
        self.unbalanced = []
        self.addresses = []
        self.scripts = 0
        self.body_rows = 0
        self.in_body = False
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
        if tag == "tbody":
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


def check_folder(out, rows, program_output):
    page_file = out / "report.html"
    check(program_output.strip() == str(page_file), f"the command names the page: {program_output!r}")
    check(is_png(out / "chart.png"), "chart.png is a PNG")
    pictures = sorted(p.name for p in (out / "paths").glob("*.png"))
    check(len(pictures) == 3 and all(is_png(out / "paths" / p) for p in pictures),
          f"a paths picture per controller and world: {pictures}")
    text = page_file.read_text(encoding="utf-8")
    page = read_page(text)
    check(not page.unbalanced and not page.open, f"tags balance: {page.unbalanced} {page.open}")
    check(page.scripts == 1, f"one inline script: {page.scripts}")
    check(len(page.rows) == len(rows), f"a table row per trial: {len(page.rows)}")
    for address in page.addresses:
        if address.startswith("#"):
            continue
        parts = urllib.parse.urlsplit(address)
        check(not parts.scheme and not parts.netloc and not address.startswith("/"),
              f"relative address: {address}")
        check(not parts.fragment and not parts.query and (out / urllib.parse.unquote(parts.path)).is_file(),
              f"linked file exists: {address}")
    for picture in pictures + ["chart.png"]:
        check(any(a.endswith(picture) for a in page.addresses), f"the page shows {picture}")
    goal_column = 14
    check([row[goal_column] for row in page.rows] == ["1", "0", "", "", ""], "goal reached: yes, no, unknown")
    shown = "".join(page.text)
    for hostile in (HOSTILE_NAME, HOSTILE_REASON, "<img src=x onerror=alert(1)>", "ValueError: bad & worse"):
        check(hostile in shown, f"shown as text: {hostile}")
    check("<b>gamma" not in text and "<script>alert" not in text and "<img src=x" not in text,
          "no text from the results is markup")
    check("\x1b" not in text and "\\x1B[31m" in shown, "control characters are shown as escapes")
    check("starting\nstarting" in shown and shown.count("starting") < 40, "only the tail of standard error")


def world_rectangles(world):
    """The obstacles of a text world, as a mask of its pixels."""
    import numpy
    numbers = [int(n) for n in world.read_text().split()]
    mask = numpy.zeros((numbers[1], numbers[0]), dtype=bool)
    for x1, y1, x2, y2 in zip(*[iter(numbers[2:])] * 4):
        mask[y1:y2, x1:x2] = True
    return mask


def check_backdrop(program, world, scratch):
    """The world behind the paths is the world itself: the robot, drawn
    black where each snapshot's trial ended, is not taken for an obstacle,
    whether one snapshot or several show the world."""
    from pranvik.campaign.report.backdrop import backdrop_from
    poses = [(450, 400, -90), (300, 19, 0)]  # free; overlapping the top wall
    snapshots = [scratch / f"backdrop-{i}.png" for i in range(len(poses))]
    for snapshot, pose in zip(snapshots, poses):
        make_snapshot(program, world, snapshot, pose)
    expected = world_rectangles(world)
    for used in ([0], [0, 1], [1, 0]):
        backdrop = backdrop_from((snapshots[i], ([poses[i][0]], [poses[i][1]])) for i in used)
        check(backdrop is not None and backdrop.obstacles is not None
              and (backdrop.obstacles == expected).all(),
              f"snapshots {used}: the backdrop is the world, without the robot")
    check((backdrop_from([(snapshots[0], None)]).obstacles != expected).any(),
          "unless told where the robot is, its outline stays")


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
    if not (record.is_file() and snapshot.is_file()):
        raise RuntimeError(f"the trial at {pose} wrote no record or no snapshot")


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


def check_picture_walls(picture, expected, avoid, what):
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
    check(abs(scale_x / scale_y - 1) < 0.01 and scale_x > 0.5,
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
    check(solid.any() and not holes.any(),
          f"{what}: every wall pixel is solid ({holes.sum()} are not, at world pixels {where})")
    check(not stains.any(), f"{what}: the floor is white ({stains.sum()} pixels are not)")


def check_paths_over_walls(program, world, command, env, scratch):
    """A robot that drives through walls draws its trail's marks over them
    in its snapshot; the world behind every controller's paths still shows
    those walls whole: the picture of a robot that never moved, and the
    world taken from the mover's snapshot alone."""
    from pranvik.campaign.measure.record import read_path
    from pranvik.campaign.report.backdrop import backdrop_from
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
    done = subprocess.run(command + [str(out)], env=env, capture_output=True, text=True, timeout=WAIT)
    check(done.returncode == 0, f"{stem}: report written ({done.stderr.strip()})")
    expected = world_rectangles(world)
    still = THROUGH_WALLS[stem][-1][2]
    check_picture_walls(out / "paths" / f"still-{stem}.png", expected, [(still[0], still[1], 14)],
                        f"the robot that never moved in {stem}")

    # One mover's snapshot alone: near its path no other snapshot shows the
    # world, and the marks across the walls are still not taken for floor.
    first = rows[0]
    path = read_path(out / first["record"])
    backdrop = backdrop_from([(out / first["snapshot"], ([first["start_x"], *path.xs], [first["start_y"], *path.ys]))])
    solid, clear = world_edges(expected)
    obstacles = backdrop.obstacles if backdrop is not None else None
    check(obstacles is not None and not (solid & ~obstacles).any() and not (clear & obstacles).any(),
          f"{stem}: the world from one mover's snapshot has its walls whole and its floor free")


def check_odd_folders(command, env, scratch):
    """(name, how to make the folder, what the page must say)."""
    cases = [
        ("no results.csv", lambda out: None, "no trial has finished"),
        ("header only", lambda out: (out / "results.csv").write_text(",".join(COLUMNS) + "\n"),
         "No trials to compare"),
        ("damaged", lambda out: (out / "results.csv").write_text(
            ",".join(COLUMNS) + "\n1,alpha,worlds/room.wld\n2,\"" + "x" * 200_000 + "\n"), "could not be read"),
    ]
    for name, make, expected in cases:
        out = scratch / name.replace(" ", "-")
        out.mkdir()
        make(out)
        done = subprocess.run(command + [str(out)], env=env, capture_output=True, text=True, timeout=WAIT)
        check(done.returncode == 0, f"{name}: report written ({done.stderr.strip()})")
        page = out / "report.html"
        if page.is_file():
            text = page.read_text(encoding="utf-8")
            parsed = read_page(text)
            check(expected in "".join(parsed.text), f"{name}: the page says {expected!r}")
            check(not parsed.unbalanced, f"{name}: tags balance {parsed.unbalanced}")
            check('data-key="goal' not in text, f"{name}: no goal columns without a goal")


# ---------------------------------------------------------------- the browser

def run_chromium(browser, profile, *args):
    """Chromium's standard output; None when it fails or takes too long."""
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
        check(False, f"chromium ended within {WAIT} s: {args[-1]}")
        return None
    if browser_process.returncode != 0:
        check(False, f"chromium failed ({browser_process.returncode}): {errors[-2000:]}")
        return None
    return output


def check_in_browser(out, browser, scratch, keep):
    page_url = (out / "report.html").as_uri()
    screenshot = scratch / "report.png"
    run_chromium(browser, scratch / "profile-1", f"--screenshot={screenshot}", page_url)
    if is_png(screenshot):
        from PIL import Image
        with Image.open(screenshot) as picture:
            check(picture.size == (1280, 2000), f"screenshot size {picture.size}")
            colours = picture.convert("RGB").getcolors(maxcolors=1 << 20)
            check(colours is None or len(colours) > 200, f"the screenshot shows a page: {len(colours or [])} colours")
        if keep:
            shutil.copy(screenshot, keep)
    else:
        check(False, "chromium wrote a PNG screenshot")

    # After the page's script: a sort named in the address is made by
    # clicking its column's name (twice for descending).
    distance_column = 9
    for order, descending in (("asc", False), ("desc", True)):
        dom = run_chromium(browser, scratch / f"profile-{order}", "--dump-dom", f"{page_url}#sort=distance:{order}")
        if dom is None:
            continue
        page = read_page(dom)
        check(page.sorted_heads == {"distance": "descending" if descending else "ascending"},
              f"distance sorted {order}: {page.sorted_heads}")
        keys = [row[distance_column] for row in page.rows]
        numbers = [float(k) for k in keys if k]
        check(len(page.rows) == 5 and numbers == sorted(numbers, reverse=descending)
              and all(keys[:len(numbers)]), f"rows by distance {order}, unknown last: {keys}")

    # Every picture loads from the disk: a copy of the page beside it notes
    # what the browser made of each image.
    probe = out / "probe.html"
    probe.write_text((out / "report.html").read_text(encoding="utf-8").replace(
        "</body>", '<script>window.addEventListener("load", function () { document.body.setAttribute('
        '"data-images", Array.prototype.map.call(document.images, function (i) { return i.naturalWidth; })'
        '.join(" ")); });</script></body>'), encoding="utf-8")
    dom = run_chromium(browser, scratch / "profile-3", "--dump-dom", probe.as_uri())
    probe.unlink()
    if dom is not None:
        widths = re.search(r'data-images="([^"]*)"', dom)
        widths = widths.group(1).split() if widths else []
        check(len(widths) == 4 and all(int(w) > 0 for w in widths), f"every picture loads: {widths}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the simulator")
    parser.add_argument("--python", required=True, help="the folder holding the pranvik package")
    parser.add_argument("--world", required=True, help="a text world")
    parser.add_argument("--maze", help="a text world of many walls (worlds/maze.wld)")
    parser.add_argument("--browser", action="store_true", help="open the page in headless Chromium")
    parser.add_argument("--keep", help="copy the browser's screenshot here")
    args = parser.parse_args()

    browser = shutil.which("chromium") if args.browser else None
    if args.browser and browser is None:
        print("skipped: chromium is not installed (apt-get install chromium)")
        return SKIPPED

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [args.python, os.environ.get("PYTHONPATH")])))
    command = [sys.executable, "-m", "pranvik.campaign.report"]
    with tempfile.TemporaryDirectory(prefix="pranvik-report-") as scratch:
        scratch = Path(scratch)
        out = scratch / "campaign out #1"  # a space and a '#' the page's links must survive
        out.mkdir()
        rows = make_campaign(out, args.program, Path(args.world))
        done = subprocess.run(command + [str(out)], env=env, capture_output=True, text=True, timeout=WAIT)
        check(done.returncode == 0, f"the report command succeeds: {done.stderr.strip()}")
        if done.returncode == 0:
            if browser:
                check_in_browser(out, browser, scratch, args.keep)
            else:
                check_folder(out, rows, done.stdout)
                check_odd_folders(command, env, scratch)
                sys.path.insert(0, args.python)
                check_backdrop(args.program, Path(args.world), scratch)
                for world in filter(None, [args.world, args.maze]):
                    check_paths_over_walls(args.program, Path(world), command, env, scratch)
    print(f"{len(failures)} failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
