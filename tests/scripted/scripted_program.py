"""The program as scripts run it: a process whose standard output and
standard error are read line by line, a client that waits for whole
replies, and what the tests read back (PNG pictures, /proc)."""

import os
import select
import socket
import struct
import subprocess
import zlib

TIMEOUT = 20  # seconds for any one wait


def environment(**changes):
    """The caller's environment without a display, with the changes."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(changes)
    return env


class Program:
    """The program as a process; its standard output and standard error are
    read line by line."""

    def __init__(self, program, *arguments, env=None, headless=True, command=None, stdout=subprocess.PIPE,
                 preexec_fn=None):
        if command is None:
            command = [program] + (["--headless"] if headless else []) + list(arguments)
        self.process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
                                        env=env if env is not None else environment())
        self.pending = {1: b"", 2: b""}
        self.lines = []
        self.error_lines = []
        self.errors = None

    def _line(self, stream, store, timeout):
        fd = stream.fileno()
        key = 1 if stream is self.process.stdout else 2
        while b"\n" not in self.pending[key]:
            ready, _, _ = select.select([fd], [], [], timeout)
            assert ready, "no line on %s within %ss" % ("standard output" if key == 1 else "standard error", timeout)
            chunk = os.read(fd, 65536)
            if not chunk:
                return None
            self.pending[key] += chunk
        line, self.pending[key] = self.pending[key].split(b"\n", 1)
        store.append(line.decode(errors="replace"))
        return store[-1]

    def line(self, timeout=TIMEOUT):
        """The next line of standard output, or None at its end."""
        return self._line(self.process.stdout, self.lines, timeout)

    def error_line(self, timeout=TIMEOUT):
        """The next line of standard error, or None at its end."""
        return self._line(self.process.stderr, self.error_lines, timeout)

    def port(self, on_stderr=False):
        """Reads lines up to 'listening on port N'; returns N."""
        while True:
            line = self.error_line() if on_stderr else self.line()
            assert line is not None, "ended without listening: " + self.stderr()
            if line.startswith("listening on port "):
                return int(line.split()[-1])

    def wait(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not end within %ss" % timeout) from None

    def expect_status(self, status):
        code = self.wait()
        assert code == status, "exit status %s, expected %s; stderr: %s" % (code, status, self.stderr())

    def rest(self):
        """The rest of standard output, once the program has ended."""
        while self.line() is not None:
            pass
        return self.lines

    def stderr(self):
        """Standard error, whole, once the program has ended."""
        if self.errors is None:
            self.wait()
            while self.error_line() is not None:
                pass
            self.errors = "\n".join(self.error_lines) + self.pending[2].decode(errors="replace")
        return self.errors

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def close(self):
        self.kill()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Client:
    """One connection; each request waits for its whole reply."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def ask(self, request, length):
        reply = b""
        try:
            self.sock.sendall(request.encode())
            while len(reply) < length:
                piece = self.sock.recv(length - len(reply))
                assert piece, "connection closed after %r" % reply
                reply += piece
        except socket.timeout:
            raise AssertionError("no reply to %r within %ss" % (request[:20], TIMEOUT)) from None
        return reply.decode()

    def pose(self):
        reply = self.ask("P", 16)
        return tuple(int(reply[i:i + 5]) for i in (1, 6, 11))

    def close(self):
        self.sock.close()


def signal_set(pid, field):
    """The signals of /proc/PID/status's field (SigIgn, SigCgt) as numbers."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    bits = int(line.split()[1], 16)
                    return {n for n in range(1, 65) if bits >> (n - 1) & 1}
    except OSError:
        pass
    return set()


def memory(pid, field="VmRSS"):
    """KB of the process's memory, from /proc/PID/status."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def inside_namespace(program):
    """Without arguments: port 1040 on every interface, the robot at (150, 50)
    in an empty world. Run in a private network namespace of its own
    (unshare -n), where port 1040 is free."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with Program(program, headless=False) as started:
        assert started.port() == 1040, "port %s" % started.lines
        for host in ("127.0.0.1", "::1"):
            client = Client(1040, host)
            assert client.ask("P", 16) == "P015000050000000", "start pose"
            assert client.ask("S08", 6) == "S08110" and client.ask("R", 3) == "R-1", "empty world"
            client.close()
            if host == "127.0.0.1":
                # The next client is served once the first one's leaving is seen.
                select.select([], [], [], 0.3)
        assert started.process.poll() is None, "the program ended"


# --- a PNG reader: 8-bit RGB or RGBA, not interlaced ------------------------


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "not a PNG"
    return struct.unpack(">II", head[16:24])


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    position, idat = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "PNG kind %d/%d" % (depth, colour)
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    channels = 3 if colour == 2 else 4
    raw, stride, previous, pixels, at = zlib.decompress(idat), width * channels, bytearray(width * channels), [], 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        pixels += [tuple(line[i:i + 3]) for i in range(0, stride, channels)]
        previous = line
    return width, height, pixels
