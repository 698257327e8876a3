"""The example tests' own options and fixtures: the C++ programs built
beside them, and the example programs' folder."""

import os

import pytest


def pytest_addoption(parser):
    parser.addoption("--wander", help="the C++ wanderer, examples/wander.cpp built")
    parser.addoption("--probe", help="client_probe, the C++ client's driver")


def built(request, option):
    path = request.config.getoption(option)
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"no {option[2:]} program ({path or 'none given'}): pass {option}")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def wander(request):
    return built(request, "--wander")


@pytest.fixture(scope="session")
def probe(request):
    return built(request, "--probe")


@pytest.fixture(scope="session")
def examples(source_dir):
    """The example control programs' folder."""
    return str(source_dir / "examples")
