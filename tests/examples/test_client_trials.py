"""The Python package's advance(), new_trial(), bind(), poses() and limits
against the real program, headless on free ports (bind() and poses() of the
C++ header too).

advance() gives what velocity(), step() and state() give; trials started
with new_trial() in one simulator are numbered 1, 2, ... and the first has
the record of a fresh process started at its pose; max_ticks stops a trial
at its tick and idle_seconds drops a silent client, both ending the
connection and neither failing the launch, but for a client that starts its
own trials, which the tick limit leaves connected for its next new_trial()
(the multi-trial example of docs/python.md, run as printed); a
simulator started without the option is named in one sentence within a few
seconds.

Every test is skipped when the program does not know --trials yet (ctest
runs this with --skipped-status 77).
"""

import filecmp
import os
import re
import subprocess
import sys
import time

import pytest

import pranvik as pvk


@pytest.fixture(autouse=True, scope="module")
def knows_trials(program):
    options = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60).stdout
    if "--trials" not in options:
        pytest.skip("the program does not know --trials")


def test_advance(program, room):
    with pvk.launch(room, program=program, pose=(100.0, 60.0, 90.0)) as robot:
        combined = [robot.advance(20.0, 15.0, 5), robot.advance(-5.0, 0.0), robot.advance(0.0, 30.0, 10050)]
    with pvk.launch(room, program=program, pose=(100.0, 60.0, 90.0)) as robot:
        separate = []
        for speed, turn, ticks in ((20.0, 15.0, 5), (-5.0, 0.0, 1), (0.0, 30.0, 10050)):
            robot.velocity(speed, turn)
            robot.step(ticks)
            separate.append(robot.state())
    assert combined == separate
    assert combined[-1].tick == 10056, combined[-1]


def test_new_trial(program, room, scratch):
    record, snapshot = os.path.join(scratch, "trial-{trial}.csv"), os.path.join(scratch, "trial-{trial}.png")
    with pvk.launch(room, program=program, trials=True, record=record, snapshot=snapshot) as robot:
        numbers = [robot.new_trial(100.0, 60.0, 90.0)]
        first = robot.advance(20.0, 10.0, 30)
        numbers.append(robot.new_trial(150.0, 50.0, 0.0))
        second = robot.state()
    assert numbers == [1, 2]
    assert (second.tick, second.x, second.y, second.heading) == (0, 150.0, 50.0, 0.0), second
    fresh = os.path.join(scratch, "fresh.csv")
    with pvk.launch(room, program=program, pose=(100.0, 60.0, 90.0), record=fresh) as robot:
        assert robot.advance(20.0, 10.0, 30) == first
    assert filecmp.cmp(fresh, record.format(trial=1), shallow=False), "trial 1's record is not a fresh run's"
    assert all(os.path.getsize(snapshot.format(trial=n)) > 0 for n in numbers)


def test_tick_limit(program, room):
    with pvk.launch(room, program=program, max_ticks=10) as robot:
        reached = robot.advance(20.0, 0.0, 15)
        assert reached.tick == 10, reached
        with pytest.raises(pvk.ProtocolError, match="closed the connection"):  # not served past the limit
            robot.state()


def test_idle_limit(program, room):
    with pvk.launch(room, program=program, idle_seconds=1) as robot:
        robot.advance(20.0, 0.0)
        time.sleep(2.0)
        with pytest.raises(pvk.ProtocolError, match="closed the connection"):  # a silent client is not kept
            robot.state()


def readme_trials_example(source_dir):
    """The multi-trial example of docs/python.md, as printed."""
    with open(os.path.join(source_dir, "docs", "python.md"), encoding="utf-8") as f:
        text = f.read()
    for block in re.findall(r"```python\n(.*?)```", text, re.S):
        if "trials=True" in block and "max_ticks" in block:
            return block
    raise AssertionError("docs/python.md has no multi-trial example with max_ticks")


def test_docs_trials_example(program, source_dir, scratch):
    """The docs' two trials with max_ticks in one simulator, as a program
    of its own: the limit ends each trial, not the connection, so the second
    new_trial() works, and each record ends at the limit."""
    os.symlink(os.path.join(source_dir, "worlds"), os.path.join(scratch, "worlds"))
    script = os.path.join(scratch, "two_trials.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write("import pranvik as pvk\n\n" + readme_trials_example(source_dir))
    env = dict(os.environ, PYTHONPATH=os.path.join(source_dir, "python"), PRANVIK=program)
    done = subprocess.run([sys.executable, script], cwd=scratch, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, f"the docs' trials example failed: {done.stderr[-1500:]}"
    for number in (1, 2):
        with open(os.path.join(scratch, f"trial-{number}.csv"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        assert len(lines) == 1 + 600 + 2 and lines[-2] == "# ended: tick limit 600", \
            f"trial {number}'s record: {len(lines)} lines, ending {lines[-3:]}"


@pytest.mark.parametrize("call, option", [
    pytest.param(lambda robot: robot.advance(0.0, 0.0), "--lockstep", id="lockstep"),
    pytest.param(lambda robot: robot.new_trial(150.0, 50.0, 0.0), "--trials", id="trials"),
])
def test_missing_option(program, room, call, option):
    """A simulator that never answers G or N: one sentence, soon."""
    with pvk.launch(room, program=program, lockstep=False, timeout=30.0) as robot:
        robot.lockstep = robot.trials = None  # as a plain connection knows it
        start = time.monotonic()
        with pytest.raises(pvk.ProtocolError) as raised:  # not answered without the option
            call(robot)
        assert f"start the simulator with {option}" in str(raised.value), raised.value
        assert time.monotonic() - start < 10.0


@pytest.fixture
def robots(program, room):
    """A simulator of three robots with the extended requests: its port."""
    arguments = [program, "--headless", "--port", "0", "--extended", "--robot", "100,60,90", "--robot",
                 "300,200,0", "--robot", "500,400,-90", str(room)]
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    try:
        line = process.stdout.readline()
        assert line.startswith("listening on port "), line
        yield int(line.split()[-1])
    finally:
        process.kill()
        process.wait()
        process.stdout.close()


def test_bind_and_poses(robots, probe):
    """bind() takes a free robot, and a robot that another connection drives
    or that does not exist raises, the connection still usable; poses()
    gives every robot's pose; the C++ header's the same."""
    with pvk.Connection(port=robots) as first, pvk.Connection(port=robots) as second:
        assert first.pose() == (100.0, 60.0, 90.0) and second.pose() == (300.0, 200.0, 0.0)
        for taken in (1, 4):
            with pytest.raises(pvk.ProtocolError, match=f"robot {taken} cannot be taken"):
                second.bind(taken)
        with pytest.raises(ValueError):
            second.bind(0)
        second.bind(3)
        assert second.pose() == (500.0, 400.0, -90.0), "bind() addresses robot 3"
        assert first.poses() == [(100.0, 60.0, 90.0), (300.0, 200.0, 0.0), (500.0, 400.0, -90.0)]
        calls = subprocess.run([probe, str(robots), "5", "bind:3", "bind:2", "pose", "poses"],
                               capture_output=True, text=True, timeout=60).stdout.splitlines()
    assert calls == ["connected", "error: robot 3 cannot be taken: there is no such robot, or another client drives it",
                     "ok ", "ok 300.0 200.0 0.0", "ok 100.0 60.0 90.0;300.0 200.0 0.0;500.0 400.0 -90.0"], calls
