"""Fixtures of every Python test under tests/: the simulator program, the
source folder, its worlds, the compiled module, a folder of the test's own
and a simulator of its own on a free port.

ctest runs each folder's tests (python_tests, scripted_runs, examples, ...);
by hand, from the source folder, with the package and the built module
importable:

    ./pranvik python -m pytest tests/python
    ./pranvik python -m pytest tests/scripted/test_scripted_runs.py -k record
"""

from __future__ import annotations

import importlib
import os
import tempfile
from collections.abc import Iterator
from pathlib import Path
from types import ModuleType
from typing import TYPE_CHECKING

import pytest

if TYPE_CHECKING:
    import pranvik

SOURCE_DIR = Path(__file__).resolve().parents[1]


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--program", default=None,
                     help="the simulator (default: $PRANVIK, the source tree's build, or pranvik on the PATH)")
    parser.addoption("--source-dir", default=str(SOURCE_DIR), help="the source folder (default: this tree)")
    parser.addoption("--with-compiled", action="store_true",
                     help="pranvik._simulation is built: a test that needs it fails, not skips, without it")
    parser.addoption("--skipped-status", type=int, default=None,
                     help="the exit status when tests ran and every one was skipped (ctest's SKIP_RETURN_CODE)")


@pytest.fixture(scope="session")
def program(request: pytest.FixtureRequest) -> str:
    """The simulator program."""
    found = request.config.getoption("--program")
    if not found:
        import pranvik
        found = pranvik.find_program()
    if not found or not os.access(found, os.X_OK):
        pytest.fail(f"no simulator program ({found or 'none found'}): pass --program or set PRANVIK")
    return os.path.abspath(found)


@pytest.fixture(scope="session")
def source_dir(request: pytest.FixtureRequest) -> Path:
    """The source folder: worlds/, examples/, docs/, the package's python/ and pyproject.toml."""
    return Path(request.config.getoption("--source-dir")).resolve()


@pytest.fixture(scope="session")
def worlds(source_dir: Path) -> Path:
    """The sample worlds' folder."""
    return source_dir / "worlds"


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
    import pranvik
    with pranvik.launch(room, program=program) as robot:
        yield robot


@pytest.fixture
def scratch() -> Iterator[Path]:
    """A folder of the test's own, removed after it however it ends."""
    with tempfile.TemporaryDirectory(prefix="pranvik-test-") as folder:
        yield Path(folder)


# --skipped-status: a run whose every test was skipped (the program lacks
# what they test) ends with that status, which ctest shows as skipped
# instead of passed. A run that collected no test at all keeps pytest's
# status 5, a failure.
_outcomes: dict[str, int] = {}


def pytest_runtest_logreport(report: pytest.TestReport) -> None:
    if report.when == "call" or report.outcome != "passed":
        _outcomes[report.outcome] = _outcomes.get(report.outcome, 0) + 1


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    status = session.config.getoption("--skipped-status")
    if status is not None and exitstatus == pytest.ExitCode.OK and session.testscollected \
            and set(_outcomes) == {"skipped"}:
        session.exitstatus = status
