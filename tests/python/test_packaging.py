"""The package as pip installs it: `pip install --no-build-isolation .` run
in a copy of the source tree, into a fresh virtual environment that sees
Debian's packages (venv --system-site-packages), with no package index; then
the installed package used from outside the tree: the compiled simulation,
the pranvik-campaign command and the type information.

Marked packaging: ctest runs it as python_packaging, beside the other tests.
pip compiles the simulation, which takes a few minutes of one core."""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path

import pytest

pytestmark = pytest.mark.packaging

INSTALL_TIMEOUT = 1800.0  # seconds for pip to build and install, compiling included
RUN_TIMEOUT = 300.0       # seconds for each use of the installed package


@dataclass
class Installed:
    folder: Path   # what the test leaves behind: removed after the module's tests
    python: Path   # the virtual environment's interpreter
    scripts: Path  # its bin folder
    version: str   # the CMake project's version


def run(command: Sequence[str | os.PathLike[str]], timeout: float,
        **options: object) -> subprocess.CompletedProcess[str]:
    """command in a session of its own, its output captured; on timeout the
    whole session (pip's compilers too) is killed and the test fails."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               start_new_session=True, **options)
    try:
        output, _ = process.communicate(timeout=timeout)
    except BaseException as error:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        if isinstance(error, subprocess.TimeoutExpired):
            pytest.fail(f"{' '.join(map(str, command))} did not end within {timeout:g} s")
        raise
    return subprocess.CompletedProcess(process.args, process.returncode, output, None)


def environment() -> dict[str, str]:
    """This process's environment without what points Python at the source
    tree, and pip kept off the network."""
    env = {name: value for name, value in os.environ.items() if name not in ("PYTHONPATH", "PRANVIK")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1")
    return env


def copy_source_tree(source: Path, target: Path) -> None:
    """The source tree without its build folders, caches and git data."""
    def skipped(folder: str, names: list[str]) -> set[str]:
        top = Path(folder) == source
        return {name for name in names
                if name in (".git", "__pycache__", ".mypy_cache", ".pytest_cache") or name.endswith(".egg-info")
                or (top and name.startswith(("build", "fuzz-out")))}
    shutil.copytree(source, target, ignore=skipped, symlinks=True)


@pytest.fixture(scope="module")
def installed(source_dir: Path) -> Iterator[Installed]:
    cmake = (source_dir / "CMakeLists.txt").read_text()
    version = re.search(r"project\(\s*Pranvik\s+VERSION\s+([0-9.]+)", cmake)
    assert version, "CMakeLists.txt names no project version"
    with tempfile.TemporaryDirectory(prefix="pranvik-pip-") as folder:
        tree, venv = Path(folder) / "source", Path(folder) / "venv"
        copy_source_tree(source_dir, tree)
        made = run([sys.executable, "-m", "venv", "--system-site-packages", venv], RUN_TIMEOUT, env=environment())
        assert made.returncode == 0, made.stdout
        python = venv / "bin" / "python"
        pip = run([python, "-m", "pip", "install", "--no-build-isolation", "."], INSTALL_TIMEOUT, cwd=tree,
                  env=environment())
        if pip.returncode != 0:
            pytest.fail("pip install --no-build-isolation . failed:\n" + "\n".join(pip.stdout.splitlines()[-60:]))
        yield Installed(Path(folder), python, venv / "bin", version.group(1))


# Run in the virtual environment from outside the source tree: the installed
# package, its compiled part among them, and its metadata.
USES_INSTALLED = """
import importlib.metadata, sys
import pranvik
from pranvik import _simulation
for module in (pranvik, _simulation):
    assert module.__file__.startswith(sys.prefix + "/"), f"{module.__name__} from {module.__file__}"
with pranvik.Simulation(sys.argv[1], pose=(150, 50, 0)) as sim:
    state = sim.advance(20.0, 0.0, ticks=10)
print("version", importlib.metadata.version("pranvik"), "tick", state.tick, "x", state.x)
"""

# A program that uses the package, for the type checker: the installed
# package's py.typed, hints and stub are what it checks against.
TYPED_USE = """
import pranvik

def ticks(world: str) -> int:
    try:
        with pranvik.Simulation(world, pose=(150, 50, 0)) as sim:
            state: pranvik.State = sim.advance(20.0, 0.0, ticks=3)
            return state.tick
    except pranvik.SimulationError:
        return 0

def nearest(world: str) -> int:
    with pranvik.Batch(world, [(150, 50, 0), (320, 240, 90)], threads=1) as batch:
        return int(batch.advance([20.0, 5.0], [0.0, 45.0]).sonars.min())

with pranvik.launch("worlds/room.wld", pose=(150, 50, 0), max_ticks=100) as robot:
    x, y, heading = robot.pose()
"""
OPTION_BY_POSITION = """
import pranvik
pranvik.launch("worlds/room.wld", False)
"""


@pytest.mark.parametrize("command, status, expected", [
    pytest.param(["{python}", "-c", USES_INSTALLED, "{room}"], 0, "version {version} tick 10 x 170.0",
                 id="compiled-module"),
    pytest.param(["{scripts}/pranvik-campaign", "--help"], 0, "usage: pranvik-campaign", id="campaign-command"),
    pytest.param(["{python}", "-m", "pranvik.campaign", "--help"], 0, "usage: pranvik-campaign",
                 id="campaign-module"),
    pytest.param(["{python}", "-m", "mypy", "--strict", "--cache-dir", "{folder}/mypy", "-c", TYPED_USE], 0,
                 "Success: no issues found", id="typed-use"),
    pytest.param(["{python}", "-m", "mypy", "--strict", "--cache-dir", "{folder}/mypy", "-c", OPTION_BY_POSITION],
                 1, 'Too many positional arguments for "launch"', id="typed-misuse"),
])
def test_installed_package(installed: Installed, room: Path, command: list[str], status: int,
                           expected: str) -> None:
    names = {"python": installed.python, "scripts": installed.scripts, "folder": installed.folder, "room": room,
             "version": installed.version}
    argv = [part.format(**names) if part.startswith("{") else part for part in command]
    done = run(argv, RUN_TIMEOUT, cwd=installed.folder, env=environment())
    assert (done.returncode, expected.format(**names) in done.stdout) == (status, True), done.stdout
