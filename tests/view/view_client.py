"""A viewer of the live view without a browser: plain HTTP requests and a
small WebSocket client over a real socket, and the view's messages read
back (the formats are those of host/view/ViewFrames.h)."""

import base64
import json
import os
import select
import socket
import struct

TIMEOUT = 20  # seconds for any one wait

FRAME_HEADER = 20
ROBOT_BYTES = 16


def http(port, request, timeout=TIMEOUT):
    """Sends request (bytes) and returns the whole answer, read to the close."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(request)
        answer = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return answer
            answer += chunk


def get(port, path):
    """(status, headers as a dict of lower-case names, body) of GET path."""
    answer = http(port, f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


def frame_bytes(opcode, payload, fin=True, mask=True, length_override=None):
    """One WebSocket frame as a client sends it (masked unless told not)."""
    first = (0x80 if fin else 0) | opcode
    length = len(payload) if length_override is None else length_override
    if length < 126:
        head = struct.pack("!BB", first, (0x80 if mask else 0) | length)
    elif length < 1 << 16:
        head = struct.pack("!BBH", first, (0x80 if mask else 0) | 126, length)
    else:
        head = struct.pack("!BBQ", first, (0x80 if mask else 0) | 127, length)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Viewer:
    """A WebSocket connection to the view; messages are read one at a time."""

    def __init__(self, port, origin=None, receive_buffer=None, path="/ws"):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.settimeout(TIMEOUT)
        self.socket.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        extra = f"Origin: {origin}\r\n" if origin else ""
        self.socket.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                             f"{extra}\r\n").encode())
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            chunk = self.socket.recv(65536)
            assert chunk, f"the view closed the handshake: {self.pending!r}"
            self.pending += chunk
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        self.status = int(head.split()[1])
        self.closed = None  # the close code, once the view has closed

    def send_text(self, text):
        self.socket.sendall(frame_bytes(0x1, text.encode()))

    def send_raw(self, data):
        self.socket.sendall(data)

    def _take(self, count, timeout):
        while len(self.pending) < count:
            ready, _, _ = select.select([self.socket], [], [], timeout)
            assert ready, f"no message from the view within {timeout} s"
            chunk = self.socket.recv(1 << 20)
            if not chunk:
                return None
            self.pending += chunk
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def _frame(self, timeout):
        head = self._take(2, timeout)
        if head is None:
            return None
        fin, opcode, length = head[0] & 0x80, head[0] & 0x0F, head[1] & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._take(2, timeout))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._take(8, timeout))[0]
        return fin, opcode, self._take(length, timeout) if length else b""

    def message(self, timeout=TIMEOUT):
        """(opcode, payload) of the next message, its fragments joined; opcode
        8 with the close code when the view closes; None when the connection
        ends without."""
        frame = self._frame(timeout)
        if frame is None:
            return None
        fin, opcode, payload = frame
        while not fin:
            frame = self._frame(timeout)
            if frame is None:
                return None
            fin, _, more = frame
            payload += more
        if opcode == 8:
            self.closed = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
        return opcode, payload

    def next(self, kind, timeout=TIMEOUT):
        """The next message of a kind: 'hello', 'refused' (parsed JSON), 'W'
        (the PNG), 'F' (a parsed frame), 'R' (parsed readings); fails on a
        close."""
        while True:
            got = self.message(timeout)
            assert got is not None and got[0] != 8, f"the view closed the connection while {kind} was awaited"
            opcode, payload = got
            if opcode == 1:
                message = json.loads(payload)
                if message["type"] == kind:
                    return message
            elif opcode == 2 and payload[:1] == kind.encode():
                return {"W": lambda p: p[1:], "F": parse_frame, "R": parse_readings}[kind](payload)

    def close(self):
        self.socket.close()


def parse_frame(data):
    flags, count = data[1], struct.unpack_from("<I", data, 4)[0]
    tick, rate = struct.unpack_from("<df", data, 8)
    robots = []
    for k in range(count):
        x, y, heading, r, g, b, bumped = struct.unpack_from("<fffBBBB", data, FRAME_HEADER + k * ROBOT_BYTES)
        robots.append({"x": x, "y": y, "heading": heading, "colour": (r, g, b), "bumped": bool(bumped & 1)})
    return {"running": bool(flags & 1), "served": bool(flags & 2), "tick": int(tick), "rate": rate,
            "robots": robots, "size": len(data)}


def parse_readings(data):
    number = struct.unpack_from("<I", data, 4)[0]
    sonars = list(data[8:24])
    bumpers = list(data[24:44])
    speed, turn = struct.unpack_from("<ff", data, 44)
    return {"number": number, "sonars": sonars, "bumpers": bumpers, "speed": speed, "turn": turn}
