"""A controller of one robot, for the tests of many robots: a process of its
own that takes its robot with J, prints 'bound N' once it holds it, waits for
a line on standard input, then drives in lock-step with G, one tick a
request, for the ticks given, turning away (left or right) from what its
front sonars see near, and closes. Raw sockets, standard library only.

    robot_controller.py PORT ROBOT TICKS left|right
"""

import socket
import sys

STATE = 94  # a state reply whose pose fits its fields


def ask(sock, request, length):
    sock.sendall(request.encode())
    reply = b""
    while len(reply) < length:
        piece = sock.recv(length - len(reply))
        if not piece:
            sys.exit("the simulator closed the connection after %r" % request)
        reply += piece
    return reply.decode()


def main():
    port, robot, ticks, turn = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    taken = ask(sock, "J%05d" % robot, 6)
    if taken != "J%05d" % robot:
        sys.exit("robot %d not taken: %r" % (robot, taken))
    print("bound", robot, flush=True)
    sys.stdin.readline()
    rate = "-900" if turn == "left" else " 900"
    near = False
    for _ in range(ticks):
        reply = ask(sock, "G0300" + (rate if near else "0000"), STATE)
        sonars = [int(reply[11 + 3 * i:14 + 3 * i]) for i in range(16)]
        near = min(sonars[i] for i in (14, 15, 0, 1, 2)) < 45
    sock.close()


if __name__ == "__main__":
    main()
