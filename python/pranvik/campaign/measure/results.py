"""results.csv: one row per finished trial, header first, numbers in the C
locale. Rows are appended as trials finish (so an interrupted campaign keeps
them) and put in trial order once the campaign ends; a rerun reads them to
skip the trials already done, and the report reads them to show them: both
through read_table()."""

import csv
import io
import os

COLUMNS = ("trial,controller,world,start,start_x,start_y,start_heading,repeat,seed,status,reason,"
           "ticks,sim_seconds,distance,touches,touch_ticks,closest_sonar,visited_share,"
           "goal_reached,goal_seconds,place_tried,wall_seconds,record,snapshot").split(",")
STATUSES = ("ok", "crashed", "timed-out", "never-connected", "touched", "limit", "short", "error")
NAME = "results.csv"


def columns(robots=1, score=False):
    """The columns of a campaign's results: a match's rows (a row per robot)
    add the match, the robot and its opponents, and the figures between the
    robots; a score its column."""
    names = list(COLUMNS)
    if robots > 1:
        names[1:1] = ["match", "robot"]
        at = names.index("closest_sonar") + 1
        names[at:at] = ["robot_touches", "closest_robot"] + [f"closest_r{k}" for k in range(1, robots + 1)]
        names.insert(names.index("controller") + 1, "opponents")
    if score:
        names.insert(names.index("wall_seconds"), "score")
    return names


def match_fields(trial, figures, robots):
    """A match row's own columns."""
    fields = {"match": str(trial["match"]), "robot": str(trial["robot"]),
              "opponents": " ".join(name for k, name in enumerate(trial["lineup"], 1) if k != trial["robot"]),
              "robot_touches": number(figures.get("robot_touches"), 0),
              "closest_robot": number(figures.get("closest_robot"), 1)}
    closest = figures.get("closest_to") or {}
    for k in range(1, robots + 1):
        fields[f"closest_r{k}"] = number(closest.get(k), 1)
    return fields


def number(value, digits):
    """A figure as text: empty for None, fixed digits for a float."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    return "%.*f" % (digits, value)


def make_row(trial, world_name, status, reason, figures, wall_seconds, kept):
    """A row from a trial, its status and reason, its figures, and kept: the
    (record, snapshot) files kept, each relative or empty."""
    x, y, heading = trial["pose"]
    return {
        "trial": str(trial["trial"]), "controller": trial["controller"], "world": world_name,
        "start": f"s{trial['start']}", "start_x": number(float(x), 1), "start_y": number(float(y), 1),
        "start_heading": number(float(heading), 1), "repeat": str(trial["repeat"]), "seed": str(trial["seed"]),
        "status": status, "reason": reason,
        "ticks": number(figures.get("ticks"), 0), "sim_seconds": number(figures.get("sim_seconds"), 1),
        "distance": number(figures.get("distance"), 1), "touches": number(figures.get("touches"), 0),
        "touch_ticks": number(figures.get("touch_ticks"), 0),
        "closest_sonar": number(figures.get("closest_sonar"), 0),
        "visited_share": number(figures.get("visited_share"), 4),
        "goal_reached": number(figures.get("goal_reached"), 0), "goal_seconds": number(figures.get("goal_seconds"), 1),
        "place_tried": number(figures.get("place_tried"), 0),
        "wall_seconds": number(wall_seconds, 2), "record": kept[0], "snapshot": kept[1],
    }


class Table:
    """What read_table() found: the header (None when there is none), the
    rows as csv.DictReader gives them (a missing field None, extra fields
    under the key None), whether the reading stopped at the most rows asked
    for, and the error that stopped it (None when nothing did)."""

    def __init__(self):
        self.header = None
        self.rows = []
        self.cut = False
        self.error = None


def read_table(out, most=None):
    """OUT/results.csv as it is, leniently: the rows up to the first damage
    or the first `most`. Bytes that are not UTF-8 read as lone surrogates
    (see damaged())."""
    table = Table()
    try:
        with open(os.path.join(out, NAME), newline="", encoding="utf-8", errors="surrogateescape") as f:
            reader = csv.DictReader(f)
            table.header = reader.fieldnames
            for row in reader:
                if len(table.rows) == most:
                    table.cut = True
                    break
                table.rows.append(row)
    except (OSError, csv.Error) as error:
        table.error = error
    return table


def damaged(text):
    """Whether a text read by read_table() held bytes that are not UTF-8."""
    return any("\udc80" <= c <= "\udcff" for c in text)


def read(out, names=COLUMNS):
    """The rows already in OUT/results.csv, by trial number (a damaged or
    cut line is dropped: that trial runs again); names: the columns the
    campaign's results have (a file with others is run afresh)."""
    table = read_table(out)
    if table.header != list(names):
        return {}
    rows = {}
    for row in table.rows:
        if None in row or any(row[c] is None or damaged(row[c]) for c in names) or row["status"] not in STATUSES:
            continue
        try:
            rows[int(row["trial"])] = row
        except ValueError:
            continue
    return rows


class Writer:
    """Appends rows to OUT/results.csv as they come, each written whole at
    once. A write that fails (a full disk) raises OSError and leaves the
    file as it was: every row before it kept, no part of a row."""

    def __init__(self, out, rows, names=COLUMNS):
        self.names = list(names)
        self.path = os.path.join(out, NAME)
        self.rows = dict(rows)
        self._write_all(self.rows)
        self.fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
        self.size = os.fstat(self.fd).st_size

    def add(self, row):
        text = io.StringIO()
        csv.DictWriter(text, self.names, lineterminator="\n").writerow(row)
        data = text.getvalue().encode("utf-8")
        try:
            written = 0
            while written < len(data):
                written += os.write(self.fd, data[written:])
        except OSError:
            try:
                os.ftruncate(self.fd, self.size)
            except OSError:
                pass
            raise
        self.size += len(data)
        self.rows[int(row["trial"])] = row

    def close(self):
        """Closes the file with the rows in trial order (when that cannot be
        written, the file stays as appended, and OSError says why)."""
        os.close(self.fd)
        self._write_all(self.rows)

    def _write_all(self, rows):
        partial = self.path + ".partial"
        try:
            with open(partial, "w", newline="", encoding="utf-8") as f:
                writer = csv.DictWriter(f, self.names, lineterminator="\n")
                writer.writeheader()
                for trial in sorted(rows):
                    writer.writerow(rows[trial])
            os.replace(partial, self.path)
        except OSError:
            try:
                os.remove(partial)
            except OSError:
                pass
            raise
