"""What every pytest test of the project shares: the simulator program, the
source folder and its worlds, the compiled module, a scratch folder, a
simulator of its own on a free port, and findings gathered by a test that
checks several things of one result.

ctest runs each folder's tests (python_tests, scripted_runs, examples,
campaign_*, ...); by hand, from the source folder, with the package and the
built module importable:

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
    parser.addoption("--keep-screenshot", default=None, help="copy the campaign report's screenshot in Chromium here")
    parser.addoption("--skipped-status", type=int, default=None,
                     help="the exit status when every test selected was skipped (ctest's SKIP_RETURN_CODE)")


class _Outcomes:
    """Counts the tests run and skipped, for --skipped-status."""

    def __init__(self) -> None:
        self.run = 0
        self.skipped = 0

    def pytest_runtest_logreport(self, report: pytest.TestReport) -> None:
        if report.when == "call" or (report.when == "setup" and not report.passed):
            self.run += 1
            self.skipped += report.skipped


def pytest_configure(config: pytest.Config) -> None:
    if config.getoption("--skipped-status", None) is not None:
        config.pluginmanager.register(_Outcomes(), "pranvik-outcomes")


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    outcomes = session.config.pluginmanager.get_plugin("pranvik-outcomes")
    if outcomes is not None and exitstatus == 0 and outcomes.run and outcomes.skipped == outcomes.run:
        session.exitstatus = session.config.getoption("--skipped-status")


@pytest.fixture(scope="session")
def program(request: pytest.FixtureRequest) -> str:
    """The simulator program."""
    found = request.config.getoption("--program")
    if not found:
        import pranvik
        found = pranvik.find_program()
    if not found or not os.access(found, os.X_OK):
        pytest.fail(f"no simulator program ({found or 'none found'}): pass --program or set PRANVIK")
    return str(os.path.abspath(found))


@pytest.fixture(scope="session")
def source_dir(request: pytest.FixtureRequest) -> Path:
    """The source folder: worlds/, the package's python/ and pyproject.toml."""
    return Path(request.config.getoption("--source-dir")).resolve()


@pytest.fixture(scope="session")
def package_dir(source_dir: Path) -> Path:
    """The folder holding the pranvik package, for the processes a test starts."""
    return source_dir / "python"


@pytest.fixture(scope="session")
def room(source_dir: Path) -> Path:
    return source_dir / "worlds" / "room.wld"


@pytest.fixture(scope="session")
def worlds(source_dir: Path) -> Path:
    """The sample worlds' folder."""
    return source_dir / "worlds"


@pytest.fixture(scope="session")
def maze(source_dir: Path) -> Path:
    return source_dir / "worlds" / "maze.wld"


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
def scratch() -> Iterator[Path]:
    """A folder of the test's own, removed after it however it ends."""
    with tempfile.TemporaryDirectory(prefix="pranvik-test-") as folder:
        yield Path(folder)


@pytest.fixture
def simulator(program: str, room: Path) -> Iterator[pranvik.Connection]:
    """A connection to a lock-step simulator of the room on a free port,
    ended with the test."""
    import pranvik
    with pranvik.launch(room, program=program) as robot:
        yield robot


class Findings(list[str]):
    """What a test that looks at several sides of one result found wrong."""

    def check(self, condition: object, what: str) -> None:
        if not condition:
            self.append(what)


@pytest.fixture
def findings() -> Findings:
    """Findings gathered through the test: it fails at its end with all of
    them, not at the first."""
    return Findings()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Iterator[None]:
    """A test that ran to its end with findings failed, and says them all."""
    outcome = yield
    report = outcome.get_result()  # type: ignore[attr-defined]
    found = getattr(item, "funcargs", {}).get("findings")
    if call.when == "call" and found and report.passed:
        report.outcome = "failed"
        report.longrepr = f"{len(found)} finding(s):\n" + "\n".join(f"- {what}" for what in found)
