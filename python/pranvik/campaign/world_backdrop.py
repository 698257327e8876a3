"""The world behind the paths, taken from the trials' snapshots.

A snapshot holds the world's pixels: obstacles are exactly black, and the
trail and the robot of its own trial are drawn over it. Only the black pixels
are kept, less the robot's (black too) where the trial's record ends, and only
those black in every snapshot at hand. Its size is the world's size, in the
record's coordinates.
"""

import numpy
from PIL import Image

# A snapshot larger than this is not decoded: the picture gets the world's
# size from the file's header and a plain background.
MAX_PIXELS = 16_000_000
# Snapshots combined for one world: a few are enough to wipe the robots.
MAX_SNAPSHOTS = 6
# The robot is drawn as a circle of radius 10 with a heading line; a little
# more is cleared for the pixels its outline rounds to.
ROBOT_CLEARED_RADIUS = 12


class Backdrop:
    """The world's size in pixels and its obstacles (None: not known)."""

    def __init__(self, width, height, obstacles=None):
        self.width = width
        self.height = height
        self.obstacles = obstacles  # bool array, [row][column], or None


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


def _clear_robot(black, at):
    x, y = at
    rows, columns = numpy.ogrid[: black.shape[0], : black.shape[1]]
    black[(columns - x) ** 2 + (rows - y) ** 2 <= ROBOT_CLEARED_RADIUS ** 2] = False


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
        if black is not None and robot_at is not None:
            _clear_robot(black, robot_at)
        if found is None:
            found = Backdrop(width, height, black)
        elif (width, height) != (found.width, found.height):
            continue
        elif black is not None and found.obstacles is not None:
            found.obstacles &= black
        used += 1
    return found
