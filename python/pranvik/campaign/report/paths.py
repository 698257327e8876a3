"""One picture per controller and world: every trial's path over the world,
a colour each, with a legend naming the trial's start and repeat."""

import colorsys
import warnings

import numpy
from matplotlib.figure import Figure
from matplotlib.lines import Line2D

from .picture_text import plain
from ..measure.record import read_path

OBSTACLE = (0.27, 0.27, 0.27)
DPI = 100
# Inches given to the world: the page shows two pictures side by side, a
# little smaller than this, and the legend's texts must still read there.
WORLD_INCHES = 7.5
LEGEND_POINTS = 12
# Trials named in the legend; past this many, colours no longer tell trials
# apart and the legend says how many more there are.
MOST_NAMED = 40
# Repeats are drawn solid, dashed, dotted, ...: a later repeat that follows
# an earlier one's path exactly lets the earlier colour show between dashes.
REPEAT_DASHES = ["solid", (0, (5, 3)), (0, (1.5, 2.5)), (0, (8, 3, 2, 3))]


def trial_colours(count):
    """`count` colours told apart easily: matplotlib's tables while they
    last, then evenly spaced hues."""
    from matplotlib import colormaps

    if count <= 10:
        return [colormaps["tab10"](i) for i in range(count)]
    if count <= 20:
        return [colormaps["tab20"](i) for i in range(count)]
    return [colorsys.hsv_to_rgb(i / count, 0.85, 0.55 + 0.35 * (i % 2)) for i in range(count)]


def _dashes(trial):
    repeat = trial.number("repeat")
    index = int(repeat) - 1 if repeat is not None and 1 <= repeat <= 1e6 else 0
    return REPEAT_DASHES[index % len(REPEAT_DASHES)]


def _world_image(backdrop):
    picture = numpy.ones((backdrop.height, backdrop.width, 3), dtype=numpy.float32)
    if backdrop.obstacles is not None:
        picture[backdrop.obstacles] = OBSTACLE
    return picture


def _bounds(backdrop, paths):
    """(width, height) of the area shown: the world, or else the paths' extent."""
    if backdrop is not None:
        return backdrop.width, backdrop.height
    xs = [x for path in paths if path for x in path.xs]
    ys = [y for path in paths if path for y in path.ys]
    return (max(xs, default=0) + 20, max(ys, default=0) + 20)


def draw_paths(target, title, trials, backdrop, out_dir, labels=None):
    """Writes the picture to `target`: `trials` are the TrialRows of one
    controller in one world, or of the robots of one match, `backdrop` the
    world (or None); labels: the legend's names of the trials (by default
    their start and repeat, and their status when not ok)."""
    paths = [read_path(path) if (path := trial.file(out_dir, "record")) else None
             for trial in trials]
    width, height = _bounds(backdrop, paths)
    aspect = height / width if width > 0 else 0.75
    world_height = min(max(WORLD_INCHES * aspect, 2.0), 12.0)

    # The world fills the figure; the title and the legend below it are
    # taken in when saving (bbox_inches="tight").
    figure = Figure(figsize=(WORLD_INCHES, world_height), dpi=DPI)
    axes = figure.add_axes([0.0, 0.0, 1.0, 1.0])
    if backdrop is not None:
        axes.imshow(_world_image(backdrop), interpolation="nearest")
    axes.set_xlim(-0.5, width - 0.5)
    axes.set_ylim(height - 0.5, -0.5)
    axes.set_aspect("equal", adjustable="box")
    axes.set_xticks([])
    axes.set_yticks([])
    axes.set_title(plain(title, 60), fontsize=14, loc="left")

    handles = [Line2D([], [], ls="", marker="o", markersize=7, markerfacecolor="white",
                      markeredgecolor="black", label="start"),
               Line2D([], [], ls="", marker="X", markersize=8, color="black", label="end")]
    if labels is None:
        labels = [trial.label() if trial.ok else f"{trial.label()} {trial.status or 'no status'}" for trial in trials]
    for trial, path, colour, label in zip(trials, paths, trial_colours(len(trials)), labels):
        if not path:
            label += " (no path)"
            handles.append(Line2D([], [], color=colour, lw=2, ls=":", label=plain(label, 40)))
            continue
        xs, ys = path.thinned()
        line, = axes.plot(xs, ys, color=colour, lw=1.6, ls=_dashes(trial),
                          solid_joinstyle="round", label=plain(label, 40))
        axes.plot(*path.start(), ls="", marker="o", markersize=7, markerfacecolor="white",
                  markeredgecolor=colour, markeredgewidth=1.8)
        axes.plot(*path.end(), ls="", marker="X", markersize=7, color=colour,
                  markeredgecolor="white", markeredgewidth=0.6)
        handles.append(line)
    if len(trials) > MOST_NAMED:
        handles = handles[: 2 + MOST_NAMED]
        handles.append(Line2D([], [], ls="", label=f"and {len(trials) - MOST_NAMED} more"))
    longest = max(len(handle.get_label()) for handle in handles)
    columns = max(1, min(len(handles), int(WORLD_INCHES * 72 / ((longest * 0.6 + 3.6) * LEGEND_POINTS))))
    axes.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.01), ncol=columns,
                frameon=False, fontsize=LEGEND_POINTS, handlelength=2.2, columnspacing=1.2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a glyph missing from the font is drawn as a box
        figure.savefig(target, dpi=DPI, bbox_inches="tight", pad_inches=0.12, facecolor="white")
