"""A world's free area, found by the simulator itself: the robot is put at
the centre of every cell of a grid over the world and asked whether a bumper
touches there, so that text and picture worlds are measured by the same
rules as the trials. From it: the start poses drawn with a seed, and the
share of the free area a trial's path visited.

A cell is free when the robot placed at its centre touches nothing. The free
area of a start is the free cells joined to its cell side by side (so the
outside of a walled world does not count for a start inside it). Random
starts are drawn from the largest such region, at cells whose nearest sonar
reading is at least the campaign's clearance.
"""

import collections
import os
import random
import struct

from .. import simulator

CELL = 10           # pixels: the robot's radius
MAX_CELLS = 20000   # a larger world gets larger cells
# Where the robot can be put: the protocol carries a position in tenths,
# five characters each. So a campaign's world is at most this wide and high.
POSITION_LOW, POSITION_HIGH = -999.9, 9999.9
LARGEST_SIDE = 10000
# What the simulator loads: text of at most 4 MB, pictures of at most this
# many pixels (a file of them takes at most 4 bytes a pixel, and its header).
TEXT_BYTES = 4 << 20
PICTURE_PIXELS = 33_554_432
PICTURE_BYTES = PICTURE_PIXELS * 4 + (1 << 20)


class WorldError(Exception):
    """A world whose size cannot be read, or too small a free area."""


def world_size(path):
    """(width, height) of a text world (its first two numbers) or of a BMP
    or PNG picture (from its header)."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:2] == b"BM" and len(head) >= 26:
            width, height = struct.unpack("<ii", head[18:26])
            height = abs(height)
        elif head[:8] == b"\x89PNG\r\n\x1a\n" and len(head) >= 24:
            width, height = struct.unpack(">II", head[16:24])
        else:
            f.seek(0)
            words = f.read(4096).split()
            try:
                width, height = int(words[0]), int(words[1])
            except (IndexError, ValueError):
                raise WorldError(f"cannot read the size of the world {path}") from None
    if width <= 0 or height <= 0:
        raise WorldError(f"the world {path} has no area ({width} x {height})")
    return width, height


def check_world(path):
    """WorldError when the world is one a campaign cannot use: a file larger
    than any the simulator loads, a picture of more pixels than it takes, or
    a world wider or higher than the positions the robot can be put at.
    Looks at the file's size and header only."""
    size = os.path.getsize(path)
    text = path.endswith("d")  # as the simulator tells a text world
    if size > (TEXT_BYTES if text else PICTURE_BYTES):
        raise WorldError(f"a file of {size / (1 << 20):.0f} MB, larger than the simulator loads "
                         f"({TEXT_BYTES >> 20} MB of text, pictures of at most {PICTURE_PIXELS:,} pixels)")
    width, height = world_size(path)
    if not text and width * height > PICTURE_PIXELS:
        raise WorldError(f"a picture of {width} x {height} pixels, more than the simulator takes "
                         f"({PICTURE_PIXELS:,})")
    if width > LARGEST_SIDE or height > LARGEST_SIDE:
        raise WorldError(f"{width} x {height} pixels: a campaign's world is at most {LARGEST_SIDE} pixels wide "
                         f"and high (the robot's positions go to {POSITION_HIGH:g} on the wire)")


def grid(width, height):
    """(cell, columns, rows) of the grid over a world: cells of CELL pixels,
    larger in a world of more than MAX_CELLS of them."""
    cell = CELL
    while -(-width // cell) * -(-height // cell) > MAX_CELLS:
        cell += CELL
    return cell, -(-width // cell), -(-height // cell)


def cell_centre(column, row, cell):
    """Where the robot is put for a cell: its centre, within the positions
    the protocol carries (the last cells of a world near the largest side
    may reach past them)."""
    return (min(column * cell + cell / 2.0, POSITION_HIGH), min(row * cell + cell / 2.0, POSITION_HIGH))


class FreeArea:
    """The grid of cells over one world: which are free, their nearest
    sonar reading, and the side-by-side regions of free cells."""

    def __init__(self, width, height, cell, free, nearest):
        self.width, self.height, self.cell = width, height, cell
        self.columns = -(-width // cell)
        self.rows = -(-height // cell)
        self.free = free          # bytes, one per cell, row by row: 1 free
        self.nearest = nearest    # bytes: the nearest sonar reading at the cell's centre
        self.region = self._regions()
        self._cells = {}  # region number: its cells, as first asked for

    def to_plain(self):
        return {"width": self.width, "height": self.height, "cell": self.cell, "free": self.free,
                "nearest": self.nearest}

    @classmethod
    def from_plain(cls, plain):
        return cls(plain["width"], plain["height"], plain["cell"], plain["free"], plain["nearest"])

    def centre(self, index):
        row, column = divmod(index, self.columns)
        return cell_centre(column, row, self.cell)

    def cell_of(self, x, y):
        """The index of the cell holding the point, or None off the world."""
        if not (0 <= x < self.columns * self.cell and 0 <= y < self.rows * self.cell):
            return None
        return int(y // self.cell) * self.columns + int(x // self.cell)

    def _regions(self):
        """A region number per cell (0 for a cell that is not free)."""
        region = [0] * len(self.free)
        count = 0
        for first in range(len(self.free)):
            if not self.free[first] or region[first]:
                continue
            count += 1
            region[first] = count
            queue = collections.deque([first])
            while queue:
                index = queue.popleft()
                row, column = divmod(index, self.columns)
                for r, c in ((row - 1, column), (row + 1, column), (row, column - 1), (row, column + 1)):
                    if 0 <= r < self.rows and 0 <= c < self.columns:
                        other = r * self.columns + c
                        if self.free[other] and not region[other]:
                            region[other] = count
                            queue.append(other)
        return region

    def region_cells(self, x, y):
        """The free cells of the region holding the point: a set of indices
        (empty when the point's cell is not free)."""
        index = self.cell_of(x, y)
        if index is None or not self.region[index]:
            return set()
        number = self.region[index]
        if number not in self._cells:
            self._cells[number] = frozenset(i for i, r in enumerate(self.region) if r == number)
        return self._cells[number]

    def random_starts(self, count, seed, clearance):
        """count poses (x, y, heading) drawn with seed from the largest free
        region's cells of at least clearance."""
        sizes = collections.Counter(r for r in self.region if r)
        if not sizes:
            raise WorldError("no free cell")
        largest = min(sizes, key=lambda r: (-sizes[r], r))
        cells = [i for i, r in enumerate(self.region) if r == largest and self.nearest[i] >= clearance]
        if len(cells) < count:
            raise WorldError(f"only {len(cells)} free cells have a clearance of {clearance}, "
                             f"fewer than the {count} random starts")
        rng = random.Random(seed)
        poses = []
        for index in rng.sample(cells, count):
            x, y = self.centre(index)
            poses.append((x, y, float(rng.randrange(-179, 181))))
        return poses

    def random_groups(self, count, robots, seed, clearance):
        """count starts of robots poses each, drawn with seed as random_starts
        draws them, the robots of a start at least two radii and clearance
        apart, so that none starts on another."""
        sizes = collections.Counter(r for r in self.region if r)
        if not sizes:
            raise WorldError("no free cell")
        largest = min(sizes, key=lambda r: (-sizes[r], r))
        cells = [i for i, r in enumerate(self.region) if r == largest and self.nearest[i] >= clearance]
        apart = 2 * CELL + clearance
        rng = random.Random(seed)
        groups = []
        for _ in range(count):
            order = rng.sample(cells, len(cells))
            chosen = []
            for index in order:
                x, y = self.centre(index)
                if all((x - cx) ** 2 + (y - cy) ** 2 >= apart * apart for cx, cy in chosen):
                    chosen.append((x, y))
                    if len(chosen) == robots:
                        break
            if len(chosen) < robots:
                raise WorldError(f"{robots} robots do not fit {apart} pixels apart in the free cells with a "
                                 f"clearance of {clearance}")
            groups.append(tuple((x, y, float(rng.randrange(-179, 181))) for x, y in chosen))
        return groups

    def visited_share(self, points, x, y):
        """The share of the free region of the start (x, y) whose cells the
        path through points (x, y pairs) passed through; None when the start
        is not in a free cell."""
        cells = self.region_cells(x, y)
        if not cells:
            return None
        visited = set()
        last = (x, y)
        for point in points:
            # Steps longer than half a cell are cut, so no cell is jumped.
            steps = max(1, int(max(abs(point[0] - last[0]), abs(point[1] - last[1])) * 2 // self.cell) + 1)
            for k in range(1, steps + 1):
                index = self.cell_of(last[0] + (point[0] - last[0]) * k / steps,
                                     last[1] + (point[1] - last[1]) * k / steps)
                if index is not None:
                    visited.add(index)
            last = point
        visited.add(self.cell_of(x, y))
        return len(visited & cells) / len(cells)


def probe(world, program=None):
    """The FreeArea of a world file, measured in a simulator of its own."""
    check_world(world)
    width, height = world_size(world)
    cell, columns, rows = grid(width, height)
    free, nearest = bytearray(columns * rows), bytearray(columns * rows)
    with simulator.launch(world, program=program, timeout=30.0) as robot:
        lockstep_g = _serves_advance(robot)
        for row in range(rows):
            for column in range(columns):
                robot.place(*cell_centre(column, row, cell), 0.0)
                # The readings after a tick, away from the robot's last image.
                if lockstep_g:
                    state = robot.advance(0.0, 0.0)
                else:
                    robot.step()
                    state = robot.state()
                index = row * columns + column
                free[index] = not any(state.bumpers)
                nearest[index] = min(state.sonars)
    return FreeArea(width, height, cell, bytes(free), bytes(nearest))


def cached_probe(world, program):
    """probe(), kept in the user's cache folder by the world's content and
    the program's build: a campaign run again, or another campaign on the
    same world, finds it there."""
    import hashlib
    import json
    with open(world, "rb") as f:
        data = f.read()
    try:
        info = os.stat(program)
        build = f"{os.path.realpath(program)}:{info.st_size}:{info.st_mtime_ns}"
    except OSError:
        build = program
    key = hashlib.sha256(data + b"\0" + build.encode()).hexdigest()[:32]
    folder = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "pranvik", "free-area")
    path = os.path.join(folder, key + ".json")
    try:
        with open(path) as f:
            plain = json.load(f)
        plain["free"], plain["nearest"] = bytes.fromhex(plain["free"]), bytes.fromhex(plain["nearest"])
        return FreeArea.from_plain(plain)
    except (OSError, ValueError, KeyError, TypeError):
        pass
    area = probe(world, program)
    plain = area.to_plain()
    plain["free"], plain["nearest"] = plain["free"].hex(), plain["nearest"].hex()
    try:
        os.makedirs(folder, exist_ok=True)
        partial = f"{path}.{os.getpid()}.partial"
        with open(partial, "w") as f:
            json.dump(plain, f)
        os.replace(partial, path)
    except OSError:
        pass  # no cache: measured again next time
    return area


def _serves_advance(robot):
    """Whether the simulator knows G: asked through its --help once."""
    return "--trials" in help_text(robot.simulator.process.args[0])


_HELP = {}


def help_text(program):
    """The program's --help output (cached per program)."""
    if program not in _HELP:
        import subprocess
        try:
            _HELP[program] = subprocess.run([program, "--help"], capture_output=True, text=True,
                                            timeout=60, env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
        except (OSError, subprocess.SubprocessError):
            _HELP[program] = ""
    return _HELP[program]
