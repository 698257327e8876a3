"""The package's face: the names dir(pranvik) shows, what importing it
costs a controller that only connects, launch()'s options by name only, and
the stub of the compiled module against the module itself."""

from __future__ import annotations

import ast
import inspect
import os
import subprocess
import sys
from pathlib import Path
from collections.abc import Callable, Iterable
from types import ModuleType

import pytest

import pranvik
from pranvik import simulator as launcher

RUN_TIMEOUT = 60.0  # seconds for a Python started by a test


@pytest.mark.parametrize("name", ["Simulation", "Batch", "BatchState", "RobotsState", "SimulationError", "launch",
                                  "Simulator", "find_program", "Connection", "State", "ProtocolError", "connect",
                                  "advance"])
def test_dir_shows(name: str) -> None:
    assert name in dir(pranvik)


@pytest.mark.parametrize("name", ["Robot", "TYPE_CHECKING", "_os", "_sys", "_entry", "_SIMULATOR_NAMES"])
def test_dir_hides(name: str) -> None:
    assert name not in dir(pranvik)


def test_robot_is_the_older_name_of_connection() -> None:
    assert pranvik.Robot is pranvik.Connection
    assert "Robot" not in pranvik.__all__


def test_every_shown_name_is_there(compiled: ModuleType) -> None:
    missing = [name for name in dir(pranvik) if not hasattr(pranvik, name)]
    assert not missing


def test_all_names_are_shown() -> None:
    assert set(pranvik.__all__) <= set(dir(pranvik))


# Importing the package for a controller that only connects stays light: the
# launcher, the compiled module and what they need come when first used.
@pytest.mark.parametrize("module", ["subprocess", "threading", "shutil", "typing", "numpy", "pranvik.simulator",
                                   "pranvik._simulation", "pranvik.campaign"])
def test_import_leaves_out(module: str, source_dir: Path) -> None:
    script = "import sys; before = set(sys.modules); import pranvik; print(' '.join(set(sys.modules) - before))"
    env = dict(os.environ, PYTHONPATH=str(source_dir / "python"))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                          timeout=RUN_TIMEOUT, check=True)
    imported = done.stdout.split()
    assert "pranvik.client" in imported
    assert module not in imported


@pytest.mark.parametrize("function", [pranvik.launch, pranvik.simulator_arguments, pranvik.start_simulator,
                                      launcher.Simulator])
def test_options_are_keyword_only(function: Callable[..., object]) -> None:
    parameters = list(inspect.signature(function).parameters.values())
    assert parameters[0].kind == inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert {p.kind for p in parameters[1:]} <= {inspect.Parameter.KEYWORD_ONLY, inspect.Parameter.VAR_KEYWORD}


@pytest.mark.parametrize("call", [
    pytest.param(lambda room, program: pranvik.launch(room, False, program=program), id="lockstep"),
    pytest.param(lambda room, program: pranvik.launch(room, True, True, (150, 50, 0), program=program), id="pose"),
    pytest.param(lambda room, program: pranvik.simulator_arguments(room, True, program=program), id="arguments"),
])
def test_options_by_position_are_refused(call: Callable[[Path, str], object], room: Path, program: str) -> None:
    with pytest.raises(TypeError, match="positional argument"):
        call(room, program)


@pytest.mark.parametrize("worlds", [
    pytest.param(lambda room: str(room), id="str"),
    pytest.param(lambda room: room, id="path"),
    pytest.param(lambda room: [room], id="list"),
])
def test_worlds_by_position(worlds: Callable[[Path], object], room: Path, program: str) -> None:
    with pranvik.launch(worlds(room), pose=(100.0, 60.0, 90.0), program=program) as robot:
        state = robot.advance(10.0, 0.0, ticks=5)
    assert (state.tick, state.x, state.y, state.heading) == (5, 100.0, 65.0, 90.0)


def test_simulator_fixture_is_lockstep(simulator: pranvik.Connection) -> None:
    start = simulator.state()
    assert simulator.advance(0.0, 0.0, ticks=3).tick == start.tick + 3


# The stub of the compiled module says what the module has: the same names,
# and for each method the same parameters in the same order.

def stub_tree(source_dir: Path) -> ast.Module:
    return ast.parse((source_dir / "python" / "pranvik" / "_simulation.pyi").read_text())


def stub_parameters(function: ast.FunctionDef) -> list[str]:
    arguments = function.args
    names = [a.arg for a in arguments.posonlyargs + arguments.args]
    if arguments.vararg:
        names.append("*" + arguments.vararg.arg)
    elif arguments.kwonlyargs:
        names.append("*")
    names += [a.arg for a in arguments.kwonlyargs]
    if arguments.kwarg:
        names.append("**" + arguments.kwarg.arg)
    return names


def runtime_parameters(method: object) -> list[str]:
    """The parameters pybind11 writes in the first line of a method's
    docstring: name(self: T, speed: object, ticks: object = 1) -> object."""
    line = (getattr(method, "__doc__", None) or "").lstrip().splitlines()[0]
    inside = line[line.index("(") + 1:line.rindex(") ->")]
    names: list[str] = []
    depth, part = 0, ""
    for character in inside + ",":
        if character == "," and depth == 0:
            if part.strip():
                names.append(part.split(":")[0].split("=")[0].strip())
            part = ""
            continue
        depth += {"(": 1, "[": 1, ")": -1, "]": -1}.get(character, 0)
        part += character
    return names


def public(names: Iterable[str]) -> set[str]:
    special = {"__init__", "__enter__", "__exit__", "__len__"}
    return {name for name in names if not name.startswith("_") or name in special}


def test_stub_names_the_module(compiled: ModuleType, source_dir: Path) -> None:
    stubbed: set[str] = set()
    for node in stub_tree(source_dir).body:
        if isinstance(node, ast.ClassDef):
            stubbed.add(node.name)
        elif isinstance(node, ast.ImportFrom):
            stubbed |= {alias.asname for alias in node.names if alias.asname == alias.name}
    assert public(vars(compiled)) == public(stubbed)


@pytest.mark.parametrize("name", ["Simulation", "Batch"])
def test_stub_matches_class(name: str, compiled: ModuleType, source_dir: Path) -> None:
    stub = next(node for node in stub_tree(source_dir).body if isinstance(node, ast.ClassDef) and node.name == name)
    methods = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    runtime = getattr(compiled, name)
    assert public(vars(runtime)) == public(methods)
    for method, node in methods.items():
        member = vars(runtime)[method]
        if isinstance(member, property):
            assert any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list), method
        else:
            assert runtime_parameters(member) == stub_parameters(node), method
