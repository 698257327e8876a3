"""One chart comparing the controllers on the main figures of their trials.

A panel per figure, a bar per controller: the share of trials that ended ok,
then the mean of each figure over the trials that have it (a trial that
crashed half-way counts with what it did), with a line for the standard
deviation and a dot per trial.
"""

import statistics
import warnings

from matplotlib.figure import Figure

from .picture_text import plain

DPI = 100
BAR = "#4c78a8"
OK_BAR = "#54a24b"
# More panels than this go on a further row, so that their texts stay legible
# at the page's width.
PANELS_PER_ROW = 5

# (column, panel title): the means shown after the share of ok trials.
MEAN_FIGURES = [
    ("distance", "distance (px), mean"),
    ("touches", "bumper touches, mean"),
    ("closest_sonar", "closest sonar, mean"),
    ("visited_share", "free area visited, mean"),
    ("goal_seconds", "seconds to the goal, mean"),
]


def _shown_figures(rows):
    """The figures some row has a value of: a campaign without a goal gets no
    goal panels."""
    return [(key, title) for key, title in MEAN_FIGURES
            if any(row.number(key) is not None for row in rows)]


def _share_panel(axes, counts, title):
    """Bars of percentages, each with its count: `counts` are (hits, of)."""
    for index, (hits, of) in enumerate(counts):
        share = 100.0 * hits / of if of else 0.0
        axes.barh(index, share, color=OK_BAR, height=0.6)
        axes.text(share + 3, index, f"{hits}/{of}", va="center", fontsize=9)
    axes.set_xlim(0, 130)
    axes.set_xticks([0, 50, 100])
    axes.set_title(title, fontsize=11)


def _ok_counts(rows):
    return sum(row.ok for row in rows), len(rows)


def _goal_counts(rows):
    flags = [flag for row in rows if (flag := row.flag("goal_reached")) is not None]
    return sum(flags), len(flags)


def _mean_panel(axes, controllers, by_controller, key, title):
    for index, name in enumerate(controllers):
        values = [value for row in by_controller[name] if (value := row.number(key)) is not None]
        if not values:
            continue
        mean = statistics.fmean(values)
        spread = statistics.stdev(values) if len(values) > 1 else 0.0
        axes.barh(index, mean, color=BAR, height=0.6, xerr=spread,
                  error_kw={"ecolor": "#333333", "capsize": 3, "lw": 1})
        axes.plot(values, [index] * len(values), ls="", marker="o", markersize=3.5,
                  color="black", alpha=0.45)
    axes.set_xlim(left=0)
    axes.set_title(title, fontsize=11)


def draw_chart(target, results):
    """Writes the chart of every controller in `results` to `target`."""
    controllers = results.controllers()
    by_controller = {name: [row for row in results.rows if row.controller == name]
                     for name in controllers}
    panels = [lambda axes: _share_panel(axes, [_ok_counts(by_controller[name]) for name in controllers],
                                        "trials ok (%)")]
    if any(row.flag("goal_reached") is not None for row in results.rows):
        panels.append(lambda axes: _share_panel(axes, [_goal_counts(by_controller[name]) for name in controllers],
                                                "goal reached (%)"))
    for key, title in _shown_figures(results.rows):
        panels.append(lambda axes, key=key, title=title: _mean_panel(axes, controllers, by_controller, key, title))

    columns = min(len(panels), PANELS_PER_ROW)
    rows = -(-len(panels) // columns)
    height = max(2.4, 1.1 + 0.4 * len(controllers))
    figure = Figure(figsize=(2.0 + 2.4 * columns, height * rows), dpi=DPI, layout="constrained")
    grid = figure.subplots(rows, columns, sharey=True, squeeze=False)
    every_axes = [axes for row in grid for axes in row]
    for axes, draw in zip(every_axes, panels):
        draw(axes)
    for axes in every_axes[len(panels):]:
        axes.set_visible(False)

    first = every_axes[0]
    first.set_yticks(range(len(controllers)), [plain(name, 28) for name in controllers])
    first.set_ylim(len(controllers) - 0.5, -0.5)  # the first controller on top
    for axes in every_axes:
        axes.tick_params(labelsize=10)
        axes.tick_params(axis="y", labelsize=11)
        axes.grid(axis="x", color="#dddddd", lw=0.8)
        axes.set_axisbelow(True)
        for side in ("top", "right"):
            axes.spines[side].set_visible(False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a glyph missing from the font is drawn as a box
        figure.savefig(target, dpi=DPI)
