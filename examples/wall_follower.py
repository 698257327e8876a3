#!/usr/bin/env python3
"""Wall follower: keeps a wall on its right at a steady distance.

It starts by turning so that the nearest thing its sonars see lies on its
right. Having lost the wall it arcs to the right for a while (around a corner),
then goes straight on until something turns up; with something ahead it turns
left on the spot. Ends after --seconds (or at Ctrl-C; 0 runs until then) and
prints where it went and the range of its right-side readings. Exit status:
0, or 1 when --check fails, 2 when the simulator cannot be reached or fails
(one line on standard error says why).
"""

import argparse
import math
import sys
import time

import pranvik as pvk

AHEAD = (15, 0, 1)
RIGHT = (3, 4, 5)  # sonar 4 points straight right
NOTHING = 110      # the reading for nothing in range
CYCLE = 0.1        # seconds: one simulation tick
ARC_CYCLES = 30    # how long to arc right after losing the wall


def angle_difference(a, b):
    """a - b in degrees, reduced to -180..180."""
    return (a - b + 180.0) % 360.0 - 180.0


def face_wall_on_right(robot):
    """Turns on the spot until the nearest reading lies at sonar 4 (right)."""
    readings = robot.sonars()
    nearest = min(range(len(readings)), key=lambda i: readings[i])
    if readings[nearest] >= NOTHING:
        return
    target = robot.pose()[2] + (nearest - 4) * 22.5
    for _ in range(100):
        error = angle_difference(target, robot.pose()[2])
        if abs(error) < 3.0:
            break
        robot.velocity(0.0, max(-60.0, min(60.0, 3.0 * error)))
        time.sleep(CYCLE)
    robot.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=pvk.DEFAULT_HOST)
    parser.add_argument("--port", type=int, default=pvk.DEFAULT_PORT)
    parser.add_argument("--seconds", type=float, default=30.0, help="how long to run (0: until Ctrl-C)")
    parser.add_argument("--distance", type=int, default=20, help="wanted right-side reading")
    parser.add_argument("--cruise", type=float, default=15.0, help="speed along the wall, in/s")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 unless it moved, found a wall and never touched anything")
    args = parser.parse_args()
    try:
        return follow(args)
    except pvk.ProtocolError as error:
        print(f"wall follower: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("wall follower: interrupted", file=sys.stderr)
        return 0


def follow(args):
    bumps = 0
    closest = NOTHING
    interrupted = False
    with pvk.Connection(args.host, args.port) as robot:
        robot.message("Following the wall on the right")
        start = robot.pose()
        try:
            face_wall_on_right(robot)
            lost = ARC_CYCLES  # cycles since the wall was last seen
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
                lost = lost + 1 if right >= NOTHING else 0
                if ahead < args.distance + 10:
                    speed, turn = 0.0, -45.0                 # corner ahead: turn left
                elif lost >= ARC_CYCLES:
                    speed, turn = args.cruise, 0.0           # no wall for long: straight on
                elif right >= NOTHING:
                    speed, turn = args.cruise, 30.0          # the wall ended: round the corner
                else:
                    error = right - args.distance            # positive: too far from the wall
                    speed, turn = args.cruise, max(-40.0, min(40.0, 2.0 * error))
                robot.velocity(speed, turn)
                time.sleep(CYCLE)
        except KeyboardInterrupt:
            # Ctrl-C ends the run early. One that cut a request short leaves
            # nothing to ask: the connection's close stops the robot.
            if robot.broken:
                raise
            interrupted = True

        robot.stop()
        end = robot.pose()

    travelled = math.hypot(end[0] - start[0], end[1] - start[1])
    print(f"wall follower: from ({start[0]:.1f}, {start[1]:.1f}, {start[2]:.1f}) "
          f"to ({end[0]:.1f}, {end[1]:.1f}, {end[2]:.1f}); {bumps} bumper touches; "
          f"closest right reading {closest}")
    moved = travelled >= 1.0 or abs(end[2] - start[2]) >= 1.0
    if args.check and not interrupted and (not moved or bumps > 0 or closest >= NOTHING):
        print("wall follower: check failed", file=sys.stderr)
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
