"""A small client for Pranvik's remote control (TCP port 1040).

Standard library only. One function per request; each sends one request and
waits for its whole reply, because the simulator takes everything that has
arrived at one read as one request. Use a single connection per program: the
simulator serves the first client that connects and ignores the others until
it leaves.

    import pranvik_client as pvk
    pvk.connect()                  # starts the simulation run
    pvk.velocity(10.0, -5.0)       # 10 in/s, turning -5 degrees per second
    x, y, heading = pvk.pose()
    pvk.close()                    # stops the run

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
to the longest the reply can be. Only the pose reply varies in length (its x
and y fields widen beyond -999.9 to 9999.9); the client splits it and returns
it when exactly one split fits, and raises when it does not. Anything still
waiting when the next request is sent is the late end of an earlier reply and
is dropped, so no reply is ever taken for another's.
"""

import socket
import time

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


class ProtocolError(Exception):
    """Talking to the simulator failed: no connection, no reply in time, a
    reply that is not what the request expects, or a pose reply that does not
    split one way."""


class _NoReply(ProtocolError):
    """No reply within the timeout."""


def _quoted(data):
    """Bytes of the wire quoted for a message: 'P0150'."""
    return repr(data.decode("latin-1"))


def _printed(text, width):
    """The value that "%0<width>d" prints as exactly text, or None."""
    try:
        value = int(text)
    except ValueError:
        return None
    if not INT32_MIN <= value <= INT32_MAX or "%0*d" % (width, value) != text:
        return None
    return value


def _split_pose(reply):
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


class Connection:
    """One connection to the simulator; the methods are the requests."""

    def __init__(self, host=DEFAULT_HOST, port=DEFAULT_PORT, timeout=DEFAULT_TIMEOUT):
        """Connects and waits, up to timeout seconds, until the simulator
        serves this connection: it serves one client at a time and leaves a
        connection opened meanwhile unserved for good, so an unanswered probe
        means trying again with a new connection."""
        self.timeout = timeout
        self.sock = None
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

    def _open(self, host, port):
        try:
            self.sock = socket.create_connection((host, port), timeout=self.timeout)
        except OSError as error:
            hint = " (is the simulator running?)" if isinstance(error, ConnectionRefusedError) else ""
            reason = error.strerror or str(error) or type(error).__name__
            raise ProtocolError(f"cannot connect to {host}:{port}: {reason}{hint}") from None
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._broken = None

    @property
    def broken(self):
        """Why no more requests can be made on this connection, or None."""
        return self._broken

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        self._broken = "the connection is closed"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _ask(self, request, shortest, longest=None, timeout=None):
        """Sends one request and returns its reply: at least shortest bytes,
        and whatever else has arrived with them, up to longest."""
        if self._broken:
            raise ProtocolError(f"{self._broken}: connect again")
        try:
            self._drop_late_bytes()
            self.sock.settimeout(timeout or self.timeout)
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

    def _drop_late_bytes(self):
        self.sock.settimeout(0.0)
        try:
            while True:
                if not self.sock.recv(POSE_LONGEST):
                    raise ProtocolError("the simulator closed the connection")
        except BlockingIOError:
            pass

    def _receive(self, request, shortest, longest, timeout):
        deadline = time.monotonic() + timeout
        reply = b""
        while len(reply) < shortest:
            left = deadline - time.monotonic()
            if left <= 0:
                raise _NoReply(f"no reply to {_quoted(request)} within {timeout:g} s (a malformed request gets none)")
            self.sock.settimeout(left)
            try:
                piece = self.sock.recv(longest - len(reply))
            except socket.timeout:
                continue
            if not piece:
                raise ProtocolError("the simulator closed the connection")
            reply += piece
        return reply

    def _expect(self, ok, reply, request):
        if not ok:
            self._broken = f"unexpected reply {_quoted(reply)} to {_quoted(request)}"
            raise ProtocolError(self._broken)

    def _ask_value(self, request, width, low, high, timeout=None):
        """Requests answered by the request echoed, then a value from low to
        high printed with "%0<width>d"."""
        reply = self._ask(request, len(request) + width, timeout=timeout)
        value = _printed(reply[len(request):].decode("latin-1"), width)
        ok = reply.startswith(request) and value is not None and low <= value <= high
        self._expect(ok, reply, request)
        return value

    def _ask_ack(self, request):
        """Requests answered by their first letter alone."""
        reply = self._ask(request, 1)
        self._expect(reply == request[:1], reply, request)

    def stop(self):
        """A: speed and turn rate become zero."""
        self._ask_ack(b"A")

    def bumper(self):
        """B: True when any bumper touches an obstacle."""
        return self._ask_value(b"B", 1, 0, 1) == 1

    def first_bumper(self):
        """R: index (0 to 19) of the first touching bumper, or None."""
        value = self._ask_value(b"R", 2, -1, BUMPER_COUNT - 1)
        return None if value < 0 else value

    def pose(self):
        """P: (x, y, heading in degrees), to a tenth.

        Beyond -999.9 to 9999.9 the fields widen: a reply that then splits
        two ways (possible when y is 0 or more) raises ProtocolError.
        """
        reply = self._ask(b"P", POSE_SHORTEST, POSE_LONGEST)
        self._expect(reply.startswith(b"P"), reply, b"P")
        return _split_pose(reply)

    def sonar(self, index):
        """S: reading of sonar index (0 to 15), from 5 to 110."""
        if not 0 <= index < SONAR_COUNT:
            raise ValueError(f"sonar index {index} is not 0 to {SONAR_COUNT - 1}")
        return self._ask_value(b"S%02d" % index, 3, 0, 999)

    def sonars(self):
        """All 16 sonar readings, one request each."""
        return [self.sonar(i) for i in range(SONAR_COUNT)]

    def velocity(self, speed, turn_rate):
        """V: speed in inches per second (-99.9 to 999.9) and turn rate in
        degrees per second (-99.9 to 999.9), both sent in tenths."""
        fields = []
        for name, value in (("speed", speed), ("turn rate", turn_rate)):
            try:
                tenths = round(value * 10)
            except (OverflowError, ValueError):  # infinite or NaN
                tenths = None
            if tenths is None or not -999 <= tenths <= 9999:
                raise ValueError(f"{name} {value} does not fit four characters in tenths (-99.9 to 999.9)")
            fields.append(b"%04d" % tenths)
        self._ask_ack(b"V" + fields[0] + fields[1])

    def message(self, text):
        """M: shows text in the simulator's status bar (Latin-1)."""
        data = text.encode("latin-1")
        if len(data) > MAX_MESSAGE:
            raise ValueError(f"message longer than {MAX_MESSAGE} characters")
        self._ask_ack(b"M" + data)


# The module-level functions work on one default connection.
_default = None


def connect(host=DEFAULT_HOST, port=DEFAULT_PORT, timeout=DEFAULT_TIMEOUT):
    """Opens the default connection; the simulator starts its run."""
    global _default
    close()
    _default = Connection(host, port, timeout)
    return _default


def close():
    """Closes the default connection; the simulator stops its run."""
    global _default
    if _default is not None:
        _default.close()
        _default = None


def _connection():
    if _default is None:
        raise ProtocolError("not connected: call connect() first")
    return _default


def stop():
    return _connection().stop()


def bumper():
    return _connection().bumper()


def first_bumper():
    return _connection().first_bumper()


def pose():
    return _connection().pose()


def sonar(index):
    return _connection().sonar(index)


def sonars():
    return _connection().sonars()


def velocity(speed, turn_rate):
    return _connection().velocity(speed, turn_rate)


def message(text):
    return _connection().message(text)
