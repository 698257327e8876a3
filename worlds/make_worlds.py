#!/usr/bin/env python3
"""Writes the generated sample worlds (run from this folder):

maze.wld   a maze of 8 x 6 cells of 80 pixels, walls as rectangles
arena.bmp  a walled arena with round and diagonal obstacles and a dark grey
           patch of floor, which is free space: only exactly black stops the
           robot. An 8-bit run-length encoded Windows bitmap.

Both leave the robot's start point (150, 50) well clear of every wall.
"""
import random
import struct

WIDTH, HEIGHT = 640, 480
START = (150, 50)


def maze():
    cols, rows, cell, half = 8, 6, 80, 4
    rng = random.Random(1040)
    # Walls between neighbouring cells that are still standing.
    walls = {((c, r), (c + 1, r)) for c in range(cols - 1) for r in range(rows)}
    walls |= {((c, r), (c, r + 1)) for c in range(cols) for r in range(rows - 1)}
    seen, stack = {(0, 0)}, [(0, 0)]
    while stack:
        c, r = stack[-1]
        options = [(c + dc, r + dr) for dc, dr in ((1, 0), (-1, 0), (0, 1), (0, -1))
                   if 0 <= c + dc < cols and 0 <= r + dr < rows and (c + dc, r + dr) not in seen]
        if not options:
            stack.pop()
            continue
        nxt = rng.choice(options)
        walls.discard(tuple(sorted(((c, r), nxt))))
        seen.add(nxt)
        stack.append(nxt)
    # The start cell opens to the right: its wall would pass 6 pixels away.
    walls.discard(((1, 0), (2, 0)))

    rects = [(0, 0, WIDTH, 6), (0, HEIGHT - 6, WIDTH, HEIGHT), (0, 0, 6, HEIGHT), (WIDTH - 6, 0, WIDTH, HEIGHT)]
    for (c1, r1), (c2, r2) in sorted(walls):
        if c2 > c1:  # vertical wall on the line x = cell * c2
            x = cell * c2
            rects.append((x - half, cell * r1 - half, x + half, cell * (r1 + 1) + half))
        else:        # horizontal wall on the line y = cell * r2
            y = cell * r2
            rects.append((cell * c1 - half, y - half, cell * (c1 + 1) + half, y + half))
    assert len(rects) <= 100
    with open("maze.wld", "w", newline="\n") as f:
        f.write(f"{WIDTH} {HEIGHT}\n")
        for r in rects:
            f.write(" ".join(str(max(0, v)) for v in r) + "\n")


BLACK, WHITE, DARK_GREY = 0, 1, 2
PALETTE = [(0, 0, 0), (255, 255, 255), (0x30, 0x30, 0x30)]


def arena():
    pixels = [[WHITE] * WIDTH for _ in range(HEIGHT)]

    def disc(cx, cy, radius):
        for y in range(cy - radius, cy + radius + 1):
            for x in range(cx - radius, cx + radius + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    pixels[y][x] = BLACK

    def bar(x1, y1, x2, y2, width):
        # Every pixel within width/2 of the segment.
        dx, dy = x2 - x1, y2 - y1
        length2 = dx * dx + dy * dy
        for y in range(min(y1, y2) - width, max(y1, y2) + width + 1):
            for x in range(min(x1, x2) - width, max(x1, x2) + width + 1):
                t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / length2))
                px, py = x1 + t * dx, y1 + t * dy
                if (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2:
                    pixels[y][x] = BLACK

    for y in range(150, 250):
        for x in range(40, 120):
            pixels[y][x] = DARK_GREY
    disc(320, 240, 50)
    disc(500, 120, 35)
    disc(150, 340, 40)
    disc(530, 380, 30)
    bar(230, 90, 330, 160, 8)
    bar(380, 330, 460, 420, 8)
    bar(560, 200, 600, 280, 6)
    for x in range(WIDTH):
        pixels[0][x] = pixels[HEIGHT - 1][x] = BLACK
    for y in range(HEIGHT):
        pixels[y][0] = pixels[y][WIDTH - 1] = BLACK
    sx, sy = START
    assert all((x - sx) ** 2 + (y - sy) ** 2 > 30 * 30
               for y in range(HEIGHT) for x in range(WIDTH) if pixels[y][x] == BLACK)

    # RLE8: runs of (count, index) per row, bottom row first, each row closed
    # by an end-of-line code and the whole by an end-of-bitmap code.
    body = bytearray()
    for row in reversed(pixels):
        x = 0
        while x < WIDTH:
            run = 1
            while x + run < WIDTH and run < 255 and row[x + run] == row[x]:
                run += 1
            body += bytes((run, row[x]))
            x += run
        body += b"\x00\x00"
    body[-2:] = b"\x00\x01"
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 1, len(body), 2835, 2835,
                       len(PALETTE), len(PALETTE))
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    with open("arena.bmp", "wb") as f:
        f.write(header + info + palette + body)


maze()
arena()
