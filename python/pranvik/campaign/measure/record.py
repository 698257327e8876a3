"""The path of one trial, read from its record CSV.

A record has a header (tick,time,x,y,...) and a row per tick; it may end with a
line starting with "#" when a limit ended the trial, and it may be cut short
when the trial was killed. Every row that does not read as numbers is skipped,
so a damaged record still gives what it holds.
"""

import array
import math
from pathlib import Path

# A record longer than this is read up to here: a picture needs no more.
MAX_ROWS = 1_000_000
MAX_BYTES = 256 * 1024 * 1024
MAX_LINE = 64 * 1024
# Points drawn per path: more would not show at a picture's size.
MAX_DRAWN_POINTS = 4000


class TrialPath:
    """The x and y of every tick read (world pixels, y downwards)."""

    def __init__(self):
        self.xs = array.array("d")
        self.ys = array.array("d")

    def __len__(self):
        return len(self.xs)

    def start(self):
        return (self.xs[0], self.ys[0]) if self.xs else None

    def end(self):
        return (self.xs[-1], self.ys[-1]) if self.xs else None

    def thinned(self, most=MAX_DRAWN_POINTS):
        """At most `most` points, evenly spaced, the first and last kept."""
        count = len(self.xs)
        if count <= most:
            return list(self.xs), list(self.ys)
        stride = math.ceil(count / (most - 1))
        indices = list(range(0, count, stride))
        if indices[-1] != count - 1:
            indices.append(count - 1)
        return [self.xs[i] for i in indices], [self.ys[i] for i in indices]


def _column_indices(header):
    names = [name.strip() for name in header.split(",")]
    try:
        return names.index("x"), names.index("y")
    except ValueError:
        return None


def read_path(record):
    """The path in the record file, or None when the file cannot be read or
    is not a record (no x and y columns)."""
    path = TrialPath()
    record = Path(record)
    if not record.is_file():  # a folder or a pipe would not read as a record
        return None
    try:
        with record.open("r", encoding="utf-8", errors="replace", newline="") as lines:
            indices = _column_indices(lines.readline(MAX_LINE))
            if indices is None:
                return None
            x_index, y_index = indices
            wanted = max(x_index, y_index)
            read = 0
            inside_long_line = False
            while read <= MAX_BYTES and len(path) < MAX_ROWS:
                line = lines.readline(MAX_LINE)
                if not line:
                    break
                read += len(line)
                # A line longer than any record row is skipped to its end, and
                # so is a last row cut short.
                was_inside, inside_long_line = inside_long_line, not line.endswith("\n")
                if was_inside or inside_long_line or line.startswith("#"):
                    continue
                fields = line.split(",", wanted + 1)
                if len(fields) <= wanted:
                    continue
                try:
                    x, y = float(fields[x_index]), float(fields[y_index])
                except ValueError:
                    continue
                if math.isfinite(x) and math.isfinite(y):
                    path.xs.append(x)
                    path.ys.append(y)
    except OSError:
        return None
    return path
