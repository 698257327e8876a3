"""The lock-step loop over the wire as the tests and the benchmarks drive it:
one request a tick (G) where the program answers it, else velocity, step and
state, which have the same effect."""

import socket
import subprocess


def answers_combined_request(program, world):
    """Whether the program answers G in lock-step, asked over a plain socket:
    an unanswered request leaves a client's connection broken."""
    with subprocess.Popen([program, "--headless", "--lockstep", "--port", "0", "--listen", "127.0.0.1",
                           "--exit-when-done", world], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as process:
        port = int(process.stdout.readline().split()[-1])
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            sock.sendall(b"B")
            sock.recv(16)
            sock.sendall(b"G00000000")
            sock.settimeout(1.0)
            try:
                return sock.recv(128).startswith(b"G")
            except socket.timeout:
                return False


def advance_by_parts(robot, speed, turn_rate, ticks=1):
    """What G does, in three requests."""
    robot.velocity(speed, turn_rate)
    robot.step(ticks)
    return robot.state()


def wire_advance(client, program, world):
    """advance(robot, speed, turn_rate, ticks) for connections of client (the
    client module), and whether it sends G."""
    if hasattr(client.Connection, "advance") and answers_combined_request(program, world):
        return client.Connection.advance, True
    return advance_by_parts, False
