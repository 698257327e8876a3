"""A trial's status and its reason, from what the controller did and what
the record says. In this order: a touch or the goal that ends the trial
(what happened later does not count), the trial's full length reached, the
simulator's idle limit, the memory limit, the wall-clock limit, no
connection, a crash; then short: the controller ended or left before the
trial's ticks had run (in lock-step, time moves only as it asks).
"""

import re



def last_line(log):
    for line in reversed(log):
        if line.strip():
            return line.strip()
    return ""


def with_detail(reason, detail):
    return f"{reason}: {detail}" if detail else reason


def settled_early(outcome, figures, campaign):
    """(status, reason) when the trial's end was settled before its ticks ran
    out (a crash, a touch, the goal); else None."""
    if outcome.get("error"):
        return "crashed", outcome["error"]
    if campaign.end_on_touch and figures["first_touch"] is not None:
        tick, bumper = figures["first_touch"]
        return "touched", f"bumper {bumper} touched at tick {tick}"
    if campaign.end_on_goal and figures["goal_tick"] is not None:
        return "ok", f"goal reached at tick {figures['goal_tick']}"
    return None


def classify(outcome, figures, campaign):
    """(status, reason) of a trial."""
    limits = campaign.limits
    log = outcome.get("log", [])
    tail = last_line(log)
    settled = settled_early(outcome, figures, campaign)
    if settled:
        return settled
    if figures["ticks"] >= campaign.ticks:
        return "ok", ""
    status, reason = failure(outcome, figures, limits, tail)
    if status == "short":
        reason = f"{figures['ticks']} of {campaign.ticks} ticks"
        if figures["ticks"] == 0 and campaign.lockstep:
            reason += "; in lock-step, time moves only as the controller asks for ticks"
        reason = with_detail(reason, tail)
    if outcome.get("simulator_errors"):
        reason += f"; the simulator reported: {outcome['simulator_errors'][0]}"
    return status, reason


def failure(outcome, figures, limits, tail):
    ended = figures.get("ended") or ""
    if ended.startswith("idle"):
        return "timed-out", f"sent nothing for {limits.reply_seconds:g} s (limits.reply_seconds)"
    if outcome.get("memory"):
        return "limit", with_detail(f"memory limit of {limits.memory_mb} MB reached", tail)
    if outcome.get("timed_out"):
        return "timed-out", f"still running after {limits.trial_seconds:g} s of wall-clock time (limits.trial_seconds)"
    connected = outcome.get("connected") or figures["ticks"] > 0
    if outcome.get("never_connected"):
        return "never-connected", f"did not connect within {limits.connect_seconds:g} s (limits.connect_seconds)"
    if outcome.get("signal"):
        return "crashed", with_detail(f"killed by {outcome['signal']}", tail)
    if outcome.get("exit"):
        return "crashed", with_detail(f"exit status {outcome['exit']}", tail)
    if outcome.get("crash"):
        return "crashed", outcome["crash"]
    if not connected:
        return "never-connected", "ended without connecting or running a tick"
    return "short", ""  # it ended or left before the trial's last tick


def idle_robot(errors, robot):
    """Whether the simulator's error lines say it disconnected the robot's
    silent controller (--idle-seconds)."""
    for line in errors:
        found = re.search(r"was disconnected \(robots? ([0-9, ]+)\)", line)
        if found and str(robot) in [n.strip() for n in found.group(1).split(",")]:
            return True
    return False


def classify_seat(outcome, figures, campaign, robot):
    """(status, reason) of one robot of a match. Its record runs on after
    its controller has gone (the robot stands there while the others drive):
    so a controller that ended or was disconnected before the trial's last
    tick has not finished, whatever the record's length."""
    limits = campaign.limits
    idle = idle_robot(outcome.get("simulator_errors") or [], robot)
    if not (outcome.get("early") or idle or outcome.get("ended_by") or outcome.get("error")):
        return classify(dict(outcome, simulator_errors=[]), figures, campaign)
    tail = last_line(outcome.get("log", []))
    settled = settled_early(outcome, figures, campaign)
    if settled:
        return settled
    if idle:
        return "timed-out", f"sent nothing for {limits.reply_seconds:g} s (limits.reply_seconds)"
    if outcome.get("ended_by"):
        return "short", f"ended with the match when robot {outcome['ended_by']}'s controller failed"
    status, reason = failure(outcome, dict(figures, ticks=0), limits, tail)
    if status == "short":
        reason = with_detail("ended before the trial's last tick", tail)
    return status, reason
