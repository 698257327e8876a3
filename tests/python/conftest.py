"""Fixtures of the package's tests: a simulator of their own on a free port.
The program, the source folder, the compiled module and the scratch folder
come from tests/conftest.py.

ctest runs them (python_tests, python_packaging); by hand, from the source
folder, with the package and the built module importable:

    ./pranvik python -m pytest tests/python
"""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path

import pytest

import pranvik


@pytest.fixture
def simulator(program: str, room: Path) -> Iterator[pranvik.Connection]:
    """A connection to a lock-step simulator of the room on a free port,
    ended with the test."""
    with pranvik.launch(room, program=program) as robot:
        yield robot
