"""The campaign file: TOML, read with tomllib and checked key by key, so
that a mistake is named with its key before any trial runs.

Paths in it are relative to the campaign file's folder. Every key is
described in docs/campaigns.md and in the help's campaign page;
KEYS below lists them with their defaults.
"""

import dataclasses
import math
import os
import re
import shlex
import tomllib

from .. import client
from . import worlds as world_files

TICKS_PER_SECOND = 10

# Top-level keys and their defaults (None: required, or absent when unset).
KEYS = {
    "seconds": None, "clock": "lockstep", "repeats": 1, "seed": 1, "worlds": None, "starts": None,
    "random_starts": None, "clearance": 15, "goal": None, "end_on_touch": False, "end_on_goal": False,
    "allow_place": False, "limits": {}, "controller": None, "robots": 1, "match": None, "score": None,
    "end_match_on_failure": False,
}
LIMIT_KEYS = {"trial_seconds": 60.0, "reply_seconds": 10.0, "connect_seconds": 10.0, "memory_mb": 1024,
              "log_lines": 40}
CONTROLLER_KEYS = {"name", "command", "callable", "workdir", "env", "in_process", "opponent"}
# How the controllers fill a trial's robots: every one with every other in
# every order, each against the opponent in every seat, or one alone in all.
MATCHES = ("round-robin", "opponent", "swarm")
MOST_ROBOTS = 256  # robots in one trial: each has a record of its own
MOST_MATCHES = 1_000_000
# The figures a score can name (with a leading "-" when less is better).
FIGURES = ("ticks", "sim_seconds", "distance", "touches", "touch_ticks", "closest_sonar", "visited_share",
           "goal_reached", "goal_seconds", "ticks_to_goal", "robot_touches", "closest_robot")
NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*\Z")
# The positions a start can have: the protocol carries them in tenths, five
# characters each.
POSITION_LOW, POSITION_HIGH = world_files.POSITION_LOW, world_files.POSITION_HIGH


class CampaignError(Exception):
    """The campaign file cannot be run: one sentence naming the key."""


@dataclasses.dataclass(frozen=True)
class Controller:
    name: str
    command: tuple = ()      # the command line, {port} {seed} {host} {seconds} replaced
    callable: str = ""       # or "module:function", imported from workdir
    workdir: str = ""        # absolute
    env: tuple = ()          # (name, value) pairs added to the environment
    in_process: bool = True  # a callable drives the simulation in the worker's process, not over the wire
    opponent: bool = False   # the fixed opponent of match = "opponent"


@dataclasses.dataclass(frozen=True)
class Goal:
    """A circle (x, y, radius) or a rectangle (left, top, right, bottom)."""
    x: float = 0.0
    y: float = 0.0
    radius: float = 0.0
    box: tuple = ()

    def contains(self, x, y):
        if self.box:
            left, top, right, bottom = self.box
            return left <= x <= right and top <= y <= bottom
        return (x - self.x) ** 2 + (y - self.y) ** 2 <= self.radius ** 2


@dataclasses.dataclass(frozen=True)
class Score:
    """A figure with a direction ("-ticks_to_goal": fewer is better), or a
    function "module:function" imported from the campaign's folder."""
    text: str
    figure: str = ""
    sign: float = 1.0
    function: str = ""


@dataclasses.dataclass(frozen=True)
class Limits:
    trial_seconds: float
    reply_seconds: float
    connect_seconds: float
    memory_mb: int
    log_lines: int


@dataclasses.dataclass(frozen=True)
class Campaign:
    path: str                # the campaign file, absolute
    text: bytes              # as read, copied into the output folder
    seconds: float
    ticks: int
    clock: object            # "lockstep" or the --speed factor
    repeats: int
    seed: int
    worlds: tuple            # absolute paths
    world_names: tuple       # as the campaign file names them
    starts: tuple            # ((x, y, heading), ...), or () with random_starts
    random_starts: int
    clearance: int
    goal: object             # Goal or None
    end_on_touch: bool
    end_on_goal: bool
    limits: Limits
    controllers: tuple
    allow_place: bool = False  # controllers may place the robot (L) and start trials (N)
    robots: int = 1            # robots in each trial; above 1, trials are matches
    match: str = ""            # how controllers fill them (MATCHES), "" with one robot
    score: object = None       # Score or None
    end_match_on_failure: bool = False  # a controller's failure ends its match for every robot

    @property
    def folder(self):
        return os.path.dirname(self.path)

    @property
    def lockstep(self):
        return self.clock == "lockstep"


def load(path):
    """The Campaign of the file at path; CampaignError names what is wrong."""
    path = os.path.abspath(path)
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError as error:
        raise CampaignError(f"cannot read the campaign file {path}: {error.strerror or error}") from None
    try:
        data = tomllib.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as error:
        raise CampaignError(f"{path} is not a TOML file: {error}") from None
    return parse(data, path, text)


def parse(data, path, text=b""):
    folder = os.path.dirname(path)
    unknown(data, KEYS, "")
    seconds = number(data, "seconds", low=0.1, high=1e6)
    clock = data.get("clock", "lockstep")
    if clock != "lockstep" and (isinstance(clock, bool) or not isinstance(clock, (int, float))
                                or not math.isfinite(clock) or clock <= 0):
        raise CampaignError(f'clock must be "lockstep" or a speed factor above 0, not {clock!r}')
    worlds = data.get("worlds")
    if not isinstance(worlds, list) or not worlds or not all(isinstance(w, str) for w in worlds):
        raise CampaignError("worlds must be a list of world files (paths relative to the campaign file)")
    named = tuple(worlds)
    worlds = tuple(os.path.normpath(os.path.join(folder, w)) for w in worlds)
    for world in worlds:
        if not os.path.isfile(world):
            raise CampaignError(f"world {world} is not a file")
        try:
            world_files.check_world(world)
        except (world_files.WorldError, OSError) as error:
            raise CampaignError(f"world {world}: {error}") from None
    stems = [stem(w) for w in worlds]
    if len(set(stems)) != len(stems):
        raise CampaignError("two worlds have the same name: their trials would share a folder")

    robots = whole(data, "robots", low=1, high=MOST_ROBOTS, default=1)
    starts, random_starts = data.get("starts"), data.get("random_starts")
    if (starts is None) == (random_starts is None):
        raise CampaignError("give either starts (a list of [x, y, heading]) or random_starts (a count)")
    if starts is not None and robots > 1:
        if not isinstance(starts, list) or not starts or not all(
                isinstance(s, list) and len(s) == robots and all(pose_like(p) for p in s) for s in starts):
            raise CampaignError(f"starts must be a list of starts, each a list of {robots} poses [x, y, heading] "
                                "(one for each robot)")
        starts = tuple(tuple(tuple(float(v) for v in p) for p in s) for s in starts)
        for index, poses in enumerate(starts):
            for robot, pose in enumerate(poses):
                check_pose(pose, f"starts: s{index + 1} robot {robot + 1}")
        random_starts = 0
    elif starts is not None:
        if not isinstance(starts, list) or not starts or not all(pose_like(p) for p in starts):
            raise CampaignError("starts must be a list of [x, y, heading] with numbers")
        starts = tuple(tuple(float(v) for v in p) for p in starts)
        for index, pose in enumerate(starts):
            check_pose(pose, f"starts: s{index + 1}")
        random_starts = 0
    else:
        random_starts = whole(data, "random_starts", low=1, high=10000)
        starts = ()

    controllers = data.get("controller")
    if not isinstance(controllers, list) or not controllers:
        raise CampaignError("name at least one [[controller]]")
    controllers = tuple(parse_controller(c, folder) for c in controllers)
    names = [c.name for c in controllers]
    if len(set(names)) != len(names):
        raise CampaignError("two controllers have the same name")
    match = parse_match(data, robots, controllers)

    limits = data.get("limits", {})
    if not isinstance(limits, dict):
        raise CampaignError("[limits] must be a table")
    unknown(limits, LIMIT_KEYS, "limits.")
    values = {key: limits.get(key, default) for key, default in LIMIT_KEYS.items()}
    for key in ("trial_seconds", "reply_seconds", "connect_seconds"):
        values[key] = number(limits, key, low=0.1, high=1e6, default=values[key], prefix="limits.")
    values["memory_mb"] = whole(limits, "memory_mb", low=16, high=1 << 20, default=values["memory_mb"],
                                prefix="limits.")
    values["log_lines"] = whole(limits, "log_lines", low=1, high=10000, default=values["log_lines"],
                                prefix="limits.")

    return Campaign(
        path=path, text=text, seconds=float(seconds), ticks=round(seconds * TICKS_PER_SECOND), clock=clock,
        repeats=whole(data, "repeats", low=1, high=100000, default=1),
        seed=whole(data, "seed", low=-2**62, high=2**62, default=1),
        worlds=worlds, world_names=named, starts=starts, random_starts=random_starts,
        clearance=whole(data, "clearance", low=0, high=110, default=15),
        goal=parse_goal(data.get("goal")),
        end_on_touch=flag(data, "end_on_touch"), end_on_goal=flag(data, "end_on_goal"),
        limits=Limits(**values), controllers=controllers, allow_place=flag(data, "allow_place"),
        robots=robots, match=match, score=parse_score(data.get("score")),
        end_match_on_failure=flag(data, "end_match_on_failure"))


def parse_match(data, robots, controllers):
    """The kind of match, checked against the robots and the controllers."""
    match = data.get("match")
    opponents = [c.name for c in controllers if c.opponent]
    if robots == 1:
        if match is not None:
            raise CampaignError("match needs robots above 1: with one robot each controller has its own trials")
        if opponents:
            raise CampaignError(f"controller {opponents[0]}: opponent is for match = \"opponent\"")
        return ""
    if match is None:
        match = "round-robin"
    if match not in MATCHES:
        raise CampaignError(f"match must be one of {', '.join(MATCHES)}, not {match!r}")
    if any(not c.command for c in controllers):
        name = next(c.name for c in controllers if not c.command)
        raise CampaignError(f"controller {name}: a match takes commands, each a process of its own on its robot's "
                            "connection (not a callable)")
    if match == "round-robin" and len(controllers) < robots:
        raise CampaignError(f"match = \"round-robin\" with {robots} robots needs at least {robots} controllers")
    if match == "round-robin" and math.perm(len(controllers), robots) > MOST_MATCHES:
        raise CampaignError(f"match = \"round-robin\": {len(controllers)} controllers in {robots} seats make "
                            f"more than {MOST_MATCHES} matches a start")
    if match == "opponent" and (len(opponents) != 1 or len(controllers) < 2):
        raise CampaignError('match = "opponent" needs exactly one [[controller]] with opponent = true, and another')
    if match != "opponent" and opponents:
        raise CampaignError(f'controller {opponents[0]}: opponent is for match = "opponent"')
    return match


def parse_score(score):
    if score is None:
        return None
    if not isinstance(score, str) or not score.strip():
        raise CampaignError('score must be a figure ("distance", "-ticks_to_goal") or "module:function"')
    text = score.strip()
    if ":" in text:
        if text.count(":") != 1 or not all(part.strip() for part in text.split(":")):
            raise CampaignError(f'score {text!r} must be "module:function"')
        return Score(text=text, function=text)
    sign = -1.0 if text.startswith("-") else 1.0
    figure = text.lstrip("+-").strip()
    if figure not in FIGURES:
        raise CampaignError(f"score {text!r}: no such figure (figures: {', '.join(FIGURES)}; a leading '-' when "
                            "less is better; or \"module:function\")")
    return Score(text=text, figure=figure, sign=sign)


def parse_controller(entry, folder):
    if not isinstance(entry, dict):
        raise CampaignError("each [[controller]] must be a table")
    name = entry.get("name")
    if not isinstance(name, str) or not NAME.match(name):
        raise CampaignError(f"controller name {name!r} must be letters, digits, '.', '_' or '-' "
                            "(it names a folder)")
    unknown(entry, CONTROLLER_KEYS, f"controller {name}: ")
    command, target = entry.get("command"), entry.get("callable")
    if (command is None) == (target is None):
        raise CampaignError(f"controller {name}: give either command or callable")
    if isinstance(command, str):
        command = shlex.split(command)
    if command is not None and (not isinstance(command, list) or not command
                                or not all(isinstance(a, str) for a in command)):
        raise CampaignError(f"controller {name}: command must be a list of strings")
    for index, argument in enumerate(command or ()):
        if "\0" in argument:
            raise CampaignError(f"controller {name}: command[{index}] holds a NUL character, "
                                "which no command line can carry")
    if target is not None and (not isinstance(target, str) or target.count(":") != 1):
        raise CampaignError(f'controller {name}: callable must be "module:function"')
    workdir = entry.get("workdir", ".")
    if not isinstance(workdir, str):
        raise CampaignError(f"controller {name}: workdir must be a path")
    workdir = os.path.normpath(os.path.join(folder, workdir))
    if not os.path.isdir(workdir):
        raise CampaignError(f"controller {name}: workdir {workdir} is not a folder")
    env = entry.get("env", {})
    if not isinstance(env, dict) or not all(isinstance(v, (str, int, float)) for v in env.values()):
        raise CampaignError(f"controller {name}: env must be a table of names and values")
    for key, value in env.items():
        if not key or "=" in key or "\0" in key:
            raise CampaignError(f"controller {name}: env name {key!r} must be non-empty, without '=' or "
                                "a NUL character")
        if "\0" in str(value):
            raise CampaignError(f"controller {name}: env.{key} holds a NUL character, which no environment "
                                "can carry")
    if command is not None and "in_process" in entry:
        raise CampaignError(f"controller {name}: in_process is for a callable; a command always runs "
                            "against a simulator of its own")
    in_process = entry.get("in_process", True)
    if not isinstance(in_process, bool):
        raise CampaignError(f"controller {name}: in_process must be true or false")
    opponent = entry.get("opponent", False)
    if not isinstance(opponent, bool):
        raise CampaignError(f"controller {name}: opponent must be true or false")
    return Controller(name=name, command=tuple(command or ()), callable=target or "", workdir=workdir,
                      env=tuple(sorted((k, str(v)) for k, v in env.items())), in_process=in_process,
                      opponent=opponent)


def parse_goal(goal):
    if goal is None:
        return None
    if not isinstance(goal, dict):
        raise CampaignError("goal must be a table: {x, y, radius} or {left, top, right, bottom}")
    if set(goal) == {"x", "y", "radius"}:
        x, y, radius = (number(goal, k, low=-1e6, high=1e6, prefix="goal.") for k in ("x", "y", "radius"))
        if radius <= 0:
            raise CampaignError("goal.radius must be above 0")
        return Goal(x=x, y=y, radius=radius)
    if set(goal) == {"left", "top", "right", "bottom"}:
        box = tuple(number(goal, k, low=-1e6, high=1e6, prefix="goal.") for k in ("left", "top", "right", "bottom"))
        if box[0] > box[2] or box[1] > box[3]:
            raise CampaignError("goal: left must not exceed right, nor top bottom")
        return Goal(box=box)
    raise CampaignError("goal must be a table: {x, y, radius} or {left, top, right, bottom}")


def stem(world):
    """The world's name in folder and file names: its file name without the extension."""
    return os.path.splitext(os.path.basename(world))[0]


def unknown(table, known, prefix):
    for key in table:
        if key not in known:
            raise CampaignError(f"unknown key {prefix}{key} (known: {', '.join(sorted(known))})")


def pose_like(value):
    return (isinstance(value, list) and len(value) == 3
            and all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value))


def check_pose(pose, key):
    """A start the simulator can be given: x and y within the positions the
    protocol carries (tenths in five characters), a finite heading."""
    shown = "[" + ", ".join(f"{v:g}" for v in pose) + "]"
    for name, value in zip(("x", "y"), pose):
        try:
            client._tenths_field(name, value, 5)
        except ValueError:
            raise CampaignError(f"{key} {shown}: {name} must be a number from {POSITION_LOW:g} to "
                                f"{POSITION_HIGH:g} (the positions the protocol carries)") from None
    if not math.isfinite(pose[2]):
        raise CampaignError(f"{key} {shown}: the heading must be a finite number of degrees")


def number(table, key, low, high, default=None, prefix=""):
    value = table.get(key, default)
    if value is None:
        raise CampaignError(f"{prefix}{key} is missing")
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not low <= value <= high:
        raise CampaignError(f"{prefix}{key} must be a number from {low:g} to {high:g}, not {value!r}")
    return float(value)


def whole(table, key, low, high, default=None, prefix=""):
    value = table.get(key, default)
    if value is None:
        raise CampaignError(f"{prefix}{key} is missing")
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise CampaignError(f"{prefix}{key} must be a whole number from {low} to {high}, not {value!r}")
    return value


def flag(table, key):
    value = table.get(key, False)
    if not isinstance(value, bool):
        raise CampaignError(f"{key} must be true or false")
    return value
