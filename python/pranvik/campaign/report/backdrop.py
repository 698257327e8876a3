"""The world behind the paths, taken from the trials' snapshots.

A snapshot holds the world's pixels: obstacles are exactly black. Over them
its own trial drew near the robot's path: the trail's marks, and the robot,
whose outline turns black floor white and white floor black. A robot drives
through obstacles as through free floor, so those marks also cross walls.
Near its trial's path (the start and every pose of its record) a snapshot
therefore has no say; elsewhere a pixel is an obstacle when it is black in
every snapshot that saw it. Snapshots are read until every pixel has been
seen, or MAX_SNAPSHOTS have been. A pixel that no snapshot saw is judged
from the snapshots themselves once the marks are smoothed away: narrow gaps
in black (marks across a wall, also at the world's edge) are closed, and
where the robot ended, thin black lines (its outline on the floor) are
dropped. The backdrop's size is the world's size, in the record's
coordinates.
"""

import numpy
from PIL import Image

# A snapshot larger than this is not decoded: the picture gets the world's
# size from the file's header and a plain background.
MAX_PIXELS = 16_000_000
# Snapshots read for one world, most: each one read costs a few milliseconds
# for a world of 640 x 480, and one seldom needs more than a few.
MAX_SNAPSHOTS = 24
# The robot is drawn as a circle of radius 10 with a heading line, and the
# trail's marks lie within it; one pixel more covers the pixels its outline
# rounds to. The square of this half side around a pose holds its drawing.
ROBOT_RADIUS = 11
# Gaps in black narrower than 2 * CLOSE_REACH + 1 pixels, where no snapshot
# saw the world, are taken for marks across an obstacle: a trail's marks are
# 3 pixels wide, an outline 1.
CLOSE_REACH = 2


def _spread(mask, reach, axis):
    """True where mask holds a True within `reach` pixels along `axis`
    (outside the array counts as False)."""
    size = mask.shape[axis]
    counts = numpy.cumsum(mask, axis=axis, dtype=numpy.int32)
    counts = numpy.concatenate([numpy.zeros_like(numpy.take(counts, [0], axis=axis)), counts], axis=axis)
    index = numpy.arange(size)
    upper = numpy.minimum(index + reach + 1, size)
    lower = numpy.maximum(index - reach, 0)
    return numpy.take(counts, upper, axis=axis) - numpy.take(counts, lower, axis=axis) > 0


def _dilate(mask, reach):
    """Every pixel within a square of half side `reach` of a True pixel."""
    return _spread(_spread(mask, reach, 0), reach, 1)


def _erode(mask, reach):
    """The pixels whose square of half side `reach` holds no False pixel
    (outside the array does not count)."""
    return ~_dilate(~mask, reach)


def _without_thin_lines(black):
    """Black kept where it belongs to a black square of 2 x 2: lines one
    pixel wide, straight or slanted, go."""
    blocks = black[:-1, :-1] & black[1:, :-1] & black[:-1, 1:] & black[1:, 1:]
    kept = numpy.zeros_like(black)
    kept[:-1, :-1] |= blocks
    kept[1:, :-1] |= blocks
    kept[:-1, 1:] |= blocks
    kept[1:, 1:] |= blocks
    return kept


def _closed(black):
    """The black mask with gaps narrower than 2 * CLOSE_REACH + 1 closed."""
    return _erode(_dilate(black, CLOSE_REACH), CLOSE_REACH)


def near_path(shape, xs, ys, reach=ROBOT_RADIUS):
    """The pixels of an image of `shape` (rows, columns) within a square of
    half side `reach` of any point (xs[i], ys[i]); points that are not
    finite, or too far off the image to reach it, are passed over."""
    height, width = shape
    xs = numpy.asarray(xs, dtype=numpy.float64)
    ys = numpy.asarray(ys, dtype=numpy.float64)
    with numpy.errstate(invalid="ignore"):
        inside = ((xs > -reach - 1) & (xs < width + reach + 1)
                  & (ys > -reach - 1) & (ys < height + reach + 1))
    # A grid with a margin of reach + 1 pixels on every side holds the
    # points just off the image, whose squares still reach into it.
    margin = reach + 1
    grid = numpy.zeros((height + 2 * margin, width + 2 * margin), dtype=bool)
    grid[numpy.floor(ys[inside]).astype(numpy.int64) + margin,
         numpy.floor(xs[inside]).astype(numpy.int64) + margin] = True
    if not grid.any():
        return numpy.zeros(shape, dtype=bool)
    # Only the rows and columns near a point are spread.
    rows = numpy.flatnonzero(grid.any(axis=1))
    columns = numpy.flatnonzero(grid.any(axis=0))
    top, bottom = max(rows[0] - reach, 0), min(rows[-1] + reach + 1, grid.shape[0])
    left, right = max(columns[0] - reach, 0), min(columns[-1] + reach + 1, grid.shape[1])
    grid[top:bottom, left:right] = _dilate(grid[top:bottom, left:right], reach)
    return grid[margin:margin + height, margin:margin + width]


def _bounds(mask, margin):
    """(top, bottom, left, right) of the True pixels, widened by margin and
    kept inside the mask, or None when there are none."""
    rows = numpy.flatnonzero(mask.any(axis=1))
    if rows.size == 0:
        return None
    columns = numpy.flatnonzero(mask.any(axis=0))
    return (max(rows[0] - margin, 0), min(rows[-1] + margin + 1, mask.shape[0]),
            max(columns[0] - margin, 0), min(columns[-1] + margin + 1, mask.shape[1]))


class Backdrop:
    """The world's size in pixels and its obstacles (None: not known)."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.obstacles = None  # bool array, [row][column], or None
        self._black = None     # black in every snapshot that saw the pixel
        self._seen = None      # seen in some snapshot: away from its trial's path
        self._guess = None     # for a pixel none saw: black in every smoothed snapshot

    def add(self, black, path):
        """Takes in one snapshot's black pixels; `path` is (xs, ys), the
        points where its robot stood (the start and every pose of its
        record), or None when not known: then nothing of it is passed over."""
        if path is None:
            hidden = numpy.zeros_like(black)
        else:
            hidden = near_path(black.shape, *path)
        if self._black is None:
            self._black, self._seen = black | hidden, ~hidden
            self._guess = numpy.ones_like(black)
        else:
            self._black &= black | hidden
            self._seen |= ~hidden
        if path is not None:
            self._guess_near(black, hidden, path)
        self.obstacles = numpy.where(self._seen, self._black, self._guess)

    def _guess_near(self, black, hidden, path):
        """Takes in the snapshot's smoothed black near its path: the only
        pixels that can go unseen. The smoothing is done there, with room for
        its reach."""
        area = _bounds(hidden, 2 * CLOSE_REACH + 2)
        if area is None:
            return
        top, bottom, left, right = area
        # Beyond the world's edge counts as black: marks across a wall at
        # the edge are closed like those across any other wall.
        pad = CLOSE_REACH + 1
        edges = ((pad * (top == 0), pad * (bottom == self.height)),
                 (pad * (left == 0), pad * (right == self.width)))
        near = _closed(numpy.pad(black[top:bottom, left:right], edges, constant_values=True))
        near = near[edges[0][0]:near.shape[0] - edges[0][1], edges[1][0]:near.shape[1] - edges[1][1]]
        # Where the robot stands at the end, its outline on the floor is a
        # black line one pixel wide.
        xs, ys = path
        end_x, end_y = xs[-1], ys[-1]
        if abs(end_x) < 1e9 and abs(end_y) < 1e9:
            reach = ROBOT_RADIUS + 1
            rows = slice(max(int(end_y) - reach - top, 0), max(int(end_y) + reach + 1 - top, 0))
            columns = slice(max(int(end_x) - reach - left, 0), max(int(end_x) + reach + 1 - left, 0))
            if near[rows, columns].size:
                near[rows, columns] = _without_thin_lines(near[rows, columns])
        self._guess[top:bottom, left:right] &= near

    def all_seen(self):
        return self._seen is not None and bool(self._seen.all())


def _black_pixels(snapshot):
    """(width, height, black mask or None), or None when it cannot be read."""
    try:
        with Image.open(snapshot) as picture:
            width, height = picture.size
            if width <= 0 or height <= 0:
                return None
            if width * height > MAX_PIXELS:
                return width, height, None
            pixels = numpy.asarray(picture.convert("RGB"))
    except (OSError, ValueError, SyntaxError, Image.DecompressionBombError):
        return None
    return width, height, ~pixels.any(axis=2)


def backdrop_from(snapshots):
    """The world seen in the given snapshots, or None when none reads: pairs
    of a snapshot file (or None) and its trial's path (xs, ys: where the
    robot stood, the start first), or None when not known. A snapshot whose
    path is not known is used only when no other one reads. Snapshots of
    another size than the first one read are passed over."""
    found = None
    used = 0
    pathless = []
    for snapshot, path in snapshots:
        if used == MAX_SNAPSHOTS or (found is not None and found.all_seen()):
            break
        if path is None:
            pathless.append(snapshot)
            continue
        found, used = _take_in(found, snapshot, path, used)
    for snapshot in pathless:
        if found is not None:
            break
        found, used = _take_in(found, snapshot, None, used)
    return found


def _take_in(found, snapshot, path, used):
    """(the backdrop, snapshots used) after reading one more snapshot."""
    if snapshot is None or not snapshot.is_file():
        return found, used
    read = _black_pixels(snapshot)
    if read is None:
        return found, used
    width, height, black = read
    if found is None:
        found = Backdrop(width, height)
    elif (width, height) != (found.width, found.height):
        return found, used
    if black is not None:
        found.add(black, path)
    return found, used + 1
