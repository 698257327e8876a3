"""The campaign's live view (pranvik-campaign ... --view PORT): a page that
lists the trials running on this machine and shows the one clicked, as the
simulator's own view shows it.

Each trial's simulator serves its own view on a free port (--view 0); the
worker that runs the trial notes it in a folder shared with the runner (a
small JSON file per running trial, removed when the trial ends). The
runner's server lists those files and passes /trial/N/... through to trial
N's view, bytes in both directions, the WebSocket included, so that one
port (and one SSH tunnel) shows every trial. It serves nothing from the
disk but the notes of its own folder, listens on 127.0.0.1 unless told
otherwise, and bounds what a browser may hold: a request's head, the time
to send it and the connections at once.
"""

import json
import os
import re
import select
import socket
import socketserver
import threading

HEAD_LIMIT = 8192      # bytes of a request's head
HEAD_SECONDS = 10.0    # to send it
CONNECTIONS = 64       # at once; beyond them new ones are closed
RELAY_IDLE = 600.0     # seconds a passed-through connection may stay silent both ways

PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Pranvik campaign: live view</title>
<style>
html, body { margin: 0; height: 100%; }
body { display: flex; font: 14px/1.4 "DejaVu Sans", system-ui, sans-serif; color: #202020; }
nav { width: 17em; flex: none; overflow: auto; border-right: 1px solid #c0c0c0; background: #f8f8f8; }
nav h1 { font-size: 15px; margin: 8px 10px; }
nav p { margin: 8px 10px; color: #606060; }
nav ul { list-style: none; margin: 0; padding: 0; }
nav button { display: block; width: 100%; text-align: left; font: inherit; padding: 6px 10px;
  border: 0; border-bottom: 1px solid #e0e0e0; background: none; cursor: pointer; overflow-wrap: anywhere; }
nav button[aria-current="true"] { background: #dde8ff; font-weight: bold; }
iframe { flex: 1; border: 0; min-width: 0; }
</style></head>
<body>
<nav><h1>Running trials</h1><p id="none">No trial is running.</p><ul id="trials"></ul></nav>
<iframe id="shown" title="the trial's view"></iframe>
<script>
"use strict";
let shown = null;
function show(trial) {
  shown = trial;
  document.getElementById("shown").src = "trial/" + trial + "/";
  for (const b of document.querySelectorAll("#trials button"))
    b.setAttribute("aria-current", String(b.dataset.trial === String(trial)));
}
async function refresh() {
  try {
    const trials = await (await fetch("trials.json", {cache: "no-store"})).json();
    const list = document.getElementById("trials");
    list.replaceChildren();
    for (const t of trials) {
      const item = document.createElement("li");
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.trial = String(t.trial);
      button.textContent = "#" + t.trial + " " + t.name;
      button.setAttribute("aria-current", String(t.trial === shown));
      button.addEventListener("click", () => show(t.trial));
      item.appendChild(button);
      list.appendChild(item);
    }
    document.getElementById("none").hidden = trials.length > 0;
    if (shown === null && trials.length) show(trials[0].trial);
  } catch (e) { /* the campaign has ended */ }
}
refresh();
setInterval(refresh, 1000);
</script>
</body></html>
"""


def _note_path(folder, trial):
    return os.path.join(folder, f"{int(trial)}.json")


def register(folder, task, view_port):
    """Notes a running trial and its simulator's view port."""
    if not folder or not view_port:
        return
    note = {"trial": task["trial"], "view_port": view_port, "name": task.get("view_name") or task["world_name"]}
    path = _note_path(folder, task["trial"])
    try:
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            json.dump(note, out)
        os.replace(path + ".tmp", path)
    except OSError:
        pass  # the trial runs all the same, unseen


def unregister(folder, task):
    if folder:
        try:
            os.remove(_note_path(folder, task["trial"]))
        except OSError:
            pass


def running(folder):
    """The notes of the trials running now, by trial number."""
    notes = []
    try:
        names = os.listdir(folder)
    except OSError:
        return notes
    for name in names:
        if re.fullmatch(r"[0-9]+\.json", name):
            try:
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    notes.append(json.load(f))
            except (OSError, ValueError):
                pass
    return sorted(notes, key=lambda n: n["trial"])


def _answer(connection, status, body=b"", kind="text/plain; charset=utf-8"):
    head = (f"HTTP/1.1 {status}\r\nContent-Type: {kind}\r\nContent-Length: {len(body)}\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n")
    try:
        connection.sendall(head.encode() + body)
        connection.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def _relay(one, other):
    """Bytes both ways until either side closes or both are silent for RELAY_IDLE."""
    sockets = [one, other]
    while True:
        ready, _, _ = select.select(sockets, [], [], RELAY_IDLE)
        if not ready:
            return
        for source in ready:
            try:
                data = source.recv(65536)
            except OSError:
                return
            if not data:
                return
            try:
                (other if source is one else one).sendall(data)
            except OSError:
                return


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        if not server.slots.acquire(blocking=False):
            return  # beyond the connections at once: closed
        try:
            self._serve()
        finally:
            server.slots.release()

    def _serve(self):
        connection = self.request
        connection.settimeout(HEAD_SECONDS)
        head = b""
        try:
            while b"\r\n\r\n" not in head:
                if len(head) > HEAD_LIMIT:
                    return _answer(connection, "431 Request Header Fields Too Large")
                chunk = connection.recv(4096)
                if not chunk:
                    return
                head += chunk
        except OSError:
            return
        line, _, rest = head.partition(b"\r\n")
        parts = line.split(b" ")
        if len(parts) != 3 or not parts[2].startswith(b"HTTP/1."):
            return _answer(connection, "400 Bad Request")
        method, path = parts[0], parts[1].split(b"?")[0]
        if method != b"GET":
            return _answer(connection, "405 Method Not Allowed")
        if path == b"/":
            return _answer(connection, "200 OK", PAGE.encode(), "text/html; charset=utf-8")
        if path == b"/trials.json":
            notes = [{"trial": n["trial"], "name": n["name"]} for n in running(self.server.folder)]
            return _answer(connection, "200 OK", json.dumps(notes).encode(), "application/json")
        match = re.fullmatch(rb"/trial/([0-9]{1,9})(/.*)", path)
        if not match:
            return _answer(connection, "404 Not Found")
        port = next((n["view_port"] for n in running(self.server.folder) if n["trial"] == int(match.group(1))), None)
        if port is None:
            return _answer(connection, "404 Not Found", b"This trial is not running.\n")
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=HEAD_SECONDS)
        except OSError:
            return _answer(connection, "502 Bad Gateway", b"The trial's simulator cannot be reached.\n")
        with upstream:
            connection.settimeout(None)
            upstream.settimeout(None)
            try:
                upstream.sendall(b" ".join([method, match.group(2), parts[2]]) + b"\r\n" + rest)
            except OSError:
                return
            _relay(connection, upstream)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class LiveView:
    """The runner's page on port (0: a free one); folder holds the notes."""

    def __init__(self, port, folder, address="127.0.0.1"):
        self.folder = folder
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        _Server.address_family = family
        self.server = _Server((address, port), _Handler)
        self.server.folder = folder
        self.server.slots = threading.BoundedSemaphore(CONNECTIONS)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, name="campaign-view", daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=5)
