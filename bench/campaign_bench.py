#!/usr/bin/env python3
"""Campaign throughput: trials per second of 60 wanderer trials of 600 ticks
(the room and the maze, three starts, ten repeats), in the same run and
interleaved round by round:

  baseline    the examples' evaluation program as it was before the runner
              (bench/evaluate_baseline.py, a fresh simulator per trial,
              three requests a tick), with 3 instances
  runner-1    the campaign runner, the wanderer as a command (a process of
              its own a trial, started with this interpreter), 1 worker
  runner-2    the same, 2 workers
  inproc-1    the runner with the wanderer in its own process (a callable,
              as the baseline runs it), driving the simulation in-process,
              1 worker
  inproc-2    the same, 2 workers
  dask-2      runner-2 on a Dask cluster of a scheduler and 2 one-thread
              workers on this machine (started once, before the rounds)
  dask-inproc-2  inproc-2 on the same cluster
  single-2    10 wanderers as commands, each alone in the room from 18 starts:
              180 one-robot trials of 600 ticks, 2 workers
  matches-2   the same 10 in a round robin of two-robot matches in the room:
              90 matches of 600 ticks, a row (a trial) for each robot, 180 in
              all, 2 workers

Prints each one's trials per second (a match's robots count a trial each) (median, and the range over the rounds),
the ratios that matter (each round's ratio; median and range), the load of
the machine before and after, and the per-trial cost of a worker.

    /usr/bin/python3 bench/campaign_bench.py --program build/app/pranvik [--rounds 3]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
WORLDS = [os.path.join(SOURCE, "worlds", name) for name in ("room.wld", "maze.wld")]
STARTS = [[150, 50, 0], [440, 120, 90], [120, 280, -90]]
REPEATS = 10
SECONDS = 60  # 600 ticks
TRIALS = len(WORLDS) * len(STARTS) * REPEATS
COUNTS = {"single-2": 180, "matches-2": 180}  # trials of the configurations that do not run TRIALS


def environment(program, folder):
    # Bytecode written and read as on a usual machine (a controller's start
    # is part of every trial), and a cache of free areas of the run's own.
    env = dict(os.environ, PRANVIK=program, QT_QPA_PLATFORM="offscreen", XDG_CACHE_HOME=os.path.join(folder, "cache"))
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    # The compiled simulation sits in the build folder beside the program's.
    compiled = os.path.join(os.path.dirname(os.path.dirname(program)), "python")
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.join(SOURCE, "python"), compiled,
                                                      os.path.join(SOURCE, "examples"), env.get("PYTHONPATH")]))
    return env


def campaign_file(folder, name, controller):
    path = os.path.join(folder, name + ".toml")
    with open(path, "w") as f:
        f.write(f"seconds = {SECONDS}\nrepeats = {REPEATS}\nseed = 1\nworlds = {json.dumps(WORLDS)}\n"
                f"starts = {json.dumps(STARTS)}\n[limits]\ntrial_seconds = 60\n"
                f"[[controller]]\nname = \"wanderer\"\n{controller}\n")
    return path


CONTESTANTS = 10
ROOM_STARTS = [[x, y, h] for x, y in ((150, 50), (440, 120), (120, 280), (520, 400), (300, 420), (560, 60))
               for h in (0, 90, -90)]  # 18
PAIR = [[150, 50, 0], [520, 400, 180]]


def wanderer_command():
    return [sys.executable, os.path.join(SOURCE, "examples", "wanderer.py"), "--lockstep", "--port", "{port}",
            "--seed", "{seed}", "--seconds", "{seconds}"]


def contest_file(folder, name, head):
    """Ten wanderers (the same program under ten names) in the room."""
    path = os.path.join(folder, name + ".toml")
    with open(path, "w") as f:
        f.write(f"seconds = {SECONDS}\nseed = 1\nworlds = {json.dumps(WORLDS[:1])}\n{head}\n"
                "[limits]\ntrial_seconds = 60\n")
        for number in range(1, CONTESTANTS + 1):
            f.write(f"[[controller]]\nname = \"w{number}\"\ncommand = {json.dumps(wanderer_command())}\n")
    return path


def command_campaign(folder):
    """The wanderer as a command: a process of its own for every trial."""
    wanderer = [sys.executable, os.path.join(SOURCE, "examples", "wanderer.py"), "--lockstep", "--port", "{port}",
                "--seed", "{seed}", "--seconds", "{seconds}"]
    return campaign_file(folder, "command", f"command = {json.dumps(wanderer)}")


def callable_campaign(folder):
    """The wanderer in the runner's process, as the baseline runs it."""
    examples = json.dumps(os.path.join(SOURCE, "examples"))
    return campaign_file(folder, "callable", f"callable = \"wanderer:controller\"\nworkdir = {examples}")


def timed(command, env):
    started = time.perf_counter()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - started
    if result.returncode != 0:
        raise SystemExit(f"{command[1]} failed ({result.returncode}): {result.stderr[-2000:]}")
    return seconds


def baseline_command(folder):
    worlds = WORLDS * REPEATS
    poses = [arg for pose in STARTS for arg in ("--pose", ",".join(map(str, pose)))]
    return ["/usr/bin/python3", os.path.join(HERE, "evaluate_baseline.py"), *worlds, *poses, "--seconds", str(SECONDS),
            "--instances", "3", "--snapshots", os.path.join(folder, "snapshots")]


def runner_command(campaign, folder, name, *options):
    return ["/usr/bin/python3", "-m", "pranvik.campaign", campaign, "--out", os.path.join(folder, name), "--fresh",
            "--quiet", "--no-report", *options]


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def load_text(before, after):
    """The machine's load averages before and after a measurement."""
    return (f"load average (1, 5, 15 min): before {before[0]:.2f} {before[1]:.2f} {before[2]:.2f}, "
            f"after {after[0]:.2f} {after[1]:.2f} {after[2]:.2f}; {os.cpu_count()} cores")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-dask", action="store_true")
    parser.add_argument("--only", help="these configurations alone (names, comma-separated)")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    sys.path.insert(0, os.path.join(SOURCE, "python"))
    from pranvik.campaign.run.local_cluster import LocalCluster

    load_before = os.getloadavg()
    rates = {}
    with tempfile.TemporaryDirectory(prefix="campaign-bench-") as folder:
        env = environment(program, folder)
        command, inproc = command_campaign(folder), callable_campaign(folder)
        commands = {
            "baseline": baseline_command(folder),
            "runner-1": runner_command(command, folder, "one", "--workers", "1"),
            "runner-2": runner_command(command, folder, "two", "--workers", "2"),
            "inproc-1": runner_command(inproc, folder, "inproc1", "--workers", "1"),
            "inproc-2": runner_command(inproc, folder, "inproc2", "--workers", "2"),
            "single-2": runner_command(contest_file(folder, "single", f"starts = {json.dumps(ROOM_STARTS)}"),
                                       folder, "single", "--workers", "2"),
            "matches-2": runner_command(contest_file(folder, "matches", f"robots = 2\nstarts = {json.dumps([PAIR])}"),
                                        folder, "matches", "--workers", "2"),
        }
        if args.only:
            commands = {name: commands[name] for name in args.only.split(",")}
        # Once untimed: the free areas measured (kept in the cache, as for a
        # user's second run), bytecode written, the files in the page cache.
        started = time.perf_counter()
        timed(runner_command(command, folder, "warm", "--workers", "2"), env)
        warm_up = time.perf_counter() - started
        cluster = None
        if not args.no_dask and (not args.only or "dask" in args.only):
            cluster = LocalCluster(folder, workers=2, env=env, python="/usr/bin/python3")
            address = cluster.__enter__()
            for name, made in (("dask-2", runner_command(command, folder, "dask", "--scheduler", address)),
                               ("dask-inproc-2", runner_command(inproc, folder, "daskinproc", "--scheduler",
                                                                address))):
                if not args.only or name in args.only.split(","):
                    commands[name] = made
        try:
            for round_number in range(args.rounds):
                order = list(commands) if round_number % 2 == 0 else list(reversed(commands))
                for name in order:
                    rates.setdefault(name, []).append(COUNTS.get(name, TRIALS) / timed(commands[name], env))
                print(f"round {round_number + 1}: " + ", ".join(f"{n} {rates[n][-1]:.2f}" for n in commands),
                      flush=True)
        finally:
            if cluster is not None:
                cluster.__exit__()
    load_after = os.getloadavg()

    if "matches-2" in rates:
        print(f"\n{len(ROOM_STARTS) * CONTESTANTS} one-robot trials against {CONTESTANTS * (CONTESTANTS - 1)} two-robot "
              f"matches: matches/s {spread([r / 2 for r in rates['matches-2']])}")
    print(f"\ncampaign throughput, trials of {SECONDS * 10} ticks ({TRIALS} wanderer trials, 180 of ten "
          f"wanderers alone or in matches), trials/s: median (range) over {args.rounds} rounds")
    for name, values in rates.items():
        print(f"  {name:<13} {spread(values)}   ({1 / statistics.median(values):.3f} s a trial)")
    ratios = [("runner-1 / baseline", "runner-1", "baseline"), ("runner-2 / baseline", "runner-2", "baseline"),
              ("inproc-1 / baseline", "inproc-1", "baseline"), ("inproc-2 / baseline", "inproc-2", "baseline"),
              ("runner-2 / runner-1", "runner-2", "runner-1"), ("inproc-2 / inproc-1", "inproc-2", "inproc-1"),
              ("dask-2 / runner-2", "dask-2", "runner-2"), ("dask-inproc-2 / inproc-2", "dask-inproc-2", "inproc-2"),
              ("matches-2 / single-2", "matches-2", "single-2")]
    for label, top, bottom in ratios:
        if top in rates and bottom in rates:
            print(f"  {label:<26} {spread([a / b for a, b in zip(rates[top], rates[bottom])])}")
    print(f"  the first run, measuring the free areas of {len(WORLDS)} worlds besides: {warm_up:.1f} s")
    print(f"  {load_text(load_before, load_after)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
