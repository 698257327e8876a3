// The live view: the world's picture once, then the robots, their trails and
// the hovered robot's readings from the frames the simulator broadcasts. The
// messages are described in the simulator's source (host/view/ViewFrames.h).
"use strict";

(function () {
  const FRAME_HEADER = 20;
  const ROBOT_BYTES = 16;
  const SONARS = 16;
  const BUMPERS = 20;
  const RADIUS = 10;       // the robot's radius in world pixels
  const HEADING_LINE = 9;  // its heading line's length
  const TICK_SECONDS = 0.1;

  const canvas = document.getElementById("view");
  const stage = document.getElementById("stage");
  const readingsBox = document.getElementById("readings");
  const text = (id, value) => { document.getElementById(id).textContent = value; };

  const view = {
    hello: null,
    world: null,        // ImageBitmap of the world's picture
    width: 501, height: 240,
    trails: document.createElement("canvas"),
    frame: null,        // {running, served, count, tick, rate, robots: Float32Array-backed DataView}
    previous: null,     // the poses the trails last reached: Float32Array [x, y] per robot
    lastTick: -1,
    selected: 0,
    readings: null,
    socket: null,
    pointer: null,      // the mouse in world pixels, while over the picture
  };

  // ------------------------------------------------------------ the layout

  let scale = 1;
  function layout() {
    const w = stage.clientWidth, h = stage.clientHeight;
    scale = Math.max(0.01, Math.min(w / view.width, h / view.height));
    const cssW = Math.max(1, Math.floor(view.width * scale)), cssH = Math.max(1, Math.floor(view.height * scale));
    const ratio = window.devicePixelRatio || 1;
    canvas.style.width = cssW + "px";
    canvas.style.height = cssH + "px";
    canvas.style.left = Math.floor((w - cssW) / 2) + "px";
    canvas.style.top = Math.floor((h - cssH) / 2) + "px";
    canvas.width = Math.max(1, Math.round(cssW * ratio));
    canvas.height = Math.max(1, Math.round(cssH * ratio));
    draw();
  }
  window.addEventListener("resize", layout);

  function resetTrails() {
    view.trails.width = view.width;
    view.trails.height = view.height;
    view.previous = null;
  }

  // ------------------------------------------------------------ drawing

  let drawPending = false;
  function requestDraw() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => { drawPending = false; draw(); });
  }

  function colour(r, g, b) { return "rgb(" + r + "," + g + "," + b + ")"; }

  function draw() {
    const g = canvas.getContext("2d");
    const sx = canvas.width / view.width, sy = canvas.height / view.height;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = "#fff";
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.imageSmoothingEnabled = sx < 1;
    if (view.world) g.drawImage(view.world, 0, 0, canvas.width, canvas.height);
    g.drawImage(view.trails, 0, 0, canvas.width, canvas.height);
    const frame = view.frame;
    if (!frame) return;
    const r = Math.max(RADIUS * sx, 2);
    const many = frame.count > 2000;
    for (let k = 0; k < frame.count; k++) {
      const at = FRAME_HEADER + k * ROBOT_BYTES, d = frame.data;
      const x = d.getFloat32(at, true) * sx, y = d.getFloat32(at + 4, true) * sy;
      const heading = d.getFloat32(at + 8, true) * Math.PI / 180;
      const line = colour(d.getUint8(at + 12), d.getUint8(at + 13), d.getUint8(at + 14));
      const bumped = d.getUint8(at + 15) & 1;
      g.beginPath();
      g.arc(x, y, r, 0, 2 * Math.PI);
      if (!many) {
        g.fillStyle = bumped ? "rgba(255, 160, 0, 0.45)" : "rgba(255, 255, 255, 0.6)";
        g.fill();
      }
      g.lineWidth = Math.max(1, sx * (k + 1 === view.selected ? 2.5 : 1.2));
      g.strokeStyle = k + 1 === view.selected ? "#0050d0" : "#000";
      g.stroke();
      g.beginPath();
      g.moveTo(x, y);
      g.lineTo(x + Math.cos(heading) * Math.max(HEADING_LINE * sx, 2), y + Math.sin(heading) * Math.max(HEADING_LINE * sy, 2));
      g.lineWidth = Math.max(1.5, sx * 2);
      g.strokeStyle = line;
      g.stroke();
    }
  }

  function addTrails(frame) {
    const g = view.trails.getContext("2d");
    const poses = new Float32Array(frame.count * 2);
    g.strokeStyle = "#c0c0c0";
    g.lineWidth = 2;
    g.lineCap = "round";
    g.beginPath();
    for (let k = 0; k < frame.count; k++) {
      const at = FRAME_HEADER + k * ROBOT_BYTES;
      const x = frame.data.getFloat32(at, true), y = frame.data.getFloat32(at + 4, true);
      poses[2 * k] = x;
      poses[2 * k + 1] = y;
      if (view.previous && 2 * k + 1 < view.previous.length) {
        const px = view.previous[2 * k], py = view.previous[2 * k + 1];
        if (px !== x || py !== y) {
          g.moveTo(px, py);
          g.lineTo(x, y);
        }
      }
    }
    g.stroke();
    view.previous = poses;
  }

  // ------------------------------------------------------------ the status line

  function showFrame(frame) {
    const state = document.getElementById("state");
    state.textContent = frame.running ? "running" : "stopped";
    state.className = "item" + (frame.running ? " running" : "");
    text("tick", "tick " + frame.tick + " \u00b7 " + (frame.tick * TICK_SECONDS).toFixed(1) + " s");
    let pace = view.hello ? "pace: " + view.hello.pace : "";
    if (frame.running && frame.rate > 0) pace += " \u00b7 " + Math.round(frame.rate) + " ticks/s";
    text("pace", pace);
    text("client", frame.served ? "client connected" : "no client");
    text("robots", frame.count === 1 ? "" : frame.count + " robots");
  }

  let noteTimer = 0;
  function note(message) {
    text("note", message);
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => text("note", ""), 5000);
  }

  // ------------------------------------------------------------ readings on hover

  function showReadings() {
    const frame = view.frame, k = view.selected;
    if (!frame || k < 1 || k > frame.count || !view.pointer) {
      readingsBox.hidden = true;
      return;
    }
    const at = FRAME_HEADER + (k - 1) * ROBOT_BYTES;
    const x = frame.data.getFloat32(at, true), y = frame.data.getFloat32(at + 4, true);
    const heading = frame.data.getFloat32(at + 8, true);
    const box = readingsBox;
    box.replaceChildren();
    const title = document.createElement("div");
    title.textContent = "robot " + k + ": x " + x.toFixed(1) + ", y " + y.toFixed(1) + ", heading " + heading.toFixed(1) + "\u00b0";
    box.appendChild(title);
    const r = view.readings;
    if (r && r.number === k) {
      const motion = document.createElement("div");
      motion.textContent = "speed " + r.speed.toFixed(1) + ", turn " + r.turn.toFixed(1) + "\u00b0/s";
      box.appendChild(motion);
      const table = document.createElement("table");
      for (let row = 0; row < 2; row++) {
        const tr = document.createElement("tr");
        const head = document.createElement("td");
        head.textContent = row === 0 ? "sonars 0\u20137" : "sonars 8\u201315";
        tr.appendChild(head);
        for (let i = 0; i < 8; i++) {
          const td = document.createElement("td");
          td.textContent = r.sonars[row * 8 + i];
          tr.appendChild(td);
        }
        table.appendChild(tr);
      }
      box.appendChild(table);
      const bumpers = document.createElement("div");
      bumpers.className = "bumpers";
      bumpers.textContent = "bumpers " + r.bumpers.map((b) => (b ? "\u25cf" : "\u25cb")).join("");
      box.appendChild(bumpers);
    }
    box.hidden = false;
    // Beside the robot, inside the stage.
    const left = parseFloat(canvas.style.left) + (x + RADIUS + 4) * scale;
    const top = parseFloat(canvas.style.top) + (y - RADIUS) * scale;
    box.style.left = Math.max(0, Math.min(left, stage.clientWidth - box.offsetWidth)) + "px";
    box.style.top = Math.max(0, Math.min(top, stage.clientHeight - box.offsetHeight)) + "px";
  }

  function select(k) {
    if (k === view.selected) return;
    view.selected = k;
    view.readings = null;
    send("select " + k);
    requestDraw();
  }

  canvas.addEventListener("mousemove", (event) => {
    const rect = canvas.getBoundingClientRect();
    const x = (event.clientX - rect.left) * view.width / rect.width;
    const y = (event.clientY - rect.top) * view.height / rect.height;
    view.pointer = {x, y};
    const frame = view.frame;
    let best = 0, bestDistance = (RADIUS + 3) * (RADIUS + 3);
    if (frame) {
      for (let k = 0; k < frame.count; k++) {
        const at = FRAME_HEADER + k * ROBOT_BYTES;
        const dx = frame.data.getFloat32(at, true) - x, dy = frame.data.getFloat32(at + 4, true) - y;
        const d = dx * dx + dy * dy;
        if (d <= bestDistance) { best = k + 1; bestDistance = d; }
      }
    }
    select(best);
    showReadings();
  });
  canvas.addEventListener("mouseleave", () => { view.pointer = null; select(0); showReadings(); });

  // ------------------------------------------------------------ the controls

  function addControls(lockstep) {
    if (document.getElementById("controls")) return;
    const box = document.createElement("span");
    box.id = "controls";
    for (const [id, label] of [["start", "Start"], ["stop", "Stop"]].concat(lockstep ? [["step", "Step"]] : [])) {
      const button = document.createElement("button");
      button.type = "button";
      button.id = id;
      button.textContent = label;
      button.addEventListener("click", () => send(id));
      box.appendChild(button);
    }
    document.getElementById("bar").insertBefore(box, document.getElementById("note"));
  }

  // ------------------------------------------------------------ the connection

  function send(message) {
    if (view.socket && view.socket.readyState === WebSocket.OPEN) view.socket.send(message);
  }

  function received(data) {
    if (typeof data === "string") {
      const message = JSON.parse(data);
      if (message.type === "hello") {
        view.hello = message;
        if (message.control) addControls(message.lockstep);
        text("pace", "pace: " + message.pace);
      } else if (message.type === "refused") {
        note("refused: " + message.request + " (" + message.reason + ")");
      }
      return;
    }
    const bytes = new DataView(data);
    const kind = String.fromCharCode(bytes.getUint8(0));
    if (kind === "W") {
      createImageBitmap(new Blob([new Uint8Array(data, 1)], {type: "image/png"})).then((picture) => {
        view.world = picture;
        view.width = picture.width;
        view.height = picture.height;
        resetTrails();
        layout();
        document.body.dataset.world = view.width + "x" + view.height;
      });
    } else if (kind === "F") {
      const frame = {
        running: (bytes.getUint8(1) & 1) !== 0,
        served: (bytes.getUint8(1) & 2) !== 0,
        count: bytes.getUint32(4, true),
        tick: bytes.getFloat64(8, true),
        rate: bytes.getFloat32(16, true),
        data: bytes,
      };
      if (frame.tick < view.lastTick) resetTrails();
      view.lastTick = frame.tick;
      addTrails(frame);
      view.frame = frame;
      showFrame(frame);
      // What the tests and the curious read: the tick the picture shows.
      document.body.dataset.tick = String(frame.tick);
      requestDraw();
      showReadings();
    } else if (kind === "R") {
      view.readings = {
        number: bytes.getUint32(4, true),
        sonars: Array.from(new Uint8Array(data, 8, SONARS)),
        bumpers: Array.from(new Uint8Array(data, 8 + SONARS, BUMPERS)),
        speed: bytes.getFloat32(8 + SONARS + BUMPERS, true),
        turn: bytes.getFloat32(12 + SONARS + BUMPERS, true),
      };
      showReadings();
    }
  }

  function connect() {
    const address = (location.protocol === "https:" ? "wss://" : "ws://") + location.host
      + location.pathname.replace(/[^/]*$/, "") + "ws";
    const socket = new WebSocket(address);
    socket.binaryType = "arraybuffer";
    view.socket = socket;
    socket.onmessage = (event) => received(event.data);
    socket.onopen = () => {
      const state = document.getElementById("state");
      state.textContent = "connected";
      state.className = "item";
      if (view.selected) send("select " + view.selected);
    };
    socket.onclose = () => {
      const state = document.getElementById("state");
      state.textContent = "simulator not reachable; trying again";
      state.className = "item lost";
      view.socket = null;
      setTimeout(connect, 2000);
    };
  }

  resetTrails();
  layout();
  connect();
})();
