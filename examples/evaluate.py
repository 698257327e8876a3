#!/usr/bin/env python3
"""Evaluates a controller over the sample worlds with the campaign runner.

A campaign made in code: the controller (a module of this folder with
controller(seed), the wanderer by default) on the room and the maze from
three start poses, run in lock-step by pranvik.campaign, which keeps every
trial's record, snapshot and figures in the output folder; then the table of
its results.csv. Every run prints the same table.

    ./pranvik python examples/evaluate.py --seconds 60 --workers 2

For more controllers, worlds or limits, write a campaign file instead (see
grading.toml and comparison.toml here) and run ./pranvik campaign FILE.
"""

import argparse
import csv
import json
import os
import sys
import tempfile

from pranvik.campaign import cli

HERE = os.path.dirname(os.path.abspath(__file__))
WORLDS = [os.path.join(HERE, os.pardir, "worlds", name) for name in ("room.wld", "maze.wld")]
# Free in every sample world: the usual start, and the centres of two maze cells.
STARTS = [[150, 50, 0], [440, 120, 90], [120, 280, -90]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--controller", default="wanderer", help="module of this folder with controller(seed)")
    parser.add_argument("--seconds", type=float, default=60.0, help="simulated seconds per trial")
    parser.add_argument("--seed", type=int, default=1, help="the first trial's seed")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="trials at once")
    parser.add_argument("--out", help="the output folder (default: a temporary one, removed at the end)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        campaign = os.path.join(scratch, "evaluate.toml")
        with open(campaign, "w") as f:
            f.write(f"seconds = {args.seconds}\nseed = {args.seed}\n"
                    f"worlds = {json.dumps([os.path.abspath(w) for w in WORLDS])}\nstarts = {json.dumps(STARTS)}\n"
                    f"[[controller]]\nname = {json.dumps(args.controller)}\n"
                    f"callable = {json.dumps(args.controller + ':controller')}\nworkdir = {json.dumps(HERE)}\n")
        out = args.out or os.path.join(scratch, "out")
        status = cli.main([campaign, "--out", out, "--fresh", "--workers", str(args.workers), "--quiet",
                           "--no-report"])
        if status != 0:
            return status
        with open(os.path.join(out, "results.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
    print(f"{'trial':>5}  {'world':<6} {'start':<18} {'status':<8} {'ticks':>6} {'distance':>9} {'touches':>7} "
          f"{'closest':>7} {'visited':>7}")
    for row in rows:
        start = "(%g, %g, %g)" % (float(row["start_x"]), float(row["start_y"]), float(row["start_heading"]))
        world = os.path.splitext(os.path.basename(row["world"]))[0]
        print(f"{row['trial']:>5}  {world:<6} {start:<18} {row['status']:<8} {row['ticks']:>6} {row['distance']:>9} "
              f"{row['touches']:>7} {row['closest_sonar']:>7} {row['visited_share']:>7}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
