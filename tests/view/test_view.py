"""The live view (--view) through real sockets: the page's files and nothing
else, the world's picture and the frames, the latest state and never a
backlog, control refused unless asked for, and hostile input bounded and
reported once while the simulation goes on serving its client.

ctest runs them as view; by hand:

    /usr/bin/python3 -m pytest tests/view/test_view.py --program build/app/pranvik
"""

import os
import select
import socket
import struct
import time
import zlib
from pathlib import Path

import pytest

from scripted_program import Client, read_png
from view_client import Viewer, frame_bytes, get, http

PAGE = Path(__file__).resolve().parents[2] / "host" / "view" / "page"


def state(client):
    """(tick, x, y, heading) from the extended request Q."""
    reply = client.ask("Q", 94)
    return int(reply[1:11]), int(reply[79:84]), int(reply[84:89]), int(reply[89:94])


def until_closed(viewer):
    """Reads to the view's close frame: its code, or None when the
    connection ended without one."""
    while True:
        message = viewer.message()
        if message is None or message[0] == 8:
            return viewer.closed


def test_page_files_and_every_other_request_refused(viewed):
    run = viewed("--lockstep")
    port = run.view_port
    for path, name, kind in [("/", "index.html", "text/html"), ("/index.html?x=1", "index.html", "text/html"),
                             ("/view.js", "view.js", "text/javascript"), ("/view.css", "view.css", "text/css")]:
        status, headers, body = get(port, path)
        assert (status, headers["content-type"].split(";")[0]) == (200, kind), path
        assert body == (PAGE / name).read_bytes(), f"{path} is the page's own {name}"
    oversized = b"GET /" + b"a" * 9000
    for request, expected in [
        (b"GET /../CMakeLists.txt HTTP/1.1\r\n\r\n", 404),
        (b"GET /%2e%2e/README.md HTTP/1.1\r\n\r\n", 404),
        (b"GET /view.js/../../pranvik HTTP/1.1\r\n\r\n", 404),
        (b"GET //etc/passwd HTTP/1.1\r\n\r\n", 404),
        (b"GET /host/view/page/view.js HTTP/1.1\r\n\r\n", 404),
        (b"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405),
        (b"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", 426),
        (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         b"Origin: http://elsewhere.example\r\n\r\n", 403),
        (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 400),
        (b"GET / HTTP/1.1 extra\r\n\r\n", 400),
        (oversized, 431),
    ]:
        answer = http(port, request)
        assert answer.startswith(b"HTTP/1.1 %d " % expected), f"{request[:40]!r}: {answer[:60]!r}"
    # The simulation went on serving its client meanwhile.
    client = Client(run.port)
    assert client.ask("T0100", 1) == "T" and state(client)[0] == 100
    client.close()
    assert len(run.warnings("view: the view refused a request")) == 1, "reported once"


def test_world_once_then_the_latest_state(viewed, room, scratch):
    run = viewed("--lockstep", "--pose", "200,150,30", "--snapshot", str(scratch / "end.png"), str(room))
    viewer = Viewer(run.view_port)
    assert viewer.status == 101
    hello = viewer.next("hello")
    assert (hello["control"], hello["lockstep"], hello["pace"], hello["rate"]) == (False, True, "lock-step", 10)
    (scratch / "world.png").write_bytes(viewer.next("W"))
    frame = viewer.next("F")
    assert frame["tick"] == 0 and not frame["running"] and len(frame["robots"]) == 1
    robot = frame["robots"][0]
    assert (robot["x"], robot["y"], robot["heading"], robot["colour"]) == (200, 150, pytest.approx(30), (255, 0, 0))
    viewer.send_text("select 1")
    readings = viewer.next("R")
    client = Client(run.port)
    reply = client.ask("Q", 94)
    assert readings["number"] == 1 and readings["sonars"] == [int(reply[11 + 3 * i:14 + 3 * i]) for i in range(16)]

    # Thousands of ticks while the viewer reads nothing: when it reads again
    # it finds a few frames, the last one the latest tick.
    started = time.monotonic()
    for _ in range(30):
        assert client.ask("G02000150" + "0100", 94)[0] == "G"
    tick, x, y, _ = state(client)
    assert tick == 3000
    frames = []
    while not frames or frames[-1]["tick"] != tick:
        frames.append(viewer.next("F"))
    beats = (time.monotonic() - started) * hello["rate"]
    assert len(frames) <= beats + 3, f"{len(frames)} frames for {beats:.0f} broadcasts: no backlog"
    assert [f["tick"] for f in frames] == sorted(f["tick"] for f in frames)
    assert frames[-1]["running"] and frames[-1]["served"]
    client.close()
    viewer.close()

    # The world's picture is the snapshot's world: its obstacles are all
    # there, and the snapshot's only other black pixels are the robot's
    # outline where it ended.
    run.program.process.terminate()
    run.program.expect_status(0)
    width, height, world = read_png(scratch / "world.png")
    end_width, end_height, end = read_png(scratch / "end.png")
    assert (width, height) == (end_width, end_height) == (640, 480)
    black = (0, 0, 0)
    assert all(b == black for a, b in zip(world, end) if a == black), "every obstacle of the world is there"
    others = [(i % width, i // width) for i, (a, b) in enumerate(zip(world, end)) if b == black and a != black]
    assert others and all((px - x / 10) ** 2 + (py - y / 10) ** 2 <= 12 ** 2 for px, py in others), \
        "the robot's outline alone is not in the world's picture"


@pytest.mark.parametrize("control", [False, True])
def test_control_from_the_page(viewed, room, control):
    run = viewed("--lockstep", *(["--view-control"] if control else []), str(room))
    viewer = Viewer(run.view_port)
    assert viewer.next("hello")["control"] is control
    assert viewer.next("F")["tick"] == 0
    for _ in range(2):
        viewer.send_text("step")
        if control:
            assert viewer.next("F")["tick"] == _ + 1
        else:
            assert viewer.next("refused")["request"] == "step"
    viewer.send_text("start")
    if not control:
        assert viewer.next("refused")["request"] == "start"
    client = Client(run.port)
    assert state(client)[0] == (2 if control else 0), "a step is exactly one tick, and none without control"
    client.close()
    assert len(run.warnings("refused: this view only shows the run")) == (0 if control else 1)


def test_step_refused_unless_in_lockstep(viewed, room):
    run = viewed("--view-control", str(room))
    viewer = Viewer(run.view_port)
    viewer.next("F")
    viewer.send_text("step")
    assert "lock-step" in viewer.next("refused")["reason"]


def test_bad_frames_close_the_viewer_alone(viewed, room):
    run = viewed("--lockstep", str(room))
    client = Client(run.port)
    watcher = Viewer(run.view_port)
    watcher.next("F")
    for data, code in [
        (frame_bytes(1, b"x" * 1000), 1009),                     # larger than a message may be
        (frame_bytes(2, b"", length_override=1 << 40), 1009),    # a terabyte announced
        (frame_bytes(3, b"abc"), 1002),                          # an opcode that does not exist
        (bytes([0xC1]) + frame_bytes(1, b"abc")[1:], 1002),      # an extension bit never agreed
        (frame_bytes(1, b"\xff\xfe"), 1007),                     # text that is not UTF-8
        (frame_bytes(9, b"x" * 200), 1002),                      # a ping too long
    ]:
        viewer = Viewer(run.view_port)
        viewer.send_raw(data)
        assert until_closed(viewer) == code, data[:8]
        viewer.close()
    # Unknown and binary messages are dropped, the connection kept.
    watcher.send_raw(frame_bytes(2, b"\x01\x02"))
    watcher.send_text("select 99")
    watcher.send_text("explode")
    assert client.ask("T0005", 1) == "T"
    assert watcher.next("F")["tick"] == 5 and state(client)[0] == 5
    client.close()
    assert len(run.warnings("view: a viewer sent a frame too large or malformed")) == 1
    assert len(run.warnings("view: a viewer sent a binary message")) == 1, "bad messages reported once"
    assert not run.warnings("does not know") and not run.warnings("selected no robot")


def test_idle_connections_make_room_for_viewers(viewed, room):
    run = viewed("--lockstep", str(room))
    # Viewers that came and went leave no connection counted.
    for _ in range(300):
        churn = Viewer(run.view_port)
        churn.next("F")
        churn.close()
    idle = [socket.create_connection(("127.0.0.1", run.view_port), timeout=20) for _ in range(300)]
    idle[-1].sendall(b"GET / HTTP/1.1\r\n")  # half a request, never finished
    # The oldest of them are closed by the view as the newest come: 32 are kept.
    closed = 0
    for connection in idle[:268]:
        ready, _, _ = select.select([connection], [], [], 20)
        assert ready, "an idle connection beyond the limit is closed"
        try:
            closed += connection.recv(1) == b""
        except ConnectionResetError:
            closed += 1
    assert closed == 268
    viewer = Viewer(run.view_port)
    viewer.next("F")
    client = Client(run.port)
    assert client.ask("T0010", 1) == "T" and viewer.next("F")["tick"] == 10
    for connection in idle:
        connection.close()
    client.close()
    assert len(run.warnings("view: more than 32 connections")) == 1


def noise_world(path, side):
    """A picture world of side x side pixels, half of them black at random:
    a world whose picture no compressor makes small."""
    rows = b"".join(b"\0" + bytes(0 if b & 1 else 255 for b in os.urandom(side) for _ in range(3))
                    for _ in range(side))
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body
                                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))
    return path


def test_a_viewer_that_never_reads_skips_frames(viewed, scratch):
    """Its world's picture (over a megabyte) fills what the system holds for
    it; the frames are then skipped for it, while another viewer and the
    client go on."""
    run = viewed("--lockstep", str(noise_world(scratch / "noise.png", 2400)))
    stalled = Viewer(run.view_port, receive_buffer=4096)
    viewer = Viewer(run.view_port)
    viewer.next("F")
    client = Client(run.port)
    for _ in range(40):
        assert client.ask("T0100", 1) == "T"
        time.sleep(0.05)  # the broadcasts of real time go on meanwhile
    assert state(client)[0] == 4000
    while viewer.next("F")["tick"] != 4000:
        pass
    client.close()
    stalled.close()
    assert len(run.warnings("view: a viewer does not keep up")) == 1
