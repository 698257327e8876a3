#!/usr/bin/env python3
"""The Python package's advance(), new_trial() and limits against the real
program, headless on free ports.

advance() gives what velocity(), step() and state() give; trials started
with new_trial() in one simulator are numbered 1, 2, ... and the first has
the record of a fresh process started at its pose; max_ticks stops a trial
at its tick and idle_seconds drops a silent client, both ending the
connection and neither failing the launch, but for a client that starts its
own trials, which the tick limit leaves connected for its next new_trial()
(the multi-trial example of docs/python.md, run as printed); a
simulator started without the option is named in one sentence within a few
seconds.

Ends with status 77 (skipped) when the program does not know --trials yet.
"""

import argparse
import filecmp
import os
import re
import subprocess
import sys
import tempfile
import time

SKIPPED = 77


def check_advance(pvk, program, world):
    with pvk.launch(world, program=program, pose=(100.0, 60.0, 90.0)) as robot:
        combined = [robot.advance(20.0, 15.0, 5), robot.advance(-5.0, 0.0), robot.advance(0.0, 30.0, 10050)]
    with pvk.launch(world, program=program, pose=(100.0, 60.0, 90.0)) as robot:
        separate = []
        for speed, turn, ticks in ((20.0, 15.0, 5), (-5.0, 0.0, 1), (0.0, 30.0, 10050)):
            robot.velocity(speed, turn)
            robot.step(ticks)
            separate.append(robot.state())
    assert combined == separate, (combined, separate)
    assert combined[-1].tick == 10056, combined[-1]
    print("advance: ok")


def check_trials(pvk, program, world, workdir):
    record, snapshot = os.path.join(workdir, "trial-{trial}.csv"), os.path.join(workdir, "trial-{trial}.png")
    with pvk.launch(world, program=program, trials=True, record=record, snapshot=snapshot) as robot:
        numbers = [robot.new_trial(100.0, 60.0, 90.0)]
        first = robot.advance(20.0, 10.0, 30)
        numbers.append(robot.new_trial(150.0, 50.0, 0.0))
        second = robot.state()
    assert numbers == [1, 2], numbers
    assert (second.tick, second.x, second.y, second.heading) == (0, 150.0, 50.0, 0.0), second
    fresh = os.path.join(workdir, "fresh.csv")
    with pvk.launch(world, program=program, pose=(100.0, 60.0, 90.0), record=fresh) as robot:
        assert robot.advance(20.0, 10.0, 30) == first
    assert filecmp.cmp(fresh, record.format(trial=1), shallow=False), "trial 1's record is not a fresh run's"
    assert all(os.path.getsize(snapshot.format(trial=n)) > 0 for n in numbers)
    print("new_trial: ok")


def check_limits(pvk, program, world):
    with pvk.launch(world, program=program, max_ticks=10) as robot:
        reached = robot.advance(20.0, 0.0, 15)
        assert reached.tick == 10, reached
        try:
            robot.state()
            raise AssertionError("served past the tick limit")
        except pvk.ProtocolError as error:
            assert "closed the connection" in str(error), error
    with pvk.launch(world, program=program, idle_seconds=1) as robot:
        robot.advance(20.0, 0.0)
        time.sleep(2.0)
        try:
            robot.state()
            raise AssertionError("a silent client was kept")
        except pvk.ProtocolError as error:
            assert "closed the connection" in str(error), error
    print("limits: ok")


def readme_trials_example(examples):
    """The multi-trial example of docs/python.md, as printed."""
    with open(os.path.join(examples, os.pardir, "docs", "python.md"), encoding="utf-8") as f:
        text = f.read()
    for block in re.findall(r"```python\n(.*?)```", text, re.S):
        if "trials=True" in block and "max_ticks" in block:
            return block
    raise AssertionError("docs/python.md has no multi-trial example with max_ticks")


def check_readme_trials(program, python, examples, world, workdir):
    """The docs' two trials with max_ticks in one simulator, as a program
    of its own: the limit ends each trial, not the connection, so the second
    new_trial() works, and each record ends at the limit."""
    os.symlink(os.path.dirname(os.path.abspath(world)), os.path.join(workdir, "worlds"))
    script = os.path.join(workdir, "two_trials.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write("import pranvik as pvk\n\n" + readme_trials_example(examples))
    env = dict(os.environ, PYTHONPATH=python, PRANVIK=program)
    done = subprocess.run([sys.executable, script], cwd=workdir, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, f"the docs' trials example failed: {done.stderr[-1500:]}"
    for number in (1, 2):
        with open(os.path.join(workdir, f"trial-{number}.csv"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        assert len(lines) == 1 + 600 + 2 and lines[-2] == "# ended: tick limit 600", \
            f"trial {number}'s record: {len(lines)} lines, ending {lines[-3:]}"
    print("the docs' trials: ok")


def check_missing_options(pvk, program, world):
    """A simulator that never answers G or N: one sentence, soon."""
    for call, option in ((lambda robot: robot.advance(0.0, 0.0), "--lockstep"),
                         (lambda robot: robot.new_trial(150.0, 50.0, 0.0), "--trials")):
        with pvk.launch(world, program=program, lockstep=False, timeout=30.0) as robot:
            robot.lockstep = robot.trials = None  # as a plain connection knows it
            start = time.monotonic()
            try:
                call(robot)
                raise AssertionError(f"answered without {option}")
            except pvk.ProtocolError as error:
                assert f"start the simulator with {option}" in str(error), error
                assert time.monotonic() - start < 10.0
    print("missing options: ok")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--python", required=True, help="the folder holding the pranvik package")
    parser.add_argument("--world", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.python)
    import pranvik as pvk

    options = subprocess.run([args.program, "--help"], capture_output=True, text=True, timeout=60).stdout
    if "--trials" not in options:
        print("skipped: the program does not know --trials")
        return SKIPPED
    try:
        check_advance(pvk, args.program, args.world)
        with tempfile.TemporaryDirectory() as workdir:
            check_trials(pvk, args.program, args.world, workdir)
        with tempfile.TemporaryDirectory() as workdir:
            check_readme_trials(args.program, os.path.abspath(args.python), args.examples, args.world, workdir)
        check_limits(pvk, args.program, args.world)
        check_missing_options(pvk, args.program, args.world)
        return 0
    except (AssertionError, pvk.ProtocolError) as failure:
        print("failed:", failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
