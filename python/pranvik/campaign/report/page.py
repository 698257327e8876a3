"""report.html: one static page, opened from the disk, that shows a campaign.

Everything it links is in the output folder, named relative to it, so the
folder can be moved or copied whole. Every text that comes from the results
(names, reasons, standard error) is escaped: a controller may print anything.
"""

import html
from importlib import resources
from pathlib import Path
from urllib.parse import quote

from ..measure.summary import head_to_head, standings

# The end of a controller's standard error shown under its failure.
TAIL_BYTES = 4096
TAIL_LINES = 25

# (column, heading, hint, kind): the table's columns. Kinds: "text", "number",
# "flag" (yes/no), "status", "start", "world".
COLUMNS = [
    ("trial", "trial", "trial number", "number"),
    ("match", "match", "match number (its robots' rows share it)", "number"),
    ("robot", "robot", "the robot the controller drove in its match", "number"),
    ("controller", "controller", "controller", "text"),
    ("opponents", "opponents", "the controllers of the match's other robots, robot by robot", "text"),
    ("world", "world", "world file", "world"),
    ("start", "start", "start pose (hover for x, y, heading)", "start"),
    ("repeat", "repeat", "repeat of this start", "number"),
    ("seed", "seed", "seed given to the controller", "number"),
    ("status", "status", "how the trial ended", "status"),
    ("ticks", "ticks", "ticks run", "number"),
    ("sim_seconds", "sim s", "simulated seconds", "number"),
    ("distance", "distance", "distance travelled, world pixels", "number"),
    ("touches", "touches", "bumper touches (ticks a touch began)", "number"),
    ("touch_ticks", "touch ticks", "ticks touching", "number"),
    ("closest_sonar", "closest sonar", "closest sonar reading met", "number"),
    ("robot_touches", "robot touches", "touches of another robot", "number"),
    ("closest_robot", "closest robot", "closest distance to another robot's centre", "number"),
    ("visited_share", "visited", "share of the world's free area visited", "number"),
    ("goal_reached", "goal", "goal reached", "flag"),
    ("goal_seconds", "goal s", "simulated seconds to the goal", "number"),
    ("score", "score", "the campaign's score (higher is better)", "number"),
    ("wall_seconds", "wall s", "wall-clock seconds", "number"),
]

# Columns left out when no trial has a value: a campaign without a goal.
SHOWN_WHEN_GIVEN = {"goal_reached", "goal_seconds", "match", "robot", "opponents", "robot_touches", "closest_robot",
                    "score"}

# The page's styles and its only script, sorting the results table by a
# clicked column (a click sorts by it, ascending, a second click reverses;
# numbers compare as numbers, other texts naturally, "s2" before "s10";
# empty cells come last either way and equal rows keep their order; the
# order is kept in the address, #sort=distance:desc, so that a reload or a
# shared link shows it). They are files of the package, put into the page.
STYLE = resources.files(__package__).joinpath("page.css").read_text(encoding="utf-8")
SCRIPT = resources.files(__package__).joinpath("page.js").read_text(encoding="utf-8")


def _e(text):
    return html.escape(str(text), quote=True)


def _href(relative):
    """An address for a file of the output folder, relative to the page."""
    path = Path(relative)
    if path.is_absolute():
        return path.as_uri()
    return quote(path.as_posix(), safe="/")


def _shown(text):
    """Text as it shows in a <pre> or a paragraph: control characters other
    than tab and new line written as escapes, as a terminal would not show them."""
    return "".join(c if c.isprintable() or c in "\n\t" else f"\\x{ord(c):02X}" if ord(c) < 256
                   else f"\\u{ord(c):04X}" for c in text)


def _number(row, key):
    """(shown text, sort key) of a number column: integers as they are,
    other numbers rounded for reading, what does not read as it is."""
    text = row.text(key)
    value = row.number(key)
    if value is None:
        return text, ""  # sorted with the empty cells, after every number
    if value == int(value) and abs(value) < 1e15:
        return str(int(value)), text
    places = 3 if abs(value) < 1 else 2 if abs(value) < 10 else 1
    return f"{value:.{places}f}", repr(value)


def _status_class(status):
    if status == "ok":
        return "ok"
    return "touched" if status == "touched" else "bad"


def _failure_anchor(index):
    return f"failure-{index}"


def _cell(row, key, kind, failure_index):
    if kind == "number":
        shown, order = _number(row, key)
        return f'<td class="n" data-sort="{_e(order)}">{_e(shown)}</td>'
    if kind == "flag":
        flag = row.flag(key)
        shown = "" if flag is None else "yes" if flag else "no"
        return f'<td data-sort="{"" if flag is None else int(flag)}">{shown}</td>'
    if kind == "status":
        status = row.status
        shown = _e(status or "(none)")
        if failure_index is not None:
            shown = f'<a href="#{_failure_anchor(failure_index)}">{shown}</a>'
        return f'<td class="status {_status_class(status)}" data-sort="{_e(status)}">{shown}</td>'
    if kind == "start":
        pose = ", ".join(row.text(k) for k in ("start_x", "start_y", "start_heading"))
        return f'<td title="{_e(pose)}">{_e(row.text(key))}</td>'
    if kind == "world":
        return f'<td class="world" title="{_e(row.world)}">{_e(row.world_stem)}</td>'
    return f'<td class="name">{_e(row.text(key))}</td>'


def _kept_files(out_dir, row, names=("csv", "png")):
    """Links to the trial's record, snapshot and log, those that exist."""
    links = []
    for key, name in zip(("record", "snapshot"), names):
        kept = row.file(out_dir, key)
        if kept is not None and kept.is_file():
            links.append(f'<a href="{_e(_href(row.text(key)))}">{name}</a>')
    log = row.log_file(out_dir)
    if log is not None and log.is_file():
        links.append(f'<a href="{_e(_href(row.log_name()))}">log</a>')
    return "".join(links)


def _table(out_dir, rows, failure_indices):
    columns = [column for column in COLUMNS
               if column[0] not in SHOWN_WHEN_GIVEN or any(row.text(column[0]) for row in rows)]
    heads = "".join(f'<th data-key="{key}" title="{_e(hint)}"><button type="button">{_e(heading)}</button></th>'
                    for key, heading, hint, _ in columns)
    heads += '<th data-key="files"><button type="button">files</button></th>'
    lines = []
    for index, row in enumerate(rows):
        cells = "".join(_cell(row, key, kind, failure_indices.get(index)) for key, _, _, kind in columns)
        cells += f'<td class="files">{_kept_files(out_dir, row)}</td>'
        lines.append(f"<tr>{cells}</tr>")
    return (f'<div class="scroll"><table id="results-table"><thead><tr>{heads}</tr></thead>\n'
            f'<tbody>\n' + "\n".join(lines) + "\n</tbody></table></div>")


def _tail(log):
    """The last lines of a controller's standard error, or None."""
    if log is None or not log.is_file():
        return None
    try:
        with log.open("rb") as data:
            data.seek(0, 2)
            size = data.tell()
            data.seek(max(0, size - TAIL_BYTES))
            tail = data.read(TAIL_BYTES)
    except OSError:
        return None
    lines = tail.decode("utf-8", errors="replace").splitlines()
    if size > TAIL_BYTES and lines:
        lines = lines[1:]  # the first line read is likely cut
    return "\n".join(lines[-TAIL_LINES:]) or None


def _failures(out_dir, rows, failure_indices):
    if not failure_indices:
        return '<p class="muted">Every trial ended ok.</p>'
    parts = []
    for index, number in failure_indices.items():
        row = rows[index]
        title = (f"Trial {row.text('trial') or '?'}: {row.controller or '(no name)'} in {row.world_stem or '?'}, "
                 f"{row.label()}")
        status = row.status or "(none)"
        reason = row.text("reason") or "no reason given"
        tail = _tail(row.log_file(out_dir))
        stderr = (f'<p class="muted">Last lines of its standard error:</p><pre>{_e(_shown(tail))}</pre>'
                  if tail else "")
        files = _kept_files(out_dir, row, ("record", "snapshot"))
        parts.append(
            f'<article class="failure {_status_class(row.status)}" id="{_failure_anchor(number)}">'
            f'<h3>{_e(title)} &mdash; <span class="status {_status_class(row.status)}">{_e(status)}</span></h3>'
            f'<p class="reason">{_e(_shown(reason))}</p>{stderr}'
            + (f'<p class="files">{files}</p>' if files else "") + "</article>")
    return "\n".join(parts)


def _pictures(pictures):
    if not pictures:
        return '<p class="muted">No paths to show.</p>'
    parts = []
    controller = None
    for picture in pictures:
        if picture.controller != controller:
            if controller is not None:
                parts.append("</div>")
            controller = picture.controller
            parts.append(f'<h3>{_e(controller or "(no name)")}</h3><div class="pictures">')
        caption = f"{picture.world or '?'}: {picture.trials} trial{'s' if picture.trials != 1 else ''}"
        if picture.file is None:
            parts.append(f'<figure><p class="note">{_e(picture.problem)}</p>'
                         f'<figcaption>{_e(caption)}</figcaption></figure>')
            continue
        href = _e(_href(picture.file))
        alt = _e(f"Paths of {controller} in {picture.world}")
        parts.append(f'<figure><a class="picture" href="{href}"><img src="{href}" alt="{alt}"></a>'
                     f'<figcaption>{_e(caption)}</figcaption></figure>')
    parts.append("</div>")
    return "\n".join(parts)


def _counts(rows):
    statuses = {}
    for row in rows:
        statuses[row.status or "(none)"] = statuses.get(row.status or "(none)", 0) + 1
    items = [f"<li><b>{len(rows)}</b> trials</li>"]
    items += [f'<li><b>{count}</b> <span class="status {_status_class(status)}">{_e(status)}</span></li>'
              for status, count in sorted(statuses.items(), key=lambda item: (item[0] != "ok", item[0]))]
    return f'<ul class="counts">{"".join(items)}</ul>'


def _standings(rows):
    """The standings table: a row per controller, as summary.csv has them."""
    lines = standings([row.fields for row in rows])
    if not lines:
        return '<p class="muted">No trials yet.</p>'
    scored = any(line["mean_score"] for line in lines)
    matched = any(line["matches"] for line in lines)
    heads = ["place", "controller", "trials", "ok"] + (["mean score", "sd"] if scored else []) + \
        (["matches", "won", "drawn", "lost", "points"] if matched else [])
    body = []
    for line in lines:
        cells = [line["place"], line["controller"], line["trials"], "%.0f%%" % (100 * float(line["ok_share"]))]
        if scored:
            cells += [line["mean_score"], line["score_sd"]]
        if matched:
            cells += [line[k] for k in ("matches", "wins", "draws", "losses", "points")]
        body.append("<tr>" + "".join(f'<td class="{"name" if i == 1 else "n"}">{_e(c)}</td>'
                                     for i, c in enumerate(cells)) + "</tr>")
    note = ('<p class="muted">A match is won by the robot with the highest score; a robot that did not end ok '
            'comes after those that did. Two points a win, one a draw.</p>' if matched else "")
    return ('<div class="scroll"><table id="standings"><thead><tr>'
            + "".join(f"<th>{_e(h)}</th>" for h in heads) + "</tr></thead><tbody>\n"
            + "\n".join(body) + "\n</tbody></table></div>" + note)


def _head_to_head(rows):
    """The matrix of matches: each row controller's wins, draws and losses
    against each column controller."""
    table = head_to_head([row.fields for row in rows])
    if not table:
        return ""
    names = [line["controller"] for line in standings([row.fields for row in rows])]
    heads = "".join(f'<th title="{_e(n)}">{_e(n)}</th>' for n in names)
    body = []
    for a in names:
        cells = []
        for b in names:
            cell = table.get((a, b))
            shown = "&ndash;" if a == b else (f"{cell[0]}&ndash;{cell[1]}&ndash;{cell[2]}" if cell else "")
            cells.append(f'<td class="n">{shown}</td>')
        body.append(f'<tr><th class="name">{_e(a)}</th>{"".join(cells)}</tr>')
    return (f'<section id="head-to-head"><h2>Head to head</h2><p class="muted">Won&ndash;drawn&ndash;lost of '
            f'the row\'s controller against the column\'s, over the matches where both drove.</p>'
            f'<div class="scroll"><table id="matrix"><thead><tr><th></th>{heads}</tr></thead><tbody>\n'
            + "\n".join(body) + "\n</tbody></table></div></section>")


def _match_pictures(pictures, left_out):
    if not pictures:
        return ""
    parts = ['<section id="matches"><h2>Matches</h2><p class="muted">Every robot of a match, a colour each: a '
             'circle where it started, a cross where it ended.</p><div class="pictures">']
    for picture in pictures:
        if picture.file is None:
            parts.append(f'<figure><p class="note">{_e(picture.problem)}</p>'
                         f'<figcaption>{_e(picture.title)}</figcaption></figure>')
            continue
        href = _e(_href(picture.file))
        parts.append(f'<figure><a class="picture" href="{href}"><img src="{href}" alt="{_e(picture.title)}"></a>'
                     f'<figcaption>{_e(picture.title)}</figcaption></figure>')
    parts.append("</div>")
    if left_out:
        parts.append(f'<p class="muted">and {left_out} more matches, not drawn.</p>')
    parts.append("</section>")
    return "\n".join(parts)


def render_page(out_dir, results, pictures, chart, chart_problem="", match_pictures=(), matches_left_out=0):
    """The page's text. `pictures` are the paths pictures drawn (in order),
    `chart` the chart's file relative to the output folder, or None and
    `chart_problem` saying why; `match_pictures` those of the matches."""
    out_dir = Path(out_dir)
    rows = results.rows
    failing = [index for index, row in enumerate(rows) if not row.ok]
    failure_indices = {index: number for number, index in enumerate(failing, start=1)}
    name = out_dir.resolve().name
    head = _head_to_head(rows)
    problem = f'<p class="note">{_e(results.problem)}</p>' if results.problem else ""
    sources = "".join(f' <a href="{kept}">{kept}</a>' for kept in ("campaign.toml", "results.csv")
                      if (out_dir / kept).is_file())
    chart_part = (f'<a class="picture" href="{_e(_href(chart))}"><img src="{_e(_href(chart))}" '
                  f'alt="The controllers compared on their trials\' figures"></a>'
                  '<p class="muted">Green bars: shares of the trials (ended ok, reached the goal); blue '
                  'bars: means over the trials that have the figure, with the standard deviation as a line '
                  'and a dot per trial.</p>'
                  if chart else f'<p class="muted">{_e(chart_problem)}</p>')
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Campaign report: {_e(name)}</title>
<style>
{STYLE}</style>
</head>
<body>
<main>
<header>
<h1>Campaign report</h1>
<p class="muted">{_e(name)}{" &middot; files:" + sources if sources else ""}</p>
{_counts(rows)}
<nav><a href="#standings-section">Standings</a>{'<a href="#head-to-head">Head to head</a>' if head else ""}<a href="#chart">Controllers compared</a><a href="#results">Results</a>
<a href="#failures">Trials that did not end ok ({len(failing)})</a><a href="#paths">Paths</a>{'<a href="#matches">Matches</a>' if match_pictures else ""}</nav>
</header>
{problem}
<section id="standings-section"><h2>Standings</h2>
{_standings(rows)}
</section>
{head}
<section id="chart"><h2>Controllers compared</h2>
{chart_part}
</section>
<section id="results"><h2>Results</h2>
<p class="muted">Click a column's name to sort by it, again to reverse. Hover over a start for its pose.</p>
{_table(out_dir, rows, failure_indices)}
</section>
<section id="failures"><h2>Trials that did not end ok</h2>
{_failures(out_dir, rows, failure_indices)}
</section>
<section id="paths"><h2>Paths</h2>
<p class="muted">Every trial of a controller in a world, a colour each: a circle where it started, a cross where it
ended; repeats of a start are drawn solid, dashed, dotted.</p>
{_pictures(pictures)}
</section>
{_match_pictures(match_pictures, matches_left_out)}
</main>
<script>
{SCRIPT}</script>
</body>
</html>
"""
