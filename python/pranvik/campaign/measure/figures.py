"""The figures of one trial, computed from the simulator's record of it
(read by record.Record), so that every controller is measured the same way.
The figures cover the record's rows up to the trial's end: its tick count,
or the first touch when a touch ends the trial, or the goal when reaching it
does.
"""

import math

from .. import config, worlds
from .record import BUMPERS, SONARS, Record


def compute(record, start, ticks, free_area=None, goal=None, end_on_touch=False, end_on_goal=False):
    """The figures of a trial started at start (x, y, heading) and meant to
    last ticks ticks, as a dictionary: ticks, sim_seconds, distance,
    touches, touch_ticks, closest_sonar, visited_share, goal_reached,
    goal_seconds, place_tried, plus ended (the record's closing remark),
    first_touch ((tick, bumper) or None) and goal_tick."""
    first_touch = goal_tick = None
    rows = []
    for row in record.rows:
        if row[0] > ticks:
            break
        rows.append(row)
        bumpers = row[BUMPERS]
        if first_touch is None and any(bumpers):
            first_touch = (int(row[0]), bumpers.index(1.0) if 1.0 in bumpers else 0)
        if goal is not None and goal_tick is None and goal.contains(row[2], row[3]):
            goal_tick = int(row[0])
        if (end_on_touch and first_touch) or (end_on_goal and goal_tick is not None):
            break

    distance, touches, touch_ticks, touching = 0.0, 0, 0, False
    last = start[:2]
    for row in rows:
        distance += math.hypot(row[2] - last[0], row[3] - last[1])
        last = (row[2], row[3])
        now = any(row[BUMPERS])
        touches += now and not touching
        touch_ticks += now
        touching = now
    figures = {
        "ticks": int(rows[-1][0]) if rows else 0,
        "sim_seconds": rows[-1][1] if rows else 0.0,
        "distance": distance,
        "touches": touches,
        "touch_ticks": touch_ticks,
        "closest_sonar": int(min(min(row[SONARS]) for row in rows)) if rows else None,
        "visited_share": None,
        "goal_reached": None if goal is None else goal_tick is not None,
        "goal_seconds": None,
        "place_tried": record.place_tried,
        "ended": record.ended,
        "first_touch": first_touch,
        "goal_tick": goal_tick,
    }
    if goal_tick is not None:
        figures["goal_seconds"] = next(row[1] for row in rows if int(row[0]) == goal_tick)
    if free_area is not None:
        figures["visited_share"] = free_area.visited_share([(row[2], row[3]) for row in rows], start[0], start[1])
    return figures


# The free areas a worker has met, built once each: building one finds its
# regions, which takes longer than measuring a trial.
_areas = {}


def measure(task, record, read=None):
    """The figures of a task's trial from its record (bytes, or read: the
    Record already read), as compute() gives them, with what the task
    carries of the campaign."""
    settings = task["measure"]
    area = None
    if settings["area"] is not None:
        plain = settings["area"]
        key = (plain["width"], plain["height"], plain["cell"], plain["free"])
        area = _areas.get(key)
        if area is None:
            if len(_areas) >= 16:
                _areas.clear()
            area = _areas[key] = worlds.FreeArea.from_plain(plain)
    goal = config.Goal(**settings["goal"]) if settings["goal"] is not None else None
    figures = compute(read if read is not None else Record(record), task["pose"], task["ticks"], area, goal, settings["end_on_touch"],
                      settings["end_on_goal"])
    if task.get("allow_place"):
        figures["place_tried"] = None  # allowed, and not noted
    return figures


# A touch begun while another robot's centre is this near is a touch of
# that robot: two radii, and the reach of the bumpers beyond the outline.
ROBOT_TOUCH = 2 * worlds.CELL + 4


def between_robots(records, figures):
    """Adds to each robot's figures (robot 1 first; each measured from its
    own record, up to its own end) robot_touches (touches begun while
    another robot was within ROBOT_TOUCH pixels), closest_robot and
    closest_to ({robot: the smallest distance between the centres at the
    same tick}), from the records' rows."""
    positions = []
    for record, own in zip(records, figures):
        positions.append({int(row[0]): (row[2], row[3]) for row in record.rows if row[0] <= own["ticks"]})
    nearest_of = _nearest_numpy(positions) or _nearest(positions)
    for number, (record, own) in enumerate(zip(records, figures)):
        closest = nearest_of[number]
        touches, touching = 0, False
        for row in record.rows:
            if row[0] > own["ticks"]:
                break
            now = any(row[BUMPERS])
            if now and not touching:
                tick = int(row[0])
                x, y = row[2], row[3]
                touches += any(other != number and tick in places
                               and math.hypot(x - places[tick][0], y - places[tick][1]) <= ROBOT_TOUCH
                               for other, places in enumerate(positions))
            touching = now
        own["robot_touches"] = touches
        own["closest_to"] = closest
        known = [d for d in closest.values() if d is not None]
        own["closest_robot"] = min(known) if known else None
    return figures


def _nearest(positions):
    """For each robot, {other robot: the smallest distance between their
    centres at the same tick, or None}: positions[k] is {tick: (x, y)}."""
    found = []
    for number, mine in enumerate(positions):
        closest = {}
        for other, places in enumerate(positions):
            if other == number:
                continue
            nearest = None
            for tick, (x, y) in mine.items():
                there = places.get(tick)
                if there is not None:
                    distance = math.hypot(x - there[0], y - there[1])
                    nearest = distance if nearest is None else min(nearest, distance)
            closest[other + 1] = nearest
        found.append(closest)
    return found


def _nearest_numpy(positions):
    """As _nearest, with numpy (a robot at a time against all the others:
    many robots take a share of the time), or None where there is no numpy."""
    try:
        import numpy
    except ImportError:
        return None
    ticks = sorted(set().union(*positions))
    if not ticks:
        return [{other + 1: None for other in range(len(positions)) if other != number}
                for number in range(len(positions))]
    column = {tick: index for index, tick in enumerate(ticks)}
    xs = numpy.full((len(positions), len(ticks)), numpy.nan)
    ys = numpy.full((len(positions), len(ticks)), numpy.nan)
    for number, places in enumerate(positions):
        at = [column[tick] for tick in places]
        xs[number, at] = [x for x, _ in places.values()]
        ys[number, at] = [y for _, y in places.values()]
    found = []
    for number in range(len(positions)):
        distances = numpy.hypot(xs - xs[number], ys - ys[number])
        smallest = numpy.where(numpy.isnan(distances), numpy.inf, distances).min(axis=1).tolist()
        found.append({other + 1: (value if value != math.inf else None)
                      for other, value in enumerate(smallest) if other != number})
    return found


def measure_match(task, records):
    """The figures of each robot of a match from its record (record bytes,
    robot 1 first), as measure() gives them for one robot, and between the
    robots."""
    read = [Record(data) for data in records]
    figures = [measure(dict(task, pose=task["poses"][k]), None, read[k]) for k in range(len(records))]
    return between_robots(read, figures)
