"""A simulator's record of a trial, read the same way for everyone: for the
trial's figures (from the record's bytes, on the worker) and for the paths
pictures (from the record kept in the output folder).

A record has a header (tick,time,x,y,heading,speed,turn_rate, 16 sonars, 20
bumpers), then one row per tick, and may end with a line starting with "#"
saying what ended the trial ("# ended: tick limit 600", "# ended: idle 30
s"). Between the rows, "# refused: ..." says that the controller tried to
place the robot or start a trial (the simulator's --refuse-place), and
"# tried: ..." that another client started one. It may be cut short when
the trial was killed. A row that is not 43
finite numbers (a damaged line, a last row cut short) is skipped, so a
damaged record still gives what it holds.
"""

import array
import io
import math
from pathlib import Path

HEADER_START = "tick,"
COLUMNS = 43
X, Y = 2, 3
SONARS = slice(7, 23)
BUMPERS = slice(23, 43)

# A line longer than any row is skipped to its end, read this much at a time.
MAX_LINE = 64 * 1024
# A record file longer than this is read up to here: a picture needs no more.
MAX_ROWS = 1_000_000
MAX_BYTES = 256 * 1024 * 1024
# Points drawn per path: more would not show at a picture's size.
MAX_DRAWN_POINTS = 4000


class Reading:
    """Reads the lines of a record one at a time: whether it has its header,
    its closing remark (None when it has none), whether a place or a new
    trial was tried, and how many lines were skipped as damaged."""

    def __init__(self, lines, most_rows=None, most_bytes=None):
        self.header = False
        self.ended = None
        self.place_tried = False
        self.malformed = 0
        self._lines, self._most_rows, self._most_bytes = lines, most_rows, most_bytes

    def rows(self):
        """The rows, each a list of 43 numbers, in order."""
        count = read = 0
        first = True
        inside_long_line = False
        while (self._most_rows is None or count < self._most_rows) and \
                (self._most_bytes is None or read <= self._most_bytes):
            line = self._lines.readline(MAX_LINE)
            if not line:
                break
            read += len(line)
            # A line longer than MAX_LINE comes in pieces: all of it is skipped.
            was_inside, inside_long_line = inside_long_line, len(line) == MAX_LINE and not line.endswith("\n")
            if was_inside or inside_long_line:
                if not was_inside:
                    self.malformed += 1
                continue
            line = line.rstrip("\r\n")
            if first:
                first = False
                if line.startswith(HEADER_START):
                    self.header = True
                    continue
            if line.startswith("#"):
                remark = line[1:].strip()
                if remark.startswith(("refused:", "tried:")):
                    self.place_tried = True
                else:
                    self.ended = remark[len("ended:"):].strip() if remark.startswith("ended:") else remark
                continue
            row = parse_row(line)
            if row is None:
                self.malformed += 1
                continue
            count += 1
            yield row


def parse_row(line):
    """A row's 43 numbers, or None when the line is not a whole row."""
    fields = line.split(",")
    if len(fields) != COLUMNS:
        return None
    try:
        row = list(map(float, fields))
    except ValueError:
        return None
    return row if all(map(math.isfinite, row)) else None


class Record:
    """The rows of a record held in memory (lists of numbers), its closing
    remark and whether a place or a new trial was tried."""

    def __init__(self, data):
        reading = Reading(io.StringIO(data.decode("utf-8", "replace"), newline=""))
        self.rows = list(reading.rows())
        self.ended = reading.ended
        self.place_tried = reading.place_tried
        self.malformed = reading.malformed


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


def read_path(record):
    """The path in the record file (its first MAX_ROWS rows), or None when
    the file cannot be read or is not a record (no header)."""
    path = TrialPath()
    record = Path(record)
    if not record.is_file():  # a folder or a pipe would not read as a record
        return None
    try:
        with record.open("r", encoding="utf-8", errors="replace", newline="") as lines:
            reading = Reading(lines, MAX_ROWS, MAX_BYTES)
            for row in reading.rows():
                if not reading.header:
                    return None
                path.xs.append(row[X])
                path.ys.append(row[Y])
    except OSError:
        return None
    return path if reading.header else None
