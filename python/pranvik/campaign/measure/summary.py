"""summary.csv: a row per controller, the standings first. From the rows
of results.csv: its trials (a row per robot in a match), the share that
ended ok, the mean score and its standard deviation (when the campaign has
a score), and in matches with a score its wins, draws and losses: the
robot with the highest score wins its match, those that share the highest
draw, the others lose (a robot that did not end ok comes after every one
that did, and one without a score after every one with one; matches of one
controller in every seat count for nobody). Points: two
a win, one a draw; the standings go by points, then mean score, then the
share ok.
"""

import csv
import math
import os
import statistics

NAME = "summary.csv"
COLUMNS = ("place", "controller", "trials", "ok_share", "mean_score", "score_sd", "matches", "wins", "draws",
           "losses", "points")


def _score(row):
    try:
        value = float(row.get("score") or "")
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def _matches(rows):
    """{match: [rows of its robots]} of the rows that have a match."""
    found = {}
    for row in rows:
        match = (row.get("match") or "").strip()
        if match:
            found.setdefault(match, []).append(row)
    return found


def _rank(row):
    """What a robot's result in its match goes by: ending ok first, then the
    score (none comes after any)."""
    score = _score(row)
    return (row.get("status") == "ok", score is not None, score if score is not None else 0.0)


def outcomes(robots):
    """Each row's result in its match: "win", "draw" or "loss" (None when
    the match counts for nobody)."""
    if len({row.get("controller") for row in robots}) < 2:
        return [None] * len(robots)
    ranks = [_rank(row) for row in robots]
    top = max(ranks)
    best = ranks.count(top)
    return [("win" if best == 1 else "draw") if rank == top else "loss" for rank in ranks]


def head_to_head(rows):
    """{(a, b): [wins, draws, losses] of a against b}: in every match where
    both drove, a's score against b's."""
    table = {}
    for robots in _matches(rows).values():
        for one in robots:
            for other in robots:
                a, b = one.get("controller"), other.get("controller")
                if one is other or a == b:
                    continue
                mine, theirs = _rank(one), _rank(other)
                cell = table.setdefault((a, b), [0, 0, 0])
                cell[0 if mine > theirs else 1 if mine == theirs else 2] += 1
    return table


def standings(rows):
    """The summary's rows, as dictionaries of texts, in standings order."""
    rows = list(rows)
    scored = any("score" in row for row in rows)
    by_controller = {}
    for row in rows:
        by_controller.setdefault(row.get("controller", ""), []).append(row)
    results = {}
    for robots in _matches(rows).values():
        for row, result in zip(robots, outcomes(robots)):
            if result is not None:
                results.setdefault(row.get("controller", ""), []).append(result)
    lines = []
    for name, mine in by_controller.items():
        values = [v for v in (_score(row) for row in mine) if v is not None]
        played = results.get(name, [])
        wins, draws, losses = (played.count(r) for r in ("win", "draw", "loss"))
        counted = scored and bool(_matches(mine))
        lines.append({
            "controller": name, "trials": str(len(mine)),
            "ok_share": "%.3f" % (sum(row.get("status") == "ok" for row in mine) / len(mine)),
            "mean_score": "%.3f" % statistics.fmean(values) if values else "",
            "score_sd": "%.3f" % (statistics.stdev(values) if len(values) > 1 else 0.0) if values else "",
            "matches": str(len(played)) if counted else "",
            "wins": str(wins) if counted else "", "draws": str(draws) if counted else "",
            "losses": str(losses) if counted else "", "points": str(2 * wins + draws) if counted else "",
        })

    def order(line):
        mean = float(line["mean_score"]) if line["mean_score"] else -math.inf
        return (-int(line["points"] or 0), -mean, -float(line["ok_share"]), line["controller"])
    lines.sort(key=order)
    for place, line in enumerate(lines, 1):
        line["place"] = str(place)
    return lines


def write(folder, rows):
    """Writes OUT/summary.csv whole (then puts it in place); OSError when it cannot."""
    path = os.path.join(folder, NAME)
    partial = path + ".partial"
    try:
        with open(partial, "w", newline="", encoding="utf-8") as f:
            writer = csv.DictWriter(f, COLUMNS, lineterminator="\n")
            writer.writeheader()
            writer.writerows(standings(rows))
        os.replace(partial, path)
    except OSError:
        try:
            os.remove(partial)
        except OSError:
            pass
        raise
