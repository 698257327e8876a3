"""pranvik-campaign CAMPAIGN.toml: runs every trial of a campaign and keeps
the results in one output folder (see docs/campaigns.md).
"""

import argparse
import concurrent.futures
import os
import shutil
import signal
import sys
import tempfile
import time

from .. import client, simulator
from . import config, worlds
from .measure import results, statuses
from .run import checks, live, match_rows, output, pools, progress, trials

DESCRIPTION = ("Runs every trial of a campaign file (each controller in each world from each start, repeated "
               "as the file says) and keeps the results, every trial's record and picture, and a report in one output "
               "folder. Running it again on the folder goes on where it stopped.")
EXIT_STATUS = ("Exit status: 0 when every trial has its row (whatever its status); 2 for a campaign file, world, "
               "callable, Dask worker or output folder that cannot be used, told before any trial runs; 3 when "
               "the simulator fails or the output folder's disk is full (the rows written are kept: run it "
               "again to go on); 130 after Ctrl-C (the finished rows are kept).")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="pranvik-campaign", description=DESCRIPTION, epilog=EXIT_STATUS)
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
    parser.add_argument("--view", type=int, metavar="PORT",
                        help="serve a live view of the running trials to a browser on this port of 127.0.0.1 "
                             "(0: a free port, printed as 'campaign: view on port N'); trials on this machine only")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.view is not None and not 0 <= args.view <= 65535:
        parser.error("--view must be a port number, 0 to 65535")
    if args.view is not None and args.scheduler:
        parser.error("--view shows the trials run on this machine; it cannot be combined with --scheduler")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)

    def say(text):
        print(f"campaign: {text}", file=sys.stderr, flush=True)
    try:
        campaign = config.load(args.campaign)
        if not args.scheduler:  # a cluster's workers are asked instead, once it is reached
            checks.check_callables(campaign)
        checks.check_score(campaign)
    except config.CampaignError as error:
        say(error)
        return 2
    program = args.program or simulator.find_program()
    if not program:
        say("no simulator: set PRANVIK, build it (./pranvik build), or put pranvik on the PATH")
        return 2
    if campaign.robots > 1 and "--robot " not in worlds.help_text(program):
        say(f"robots = {campaign.robots}: the simulator {program} has one robot only (no --robot): build a newer one")
        return 2
    try:
        areas, starts = measure_worlds(campaign, program)
    except config.CampaignError as error:
        say(error)
        return 2
    except KeyboardInterrupt:
        say("interrupted")
        return 130
    try:
        folder, lock = output.open_folder(campaign, args.out, args.fresh)
    except output.WriteFailed as error:
        say(f"{error}{'; make room and run it again' if error.full else ''}")
        return 3
    except (output.OutputError, OSError) as error:
        say(error)
        return 2
    try:
        return run(campaign, folder, program, args, say, areas, starts)
    except KeyboardInterrupt:  # before the trials began
        say("interrupted")
        return 130
    finally:
        lock.close()


def measure_worlds(campaign, program):
    """The free area of each world and its start poses."""
    areas, starts = {}, {}
    for world in campaign.worlds:
        try:
            areas[world] = worlds.cached_probe(world, program)
            if campaign.random_starts and campaign.robots > 1:
                starts[world] = areas[world].random_groups(campaign.random_starts, campaign.robots,
                                                           f"{campaign.seed}/{config.stem(world)}", campaign.clearance)
            elif campaign.random_starts:
                starts[world] = areas[world].random_starts(campaign.random_starts, f"{campaign.seed}/{config.stem(world)}",
                                                           campaign.clearance)
            else:
                starts[world] = list(campaign.starts)
        except (worlds.WorldError, client.ProtocolError, OSError) as error:
            raise config.CampaignError(f"world {world}: {error}") from None
    return areas, starts


def tally(rows):
    """The rows' statuses counted: "10 ok, 2 short"."""
    counts = {}
    for row in rows:
        counts[row["status"]] = counts.get(row["status"], 0) + 1
    return ", ".join(f"{n} {status}" for status, n in sorted(counts.items(), key=lambda i: (i[0] != "ok", i[0])))


def run(campaign, folder, program, args, say, areas, starts):
    columns = results.columns(campaign.robots, campaign.score is not None)
    kept = {} if args.fresh else results.read(folder, columns)
    if campaign.robots > 1:  # a match for every lineup, a row for each of its robots
        units = trials.make_matches(campaign, starts)
        every = [trials.seat_trial(m, k) for m in units for k in range(campaign.robots)]
        finished = {m["trial"] for m in units
                    if all(matches(kept.get(r), trials.seat_trial(m, k), campaign) for k, r in enumerate(m["rows"]))}
        done = {r: kept[r] for m in units if m["trial"] in finished for r in m["rows"]}
        pending = [m for m in units if m["trial"] not in finished]
    else:
        units = every = trials.make_trials(campaign, starts)
        done = {t["trial"]: kept[t["trial"]] for t in every if matches(kept.get(t["trial"]), t, campaign)}
        pending = [t for t in every if t["trial"] not in done]
    if not pending:
        return nothing_left(folder, every, done, args, say, columns)
    world_bytes = {}
    for world in campaign.worlds:
        with open(world, "rb") as f:
            world_bytes[world] = f.read()
    names = dict(zip(campaign.worlds, campaign.world_names))

    pool = None
    if not args.scheduler:
        # Before the progress bar starts its thread: the workers are forked.
        pool = pools.LocalPool(min(args.workers, len(pending)), program)
    view = None
    if args.view is not None:
        try:
            view = live.LiveView(args.view, tempfile.mkdtemp(prefix="pranvik-campaign-view-"))
        except OSError as error:
            if pool is not None:
                pool.close()
            say(f"the view cannot listen on port {args.view}: {error}")
            return 2
        say(f"view on port {view.port}")
    try:
        writer = results.Writer(folder, done, columns)
    except OSError as error:
        if pool is not None:
            pool.close()
        failed = output.WriteFailed(error, os.path.join(folder, results.NAME))
        say(f"{failed}; {len(done)} of {len(every)} trials kept in {folder} ({again(failed)})")
        return 3
    shown = progress.Progress(len(every), len(done), quiet=args.quiet,
                              ok=sum(row["status"] == "ok" for row in done.values()))
    if done:
        shown.write(f"campaign: {len(done)} of {len(every)} trials already done in {folder}")
    by_number = {t["trial"]: t for t in pending}

    def take(result):
        if result.get("stopped"):
            return
        unit = by_number[result["trial"]]
        if unit.get("rows", [unit["trial"]])[0] in writer.rows:
            return
        if campaign.robots > 1:
            rows = match_rows.finish_match(unit, result, campaign, folder, names[unit["world"]], write_file)
        else:
            rows = [finish(unit, result, campaign, folder, names[unit["world"]])]
        for row in rows:
            with output.writing(writer.path):
                writer.add(row)
            shown.update(row)

    status = 0
    try:
        if args.scheduler:
            pool = pools.DaskPool(args.scheduler, check=lambda client: checks.check_workers(client, campaign))
        for unit in pending:
            make = trials.match_task if campaign.robots > 1 else trials.task
            task = make(unit, campaign, world_bytes[unit["world"]], areas[unit["world"]])
            if view is not None:
                # Every trial against a simulator, which serves its view.
                who = unit.get("controller") or " v ".join(unit.get("lineup", ()))
                task.update(view_dir=view.folder, in_process=False,
                            view_name=f"{who} in {config.stem(unit['world'])}, start s{unit['start']}, "
                                      f"repeat {unit['repeat']}")
            pool.submit(task)
        for future in pool.completed() if pool is not None else ():
            take(future.result())
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # the ending is bounded: let it finish
        if pool is not None:
            for future in pool.stop():  # trials that finished meanwhile are kept too
                try:
                    take(future.result())
                except output.WriteFailed:
                    break  # told below, with what was kept
        shown.write(f"campaign: interrupted; {len(writer.rows)} of {len(every)} trials kept in {folder} "
                    "(run it again to go on)")
        status = 130
    except config.CampaignError as error:  # a Dask worker that cannot run the trials
        shown.write(f"campaign: {error}")
        status = 2
    except pools.TrialInfrastructureError as error:
        if pool is not None:
            pool.stop()
        shown.write(f"campaign: {error}")
        status = 3
    except output.WriteFailed as error:
        if pool is not None:
            pool.stop()
        shown.write(f"campaign: {error}; {len(writer.rows)} of {len(every)} trials kept in {folder} "
                    f"({again(error)})")
        status = 3
    except concurrent.futures.BrokenExecutor:
        # A worker process killed from outside (the system out of memory),
        # or by a callable in it.
        shown.write(f"campaign: a worker process ended abruptly; {len(writer.rows)} of {len(every)} trials kept "
                    f"in {folder} (run it again to go on)")
        status = 3
    except OSError as error:  # the Dask scheduler cannot be reached
        if pool is not None:
            pool.stop()
        shown.write(f"campaign: {error}")
        status = 3
    finally:
        if pool is not None:
            pool.close()
        if view is not None:
            view.close()
            shutil.rmtree(view.folder, ignore_errors=True)
        shown.close()
        try:
            writer.close()
        except OSError as error:  # the rows stay in the file as they came
            if status == 0:
                failed = output.WriteFailed(error, writer.path)
                say(f"{failed}; the {len(writer.rows)} trials kept in {folder} are not in trial order "
                    f"({again(failed)})")
                status = 3
    if status == 0:
        status = match_rows.write_summary(folder, writer.rows, say)
    if status == 0 and not args.no_report:
        status = report(folder, say, args.quiet)
    if status == 0 and not args.quiet:
        say(f"{len(writer.rows)} trials ({tally(writer.rows.values())}) in {os.path.join(folder, results.NAME)}")
    return status


def again(failed):
    """What to do after a write failed."""
    return "make room and run it again to go on" if failed.full else "run it again to go on"


def nothing_left(folder, every, done, args, say, columns=results.COLUMNS):
    """A rerun that finds every trial done: the results in order, the report
    where it is missing or older than them, and one line."""
    path = os.path.join(folder, results.NAME)
    try:
        stale = os.path.getmtime(os.path.join(folder, "report.html")) < os.path.getmtime(path)
    except OSError:
        stale = True
    try:
        results.Writer(folder, done, columns).close()
    except OSError as error:
        failed = output.WriteFailed(error, path)
        say(f"{failed}; the {len(done)} trials kept in {folder} are not in trial order ({again(failed)})")
        return 3
    if match_rows.write_summary(folder, done, say) != 0:
        return 3
    if stale and not args.no_report and report(folder, say, quiet=True) != 0:
        return 3
    say(f"nothing left to run: all {len(every)} trials ({tally(done.values())}) are done in {path} "
        "(--fresh runs them again)")
    return 0


def matches(row, trial, campaign):
    """Whether a row read back is this trial's (a match's: its robot's in it)."""
    return (row is not None and row["controller"] == trial["controller"] and row["start"] == f"s{trial['start']}"
            and row["repeat"] == str(trial["repeat"]) and row["seed"] == str(trial["seed"])
            and row["world"] == dict(zip(campaign.worlds, campaign.world_names))[trial["world"]]
            and ("match" not in trial or (row["match"] == str(trial["match"])
                                          and row["robot"] == str(trial["robot"]))))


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
    row = results.make_row(trial, world_name, status, reason, measured, result["wall"], kept)
    if campaign.score is not None:
        match_rows.scored([row], [measured], [result["record"]], [trial], campaign)
    return row


def write_file(folder, relative, data):
    path = os.path.join(folder, relative)
    try:
        with output.writing(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    except output.WriteFailed:
        try:
            os.remove(path)  # no part of a file: the trial runs again
        except OSError:
            pass
        raise


def report(folder, say, quiet):
    """report.html and the pictures, where the report module is there; the
    exit status: 3 when the disk is full, 0 otherwise (the results stand
    without the report)."""
    try:
        from .report import write_report
    except ImportError:
        return 0
    started = time.monotonic()
    try:
        page = write_report(folder)
    except OSError as error:
        failed = output.WriteFailed(error, os.path.join(folder, "report.html"))
        if failed.full:
            say(f"the report could not be written: {failed}; make room and run it again")
            return 3
        say(f"the report could not be written: {error}")
        return 0
    except Exception as error:  # noqa: BLE001 - the results stand without the report
        say(f"the report could not be written: {error}")
        return 0
    if not quiet:
        say(f"report: {page} ({time.monotonic() - started:.1f} s)")
    return 0
