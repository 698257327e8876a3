"""The scripted tests' own fixture: the program started as a process."""

import pytest

from scripted_program import Program


@pytest.fixture
def start(program):
    """start(*arguments, **options): the program as a process (headless
    unless told otherwise), ended with the test if it still runs."""
    started = []

    def start(*arguments, **options):
        started.append(Program(program, *arguments, **options))
        return started[-1]

    yield start
    for process in started:
        process.close()
