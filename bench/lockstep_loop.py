#!/usr/bin/env python3
"""The Python side of lockstep_bench: the lock-step loop a controller runs
(step, state, velocity) through the pranvik package's client, against the
program and against an echo server, in alternating blocks. Prints the loops
run on each side, the seconds each took, and the median over the pairs of
blocks of the echo server's time over the program's:
LOOPS PROGRAM_SECONDS ECHO_SECONDS RATIO.
"""

import argparse
import statistics
import sys
import time

BLOCKS = 40
LOOPS_PER_BLOCK = 100


def control_loop(robot):
    robot.step()
    state = robot.state()
    if min(state.sonars[15], state.sonars[0], state.sonars[1]) < 30:
        robot.velocity(5.0, 90.0)
    else:
        robot.velocity(20.0, 0.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", required=True, help="the folder holding the pranvik package")
    parser.add_argument("--program-port", type=int, required=True)
    parser.add_argument("--echo-port", type=int, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.python)
    import pranvik as pvk

    seconds = [0.0, 0.0]
    ratios = []
    with pvk.Connection(port=args.program_port) as program, pvk.Connection(port=args.echo_port) as echo:
        program.place(150, 50, 0)
        for _ in range(BLOCKS):
            pair = []
            for robot in (program, echo):
                start = time.perf_counter()
                for _ in range(LOOPS_PER_BLOCK):
                    control_loop(robot)
                pair.append(time.perf_counter() - start)
            seconds = [seconds[0] + pair[0], seconds[1] + pair[1]]
            ratios.append(pair[1] / pair[0])
    print(BLOCKS * LOOPS_PER_BLOCK, seconds[0], seconds[1], statistics.median(ratios))
    return 0


if __name__ == "__main__":
    sys.exit(main())
