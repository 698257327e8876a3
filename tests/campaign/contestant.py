#!/usr/bin/env python3
"""A contestant of the match tests: drives its robot straight ahead in
lock-step at its own speed, a tick a request, so that its distance tells
which robot it drove.

    contestant.py SPEED --port PORT [--ticks N] [--crash-at K] [--never-connect]

--crash-at K     says so on standard error after K ticks and ends with status 3
--never-connect  sleeps without connecting
"""

import argparse
import sys
import time

import pranvik as pvk


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("speed", type=float)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ticks", type=int, default=100)
    parser.add_argument("--crash-at", type=int)
    parser.add_argument("--never-connect", action="store_true")
    args = parser.parse_args()
    if args.never_connect:
        time.sleep(3600)
    robot = pvk.Connection(port=args.port, timeout=30.0)
    robot.lockstep, robot.trials = True, False
    try:
        for tick in range(args.ticks):
            if tick == args.crash_at:
                print(f"gave up at tick {tick}", file=sys.stderr)
                return 3
            robot.advance(args.speed, 0.0, 1)
    except pvk.ProtocolError:
        pass  # the simulator ended the trial
    robot.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
