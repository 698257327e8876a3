"""The trial list of a campaign: every controller on every world, start and
repeat, numbered in a fixed order, each with its seed and its files' names.

Trials are plain dictionaries, so that they travel to Dask workers as they
are. The seed depends on the world, the start and the repeat, not on the
controller: compared controllers meet the same seeds.
"""

import dataclasses
import itertools
import os

from .. import config


def start_name(start):
    return f"s{start}"


def trial_files(controller, world, start, repeat):
    """The record, snapshot and log of a trial, relative to the output folder."""
    base = f"trials/{controller}/{config.stem(world)}/{start_name(start)}-r{repeat}"
    return base + ".csv", base + ".png", base + ".log"


def make_trials(campaign, starts_by_world):
    """Every trial of the campaign, in order. starts_by_world: the start
    poses of each world (the campaign's list, or those drawn for it)."""
    trials = []
    for world_index, world in enumerate(campaign.worlds):
        starts = starts_by_world[world]
        for start_index, pose in enumerate(starts):
            for repeat in range(1, campaign.repeats + 1):
                running = (world_index * len(starts) + start_index) * campaign.repeats + repeat - 1
                for controller in campaign.controllers:
                    record, snapshot, log = trial_files(controller.name, world, start_index + 1, repeat)
                    trials.append({
                        "trial": len(trials) + 1, "controller": controller.name, "world": world,
                        "world_name": config.stem(world), "start": start_index + 1, "pose": tuple(pose),
                        "repeat": repeat, "seed": campaign.seed + running,
                        "record": record, "snapshot": snapshot, "log": log,
                    })
    return trials


def task(trial, campaign, world_bytes, area=None):
    """What a worker needs to run and measure the trial: plain data only
    (the world's bytes, since a worker on another machine may not see its
    file; area, the world's FreeArea, as plain data)."""
    controller = next(c for c in campaign.controllers if c.name == trial["controller"])
    return {
        "trial": trial["trial"], "pose": trial["pose"], "seed": trial["seed"],
        "world_name": os.path.basename(trial["world"]), "world_bytes": world_bytes,
        "ticks": campaign.ticks, "seconds": campaign.seconds, "clock": campaign.clock,
        "allow_place": campaign.allow_place, "command": list(controller.command), "callable": controller.callable, "workdir": controller.workdir,
        "env": dict(controller.env), "in_process": controller.in_process,
        "limits": {"trial_seconds": campaign.limits.trial_seconds, "reply_seconds": campaign.limits.reply_seconds,
                   "connect_seconds": campaign.limits.connect_seconds, "memory_mb": campaign.limits.memory_mb,
                   "log_lines": campaign.limits.log_lines},
        "measure": {"area": area.to_plain() if area is not None else None,
                    "goal": dataclasses.asdict(campaign.goal) if campaign.goal is not None else None,
                    "end_on_touch": campaign.end_on_touch, "end_on_goal": campaign.end_on_goal},
    }


def lineups(campaign):
    """The controllers' names in each match's seats (robot 1 first), in a
    fixed order: every ordered choice of different controllers (round robin:
    each pair in both seats), each controller in each seat with the opponent
    in every other, or each controller in every seat (a swarm)."""
    names = [c.name for c in campaign.controllers]
    if campaign.match == "round-robin":
        return [tuple(p) for p in itertools.permutations(names, campaign.robots)]
    if campaign.match == "opponent":
        opponent = next(c.name for c in campaign.controllers if c.opponent)
        return [tuple(name if seat == own else opponent for seat in range(campaign.robots))
                for name in names if name != opponent for own in range(campaign.robots)]
    return [(name,) * campaign.robots for name in names]


def match_files(world, start, repeat, number):
    """The folder part and the snapshot of a match, relative to the output folder."""
    base = f"trials/{config.stem(world)}/{start_name(start)}-r{repeat}-m{number}"
    return base, base + ".png"


def make_matches(campaign, starts_by_world):
    """Every match of the campaign, in order: for each world, start and
    repeat, each lineup. A match's robots have rows numbered on from the
    previous match's (its "rows", robot 1 first); "trial" is the match's
    number."""
    matches = []
    seats = lineups(campaign)
    row = 0
    for world_index, world in enumerate(campaign.worlds):
        starts = starts_by_world[world]
        for start_index, poses in enumerate(starts):
            for repeat in range(1, campaign.repeats + 1):
                running = (world_index * len(starts) + start_index) * campaign.repeats + repeat - 1
                for number, lineup in enumerate(seats, 1):
                    base, snapshot = match_files(world, start_index + 1, repeat, number)
                    rows = list(range(row + 1, row + campaign.robots + 1))
                    row += campaign.robots
                    matches.append({
                        "trial": len(matches) + 1, "lineup": lineup, "rows": rows, "world": world,
                        "world_name": config.stem(world), "start": start_index + 1,
                        "poses": tuple(tuple(p) for p in poses), "repeat": repeat, "seed": campaign.seed + running,
                        "records": [f"{base}-robot{k}.csv" for k in range(1, campaign.robots + 1)],
                        "logs": [f"{base}-robot{k}.log" for k in range(1, campaign.robots + 1)],
                        "snapshot": snapshot,
                    })
    return matches


def seat_trial(match, seat):
    """The trial of one robot of a match, as a trial of one controller reads."""
    return {"trial": match["rows"][seat], "controller": match["lineup"][seat], "world": match["world"],
            "world_name": match["world_name"], "start": match["start"], "pose": match["poses"][seat],
            "repeat": match["repeat"], "seed": match["seed"], "record": match["records"][seat],
            "snapshot": match["snapshot"], "log": match["logs"][seat], "match": match["trial"], "robot": seat + 1,
            "lineup": match["lineup"]}


def match_task(match, campaign, world_bytes, area=None):
    """What a worker needs to run and measure a match: the task of its
    first robot's trial, with every robot's pose and controller."""
    first = task(seat_trial(match, 0), campaign, world_bytes, area)
    by_name = {c.name: c for c in campaign.controllers}
    first["trial"] = match["trial"]
    first["poses"] = match["poses"]
    first["seats"] = [{"command": list(by_name[name].command), "workdir": by_name[name].workdir,
                       "env": dict(by_name[name].env)} for name in match["lineup"]]
    first["end_match_on_failure"] = campaign.end_match_on_failure
    return first
