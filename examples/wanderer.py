#!/usr/bin/env python3
"""Random wanderer: drives about at random and keeps clear of obstacles.

It cruises with a slowly drifting turn rate, turns towards the freer side when
the front sonars see something near, and backs off and turns away when a
bumper touches. Ends after --seconds (or at Ctrl-C; 0 runs until then) and
prints how far it went, how often it touched, and the nearest front reading it
met. Exit status: 0, or 1 when --check fails, 2 when the simulator cannot be
reached or fails (one line on standard error says why).
"""

import argparse
import math
import random
import sys
import time

import pranvik_client as pvk

FRONT_LEFT = (14, 15)
AHEAD = (0,)
FRONT_RIGHT = (1, 2)
CYCLE = 0.1  # seconds: one simulation tick


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=pvk.DEFAULT_HOST)
    parser.add_argument("--port", type=int, default=pvk.DEFAULT_PORT)
    parser.add_argument("--seconds", type=float, default=30.0, help="how long to run (0: until Ctrl-C)")
    parser.add_argument("--seed", type=int, default=None, help="for a repeatable walk")
    parser.add_argument("--cruise", type=float, default=20.0, help="cruising speed, in/s")
    parser.add_argument("--safe", type=int, default=35, help="front reading below which it turns away")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 unless it moved and never touched anything")
    args = parser.parse_args()
    try:
        return wander(args)
    except pvk.ProtocolError as error:
        print(f"wanderer: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("wanderer: interrupted", file=sys.stderr)
        return 0


def wander(args):
    rng = random.Random(args.seed)
    bumps = 0
    nearest = 110
    drift = 0.0
    interrupted = False
    with pvk.Connection(args.host, args.port) as robot:
        robot.message("Wandering")
        start = robot.pose()
        deadline = time.monotonic() + args.seconds
        try:
            while args.seconds == 0 or time.monotonic() < deadline:
                if robot.bumper():
                    bumps += 1
                    hit = robot.first_bumper()
                    # Bumpers 1 to 9 are on the right: turn left (negative), else right.
                    away = -90.0 if hit is not None and 1 <= hit <= 9 else 90.0
                    robot.velocity(-10.0, 0.0)
                    time.sleep(5 * CYCLE)
                    robot.velocity(0.0, away)
                    time.sleep(5 * CYCLE)
                    continue

                left = min(robot.sonar(i) for i in FRONT_LEFT)
                ahead = min(robot.sonar(i) for i in AHEAD)
                right = min(robot.sonar(i) for i in FRONT_RIGHT)
                front = min(left, ahead, right)
                nearest = min(nearest, front)
                if front < args.safe:
                    # Towards the freer side; a positive turn rate turns right.
                    turn = 60.0 if left < right else -60.0
                    speed = 0.0 if front < 15 else 5.0
                    drift = 0.0
                else:
                    drift = max(-30.0, min(30.0, drift + rng.uniform(-10.0, 10.0)))
                    turn, speed = drift, args.cruise
                robot.velocity(speed, turn)
                time.sleep(CYCLE)
        except KeyboardInterrupt:
            # Ctrl-C ends the walk early. One that cut a request short leaves
            # nothing to ask: the connection's close stops the robot.
            if robot.broken:
                raise
            interrupted = True

        robot.stop()
        end = robot.pose()

    distance = math.hypot(end[0] - start[0], end[1] - start[1])
    print(f"wanderer: from ({start[0]:.1f}, {start[1]:.1f}) to ({end[0]:.1f}, {end[1]:.1f}), "
          f"{distance:.1f} in away; {bumps} bumper touches; nearest front reading {nearest}")
    if args.check and not interrupted and (distance < 5.0 or bumps > 0):
        print("wanderer: check failed", file=sys.stderr)
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
