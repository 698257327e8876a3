#!/usr/bin/env python3
"""Trials per second of 600-tick wanderer trials, two ways, in the same run
and interleaved round by round:

  fresh   a simulator started for every trial (launch() at the trial's pose,
          ended when the trial is over), as before --trials
  reused  one simulator for the round, started with --trials, each trial
          begun with new_trial() at its pose

Both run the same trials (the sample room and maze, three starts, the
wanderer of examples/wanderer.py in this process driving with advance()),
with a record and a snapshot of every trial, one trial at a time. Prints
each way's trials per second (median, and the range over the rounds), the
ratio reused / fresh of each round (median and range), and the load of the
machine before and after.

    /usr/bin/python3 bench/trials_bench.py --program build/app/pranvik [--rounds 5]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

from campaign_bench import load_text, spread

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
WORLDS = [os.path.join(SOURCE, "worlds", name) for name in ("room.wld", "maze.wld")]
STARTS = [(150.0, 50.0, 0.0), (440.0, 120.0, 90.0), (120.0, 280.0, -90.0)]
TICKS = 600
REPEATS = 5  # of each world and start in a round: 15 trials a simulator when reused


def trial(robot, wanderer_class, seed):
    """One trial: the wanderer drives TICKS ticks through advance()."""
    wanderer = wanderer_class(seed)
    state = robot.state()
    done = 0
    while done < TICKS:
        speed, turn, hold = wanderer.act() if wanderer.planned() else wanderer.act_on_state(state)
        hold = min(hold, TICKS - done)
        state = robot.advance(speed, turn, hold)
        done += hold
    return state


def fresh_round(pvk, wanderer_class, program, folder):
    count = 0
    for world in WORLDS:
        for repeat in range(REPEATS):
            for pose in STARTS:
                with pvk.launch(world, program=program, pose=pose, record=os.path.join(folder, "fresh.csv"),
                                snapshot=os.path.join(folder, "fresh.png")) as robot:
                    trial(robot, wanderer_class, repeat)
                count += 1
    return count


def reused_round(pvk, wanderer_class, program, folder):
    count = 0
    for world in WORLDS:
        with pvk.launch(world, program=program, trials=True, record=os.path.join(folder, "reused-{trial}.csv"),
                        snapshot=os.path.join(folder, "reused-{trial}.png")) as robot:
            for repeat in range(REPEATS):
                for pose in STARTS:
                    robot.new_trial(*pose)
                    trial(robot, wanderer_class, repeat)
                    count += 1
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    sys.path.insert(0, os.path.join(SOURCE, "python"))
    sys.path.insert(0, os.path.join(SOURCE, "examples"))
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    import pranvik as pvk
    from wanderer import Wanderer

    ways = {"fresh": fresh_round, "reused": reused_round}
    rates = {name: [] for name in ways}
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory(prefix="trials-bench-") as folder:
        reused_round(pvk, Wanderer, program, folder)  # once untimed: the files in the page cache
        for round_number in range(args.rounds):
            order = list(ways) if round_number % 2 == 0 else list(reversed(ways))
            for name in order:
                started = time.perf_counter()
                count = ways[name](pvk, Wanderer, program, folder)
                rates[name].append(count / (time.perf_counter() - started))
            print(f"round {round_number + 1}: " + ", ".join(f"{n} {rates[n][-1]:.2f}" for n in ways), flush=True)
    load_after = os.getloadavg()

    trials = len(WORLDS) * len(STARTS) * REPEATS
    print(f"\n{trials} wanderer trials of {TICKS} ticks a round, one at a time, trials/s: median (range) over "
          f"{args.rounds} rounds")
    for name, values in rates.items():
        print(f"  {name:<7} {spread(values)}   ({1 / statistics.median(values) * 1000:.1f} ms a trial)")
    print(f"  reused / fresh {spread([a / b for a, b in zip(rates['reused'], rates['fresh'])])}")
    print(f"  {load_text(load_before, load_after)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
