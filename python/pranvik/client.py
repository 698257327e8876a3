"""A small client for Pranvik's remote control (TCP port 1040).

Standard library only. One function per request; each sends one request and
waits for its whole reply, because the simulator takes everything that has
arrived at one read as one request. A simulator serves one connection for
each of its robots (one unless started with --robot or --robots): each new
connection drives the lowest-numbered robot that nobody drives, and one
opened beyond the robots is ignored until it closes. bind() takes a robot by
number, and poses() reads every robot's pose at once.

    import pranvik as pvk
    pvk.connect()                  # starts the simulation run
    pvk.velocity(10.0, -5.0)       # 10 in/s, turning -5 degrees per second
    x, y, heading = pvk.pose()
    pvk.close()                    # stops the run

Lock-step runs: launch() starts a simulator of its own on a free port, in
which time advances only when the program asks, so that the same program
gives the same run every time, as fast as both sides go:

    with pvk.launch("worlds/room.wld", pose=(100.0, 60.0, 0.0)) as robot:
        s = robot.state()              # tick, pose, 16 sonars, 20 bumpers
        for _ in range(600):           # one minute of simulated time
            # set the velocity, run one tick (0.1 s), read the state: one round trip
            s = robot.advance(20.0, 0.0 if s.sonars[0] > 30 else 45.0)

A simulator launched with trials=True starts a fresh trial on new_trial():
tick 0, the worlds as first loaded, the robot at the given pose; each
trial's record and snapshot go to the file names with {trial} replaced by
its number.

Units: positions in world pixels ("inches"), headings and turn rates in
degrees (a growing heading turns clockwise on the screen), speeds in inches
per second. Sonar readings are 5 to 110; 110 means nothing within range.
Sonar 0 and bumper 0 point straight ahead and the indices grow clockwise
(sonar 4 right, 8 behind, 12 left; bumper 5 right, 10 behind, 15 left).

Failures raise ProtocolError: no simulator to connect to, no reply in time,
a reply that is not what the request expects. Arguments out of range raise
ValueError before anything is sent. After a failure that leaves a reply
possibly still on its way (no reply in time, an unexpected reply, a request
interrupted by Ctrl-C), the connection is broken: every later request raises
at once, since that late reply would be taken for the next one. Connect again.

Replies carry no terminator, so a reply is read as follows: the simulator
sends each reply with one write, which arrives whole; the client waits for
the reply's shortest length, each read taking everything that has arrived, up
to the longest the reply can be. Only the pose varies in length (its x and y
fields widen beyond -999.9 to 9999.9), in the pose reply and at the end of
the state reply; the client splits it and returns it when exactly one split
fits, and raises when it does not. Anything still
waiting when the next request is sent is the late end of an earlier reply and
is dropped, so no reply is ever taken for another's.
"""

from __future__ import annotations

import collections
import math
import os
import socket
import struct
import time

# Names for the type checker only: the client imports nothing it does not
# need at run time (typing included), so that a controller starts quickly.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import NamedTuple, NoReturn

    from .simulator import Simulator

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 1040
DEFAULT_TIMEOUT = 5.0  # seconds to wait for a reply
PROBE_TIMEOUT = 0.5    # seconds to wait for the answer that shows we are served

SONAR_COUNT = 16
BUMPER_COUNT = 20
# A message longer than this may reach the simulator in several pieces, and
# each piece would be taken as a request of its own.
MAX_MESSAGE = 500

# The pose reply: P, then x, y and heading in tenths, each printed with
# "%05d": five characters while the value fits, more beyond. A position is
# clamped to the 32-bit range, so x and y take at most 11 ("-2147483648");
# the heading (-180.0 to 180.0) always takes exactly five.
POSE_SHORTEST = 1 + 3 * 5
POSE_LONGEST = 1 + 2 * 11 + 5
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1

# The extended requests (simulators started with --lockstep or --extended).
# The state reply: Q, the tick count in ten digits, the 16 sonar readings in
# three digits each, the 20 bumpers in one digit each, then the pose as P
# gives it (so its length varies as P's does).
STATE_FIELDS = 10 + SONAR_COUNT * 3 + BUMPER_COUNT
STATE_SHORTEST = 1 + STATE_FIELDS + 3 * 5
STATE_LONGEST = 1 + STATE_FIELDS + 2 * 11 + 5
MAX_STEP = 9999  # ticks of one T or G request
# The new-trial reply: N, then the trial's number in ten digits.
TRIAL_REPLY = 1 + 10
# The bind reply: J, then the robot's number in five digits (00000: refused).
BIND_REPLY = 1 + 5
# The poses reply: W, the number of robots in five digits, then x, y and
# heading in tenths for each robot, five characters each (held to -999.9 to
# 9999.9).
POSES_HEAD = 1 + 5
POSE_FIELDS = 3 * 5
MAX_ROBOTS = 10000
# How long the first G or N on a connection waits when nobody said whether
# the simulator serves it: one without the option answers nothing at all.
OPTION_WAIT = 2.0
# How long a request looks for its reply awake before it sleeps: a lock-step
# simulator answers a one-tick G within a few tens of microseconds.
REPLY_SPIN = 50e-6

if TYPE_CHECKING:
    class State(NamedTuple):
        tick: int
        x: float
        y: float
        heading: float
        sonars: tuple[int, ...]
        bumpers: tuple[bool, ...]
else:
    State = collections.namedtuple("State", "tick x y heading sonars bumpers")
State.__doc__ = """The robot's state in one reply: the tick count (ticks since the
simulator started), x, y and heading (degrees) to a tenth, the 16 sonar
readings (a tuple of ints, 5 to 110) and the 20 bumpers (a tuple of bools)."""


class ProtocolError(Exception):
    """Talking to the simulator failed: no connection, no reply in time, a
    reply that is not what the request expects, or a pose reply that does not
    split one way."""


class _NoReply(ProtocolError):
    """No reply within the timeout."""


def _quoted(data: bytes) -> str:
    """Bytes of the wire quoted for a message: 'P0150'."""
    return repr(data.decode("latin-1"))


def _printed(text: str, width: int) -> int | None:
    """The value that "%0<width>d" prints as exactly text, or None."""
    try:
        value = int(text)
    except ValueError:
        return None
    if not INT32_MIN <= value <= INT32_MAX or "%0*d" % (width, value) != text:
        return None
    return value


_WIDTH_WORDS = {4: "four", 5: "five"}


def _tenths_field(name: str, value: float, width: int, given: float | None = None) -> bytes:
    """value in tenths, halves rounded away from zero, as "%0<width>d" prints
    it; ValueError when it does not fit width characters. given is what the
    caller passed, for the message."""
    low, high = -(10 ** (width - 1) - 1), 10 ** width - 1
    try:
        tenths = int(math.copysign(math.floor(abs(value * 10) + 0.5), value))
    except (OverflowError, ValueError):  # infinite or NaN
        tenths = None
    if tenths is None or not low <= tenths <= high:
        shown = value if given is None else given
        raise ValueError(f"{name} {shown} does not fit {_WIDTH_WORDS[width]} characters in tenths "
                         f"({low / 10:.1f} to {high / 10:.1f})")
    return b"%0*d" % (width, tenths)


def _pose_fields(x: float, y: float, heading: float) -> bytes:
    """x, y and heading in tenths, five characters each, as L and N take
    them; the heading turned into -180..180 first."""
    try:
        turned = (heading + 180.0) % 360.0 - 180.0
    except OverflowError:  # an integer beyond any float
        turned = math.nan
    return (_tenths_field("x", x, 5) + _tenths_field("y", y, 5)
            + _tenths_field("heading", turned, 5, heading))


def _split_pose(reply: bytes) -> tuple[float, float, float]:
    """(x, y, heading) in degrees and world units from a whole pose reply.

    The heading is the last five characters; x and y share the rest, split
    where both parts read as "%05d" prints them: a field wider than five
    characters never starts with 0 or -0, and a minus sign only starts one.
    So x and y within -999.9 to 9999.9 split one way, and so does any reply
    with a negative y; a widened one with y of 0 or more may split two ways,
    and then raises, naming both readings.
    """
    text = reply[1:].decode("latin-1")
    heading = _printed(text[-5:], 5)
    if heading is None or not -1800 <= heading <= 1800:
        raise ProtocolError(f"malformed pose reply {_quoted(reply)}")
    both = text[:-5]
    splits = []
    for width in range(5, len(both) - 4):
        x, y = _printed(both[:width], 5), _printed(both[width:], 5)
        if x is not None and y is not None:
            splits.append((x / 10.0, y / 10.0, heading / 10.0))
    if len(splits) == 1:
        return splits[0]
    if not splits:
        raise ProtocolError(f"malformed pose reply {_quoted(reply)}")
    readings = " or ".join(f"({x}, {y})" for x, y, _ in splits)
    raise ProtocolError(f"pose reply {_quoted(reply)} is ambiguous: x and y may be {readings}")


_SONAR_FIELDS = struct.Struct("10x" + "3s" * SONAR_COUNT)
_NARROW_POSE = 1 + STATE_FIELDS + 3 * 5  # a state reply whose x and y fit five characters


def _five(field: bytes) -> int | None:
    """The value of a five-character field as "%05d" prints it, or None."""
    if field.isdigit():
        return int(field)
    if field[:1] == b"-" and field[1:].isdigit() and field != b"-0000":
        return int(field)
    return None


def _split_state(reply: bytes) -> State:
    """A State from a whole state reply (Q's, or G's, which has the same
    fields after its letter): fixed fields, then the pose as P gives it,
    split as _split_pose splits it."""
    fields = reply[1:1 + STATE_FIELDS]
    bumpers = fields[10 + 3 * SONAR_COUNT:]
    # bytes.isdigit() takes the ASCII digits only.
    if len(fields) != STATE_FIELDS or not fields.isdigit() or bumpers.translate(None, b"01"):
        raise ProtocolError(f"malformed state reply {_quoted(reply)}")
    pose = None
    if len(reply) == _NARROW_POSE:  # the usual case, which splits one way only
        x, y, heading = _five(reply[-15:-10]), _five(reply[-10:-5]), _five(reply[-5:])
        if x is not None and y is not None and heading is not None and -1800 <= heading <= 1800:
            pose = (x / 10.0, y / 10.0, heading / 10.0)
    if pose is None:
        try:
            pose = _split_pose(b"P" + reply[1 + STATE_FIELDS:])
        except ProtocolError as error:
            raise ProtocolError(f"{error} in the state reply {_quoted(reply)}") from None
    sonars = tuple(map(int, _SONAR_FIELDS.unpack_from(fields)))
    return State(int(fields[:10]), *pose, sonars, tuple(map((49).__eq__, bumpers)))


class Connection:
    """One connection to the simulator; the methods are the requests.
    (Robot is another name for it, kept for older programs.)"""

    # The Simulator that made this connection, on one that launch() made.
    simulator: Simulator

    # Seconds a request looks for its reply without sleeping before it waits
    # for it asleep; 0 always sleeps.
    reply_spin = REPLY_SPIN

    def __init__(self, host: str = DEFAULT_HOST, port: int = DEFAULT_PORT,
                 timeout: float = DEFAULT_TIMEOUT) -> None:
        """Connects and waits, up to timeout seconds, until the simulator
        serves this connection: it serves one client at a time and leaves a
        connection opened meanwhile unserved for good, so an unanswered probe
        means trying again with a new connection."""
        self.timeout = timeout
        self.sock: socket.socket | None = None
        # Whether the simulator was started with --lockstep (advance) and with
        # --trials (new_trial): True, False, or None when not known, and then
        # the first such request finds out.
        self.lockstep: bool | None = None
        self.trials: bool | None = None
        deadline = time.monotonic() + timeout
        while True:
            self._open(host, port)
            try:
                self._ask_value(b"B", 1, 0, 1, PROBE_TIMEOUT)
                return
            except _NoReply:
                self.close()
                if time.monotonic() >= deadline:
                    raise ProtocolError(f"{host}:{port} is serving another client") from None
            except BaseException:
                self.close()
                raise

    def _open(self, host: str, port: int) -> None:
        try:
            self.sock = socket.create_connection((host, port), timeout=self.timeout)
        except OSError as error:
            hint = " (is the simulator running?)" if isinstance(error, ConnectionRefusedError) else ""
            reason = error.strerror or str(error) or type(error).__name__
            raise ProtocolError(f"cannot connect to {host}:{port}: {reason}{hint}") from None
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Blocking, with the timeout kept by the system: one call for each
        # send and each read, which matters at thousands of requests a second.
        self.sock.settimeout(None)
        self._wait: float | None = None
        self._set_wait(self.timeout)
        self._broken: str | None = None

    def _set_wait(self, seconds: float) -> None:
        """How long a read or a send may wait before it fails."""
        assert self.sock is not None
        if seconds == self._wait:
            return
        # struct timeval; zero would mean no limit.
        whole, micros = divmod(max(1, round(seconds * 1e6)), 1_000_000)
        value = struct.pack("ll", whole, micros)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, value)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, value)
        self._wait = seconds

    @property
    def broken(self) -> str | None:
        """Why no more requests can be made on this connection, or None."""
        return self._broken

    def close(self) -> None:
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        self._broken = "the connection is closed"

    def __enter__(self) -> Connection:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _ask(self, request: bytes, shortest: int, longest: int | None = None,
             timeout: float | None = None) -> bytes:
        """Sends one request and returns its reply: at least shortest bytes,
        and whatever else has arrived with them, up to longest."""
        if self._broken:
            raise ProtocolError(f"{self._broken}: connect again")
        assert self.sock is not None
        try:
            self._drop_late_bytes()
            self._set_wait(timeout or self.timeout)
            self.sock.sendall(request)
            return self._receive(request, shortest, longest or shortest, timeout or self.timeout)
        except ProtocolError as error:
            self._broken = str(error)
            raise
        except OSError as error:
            self._broken = f"the connection failed: {error.strerror or error}"
            raise ProtocolError(self._broken) from None
        except BaseException:
            # Ctrl-C between the request and its reply: the reply may still come.
            self._broken = f"the request {_quoted(request)} was interrupted"
            raise

    def _drop_late_bytes(self) -> None:
        assert self.sock is not None
        try:
            while True:
                if not self.sock.recv(STATE_LONGEST, socket.MSG_DONTWAIT):
                    raise ProtocolError("the simulator closed the connection")
        except BlockingIOError:
            pass

    def _receive(self, request: bytes, shortest: int, longest: int, timeout: float) -> bytes:
        assert self.sock is not None
        deadline = time.monotonic() + timeout
        reply = self._early_reply(longest)
        while len(reply) < shortest:
            if reply:  # a reply in pieces: the next read waits only for what is left
                left = deadline - time.monotonic()
                if left <= 0:
                    self._no_reply(request, timeout)
                self._set_wait(left)
            try:
                piece = self.sock.recv(longest - len(reply))
            except BlockingIOError:  # the wait ran out
                self._no_reply(request, timeout)
            if not piece:
                raise ProtocolError("the simulator closed the connection")
            reply += piece
        return reply

    def _early_reply(self, longest: int) -> bytes:
        """What of the reply arrives within reply_spin seconds, looked for
        without sleeping: a reply that comes that soon (lock-step above all)
        is taken without the tens of microseconds a sleeping process may take
        to wake, which would be most of a tick. Gives the processor away
        between looks, for the simulator may be waiting for this very one."""
        assert self.sock is not None
        if self.reply_spin <= 0:
            return b""
        until = time.perf_counter() + self.reply_spin
        while True:
            try:
                piece = self.sock.recv(longest, socket.MSG_DONTWAIT)
            except BlockingIOError:
                if time.perf_counter() >= until:
                    return b""
                os.sched_yield()
                continue
            if not piece:
                raise ProtocolError("the simulator closed the connection")
            return piece

    @staticmethod
    def _no_reply(request: bytes, timeout: float) -> NoReturn:
        raise _NoReply(f"no reply to {_quoted(request)} within {timeout:g} s (a malformed request gets none)")

    def _expect(self, ok: bool, reply: bytes, request: bytes) -> None:
        if not ok:
            self._broken = f"unexpected reply {_quoted(reply)} to {_quoted(request)}"
            raise ProtocolError(self._broken)

    def _ask_value(self, request: bytes, width: int, low: int, high: int,
                   timeout: float | None = None) -> int:
        """Requests answered by the request echoed, then a value from low to
        high printed with "%0<width>d"."""
        reply = self._ask(request, len(request) + width, timeout=timeout)
        value = _printed(reply[len(request):].decode("latin-1"), width)
        ok = reply.startswith(request) and value is not None and low <= value <= high
        self._expect(ok, reply, request)
        assert value is not None  # _expect raised otherwise
        return value

    def _ask_ack(self, request: bytes) -> None:
        """Requests answered by their first letter alone."""
        reply = self._ask(request, 1)
        self._expect(reply == request[:1], reply, request)

    def stop(self) -> None:
        """A: speed and turn rate become zero."""
        self._ask_ack(b"A")

    def bumper(self) -> bool:
        """B: True when any bumper touches an obstacle."""
        return self._ask_value(b"B", 1, 0, 1) == 1

    def first_bumper(self) -> int | None:
        """R: index (0 to 19) of the first touching bumper, or None."""
        value = self._ask_value(b"R", 2, -1, BUMPER_COUNT - 1)
        return None if value < 0 else value

    def pose(self) -> tuple[float, float, float]:
        """P: (x, y, heading in degrees), to a tenth.

        Beyond -999.9 to 9999.9 the fields widen: a reply that then splits
        two ways (possible when y is 0 or more) raises ProtocolError.
        """
        reply = self._ask(b"P", POSE_SHORTEST, POSE_LONGEST)
        self._expect(reply.startswith(b"P"), reply, b"P")
        return _split_pose(reply)

    def sonar(self, index: int) -> int:
        """S: reading of sonar index (0 to 15), from 5 to 110."""
        if not 0 <= index < SONAR_COUNT:
            raise ValueError(f"sonar index {index} is not 0 to {SONAR_COUNT - 1}")
        return self._ask_value(b"S%02d" % index, 3, 0, 999)

    def sonars(self) -> list[int]:
        """All 16 sonar readings, one request each."""
        return [self.sonar(i) for i in range(SONAR_COUNT)]

    def velocity(self, speed: float, turn_rate: float) -> None:
        """V: speed in inches per second (-99.9 to 999.9) and turn rate in
        degrees per second (-99.9 to 999.9), both sent in tenths."""
        self._ask_ack(b"V" + _tenths_field("speed", speed, 4) + _tenths_field("turn rate", turn_rate, 4))

    def message(self, text: str) -> None:
        """M: shows text in the simulator's status bar (Latin-1)."""
        data = text.encode("latin-1")
        if len(data) > MAX_MESSAGE:
            raise ValueError(f"message longer than {MAX_MESSAGE} characters")
        self._ask_ack(b"M" + data)

    # The extended requests: only a simulator started with --lockstep (step)
    # or with --extended or --lockstep (place, state) answers them; any other
    # leaves them unanswered, and they fail as a malformed request does.

    def step(self, ticks: int = 1) -> None:
        """T: advances the simulation by ticks ticks (0.1 s each) and returns
        once they have run. Lock-step only. More than 9999 ticks go as several
        requests."""
        if isinstance(ticks, bool) or not isinstance(ticks, int) or ticks < 1:
            raise ValueError(f"ticks {ticks!r} is not a whole number of at least 1")
        while ticks > 0:
            now = min(ticks, MAX_STEP)
            self._ask_ack(b"T" if now == 1 else b"T%04d" % now)
            ticks -= now

    def place(self, x: float, y: float, heading: float) -> None:
        """L: puts the robot at x, y (world pixels, -999.9 to 9999.9) facing
        heading (degrees), stopped, and reads its sensors, as the Position
        dialog does. Sent to a tenth."""
        self._ask_ack(b"L" + _pose_fields(x, y, heading))

    def state(self) -> State:
        """Q: the robot's whole state in one round trip, as a State."""
        reply = self._ask(b"Q", STATE_SHORTEST, STATE_LONGEST)
        self._expect(reply.startswith(b"Q"), reply, b"Q")
        return _split_state(reply)

    def advance(self, speed: float, turn_rate: float, ticks: int = 1) -> State:
        """G: sets the speed and turn rate (as velocity() does), runs ticks
        ticks and returns the state after them: one round trip for what
        velocity(), step() and state() do. Lock-step only. More than 9999
        ticks go as several requests."""
        if isinstance(ticks, bool) or not isinstance(ticks, int) or ticks < 1:
            raise ValueError(f"ticks {ticks!r} is not a whole number of at least 1")
        fields = _tenths_field("speed", speed, 4) + _tenths_field("turn rate", turn_rate, 4)
        while True:
            now = min(ticks, MAX_STEP)
            request = b"G" + fields + (b"" if now == 1 else b"%04d" % now)
            reply = self._ask_needing("lockstep", request, STATE_SHORTEST, STATE_LONGEST)
            self._expect(reply.startswith(b"G"), reply, request)
            ticks -= now
            if ticks == 0:
                return _split_state(reply)

    def new_trial(self, x: float, y: float, heading: float) -> int:
        """N: ends the current trial and starts the next one in the same
        simulator: tick 0, traces wiped, the worlds as first loaded, the robot
        at x, y facing heading (as place() takes them), stopped. Returns the
        new trial's number (1 for the first). Needs a simulator started with
        --trials; its record and snapshot of each trial go where the command
        line's {trial} patterns say."""
        request = b"N" + _pose_fields(x, y, heading)
        reply = self._ask_needing("trials", request, TRIAL_REPLY)
        value = _printed(reply[1:].decode("latin-1"), 10)
        self._expect(reply.startswith(b"N") and value is not None and value >= 1, reply, request)
        assert value is not None  # _expect raised otherwise
        return value

    def bind(self, robot: int) -> None:
        """J: takes robot number robot (from 1) for this connection; the
        requests that follow address it. The first bind() gives back the robot
        the connection was given on connecting; each later one adds a robot,
        and step() and advance() then ask for ticks for all of them. Raises
        ProtocolError when there is no such robot or another connection
        drives it (the connection stays usable). Needs --extended or
        --lockstep."""
        if isinstance(robot, bool) or not isinstance(robot, int) or not 1 <= robot <= 99999:
            raise ValueError(f"robot {robot!r} is not a number from 1 to 99999")
        request = b"J%05d" % robot
        reply = self._ask(request, BIND_REPLY)
        if reply == b"J00000":
            raise ProtocolError(f"robot {robot} cannot be taken: there is no such robot, or another client "
                                f"drives it")
        self._expect(reply == request, reply, request)

    def poses(self) -> list[tuple[float, float, float]]:
        """W: every robot's (x, y, heading in degrees), robot 1 first, to a
        tenth; a position beyond -999.9 to 9999.9 is given as the nearest of
        the two. Needs --extended or --lockstep."""
        reply = self._ask(b"W", POSES_HEAD, POSES_HEAD + POSE_FIELDS * MAX_ROBOTS)
        count = _printed(reply[1:POSES_HEAD].decode("latin-1"), 5)
        self._expect(reply[:1] == b"W" and count is not None and 1 <= count <= MAX_ROBOTS, reply[:40], b"W")
        assert count is not None  # _expect raised otherwise
        total = POSES_HEAD + POSE_FIELDS * count
        try:
            while len(reply) < total:
                reply += self._receive(b"W", total - len(reply), total - len(reply), self.timeout)
        except ProtocolError as error:
            self._broken = str(error)
            raise
        except OSError as error:
            self._broken = f"the connection failed: {error.strerror or error}"
            raise ProtocolError(self._broken) from None
        self._expect(len(reply) == total, reply[:40], b"W")
        read = [_five(reply[at:at + 5]) for at in range(POSES_HEAD, total, 5)]
        fields = [field for field in read if field is not None]
        self._expect(len(fields) == len(read), reply[:40], b"W")
        return [(fields[i] / 10.0, fields[i + 1] / 10.0, fields[i + 2] / 10.0) for i in range(0, len(fields), 3)]

    def _ask_needing(self, option: str, request: bytes, shortest: int,
                     longest: int | None = None) -> bytes:
        """A request that only a simulator started with --<option> answers:
        refused at once when it is known to lack the option; when that is not
        known, a silence of OPTION_WAIT seconds says it lacks it."""
        known = getattr(self, option)
        if known is False:
            raise ProtocolError(f"start the simulator with --{option} to send {_quoted(request[:1])}")
        if known:
            return self._ask(request, shortest, longest)
        try:
            reply = self._ask(request, shortest, longest, timeout=min(OPTION_WAIT, self.timeout))
        except _NoReply:
            self._broken = f"no reply to {_quoted(request)}: start the simulator with --{option}"
            raise ProtocolError(self._broken) from None
        setattr(self, option, True)
        return reply


# The module-level functions work on one default connection.
_default: Connection | None = None


def connect(host: str = DEFAULT_HOST, port: int = DEFAULT_PORT, timeout: float = DEFAULT_TIMEOUT) -> Connection:
    """Opens the default connection; the simulator starts its run."""
    global _default
    close()
    _default = Connection(host, port, timeout)
    return _default


def close() -> None:
    """Closes the default connection; the simulator stops its run."""
    global _default
    if _default is not None:
        _default.close()
        _default = None


def _connection() -> Connection:
    if _default is None:
        raise ProtocolError("not connected: call connect() first")
    return _default


def stop() -> None:
    return _connection().stop()


def bumper() -> bool:
    return _connection().bumper()


def first_bumper() -> int | None:
    return _connection().first_bumper()


def pose() -> tuple[float, float, float]:
    return _connection().pose()


def sonar(index: int) -> int:
    return _connection().sonar(index)


def sonars() -> list[int]:
    return _connection().sonars()


def velocity(speed: float, turn_rate: float) -> None:
    return _connection().velocity(speed, turn_rate)


def message(text: str) -> None:
    return _connection().message(text)


def step(ticks: int = 1) -> None:
    return _connection().step(ticks)


def place(x: float, y: float, heading: float) -> None:
    return _connection().place(x, y, heading)


def state() -> State:
    return _connection().state()


def advance(speed: float, turn_rate: float, ticks: int = 1) -> State:
    return _connection().advance(speed, turn_rate, ticks)


def new_trial(x: float, y: float, heading: float) -> int:
    return _connection().new_trial(x, y, heading)


def bind(robot: int) -> None:
    return _connection().bind(robot)


def poses() -> list[tuple[float, float, float]]:
    return _connection().poses()


# The connection's older name, kept so that programs written with it still
# run; new code says Connection.
Robot = Connection
