#!/usr/bin/env python3
"""Evaluates a controller over several worlds and start poses, in lock-step.

The examples' evaluation program as it was before the campaign runner, kept
as the campaign benchmark's baseline (campaign_bench.py); the controller
modules come from examples/ (on PYTHONPATH).

Each trial launches a simulator of its own in lock-step (headless, on a free
port) with the robot at the trial's start pose, and runs the controller for
--seconds of simulated time, one tick at a time: the controller is asked for
a velocity and how many ticks to keep it, from the state read at each tick.
--instances trials run at once. Since time advances only as the trial asks,
and each trial's random choices come from its own seed, every run of this
program prints the same table, however loaded the machine is.

The table has a row per trial: the ticks run, the distance travelled (the
path through the pose read at every tick), the bumper touches (ticks at which
a touch began), the closest sonar reading met, and the picture of the world
and the robot at the end (a PNG, written when its simulator ends).

A controller is a module with a function controller(seed) that returns a
function from a pranvik.State to (speed, turn rate, ticks); the
wanderer (wanderer.py) is the default. Exit status: 0, or 2 when a simulator
cannot be launched or fails.
"""

import argparse
import concurrent.futures
import importlib
import math
import os
import sys
import threading

import pranvik as pvk

HERE = os.path.dirname(os.path.abspath(__file__))
WORLDS = [os.path.join(HERE, os.pardir, "worlds", name) for name in ("room.wld", "maze.wld")]
# Free in every sample world: the usual start, and the centres of two maze cells.
POSES = [(150.0, 50.0, 0.0), (440.0, 120.0, 90.0), (120.0, 280.0, -90.0)]


def pose_argument(text):
    try:
        x, y, heading = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not X,Y,HEADING") from None
    return (x, y, heading)


def run_trial(trial, stop):
    """The figures of one trial."""
    controller = trial["make_controller"](trial["seed"])
    ticks = trial["ticks"]
    with pvk.launch(trial["world"], pose=trial["pose"], snapshot=trial["snapshot"],
                    program=trial["program"]) as robot:
        state = robot.state()
        distance, touches, closest = 0.0, 0, min(state.sonars)
        touching = any(state.bumpers)
        hold = 0
        for _ in range(ticks):
            if stop.is_set():
                raise KeyboardInterrupt
            if hold == 0:
                speed, turn, hold = controller(state)
                robot.velocity(speed, turn)
            robot.step()
            hold -= 1
            last = state
            state = robot.state()
            distance += math.hypot(state.x - last.x, state.y - last.y)
            touches += any(state.bumpers) and not touching
            touching = any(state.bumpers)
            closest = min(closest, min(state.sonars))
    return {"ticks": state.tick, "distance": distance, "touches": touches, "closest": closest}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("worlds", nargs="*", default=WORLDS, help="world files (default: the room and the maze)")
    parser.add_argument("--pose", type=pose_argument, action="append", dest="poses",
                        help="a start pose X,Y,HEADING (repeat for several; default: three free in every sample)")
    parser.add_argument("--seconds", type=float, default=60.0, help="simulated seconds per trial")
    parser.add_argument("--instances", type=int, default=3, help="simulators running at once")
    parser.add_argument("--seed", type=int, default=1, help="trial n uses seed + n")
    parser.add_argument("--controller", default="wanderer", help="module with controller(seed)")
    parser.add_argument("--snapshots", default="snapshots", help="folder for the pictures")
    parser.add_argument("--program", default=None, help="the simulator (default: pranvik.find_program())")
    args = parser.parse_args()
    poses = args.poses or POSES
    make_controller = importlib.import_module(args.controller).controller
    os.makedirs(args.snapshots, exist_ok=True)

    trials = []
    for world in args.worlds:
        for pose in poses:
            number = len(trials) + 1
            name = os.path.splitext(os.path.basename(world))[0]
            trials.append({
                "number": number, "world": world, "name": name, "pose": pose, "seed": args.seed + number,
                "ticks": round(args.seconds * 10), "make_controller": make_controller, "program": args.program,
                "snapshot": os.path.join(args.snapshots, "trial-%d-%s.png" % (number, name)),
            })

    stop = threading.Event()
    results = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.instances)) as pool:
            futures = {pool.submit(run_trial, trial, stop): trial["number"] for trial in trials}
            try:
                for future in concurrent.futures.as_completed(futures):
                    results[futures[future]] = future.result()
            except BaseException:
                stop.set()  # the trials under way end at their next tick
                pool.shutdown(cancel_futures=True)  # the queued ones never start
                raise
    except pvk.ProtocolError as error:
        print(f"evaluate: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("evaluate: interrupted", file=sys.stderr)
        return 0

    print(f"{'trial':>5}  {'world':<8} {'start':<19} {'ticks':>6} {'distance':>9} {'touches':>7} "
          f"{'closest':>7}  snapshot")
    for trial in trials:
        r = results[trial["number"]]
        start = "(%g, %g, %g)" % trial["pose"]
        print(f"{trial['number']:>5}  {trial['name']:<8} {start:<19} {r['ticks']:>6} {r['distance']:>9.1f} "
              f"{r['touches']:>7} {r['closest']:>7}  {trial['snapshot']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
