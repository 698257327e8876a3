"""The view's tests: the program as a process (tests/scripted's helper), a
viewer without a browser (view_client.py) and headless Chromium (browser.py)."""

import signal
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "scripted"))

from scripted_program import Program  # noqa: E402


class Viewed:
    """The program started with a view on a free port: its process, the
    server's port and the view's."""

    def __init__(self, program, *arguments):
        self.program = Program(program, "--port", "0", "--view", "0", *arguments)
        self.port = self.program.port()
        line = self.program.line()
        assert line and line.startswith("view on port "), f"the view's line: {line!r}; {self.program.stderr()}"
        self.view_port = int(line.split()[-1])

    def warnings(self, text):
        """The lines of standard error that hold text, once the program has
        been ended (SIGTERM) and has ended."""
        if self.program.process.poll() is None:
            self.program.process.send_signal(signal.SIGTERM)
        return [line for line in self.program.stderr().splitlines() if text in line]


@pytest.fixture
def viewed(program):
    """viewed(*arguments): the program with a view, ended with the test."""
    started = []

    def start(*arguments):
        started.append(Viewed(program, *arguments))
        return started[-1]

    yield start
    for one in started:
        one.program.close()
