"""Pranvik from Python: the remote-control client (connect to a simulator,
or launch one of the program's own and drive it in lock-step) and, in
pranvik.campaign, the runner of trial campaigns.

    import pranvik as pvk
    with pvk.launch("worlds/room.wld", pose=(150, 50, 0)) as robot:
        state = robot.advance(20.0, 0.0, ticks=10)

See pranvik.client for the requests.
"""

from .client import (BUMPER_COUNT, DEFAULT_HOST, DEFAULT_PORT, DEFAULT_TIMEOUT, SONAR_COUNT, Connection,
                     ProtocolError, Robot, Simulator, State, advance, bumper, close, connect, find_program,
                     first_bumper, launch, message, new_trial, place, pose, simulator_arguments, sonar, sonars,
                     start_simulator, state, step, stop, velocity)

__all__ = ["BUMPER_COUNT", "DEFAULT_HOST", "DEFAULT_PORT", "DEFAULT_TIMEOUT", "SONAR_COUNT", "Connection",
           "ProtocolError", "Robot", "Simulator", "State", "advance", "bumper", "close", "connect", "find_program",
           "first_bumper", "launch", "message", "new_trial", "place", "pose", "simulator_arguments", "sonar",
           "sonars", "start_simulator", "state", "step", "stop", "velocity"]
