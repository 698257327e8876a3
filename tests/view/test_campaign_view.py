"""The campaign's live view (pranvik-campaign ... --view 0) through real
processes and sockets: the page lists the trials running, and a trial's
view is passed through the campaign's one port, WebSocket included.

ctest runs it as view_campaign; by hand:

    PYTHONPATH=python /usr/bin/python3 -m pytest tests/view/test_campaign_view.py --program build/app/pranvik
"""

import json
import os
import select
import signal
import subprocess
import sys
import time

from view_client import Viewer, get

WAIT = 60  # seconds for any one wait


def test_running_trials_listed_and_one_shown(program, room, scratch):
    campaign = scratch / "watch.toml"
    campaign.write_text(f"""seconds = 5
worlds = ["{room}"]
starts = [[150, 50, 0], [300, 200, 90]]
[limits]
connect_seconds = 120
trial_seconds = 120
[[controller]]
name = "sleeper"
command = ["{sys.executable}", "-c", "import time; time.sleep(120)"]
""")
    runner = subprocess.Popen([sys.executable, "-m", "pranvik.campaign", str(campaign), "--program", program,
                               "--workers", "2", "--quiet", "--view", "0", "--out", str(scratch / "out")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        ready, _, _ = select.select([runner.stderr], [], [], WAIT)
        line = runner.stderr.readline() if ready else ""
        assert line.startswith("campaign: view on port "), f"the view's line: {line!r}"
        port = int(line.split()[-1])
        status, headers, page = get(port, "/")
        assert status == 200 and b"Running trials" in page
        deadline = time.monotonic() + WAIT
        trials = []
        while len(trials) < 2:
            assert time.monotonic() < deadline, f"both trials listed within {WAIT} s: {trials}"
            status, _, body = get(port, "/trials.json")
            trials = json.loads(body)
            time.sleep(0.1)
        assert [t["trial"] for t in trials] == [1, 2]
        assert trials[0]["name"] == "sleeper in room, start s1, repeat 1"
        status, headers, body = get(port, "/trial/2/")
        assert status == 200 and b"view.js" in body, "the trial's own page, passed through"
        viewer = Viewer(port, path="/trial/2/ws")
        assert viewer.status == 101
        assert viewer.next("hello")["lockstep"]
        frame = viewer.next("F")
        robot = frame["robots"][0]
        assert (robot["x"], robot["y"], robot["heading"]) == (300, 200, 90), "trial 2's robot at its start"
        viewer.close()
        for path, expected in [("/trial/9/", 404), ("/elsewhere", 404), ("/trial/x/", 404)]:
            assert get(port, path)[0] == expected, path
    finally:
        os.killpg(runner.pid, signal.SIGINT)
        try:
            runner.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            os.killpg(runner.pid, signal.SIGKILL)
            runner.wait()
        runner.stderr.close()
    assert runner.returncode == 130
