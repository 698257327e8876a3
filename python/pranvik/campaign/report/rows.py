"""The rows of results.csv as the report reads them (with the one reader,
measure.results.read_table): leniently.

The report is written after every campaign, also one cut short or one whose
results file was edited by hand, so a missing column is an empty value, a
number that does not read is no number, and a damaged file gives the rows
before the damage (and says so).
"""

import math
from pathlib import Path, PurePath

from ..measure import results

# A page with more rows than this would not open in a browser usefully.
MAX_ROWS = 100_000


def _readable(text):
    """A text of results.csv with the bytes that are not UTF-8 shown as
    replacement characters (U+FFFD)."""
    if not results.damaged(text):
        return text
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


class TrialRow:
    """One row of results.csv: its texts by column name, and what the report
    derives from them."""

    def __init__(self, fields):
        self.fields = {key: _readable(value or "") for key, value in fields.items() if key is not None}

    def text(self, key):
        return self.fields.get(key, "").strip()

    def number(self, key):
        """The column as a finite number, or None (empty or not a number)."""
        try:
            value = float(self.text(key))
        except ValueError:
            return None
        return value if math.isfinite(value) else None

    def flag(self, key):
        """True, False, or None for an empty or unreadable column."""
        text = self.text(key).lower()
        if text in ("1", "true", "yes"):
            return True
        if text in ("0", "false", "no"):
            return False
        return None

    @property
    def controller(self):
        return self.text("controller")

    @property
    def world(self):
        return self.text("world")

    @property
    def world_stem(self):
        """The world's file name without its suffix: "maze" for worlds/maze.wld."""
        world = self.world.replace("\\", "/")
        return PurePath(world).stem if world else ""

    @property
    def status(self):
        return self.text("status")

    @property
    def ok(self):
        return self.status == "ok"

    def label(self):
        """How the trial is named in a legend: its start and repeat."""
        start = self.text("start") or "?"
        repeat = self.text("repeat") or "?"
        return f"{start} r{repeat}"

    def file(self, out_dir, key):
        """The file named in a column (relative to the output folder), or None."""
        name = self.text(key)
        return Path(out_dir, name) if name else None

    def log_name(self):
        """The controller's standard error tail, kept beside the record
        (relative to the output folder), or None."""
        for key in ("record", "snapshot"):
            name = self.text(key)
            try:
                return str(PurePath(name).with_suffix(".log")) if name else None
            except ValueError:  # a name such as "." has no suffix to change
                continue
        return None

    def log_file(self, out_dir):
        name = self.log_name()
        return Path(out_dir, name) if name else None


class Results:
    """Every row read, and what went wrong reading them (None when nothing)."""

    def __init__(self, rows, problem=None):
        self.rows = rows
        self.problem = problem

    def controllers(self):
        """Controller names in the order they first appear."""
        return list(dict.fromkeys(row.controller for row in self.rows))

    def worlds(self):
        return list(dict.fromkeys(row.world_stem for row in self.rows))


def read_results(out_dir):
    table = results.read_table(out_dir, MAX_ROWS)
    rows = [TrialRow(fields) for fields in table.rows]
    if table.cut:
        return Results(rows, f"only the first {MAX_ROWS} rows of results.csv are shown")
    if isinstance(table.error, FileNotFoundError):
        return Results(rows, "there is no results.csv: no trial has finished yet")
    if table.error is not None:
        where = f" after row {len(rows)}" if rows else ""
        return Results(rows, f"results.csv could not be read{where}: {table.error}")
    return Results(rows)
