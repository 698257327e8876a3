"""The campaign's report: paths pictures, the comparison chart and report.html,
all written into the output folder from its results.csv and trial files.

    python -m pranvik.campaign.report OUT     writes OUT/report.html again

Drawing uses matplotlib's Agg renderer through Figure objects: no display and
no pyplot state, so it runs anywhere the campaign runs.
"""

import array
import os
import re
import sys
from dataclasses import dataclass
from pathlib import Path

from ..measure.record import read_path
from .backdrop import backdrop_from
from .chart import draw_chart
from .page import render_page
from .paths import draw_paths
from .rows import read_results

PATHS_FOLDER = "paths"
CHART = "chart.png"
PAGE = "report.html"
# A picture's file name keeps a name's letters, digits, ".", "_" and "-" (the
# others become "_"), and at most this many characters of it.
LONGEST_NAME = 60
# Matches drawn a picture each; the page names how many more there are.
MOST_MATCH_PICTURES = 200


@dataclass
class PathsPicture:
    """One controller in one world: the picture drawn (relative to the output
    folder), or None and why not."""
    controller: str
    world: str
    trials: int
    file: str | None
    problem: str = ""


def _file_name_part(name):
    part = re.sub(r"[^A-Za-z0-9._-]+", "_", name).strip("._")[:LONGEST_NAME]
    return part or "unnamed"


def _drawn_path(out_dir, row):
    """Where the trial's robot stood, and so drew over its snapshot: (xs,
    ys) of its start (when known) and every pose of its record, or None when
    the record cannot be read or holds no pose and the start is not known."""
    record = row.file(out_dir, "record")
    path = read_path(record) if record is not None else None
    if path is None:
        return None
    xs, ys = array.array("d"), array.array("d")
    start_x, start_y = row.number("start_x"), row.number("start_y")
    if start_x is not None and start_y is not None:
        xs.append(start_x)
        ys.append(start_y)
    xs.extend(path.xs)
    ys.extend(path.ys)
    return (xs, ys) if xs else None


def _draw_all_paths(out_dir, results, backdrops):
    pictures = []
    used = set()
    (out_dir / PATHS_FOLDER).mkdir(exist_ok=True)
    for controller in results.controllers():
        mine = [row for row in results.rows if row.controller == controller]
        for world in dict.fromkeys(row.world_stem for row in mine):
            trials = [row for row in mine if row.world_stem == world]
            if world not in backdrops:
                backdrops[world] = _backdrop(out_dir, results, world)
            stem = f"{_file_name_part(controller)}-{_file_name_part(world)}"
            name, count = stem, 1
            while name in used:  # two names that differ only in unsafe characters
                count += 1
                name = f"{stem}-{count}"
            used.add(name)
            relative = f"{PATHS_FOLDER}/{name}.png"
            title = f"{controller} in {world}"
            try:
                draw_paths(out_dir / relative, title, trials, backdrops[world], out_dir)
            except (ValueError, RuntimeError, OverflowError) as error:
                pictures.append(PathsPicture(controller, world, len(trials), None,
                                             f"The paths could not be drawn: {error}"))
                continue
            pictures.append(PathsPicture(controller, world, len(trials), relative))
    return pictures


def _backdrop(out_dir, results, world):
    """The world from the trials' snapshots; a match's robots share one
    snapshot, which has no say near any of their paths."""
    by_snapshot = {}
    for row in results.rows:
        if row.world_stem == world and row.text("snapshot"):
            by_snapshot.setdefault(row.text("snapshot"), []).append(row)

    def drawn(rows):
        paths = [path for path in (_drawn_path(out_dir, row) for row in rows) if path is not None]
        if len(paths) < 2:
            return paths[0] if paths else None
        xs, ys = array.array("d"), array.array("d")
        for path_xs, path_ys in paths:
            xs.extend(path_xs)
            ys.extend(path_ys)
        return xs, ys
    return backdrop_from((rows[0].file(out_dir, "snapshot"), drawn(rows)) for rows in by_snapshot.values())


@dataclass
class MatchPicture:
    """One match: every robot's path (the picture relative to the output
    folder), or None and why not."""
    match: str
    title: str
    file: str | None
    problem: str = ""


def _draw_match_pictures(out_dir, results, backdrops):
    """A picture of each match (at most MOST_MATCH_PICTURES): its robots'
    paths, a colour each, named by robot and controller."""
    matches = {}
    for row in results.rows:
        if row.text("match"):
            matches.setdefault(row.text("match"), []).append(row)
    pictures = []
    for number, rows in list(matches.items())[:MOST_MATCH_PICTURES]:
        rows.sort(key=lambda row: row.number("robot") or 0)
        world = rows[0].world_stem
        if world not in backdrops:
            backdrops[world] = _backdrop(out_dir, results, world)
        title = (f"match {number}: " + " v ".join(row.controller for row in rows)
                 + f" in {world}, {rows[0].label()}")
        labels = [f"robot {row.text('robot')} {row.controller}"
                  + ("" if row.ok else f" {row.status or 'no status'}") for row in rows]
        relative = f"{PATHS_FOLDER}/match-{_file_name_part(number)}.png"
        try:
            draw_paths(out_dir / relative, title, rows, backdrops[world], out_dir, labels=labels)
        except (ValueError, RuntimeError, OverflowError) as error:
            pictures.append(MatchPicture(number, title, None, f"The paths could not be drawn: {error}"))
            continue
        pictures.append(MatchPicture(number, title, relative))
    return pictures, max(0, len(matches) - MOST_MATCH_PICTURES)


def write_report(out_dir):
    """Writes the paths pictures, the chart and report.html into `out_dir`
    (a campaign's output folder) and returns the path of report.html."""
    out_dir = Path(out_dir)
    if not out_dir.is_dir():
        raise FileNotFoundError(f"no campaign output folder {out_dir}")
    results = read_results(out_dir)
    backdrops = {}
    pictures = _draw_all_paths(out_dir, results, backdrops) if results.rows else []
    match_pictures, left_out = _draw_match_pictures(out_dir, results, backdrops) if results.rows else ([], 0)
    chart, chart_problem = None, "No trials to compare."
    if results.rows:
        try:
            draw_chart(out_dir / CHART, results)
            chart = CHART
        except (ValueError, RuntimeError, OverflowError) as error:
            chart_problem = f"The chart could not be drawn: {error}"
    page = out_dir / PAGE
    # Written whole and then put in place: a browser open on the old page
    # never reads half of the new one.
    partial = out_dir / f".{PAGE}.partial"
    partial.write_text(render_page(out_dir, results, pictures, chart, chart_problem,
                                   match_pictures=match_pictures, matches_left_out=left_out), encoding="utf-8")
    os.replace(partial, page)
    return page


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    if len(args) != 1 or args[0].startswith("-"):
        print("usage: python -m pranvik.campaign.report OUTPUT_FOLDER", file=sys.stderr)
        return 2
    try:
        print(write_report(args[0]))
    except OSError as error:
        print(f"report: {error}", file=sys.stderr)
        return 1
    return 0

