"""A trial's score for each robot, as the campaign names it: one of the
figures with a direction ("distance", "-ticks_to_goal": less is better),
or a function "module:function", imported from the campaign's folder, that
receives the trial's figures (a dictionary a robot, robot 1 first) and
records (for each robot its rows, each the 43 numbers of a record row) and
returns a number (or None) a robot. The scores are worked out on the
machine that runs the campaign, as the trial's rows are written.
"""

import math
import traceback

from ..run import callables
from .record import Record

# Figures the rows do not hold under the same name.
ALIASES = {"ticks_to_goal": "goal_tick"}


class ScoreFailed(Exception):
    """The score function raised or returned something else than a number a
    robot: one sentence."""


def plain_figures(figures, trial, status, reason):
    """A robot's figures as the score function receives them."""
    shown = {key: value for key, value in figures.items() if key not in ("first_touch", "closest_to")}
    shown["ticks_to_goal"] = figures.get("goal_tick")
    shown["closest_to"] = dict(figures.get("closest_to") or {})
    shown.update({"robot": trial.get("robot", 1), "controller": trial["controller"], "status": status,
                  "reason": reason, "seed": trial["seed"], "start": trial["start"], "repeat": trial["repeat"]})
    return shown


def load(score, folder):
    """The score function (CampaignError-free: ImportError and the like
    raise as they are)."""
    function = callables.load_callable(score.function, folder)
    if not callable(function):
        raise TypeError(f"{score.function} is not a function")
    return function


def scores(score, folder, figures, records):
    """The score of each robot (a float or None): figures as plain_figures
    gives them, records the record bytes, robot 1 first. ScoreFailed says
    what went wrong with a function."""
    if score.figure:
        values = []
        for own in figures:
            value = own.get(ALIASES.get(score.figure, score.figure), own.get(score.figure))
            if isinstance(value, bool):
                value = float(value)
            values.append(None if value is None else score.sign * float(value))
        return values
    try:
        function = load(score, folder)
        rows = [Record(data).rows for data in records]
        values = function([dict(f) for f in figures], rows)
    except Exception as error:  # noqa: BLE001 - a failing score is the row's, not the campaign's
        last = traceback.format_exception_only(error)[-1].strip()
        raise ScoreFailed(f"the score function {score.function} raised {last}"[:500]) from None
    if len(figures) == 1 and isinstance(values, (int, float)) and not isinstance(values, bool):
        values = [values]  # one robot: its number alone will do
    try:
        values = list(values)
    except TypeError:
        values = None
    if values is None or len(values) != len(figures):
        raise ScoreFailed(f"the score function {score.function} returned {values!r:.80} instead of "
                          f"{len(figures)} number{'s' if len(figures) > 1 else ''} (one a robot)")
    out = []
    for value in values:
        if value is None:
            out.append(None)
            continue
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
            raise ScoreFailed(f"the score function {score.function} returned {value!r:.40} for a robot, not a "
                              "finite number or None")
        out.append(float(value))
    return out
