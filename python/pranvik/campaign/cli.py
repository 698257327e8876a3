"""pranvik-campaign CAMPAIGN.toml: runs every trial of a campaign and keeps
the results in one output folder (see the README's campaign section).

Exit status: 0 when every trial has a row (whatever its status), 2 for a
campaign file, output folder or world that cannot be used, 3 when the
simulator itself fails, 130 after Ctrl-C (the finished rows are kept: run it
again to go on).
"""

import argparse
import concurrent.futures
import os
import signal
import sys
import time

from .. import client, simulator
from . import config, output, progress, results, runner, statuses, trials, worlds


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="pranvik-campaign", description=__doc__.splitlines()[0])
    parser.add_argument("campaign", help="the campaign file (TOML)")
    parser.add_argument("--out", help="the output folder (default: beside the campaign file, named after it "
                                      "and the time; a rerun goes on in the newest one of the same campaign)")
    parser.add_argument("--fresh", action="store_true", help="start over instead of skipping finished trials")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="trials at once on this machine (default: the cores)")
    parser.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="run the trials on this Dask cluster")
    parser.add_argument("--program", help="the simulator (default: $PRANVIK, the source tree's build, "
                                          "or pranvik on the PATH)")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error, only failures")
    parser.add_argument("--no-report", action="store_true", help="do not write report.html and the pictures")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)

    def say(text):
        print(f"campaign: {text}", file=sys.stderr, flush=True)
    try:
        campaign = config.load(args.campaign)
    except config.CampaignError as error:
        say(error)
        return 2
    program = args.program or simulator.find_program()
    if not program:
        say("no simulator: set PRANVIK, build it (./pranvik build), or put pranvik on the PATH")
        return 2
    try:
        folder, lock = output.open_folder(campaign, args.out, args.fresh)
    except (output.OutputError, OSError) as error:
        say(error)
        return 2
    try:
        return run(campaign, folder, program, args, say)
    except KeyboardInterrupt:  # before the trials began
        say("interrupted")
        return 130
    finally:
        lock.close()


def measure_worlds(campaign, program, say):
    """The free area of each world and its start poses."""
    areas, starts = {}, {}
    for world in campaign.worlds:
        try:
            areas[world] = worlds.cached_probe(world, program)
            if campaign.random_starts:
                starts[world] = areas[world].random_starts(campaign.random_starts, f"{campaign.seed}/{config.stem(world)}",
                                                           campaign.clearance)
            else:
                starts[world] = list(campaign.starts)
        except (worlds.WorldError, client.ProtocolError, OSError) as error:
            raise config.CampaignError(f"world {world}: {error}") from None
    return areas, starts


def run(campaign, folder, program, args, say):
    try:
        areas, starts = measure_worlds(campaign, program, say)
    except config.CampaignError as error:
        say(error)
        return 2
    every = trials.make_trials(campaign, starts)
    kept = {} if args.fresh else results.read(folder)
    done = {t["trial"]: kept[t["trial"]] for t in every if matches(kept.get(t["trial"]), t, campaign)}
    pending = [t for t in every if t["trial"] not in done]
    world_bytes = {}
    for world in campaign.worlds:
        with open(world, "rb") as f:
            world_bytes[world] = f.read()
    names = dict(zip(campaign.worlds, campaign.world_names))

    pool = None
    if not args.scheduler and pending:
        # Before the progress bar starts its thread: the workers are forked.
        pool = runner.LocalPool(min(args.workers, len(pending)), program)
    writer = results.Writer(folder, done)
    shown = progress.Progress(len(every), len(done), quiet=args.quiet)
    if done and pending:
        shown.write(f"campaign: {len(done)} of {len(every)} trials already done in {folder}")
    by_number = {t["trial"]: t for t in pending}

    def take(result):
        if result.get("stopped") or result["trial"] in writer.rows:
            return
        trial = by_number[result["trial"]]
        row = finish(trial, result, campaign, folder, names[trial["world"]])
        writer.add(row)
        shown.update(row)

    status = 0
    try:
        if args.scheduler:
            pool = runner.DaskPool(args.scheduler)
        for trial in pending:
            pool.submit(trials.task(trial, campaign, world_bytes[trial["world"]], areas[trial["world"]]))
        for future in pool.completed() if pool is not None else ():
            take(future.result())
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # the ending is bounded: let it finish
        if pool is not None:
            for future in pool.stop():  # trials that finished meanwhile are kept too
                take(future.result())
        shown.write(f"campaign: interrupted; {len(writer.rows)} of {len(every)} trials kept in {folder} "
                    "(run it again to go on)")
        status = 130
    except runner.TrialInfrastructureError as error:
        if pool is not None:
            pool.stop()
        shown.write(f"campaign: {error}")
        status = 3
    except concurrent.futures.BrokenExecutor:
        # A worker process killed from outside (the system out of memory),
        # or by a callable in it.
        shown.write(f"campaign: a worker process ended abruptly; {len(writer.rows)} of {len(every)} trials kept "
                    f"in {folder} (run it again to go on)")
        status = 3
    except OSError as error:  # the Dask scheduler cannot be reached, the output cannot be written
        if pool is not None:
            pool.stop()
        shown.write(f"campaign: {error}")
        status = 3
    finally:
        if pool is not None:
            pool.close()
        shown.close()
        writer.close()
    if status == 0 and not args.no_report:
        report(folder, say, args.quiet)
    if status == 0 and not args.quiet:
        say(f"{len(writer.rows)} trials in {os.path.join(folder, results.NAME)}")
    return status


def matches(row, trial, campaign):
    """Whether a row read back is this trial's."""
    return (row is not None and row["controller"] == trial["controller"] and row["start"] == f"s{trial['start']}"
            and row["repeat"] == str(trial["repeat"]) and row["seed"] == str(trial["seed"])
            and row["world"] == dict(zip(campaign.worlds, campaign.world_names))[trial["world"]])


def finish(trial, result, campaign, folder, world_name):
    """The trial's files written into the output folder, and its row (its
    figures came with it, measured where it ran)."""
    outcome = result["outcome"]
    measured = result["figures"]
    status, reason = statuses.classify(outcome, measured, campaign)
    kept = []
    for key, data in (("record", result["record"]), ("snapshot", result["snapshot"])):
        if data:
            write_file(folder, trial[key], data)
            kept.append(trial[key])
        else:
            kept.append("")
    log = list(outcome.get("log", []))
    if outcome.get("simulator_errors"):
        log += ["", "the simulator reported:"] + outcome["simulator_errors"]
    if log:
        write_file(folder, trial["log"], ("\n".join(log) + "\n").encode("utf-8"))
    return results.make_row(trial, world_name, status, reason, measured, result["wall"], kept)


def write_file(folder, relative, data):
    path = os.path.join(folder, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def report(folder, say, quiet):
    """report.html and the pictures, where the report module is there."""
    try:
        from . import report as report_module
    except ImportError:
        return
    started = time.monotonic()
    try:
        page = report_module.write_report(folder)
    except Exception as error:  # noqa: BLE001 - the results stand without the report
        say(f"the report could not be written: {error}")
        return
    if not quiet:
        say(f"report: {page} ({time.monotonic() - started:.1f} s)")
