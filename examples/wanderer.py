#!/usr/bin/env python3
"""Random wanderer: drives about at random and keeps clear of obstacles.

It cruises with a slowly drifting turn rate, turns towards the freer side when
the front sonars see something near, and backs off and turns away when a
bumper touches. Ends after --seconds (or at Ctrl-C; 0 runs until then) and
prints how far it went, how often it touched, and the nearest front reading it
met. With --seed its random choices repeat; against a simulator in lock-step
(pranvik --lockstep) with --lockstep, time advances only as it asks (one
advance() a step: velocity, ticks and state in one round trip), so the same
seed gives the same walk every time. A campaign runs it as
"wanderer.py --lockstep --port {port} --seed {seed} --seconds {seconds}". Exit status: 0, or 1 when --check
fails, 2 when the simulator cannot be reached or fails (one line on standard
error says why).
"""

import argparse
import math
import random
import sys
import time

import pranvik as pvk

FRONT_LEFT = (14, 15)
AHEAD = (0,)
FRONT_RIGHT = (1, 2)
FRONT = FRONT_LEFT + AHEAD + FRONT_RIGHT
CYCLE = 0.1  # seconds: one simulation tick


class Wanderer:
    """The wanderer's choices, one action at a time from what the sensors
    read. Its random choices come from its own generator: the same seed and
    the same readings give the same actions."""

    def __init__(self, seed=None, cruise=20.0, safe=35):
        self.rng = random.Random(seed)
        self.cruise = cruise
        self.safe = safe
        self.drift = 0.0
        self.plan = []       # actions still to come after a touch
        self.bumps = 0
        self.nearest = 110   # the nearest front reading met

    def planned(self):
        """Whether the next action is already chosen (no readings needed)."""
        return bool(self.plan)

    def act(self, touching=False, first_bumper=None, sonars=None):
        """(speed, turn rate, ticks): the velocity to set and for how many
        ticks to keep it. touching: any bumper touches; first_bumper: the
        first touching one or None; sonars: the readings by index (those in
        FRONT at least)."""
        if self.plan:
            return self.plan.pop(0)
        if touching:
            self.bumps += 1
            # Bumpers 1 to 9 are on the right: turn left (negative), else right.
            away = -90.0 if first_bumper is not None and 1 <= first_bumper <= 9 else 90.0
            self.plan = [(0.0, away, 5)]
            return (-10.0, 0.0, 5)
        left = min(sonars[i] for i in FRONT_LEFT)
        ahead = min(sonars[i] for i in AHEAD)
        right = min(sonars[i] for i in FRONT_RIGHT)
        front = min(left, ahead, right)
        self.nearest = min(self.nearest, front)
        if front < self.safe:
            # Towards the freer side; a positive turn rate turns right.
            self.drift = 0.0
            return (0.0 if front < 15 else 5.0, 60.0 if left < right else -60.0, 1)
        self.drift = max(-30.0, min(30.0, self.drift + self.rng.uniform(-10.0, 10.0)))
        return (self.cruise, self.drift, 1)

    def act_on_state(self, state):
        """act() from a state reply (pranvik.State)."""
        touching = any(state.bumpers)
        return self.act(touching, state.bumpers.index(True) if touching else None, state.sonars)


def controller(seed):
    """The wanderer as evaluate.py runs a controller: a function from the
    state to (speed, turn rate, ticks)."""
    return Wanderer(seed).act_on_state


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=pvk.DEFAULT_HOST)
    parser.add_argument("--port", type=int, default=pvk.DEFAULT_PORT)
    parser.add_argument("--seconds", type=float, default=30.0,
                        help="how long to run, in simulated seconds with --lockstep (0: until Ctrl-C)")
    parser.add_argument("--seed", type=int, default=None, help="for a repeatable walk")
    parser.add_argument("--lockstep", action="store_true",
                        help="the simulator runs in lock-step: advance its time with each action")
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
    wanderer = Wanderer(args.seed, args.cruise, args.safe)
    interrupted = False
    with pvk.Connection(args.host, args.port) as robot:
        robot.message("Wandering")
        start = robot.pose()
        ticks = round(args.seconds / CYCLE)
        deadline = time.monotonic() + args.seconds
        done = 0
        try:
            state = robot.state() if args.lockstep else None
            while args.seconds == 0 or (done < ticks if args.lockstep else time.monotonic() < deadline):
                if args.lockstep:
                    # One round trip a step: the velocity, the ticks, and the state after them.
                    speed, turn, hold = wanderer.act() if wanderer.planned() else wanderer.act_on_state(state)
                    hold = hold if args.seconds == 0 else min(hold, ticks - done)
                    state = robot.advance(speed, turn, hold)
                else:
                    speed, turn, hold = wanderer.act() if wanderer.planned() else sense_and_act(robot, wanderer)
                    robot.velocity(speed, turn)
                    time.sleep(hold * CYCLE)
                done += hold
        except KeyboardInterrupt:
            # Ctrl-C ends the walk early. One that cut a request short leaves
            # nothing to ask: the connection's close stops the robot.
            if robot.broken:
                raise
            interrupted = True

        if args.lockstep and state is not None:
            # Nothing moves without a tick: the last state is where it ended
            # (and a simulator with a tick limit has closed the connection).
            end = (state.x, state.y)
        else:
            robot.stop()
            end = robot.pose()

    distance = math.hypot(end[0] - start[0], end[1] - start[1])
    print(f"wanderer: from ({start[0]:.1f}, {start[1]:.1f}) to ({end[0]:.1f}, {end[1]:.1f}), "
          f"{distance:.1f} in away; {wanderer.bumps} bumper touches; nearest front reading {wanderer.nearest}")
    if args.check and not interrupted and (distance < 5.0 or wanderer.bumps > 0):
        print("wanderer: check failed", file=sys.stderr)
        return 1
    return 0


def sense_and_act(robot, wanderer):
    """act() from the standard requests, asking only what it needs: the
    bumpers first, then the first touching one or the front sonars."""
    if robot.bumper():
        return wanderer.act(True, robot.first_bumper())
    return wanderer.act(False, None, {i: robot.sonar(i) for i in FRONT})


if __name__ == "__main__":
    sys.exit(main())
