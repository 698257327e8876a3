"""The live view's page in headless Chromium (Debian's), driven through the
DevTools protocol: the canvas shows the world and the robot where the
snapshot has them, every text of the page fits, Step in lock-step runs
exactly one tick, and without --view-control the page has no controls and a
message forged in it is refused. Skipped where Chromium is not installed.

ctest runs them as view_browser; by hand:

    /usr/bin/python3 -m pytest tests/view/test_view_browser.py --program build/app/pranvik [--keep-screenshot FILE]
"""

import json
import math
import shutil

import pytest

from browser import Browser
from scripted_program import read_png

POSE = (200, 150, 30)


@pytest.fixture
def browser_at():
    """browser_at(width, height): headless Chromium, ended with the test."""
    opened = []

    def open_browser(width=1280, height=800):
        if shutil.which("chromium") is None:
            pytest.skip("chromium is not installed (apt-get install chromium)")
        opened.append(Browser(width, height))
        return opened[-1]

    yield open_browser
    for browser in opened:
        browser.close()


def rect(browser, selector):
    return json.loads(browser.evaluate(f"JSON.stringify(document.querySelector({json.dumps(selector)})"
                                       ".getBoundingClientRect())"))


def click(browser, selector):
    r = rect(browser, selector)
    browser.click(r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)


def texts_that_do_not_fit(browser):
    """Every element with text that is cut or reaches beyond the window."""
    return browser.evaluate("""JSON.stringify(Array.from(document.querySelectorAll('body *')).filter((e) => {
        if (!e.offsetParent || !e.textContent.trim()) return false;
        const r = e.getBoundingClientRect();
        return e.scrollWidth > e.clientWidth + 1 || r.right > innerWidth + 0.5 || r.left < -0.5
            || r.bottom > innerHeight + 0.5;
    }).map((e) => e.id || e.tagName + ':' + e.textContent.slice(0, 30)))""")


@pytest.mark.parametrize("width,height", [(1280, 800), (560, 900)])
def test_browser_shows_the_world_and_the_robot(request, viewed, room, browser_at, scratch, width, height):
    run = viewed("--lockstep", "--pose", ",".join(map(str, POSE)), "--snapshot", str(scratch / "end.png"),
                 str(room))
    browser = browser_at(width, height)
    browser.open(f"http://127.0.0.1:{run.view_port}/")
    browser.wait_for("document.body.dataset.world === '640x480' && document.body.dataset.tick === '0'",
                     "the world and a frame shown")
    canvas = rect(browser, "#view")
    assert canvas["right"] <= width and canvas["bottom"] <= height and canvas["width"] > 200
    # Over the robot: its readings beside it.
    scale = canvas["width"] / 640
    browser.move(canvas["x"] + POSE[0] * scale, canvas["y"] + POSE[1] * scale)
    browser.wait_for("!document.getElementById('readings').hidden && "
                     "document.getElementById('readings').textContent.includes('sonars')", "the readings on hover")
    assert json.loads(texts_that_do_not_fit(browser)) == [], "every text fits"
    browser.move(2, height - 2)
    browser.wait_for("document.getElementById('readings').hidden", "the readings gone with the mouse")
    browser.screenshot(scratch / "page.png")
    run.program.process.terminate()
    run.program.expect_status(0)

    # Pixels compared with the snapshot, away from the edges of what they show.
    shot_width, _, shot = read_png(scratch / "page.png")
    world_width, world_height, world = read_png(scratch / "end.png")
    def page_pixel(x, y):
        return shot[int(canvas["y"] + (y + 0.5) * scale) * shot_width + int(canvas["x"] + (x + 0.5) * scale)]
    def uniform(x, y, margin=2):
        first = world[y * world_width + x]
        return all(0 <= x + dx < world_width and 0 <= y + dy < world_height
                   and world[(y + dy) * world_width + x + dx] == first
                   for dx in range(-margin, margin + 1) for dy in range(-margin, margin + 1))
    walls = floors = 0
    for y in range(2, world_height - 2, 7):
        for x in range(2, world_width - 2, 7):
            if math.hypot(x - POSE[0], y - POSE[1]) < 16 or not uniform(x, y):
                continue
            seen = page_pixel(x, y)
            if world[y * world_width + x] == (0, 0, 0):
                walls += 1
                assert max(seen) < 60, f"a wall at ({x}, {y}) shows {seen}"
            elif world[y * world_width + x] == (255, 255, 255):
                floors += 1
                assert min(seen) > 200, f"the floor at ({x}, {y}) shows {seen}"
    assert walls > 100 and floors > 1000
    # The robot: its heading line in its colour, its outline dark.
    heading = math.radians(POSE[2])
    r, g, b = page_pixel(POSE[0] + 5 * math.cos(heading), POSE[1] + 5 * math.sin(heading))
    assert r > 180 and g < 90 and b < 90, f"the heading line is red: {(r, g, b)}"
    outline = [page_pixel(POSE[0] + 10 * math.cos(a), POSE[1] + 10 * math.sin(a)) for a in (2, 3, 4)]
    assert all(max(p) < 120 for p in outline), f"the outline is dark: {outline}"
    keep = request.config.getoption("--keep-screenshot")
    if keep and width == 1280:
        shutil.copy(scratch / "page.png", keep)


def test_browser_step_runs_one_tick(viewed, room, browser_at, scratch):
    record = scratch / "run.csv"
    run = viewed("--lockstep", "--view-control", "--record", str(record), str(room))
    browser = browser_at()
    browser.open(f"http://127.0.0.1:{run.view_port}/")
    browser.wait_for("document.getElementById('step') && document.body.dataset.tick === '0'", "Step and a frame")
    click(browser, "#step")
    browser.wait_for("document.body.dataset.tick === '1'", "tick 1 shown after Step")
    click(browser, "#step")
    browser.wait_for("document.body.dataset.tick === '2'", "tick 2 shown after a second Step")
    assert json.loads(texts_that_do_not_fit(browser)) == []
    run.program.process.terminate()  # the record is written row by row, whole
    run.program.wait()
    rows = record.read_text().splitlines()[1:]
    assert [row.split(",")[0] for row in rows] == ["1", "2"], "each Step ran exactly one tick"


def test_browser_without_control_has_none(viewed, room, browser_at):
    run = viewed("--lockstep", str(room))
    browser = browser_at()
    browser.open(f"http://127.0.0.1:{run.view_port}/")
    browser.wait_for("document.body.dataset.tick === '0'", "a frame")
    assert browser.evaluate("document.querySelectorAll('button, #controls').length") == 0, "no controls"
    # A message forged in the page, on a connection of its own.
    refused = browser.evaluate("""new Promise((resolve) => {
        const socket = new WebSocket('ws://' + location.host + '/ws');
        socket.onopen = () => socket.send('step');
        socket.onmessage = (event) => {
            if (typeof event.data === 'string' && JSON.parse(event.data).type === 'refused') resolve(event.data);
        };
        setTimeout(() => resolve(null), 10000);
    })""")
    assert refused and json.loads(refused)["request"] == "step", "the forged step is refused"
    assert browser.evaluate("document.body.dataset.tick") == "0"
    assert len(run.warnings("refused: this view only shows the run")) == 1
