#!/usr/bin/env python3
"""Wall follower: keeps a wall on its right at a steady distance.

With no wall in sight it arcs to the right until it finds one; with something
ahead it turns left on the spot. Ends after --seconds (run forever with 0) and
prints where it went and the range of its right-side readings.
"""

import argparse
import math
import sys
import time

import pranvik_client as pvk

AHEAD = (15, 0, 1)
RIGHT = (3, 4, 5)  # sonar 4 points straight right
NOTHING = 110      # the reading for nothing in range
CYCLE = 0.1        # seconds: one simulation tick


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=pvk.DEFAULT_HOST)
    parser.add_argument("--port", type=int, default=pvk.DEFAULT_PORT)
    parser.add_argument("--seconds", type=float, default=30.0, help="how long to run (0: forever)")
    parser.add_argument("--distance", type=int, default=20, help="wanted right-side reading")
    parser.add_argument("--cruise", type=float, default=15.0, help="speed along the wall, in/s")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 unless it moved and never touched anything")
    args = parser.parse_args()

    bumps = 0
    closest = NOTHING
    with pvk.Connection(args.host, args.port) as robot:
        robot.message("Following the wall on the right")
        start = robot.pose()
        deadline = time.monotonic() + args.seconds
        while args.seconds == 0 or time.monotonic() < deadline:
            if robot.bumper():
                bumps += 1
                robot.velocity(-5.0, -45.0)  # back off to the left
                time.sleep(5 * CYCLE)
                continue
            ahead = min(robot.sonar(i) for i in AHEAD)
            right = min(robot.sonar(i) for i in RIGHT)
            closest = min(closest, right)
            if ahead < args.distance + 10:
                speed, turn = 0.0, -45.0                 # corner ahead: turn left
            elif right >= NOTHING:
                speed, turn = args.cruise, 25.0          # no wall: arc right to find one
            else:
                error = right - args.distance            # positive: too far from the wall
                speed, turn = args.cruise, max(-40.0, min(40.0, 2.0 * error))
            robot.velocity(speed, turn)
            time.sleep(CYCLE)

        robot.stop()
        end = robot.pose()

    travelled = math.hypot(end[0] - start[0], end[1] - start[1])
    print(f"wall follower: from ({start[0]:.1f}, {start[1]:.1f}, {start[2]:.1f}) "
          f"to ({end[0]:.1f}, {end[1]:.1f}, {end[2]:.1f}); {bumps} bumper touches; "
          f"closest right reading {closest}")
    moved = travelled >= 1.0 or abs(end[2] - start[2]) >= 1.0
    if args.check and (not moved or bumps > 0):
        print("wall follower: check failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
