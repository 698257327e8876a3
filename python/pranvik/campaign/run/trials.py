"""The trial list of a campaign: every controller on every world, start and
repeat, numbered in a fixed order, each with its seed and its files' names.

Trials are plain dictionaries, so that they travel to Dask workers as they
are. The seed depends on the world, the start and the repeat, not on the
controller: compared controllers meet the same seeds.
"""

import dataclasses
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
