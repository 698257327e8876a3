"""Pranvik from Python: the remote-control client (connect to a simulator,
or launch one of the program's own and drive it in lock-step), the
simulation in-process (Simulation, Batch: the compiled module) and, in
pranvik.campaign, the runner of trial campaigns.

    import pranvik as pvk
    with pvk.launch("worlds/room.wld", pose=(150, 50, 0)) as robot:
        state = robot.advance(20.0, 0.0, ticks=10)

See pranvik.client for the requests. Connection is the connection class;
Robot, its older name, still works for older programs.
"""

import os as _os
import sys as _sys

# The compiled simulation (pranvik._simulation) may lie in a build folder of
# its own: the package spans every pranvik folder on the path.
__path__ = list(__path__)
for _entry in _sys.path:
    _folder = _os.path.join(_entry or _os.curdir, __name__)
    if _os.path.isdir(_folder) and not any(_os.path.samefile(_folder, _known) for _known in __path__):
        __path__.append(_folder)

from .client import (BUMPER_COUNT, DEFAULT_HOST, DEFAULT_PORT, DEFAULT_TIMEOUT, SONAR_COUNT,  # noqa: E402
                     Connection, ProtocolError, Robot, State, advance, bind, bumper, close, connect,
                     first_bumper, message, new_trial, place, pose, poses, sonar, sonars, state, step, stop,
                     velocity)

# What the type checker sees of the names below that are imported when
# first asked for.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from ._simulation import Batch as Batch, BatchState as BatchState, Simulation as Simulation
    from ._simulation import SimulationError as SimulationError
    from .simulator import Simulator, find_program, launch, simulator_arguments, start_simulator

__all__ = ["BUMPER_COUNT", "DEFAULT_HOST", "DEFAULT_PORT", "DEFAULT_TIMEOUT", "SONAR_COUNT", "Connection",
           "ProtocolError", "Simulator", "State", "advance", "bind", "bumper", "close", "connect", "find_program",
           "first_bumper", "launch", "message", "new_trial", "place", "pose", "poses", "simulator_arguments",
           "sonar", "sonars", "start_simulator", "state", "step", "stop", "velocity"]

# Imported when first asked for: a controller that only connects starts
# sooner without them.
_SIMULATOR_NAMES = ("Simulator", "find_program", "launch", "simulator_arguments", "start_simulator")
# State is the client's, which the compiled module takes for its own.
_SIMULATION_NAMES = ("Simulation", "Batch", "BatchState", "SimulationError")
# Names kept for older programs, not shown.
_OLDER_NAMES = ("Robot",)


def __getattr__(name: str) -> object:
    """The launcher's names, and Simulation, Batch and their types from the
    compiled module, when first asked for: the rest of the package works
    without it."""
    if name in _SIMULATOR_NAMES:
        from . import simulator
        return getattr(simulator, name)
    if name not in _SIMULATION_NAMES:
        raise AttributeError(f"module 'pranvik' has no attribute {name!r}")
    try:
        from . import _simulation
    except ImportError as error:
        raise ImportError(f"pranvik.{name} needs the compiled module pranvik._simulation, which is not built "
                          f"or not on the path ({error}); build it with ./pranvik build (pybind11-dev and "
                          f"python3-dev) and run Python with ./pranvik python, or install the package "
                          f"with pip") from None
    return getattr(_simulation, name)


def __dir__() -> list[str]:
    """The package's names, those imported when first asked for among them
    (Simulation, Batch, launch), without the private ones and the older
    ones."""
    shown = {name for name in globals() if not name.startswith("_") or name.startswith("__")}
    shown |= {*_SIMULATOR_NAMES, *_SIMULATION_NAMES}
    return sorted(shown - {*_OLDER_NAMES, "TYPE_CHECKING"})
