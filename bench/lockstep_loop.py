#!/usr/bin/env python3
"""The Python side of lockstep_bench: the lock-step loop a controller runs
through the pranvik package's client, one tick a loop, in four ways taken in
turn, block by block: against the program with the combined request (G, one
round trip a tick) and with the three requests it stands for (T, Q, V), and
against an echo server that answers the same requests with replies of the
same lengths (one round trip a tick, and three, and one again with a client
that sleeps for each reply instead of first looking for it awake). Prints one JSON object: the
loops of each side, the seconds each took in all, and for each pair that
matters the median over the blocks of the ratio of their times.
"""

import argparse
import json
import statistics
import sys
import time

BLOCKS = 40
LOOPS_PER_BLOCK = 100


def turn_away(state):
    """On, or turning away from what is near ahead."""
    if min(state.sonars[15], state.sonars[0], state.sonars[1]) < 30:
        return 5.0, 90.0
    return 20.0, 0.0


def combined_loop(robot, state):
    return robot.advance(*turn_away(state))


def three_request_loop(robot, state):
    robot.step()
    state = robot.state()
    robot.velocity(*turn_away(state))
    return state


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", required=True, help="the folder holding the pranvik package")
    parser.add_argument("--program-port", type=int, required=True)
    parser.add_argument("--echo-port", type=int, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.python)
    import pranvik as pvk

    with pvk.Connection(port=args.program_port) as program, pvk.Connection(port=args.echo_port) as echo:
        program.place(150, 50, 0)
        program.lockstep = echo.lockstep = True
        spin = pvk.Connection.reply_spin
        # The last side is the echo as a client that always sleeps for its
        # reply sees it, which on some machines is the faster echo.
        sides = {
            "program_g": (program, combined_loop, spin),
            "program_tqv": (program, three_request_loop, spin),
            "echo_g": (echo, combined_loop, spin),
            "echo_tqv": (echo, three_request_loop, spin),
            "echo_g_asleep": (echo, combined_loop, 0.0),
        }
        states = {name: robot.state() for name, (robot, _, _) in sides.items()}
        seconds = {name: 0.0 for name in sides}
        blocks = {name: [] for name in sides}
        for block in range(BLOCKS):
            names = list(sides) if block % 2 == 0 else list(reversed(sides))
            for name in names:
                robot, loop, spin = sides[name]
                robot.reply_spin = spin
                state = states[name]
                start = time.perf_counter()
                for _ in range(LOOPS_PER_BLOCK):
                    state = loop(robot, state)
                took = time.perf_counter() - start
                states[name] = state
                seconds[name] += took
                blocks[name].append(took)

    def ratio(faster, slower):
        """How many times faster the first side ran than the second: the
        median over the blocks."""
        return statistics.median(b / a for a, b in zip(blocks[faster], blocks[slower]))

    print(json.dumps({
        "loops": BLOCKS * LOOPS_PER_BLOCK,
        "seconds": seconds,
        "g_to_echo_g": ratio("program_g", "echo_g"),
        "g_to_echo_g_asleep": ratio("program_g", "echo_g_asleep"),
        "tqv_to_echo_tqv": ratio("program_tqv", "echo_tqv"),
        "g_to_tqv": ratio("program_g", "program_tqv"),
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
