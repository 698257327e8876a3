#!/usr/bin/env python3
"""Wall follower: keeps a wall on its right at a steady distance.

It starts by turning so that the nearest thing its sonars see lies on its
right. Having lost the wall it arcs to the right for a while (around a corner),
then goes straight on until something turns up; with something ahead it turns
left on the spot. Ends after --seconds (or at Ctrl-C; 0 runs until then) and
prints where it went and the range of its right-side readings. With
--lockstep it drives a simulator started with --lockstep, one advance() a
step, and --seconds counts simulated time: every run is the same run. Exit status:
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
FACING_CYCLES = 100  # at most this long turning to face the wall at the start


def angle_difference(a, b):
    """a - b in degrees, reduced to -180..180."""
    return (a - b + 180.0) % 360.0 - 180.0


class WallFollower:
    """The wall follower's choices, one action at a time from what the
    sensors read: first turning on the spot until the nearest reading lies at
    sonar 4 (right), then following."""

    def __init__(self, distance=20, cruise=15.0):
        self.distance = distance
        self.cruise = cruise
        self.lost = ARC_CYCLES  # cycles since the wall was last seen
        self.target = None      # the heading that puts the nearest thing on the right
        self.facing = 0         # cycles spent turning towards it
        self.following = False
        self.bumps = 0
        self.closest = NOTHING  # the closest right-side reading met

    def face(self, sonars, heading):
        """(speed, turn rate, ticks) while turning to face the wall on the
        right; None once done. sonars: all 16 readings."""
        if self.target is None:
            nearest = min(range(len(sonars)), key=lambda i: sonars[i])
            if sonars[nearest] >= NOTHING:
                self.following = True
                return None
            self.target = heading + (nearest - 4) * 22.5
        error = angle_difference(self.target, heading)
        self.facing += 1
        if abs(error) < 3.0 or self.facing > FACING_CYCLES:
            self.following = True
            return None
        return (0.0, max(-60.0, min(60.0, 3.0 * error)), 1)

    def follow(self, touching, sonars):
        """(speed, turn rate, ticks) along the wall. sonars: the readings by
        index (those in AHEAD and RIGHT at least)."""
        if touching:
            self.bumps += 1
            return (-5.0, -45.0, 5)                       # back off to the left
        ahead = min(sonars[i] for i in AHEAD)
        right = min(sonars[i] for i in RIGHT)
        self.closest = min(self.closest, right)
        self.lost = self.lost + 1 if right >= NOTHING else 0
        if ahead < self.distance + 10:
            return (0.0, -45.0, 1)                        # corner ahead: turn left
        if self.lost >= ARC_CYCLES:
            return (self.cruise, 0.0, 1)                  # no wall for long: straight on
        if right >= NOTHING:
            return (self.cruise, 30.0, 1)                 # the wall ended: round the corner
        error = right - self.distance                     # positive: too far from the wall
        return (self.cruise, max(-40.0, min(40.0, 2.0 * error)), 1)

    def act_on_state(self, state):
        """The next action from a state reply (pranvik.State)."""
        if not self.following:
            action = self.face(state.sonars, state.heading)
            if action is not None:
                return action
        return self.follow(any(state.bumpers), state.sonars)


def controller(seed):
    """The wall follower as a campaign's callable runs one (it has no random
    choices: the seed is not used)."""
    return WallFollower().act_on_state


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=pvk.DEFAULT_HOST)
    parser.add_argument("--port", type=int, default=pvk.DEFAULT_PORT)
    parser.add_argument("--seconds", type=float, default=30.0,
                        help="how long to run, in simulated seconds with --lockstep (0: until Ctrl-C)")
    parser.add_argument("--seed", type=int, default=None, help="accepted for campaigns; it makes no random choices")
    parser.add_argument("--lockstep", action="store_true",
                        help="the simulator runs in lock-step: advance its time with each action")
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
    follower = WallFollower(args.distance, args.cruise)
    interrupted = False
    state = None
    with pvk.Connection(args.host, args.port) as robot:
        robot.message("Following the wall on the right")
        start = robot.pose()
        try:
            if args.lockstep:
                state = follow_in_lockstep(robot, follower, round(args.seconds / CYCLE))
            else:
                follow_in_real_time(robot, follower, args.seconds)
        except KeyboardInterrupt:
            # Ctrl-C ends the run early. One that cut a request short leaves
            # nothing to ask: the connection's close stops the robot.
            if robot.broken:
                raise
            interrupted = True

        if state is not None:
            end = (state.x, state.y, state.heading)  # nothing moves without a tick
        else:
            robot.stop()
            end = robot.pose()

    travelled = math.hypot(end[0] - start[0], end[1] - start[1])
    print(f"wall follower: from ({start[0]:.1f}, {start[1]:.1f}, {start[2]:.1f}) "
          f"to ({end[0]:.1f}, {end[1]:.1f}, {end[2]:.1f}); {follower.bumps} bumper touches; "
          f"closest right reading {follower.closest}")
    moved = travelled >= 1.0 or abs(end[2] - start[2]) >= 1.0
    if args.check and not interrupted and (not moved or follower.bumps > 0 or follower.closest >= NOTHING):
        print("wall follower: check failed", file=sys.stderr)
        return 1
    return 0


def follow_in_lockstep(robot, follower, ticks):
    """One advance() a step (velocity, ticks and state in one round trip)
    for ticks ticks (0: for ever); the last state."""
    state = robot.state()
    done = 0
    while ticks == 0 or done < ticks:
        speed, turn, hold = follower.act_on_state(state)
        hold = hold if ticks == 0 else min(hold, ticks - done)
        state = robot.advance(speed, turn, hold)
        done += hold
    return state


def follow_in_real_time(robot, follower, seconds):
    """The standard requests, asking only what each step needs, for
    seconds of wall-clock time (0: for ever)."""
    readings = robot.sonars()
    while not follower.following:
        action = follower.face(readings, robot.pose()[2])
        if action is None:
            break
        robot.velocity(*action[:2])
        time.sleep(CYCLE)
    robot.stop()
    deadline = time.monotonic() + seconds
    while seconds == 0 or time.monotonic() < deadline:
        touching = robot.bumper()
        sonars = {} if touching else {i: robot.sonar(i) for i in AHEAD + RIGHT}
        speed, turn, hold = follower.follow(touching, sonars)
        robot.velocity(speed, turn)
        time.sleep(hold * CYCLE)


if __name__ == "__main__":
    sys.exit(main())
