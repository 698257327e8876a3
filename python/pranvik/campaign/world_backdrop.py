"""The world behind the paths, taken from the trials' snapshots.

A snapshot holds the world's pixels: obstacles are exactly black, and the
trail and the robot of its own trial are drawn over it, the robot black too.
Where the trial's record ends, the robot hides the world: there the snapshot
has no say. Elsewhere a pixel is an obstacle when it is black in every
snapshot at hand. Its size is the world's size, in the record's coordinates.
"""

import numpy
from PIL import Image

# A snapshot larger than this is not decoded: the picture gets the world's
# size from the file's header and a plain background.
MAX_PIXELS = 16_000_000
# Snapshots combined for one world: a few are enough to wipe the robots.
MAX_SNAPSHOTS = 6
# The robot is drawn as a circle of radius 10 with a heading line; one pixel
# more covers the pixels its outline rounds to.
ROBOT_RADIUS = 11


class Backdrop:
    """The world's size in pixels and its obstacles (None: not known)."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.obstacles = None  # bool array, [row][column], or None
        self._black = None     # black in every snapshot where it was seen
        self._seen = None      # seen in some snapshot: not under its robot

    def add(self, black, robot_at):
        """Takes in one snapshot's black pixels; `robot_at` (x, y) is where
        its robot hides the world, or None when not known."""
        hidden = numpy.zeros_like(black)
        if robot_at is not None and all(abs(v) < 1e6 for v in robot_at):
            x, y = robot_at
            rows, columns = numpy.ogrid[: black.shape[0], : black.shape[1]]
            hidden = (columns - x) ** 2 + (rows - y) ** 2 <= ROBOT_RADIUS ** 2
        if self._black is None:
            self._black, self._seen = black | hidden, ~hidden
        else:
            self._black &= black | hidden
            self._seen |= ~hidden
        self.obstacles = self._black & self._seen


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
    of a snapshot file (or None) and where the robot stands in it (x, y, or
    None when not known). Snapshots of another size than the first one read
    are passed over."""
    found = None
    used = 0
    for snapshot, robot_at in snapshots:
        if used == MAX_SNAPSHOTS:
            break
        if snapshot is None or not snapshot.is_file():
            continue
        read = _black_pixels(snapshot)
        if read is None:
            continue
        width, height, black = read
        if found is None:
            found = Backdrop(width, height)
        elif (width, height) != (found.width, found.height):
            continue
        if black is not None:
            found.add(black, robot_at)
        used += 1
    return found
