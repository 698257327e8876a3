"""What is checked before the first trial, so that a campaign that cannot
run says so in one line instead of failing trial after trial: the callables
import (in a process of their own, as a worker would import them, so that
their module's code does not run in the runner), and every Dask worker has
the package, the simulator and the callables.
"""

import json
import re
import subprocess
import sys

from ..config import CampaignError

IMPORT_WAIT = 120.0  # seconds for a process to import the callables


def callables_of(campaign):
    """(controller name, "module:function", workdir) of each callable."""
    return [(c.name, c.callable, c.workdir) for c in campaign.controllers if c.callable]


def import_problems(wanted):
    """The problem of each callable that does not import here, as sentences;
    wanted: (controller name, "module:function", workdir) triples."""
    from . import callables
    problems = []
    for name, target, workdir in wanted:
        try:
            function = callables.load_callable(target, workdir)
        except Exception as error:  # noqa: BLE001 - whatever the import raises is the answer
            problems.append(f"controller {name}: callable {target} cannot be imported from {workdir}: "
                            f"{type(error).__name__}: {error}")
            continue
        if not callable(function):
            problems.append(f"controller {name}: callable {target} is not a function")
    return problems


def check_callables(campaign):
    """CampaignError naming the first callable that does not import with
    this interpreter and its path, as the local workers would import it."""
    wanted = callables_of(campaign)
    if not wanted:
        return
    request = json.dumps({"path": sys.path, "wanted": wanted})
    code = ("import json, sys; request = json.loads(sys.stdin.read()); sys.path[:] = request['path']; "
            "from pranvik.campaign.run import checks; print(json.dumps(checks.import_problems(request['wanted'])))")
    try:
        done = subprocess.run([sys.executable, "-c", code], input=request, capture_output=True, text=True,
                              timeout=IMPORT_WAIT)
    except subprocess.TimeoutExpired:
        raise CampaignError(f"importing the callables ({', '.join(t for _, t, _ in wanted)}) took more than "
                            f"{IMPORT_WAIT:g} s") from None
    try:
        problems = json.loads(done.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        last = done.stderr.strip().splitlines()[-1:] or [f"exit status {done.returncode}"]
        raise CampaignError(f"the callables could not be imported: {last[0]}") from None
    if problems:
        raise CampaignError(problems[0])


def needs_program(campaign, compiled):
    """Whether the trials need the simulator program on a worker that has
    the compiled simulation (compiled) or not."""
    for controller in campaign.controllers:
        if controller.command or not (controller.in_process and campaign.lockstep and compiled):
            return True
    return False


def worker_problems(campaign):
    """Run on a Dask worker: what it lacks to run the campaign's trials."""
    from ... import simulator
    from . import in_process
    problems = []
    if needs_program(campaign, in_process.simulation_module() is not None) and not simulator.find_program():
        problems.append("no simulator (set PRANVIK for the worker or put pranvik on its PATH)")
    problems += import_problems(callables_of(campaign))
    return problems


def check_workers(client, campaign):
    """CampaignError saying in one line what the first Dask worker that
    cannot run the trials lacks (and how many others lack something)."""
    try:
        answers = client.run(worker_problems, campaign, on_error="return")
    except Exception as error:  # noqa: BLE001 - the cluster's own failure, told in a line
        raise CampaignError(f"the Dask workers could not be asked what they have: {type(error).__name__}: "
                            f"{error}") from None
    if not answers:
        raise CampaignError("the Dask cluster has no worker")
    missing = {}
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            # A worker without the package cannot even read the question.
            module = re.search(r"No module named '([^']+)'", str(answer))
            if module and module.group(1).split(".")[0] == "pranvik":
                missing[worker] = (f"no module named {module.group(1)!r}: the workers need the pranvik package "
                                   "(PYTHONPATH=/path/to/python, or the installed package)")
            else:
                missing[worker] = f"{type(answer).__name__}: {answer}"
        elif answer:
            missing[worker] = answer[0]
    if missing:
        worker, problem = next(iter(missing.items()))
        others = len(missing) - 1
        more = f" (and {others} other worker{'s' if others > 1 else ''} of {len(answers)})" if others else ""
        raise CampaignError(f"Dask worker {worker}{more}: {problem}")


def check_score(campaign):
    """CampaignError when the campaign's score function does not import here,
    where the scores are worked out (from the campaign file's folder)."""
    if campaign.score is None or not campaign.score.function:
        return
    from ..measure import scores
    try:
        scores.load(campaign.score, campaign.folder)
    except Exception as error:  # noqa: BLE001 - whatever the import raises is the answer
        raise CampaignError(f"score {campaign.score.function} cannot be imported from {campaign.folder}: "
                            f"{type(error).__name__}: {error}") from None
