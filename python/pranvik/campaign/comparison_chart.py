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


def _ok_panel(axes, controllers, by_controller):
    shares = []
    for name in controllers:
        rows = by_controller[name]
        ok = sum(row.ok for row in rows)
        shares.append(100.0 * ok / len(rows))
        axes.text(shares[-1] + 3, len(shares) - 1, f"{ok}/{len(rows)}", va="center", fontsize=9)
    axes.barh(range(len(controllers)), shares, color=OK_BAR, height=0.6)
    axes.set_xlim(0, 130)
    axes.set_xticks([0, 50, 100])
    axes.set_title("trials ok (%)", fontsize=11)


def _goal_panel(axes, controllers, by_controller):
    shares = []
    for name in controllers:
        flags = [flag for row in by_controller[name] if (flag := row.flag("goal_reached")) is not None]
        shares.append(100.0 * sum(flags) / len(flags) if flags else 0.0)
    axes.barh(range(len(controllers)), shares, color=OK_BAR, height=0.6)
    axes.set_xlim(0, 105)
    axes.set_xticks([0, 50, 100])
    axes.set_title("goal reached (%)", fontsize=11)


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
    figures = _shown_figures(results.rows)
    with_goal = any(row.flag("goal_reached") is not None for row in results.rows)
    panels = 1 + with_goal + len(figures)

    height = max(2.4, 1.1 + 0.4 * len(controllers))
    figure = Figure(figsize=(2.0 + 2.2 * panels, height), dpi=DPI, layout="constrained")
    axes_row = figure.subplots(1, panels, sharey=True, squeeze=False)[0]
    _ok_panel(axes_row[0], controllers, by_controller)
    if with_goal:
        _goal_panel(axes_row[1], controllers, by_controller)
    for axes, (key, title) in zip(axes_row[1 + with_goal:], figures):
        _mean_panel(axes, controllers, by_controller, key, title)

    first = axes_row[0]
    first.set_yticks(range(len(controllers)), [plain(name, 28) for name in controllers], fontsize=11)
    first.set_ylim(len(controllers) - 0.5, -0.5)  # the first controller on top
    for axes in axes_row:
        axes.tick_params(labelsize=10)
        axes.grid(axis="x", color="#dddddd", lw=0.8)
        axes.set_axisbelow(True)
        for side in ("top", "right"):
            axes.spines[side].set_visible(False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a glyph missing from the font is drawn as a box
        figure.savefig(target, dpi=DPI)
