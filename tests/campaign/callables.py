"""Controllers for the campaign tests that run in the runner's process."""

import os
import signal
import time


def steady(seed):
    """Turns one way or the other by the seed, at a steady speed."""
    turn = 15.0 if seed % 2 else -15.0

    def act(state):
        return (12.0, turn if min(state.sonars) > 25 else 60.0, 3)
    return act


def failing(seed):
    def act(state):
        if state.tick >= 10:
            raise RuntimeError("a controller function that fails")
        return (10.0, 0.0, 1)
    return act


def stuck(seed):
    """Never returns once the trial is under way."""
    def act(state):
        if state.tick >= 5:
            while True:
                time.sleep(3600)
        return (10.0, 0.0, 1)
    return act


def fatal(seed):
    """Ends the process it runs in at its first tick."""
    def act(state):
        os.kill(os.getpid(), signal.SIGKILL)
    return act
