"""The rows of a match, a row for each robot, its scores, and summary.csv:
what the runner makes of a finished match (or trial) on the machine that
runs the campaign."""

import os

from ..measure import results, scores, statuses, summary
from . import output, trials


def finish_match(match, result, campaign, folder, world_name, write_file):
    """A match's files written into the output folder (with write_file(folder,
    relative, data)), and its rows, a row for each robot (its figures came
    with it, measured where it ran)."""
    snapshot = ""
    if result["snapshot"]:
        write_file(folder, match["snapshot"], result["snapshot"])
        snapshot = match["snapshot"]
    rows, seats = [], []
    for k, (outcome, measured, record) in enumerate(zip(result["outcomes"], result["figures"], result["records"])):
        trial = trials.seat_trial(match, k)
        seats.append(trial)
        status, reason = statuses.classify_seat(outcome, measured, campaign, k + 1)
        kept = ["", snapshot]
        if record:
            write_file(folder, trial["record"], record)
            kept[0] = trial["record"]
        log = list(outcome.get("log", []))
        if outcome.get("simulator_errors"):
            log += ["", "the simulator reported:"] + outcome["simulator_errors"]
        if log:
            write_file(folder, trial["log"], ("\n".join(log) + "\n").encode("utf-8"))
        row = results.make_row(trial, world_name, status, reason, measured, result["wall"], kept)
        row.update(results.match_fields(trial, measured, campaign.robots))
        rows.append(row)
    if campaign.score is not None:
        scored(rows, result["figures"], result["records"], seats, campaign)
    return rows


def scored(rows, measured, records, seats, campaign):
    """The rows of one trial with their scores; a score function that fails
    makes them error rows that say why (and what the trial's status was)."""
    figures = [scores.plain_figures(m, t, r["status"], r["reason"]) for m, t, r in zip(measured, seats, rows)]
    try:
        values = scores.scores(campaign.score, campaign.folder, figures, records)
    except scores.ScoreFailed as error:
        for row in rows:
            was = f"{row['status']}: {row['reason']}" if row["reason"] else row["status"]
            row.update(status="error", reason=f"{error} (the trial was {was})", score="")
        return
    for row, value in zip(rows, values):
        row["score"] = results.number(value, 3)


def write_summary(folder, rows, say):
    """summary.csv from the rows; the exit status (3 when it cannot be written)."""
    try:
        summary.write(folder, rows.values())
    except OSError as error:
        failed = output.WriteFailed(error, os.path.join(folder, summary.NAME))
        say(f"{failed}{'; make room and run it again' if failed.full else ''}")
        return 3
    return 0
