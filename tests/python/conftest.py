"""Fixtures of the Python tests: the simulator program, the source folder,
the compiled module and a simulator of their own on a free port.

ctest runs them (python_tests, python_packaging); by hand, from the source
folder, with the package and the built module importable:

    ./pranvik python -m pytest tests/python
"""

from __future__ import annotations

import importlib
import os
import tempfile
from collections.abc import Iterator
from pathlib import Path
from types import ModuleType

import pytest

import pranvik

SOURCE_DIR = Path(__file__).resolve().parents[2]


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--program", default=None,
                     help="the simulator (default: $PRANVIK, the source tree's build, or pranvik on the PATH)")
    parser.addoption("--source-dir", default=str(SOURCE_DIR), help="the source folder (default: this tree)")
    parser.addoption("--with-compiled", action="store_true",
                     help="pranvik._simulation is built: a test that needs it fails, not skips, without it")


@pytest.fixture(scope="session")
def program(request: pytest.FixtureRequest) -> str:
    """The simulator program."""
    found = request.config.getoption("--program") or pranvik.find_program()
    if not found or not os.access(found, os.X_OK):
        pytest.fail(f"no simulator program ({found or 'none found'}): pass --program or set PRANVIK")
    return str(found)


@pytest.fixture(scope="session")
def source_dir(request: pytest.FixtureRequest) -> Path:
    """The source folder: worlds/, the package's python/ and pyproject.toml."""
    return Path(request.config.getoption("--source-dir")).resolve()


@pytest.fixture(scope="session")
def room(source_dir: Path) -> Path:
    return source_dir / "worlds" / "room.wld"


@pytest.fixture(scope="session")
def compiled(request: pytest.FixtureRequest) -> ModuleType:
    """pranvik._simulation; a test that needs it is skipped where it is not
    built, unless --with-compiled says it is."""
    try:
        return importlib.import_module("pranvik._simulation")
    except ImportError as error:
        if request.config.getoption("--with-compiled"):
            pytest.fail(f"pranvik._simulation does not import: {error}")
        pytest.skip(f"pranvik._simulation is not built ({error})")


@pytest.fixture
def simulator(program: str, room: Path) -> Iterator[pranvik.Connection]:
    """A connection to a lock-step simulator of the room on a free port,
    ended with the test."""
    with pranvik.launch(room, program=program) as robot:
        yield robot


@pytest.fixture
def scratch() -> Iterator[Path]:
    """A folder of the test's own, removed after it however it ends."""
    with tempfile.TemporaryDirectory(prefix="pranvik-test-") as folder:
        yield Path(folder)

