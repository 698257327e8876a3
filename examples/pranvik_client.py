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


class ProtocolError(Exception):
    """The simulator's reply is not what the request expects."""


class Connection:
    """One connection to the simulator; the methods are the requests."""

    def __init__(self, host=DEFAULT_HOST, port=DEFAULT_PORT, timeout=DEFAULT_TIMEOUT):
        """Connects and waits, up to timeout seconds, until the simulator
        serves this connection: it serves one client at a time and leaves a
        connection opened meanwhile unserved for good, so an unanswered probe
        means trying again with a new connection."""
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.create_connection((host, port), timeout=timeout)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.sock.settimeout(PROBE_TIMEOUT)
            try:
                self.bumper()
                break
            except ProtocolError:
                self.sock.close()
                if time.monotonic() >= deadline:
                    raise ProtocolError(f"{host}:{port} is serving another client") from None
        self.sock.settimeout(timeout)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _ask(self, request, reply_length):
        """Sends one request and reads its reply of reply_length bytes."""
        self.sock.sendall(request)
        reply = b""
        while len(reply) < reply_length:
            try:
                piece = self.sock.recv(reply_length - len(reply))
            except socket.timeout:
                raise ProtocolError(f"no reply to {request!r} (a malformed request gets none)") from None
            if not piece:
                raise ProtocolError("the simulator closed the connection")
            reply += piece
        return reply

    def _ask_value(self, request, value_length):
        """Requests whose reply is the request echoed, then the value."""
        reply = self._ask(request, len(request) + value_length)
        if not reply.startswith(request):
            raise ProtocolError(f"unexpected reply {reply!r} to {request!r}")
        return reply[len(request):].decode("ascii")

    def _ask_ack(self, request):
        """Requests answered by their first letter alone."""
        reply = self._ask(request, 1)
        if reply != request[:1]:
            raise ProtocolError(f"unexpected reply {reply!r} to {request!r}")

    def stop(self):
        """A: speed and turn rate become zero."""
        self._ask_ack(b"A")

    def bumper(self):
        """B: True when any bumper touches an obstacle."""
        return self._ask_value(b"B", 1) == "1"

    def first_bumper(self):
        """R: index (0 to 19) of the first touching bumper, or None."""
        value = int(self._ask_value(b"R", 2))
        return None if value < 0 else value

    def pose(self):
        """P: (x, y, heading in degrees), to a tenth.

        The reply has three fields of five characters; a position beyond
        -999.9 to 9999.9 widens its field and cannot be read back.
        """
        text = self._ask_value(b"P", 15)
        return tuple(int(text[i:i + 5]) / 10.0 for i in (0, 5, 10))

    def sonar(self, index):
        """S: reading of sonar index (0 to 15), from 5 to 110."""
        if not 0 <= index < SONAR_COUNT:
            raise ValueError(f"sonar index {index} is not 0 to {SONAR_COUNT - 1}")
        return int(self._ask_value(b"S%02d" % index, 3))

    def sonars(self):
        """All 16 sonar readings, one request each."""
        return [self.sonar(i) for i in range(SONAR_COUNT)]

    def velocity(self, speed, turn_rate):
        """V: speed in inches per second (-99.9 to 999.9) and turn rate in
        degrees per second (-99.9 to 999.9), both sent in tenths."""
        fields = []
        for name, value in (("speed", speed), ("turn rate", turn_rate)):
            tenths = round(value * 10)
            if not -999 <= tenths <= 9999:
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
