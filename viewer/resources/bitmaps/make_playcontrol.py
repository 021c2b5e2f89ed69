#!/usr/bin/env python3
# Draws the play-control panel's pictures and writes them as PNG files beside this script:
# python3 make_playcontrol.py. 3601 is the hit map: every control in its own key colour on black;
# 3600 and 3602 to 3607 show the whole panel in one state each; 3608 is the jog dial's knob.
import math
import os
import struct
import zlib

W, H = 162, 143
HERE = os.path.dirname(os.path.abspath(__file__))
CX, CY = 96.5, 58.0  # the cross of buttons
DIAL = (97.0, 58.0)


def rgb(colorref):
    return (colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF)


BACK = rgb(0x523E38)
FRAME = rgb(0x362925)
LATCH = rgb(0xFF8C00)


def write(name, pixels):
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(pixels[0]), len(pixels), 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def angle(dx, dy):
    a = math.degrees(math.atan2(dy, dx))
    return a + 360 if a < 0 else a


def rounded(l, t, r, b, rad=4):
    def inside(x, y):
        if not (l <= x < r and t <= y < b):
            return False
        cx = min(max(x, l + rad), r - 1 - rad)
        cy = min(max(y, t + rad), b - 1 - rad)
        return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad
    return inside


def sector(a0, a1):
    def inside(x, y):
        dx, dy = x + 0.5 - CX, CY - (y + 0.5)
        d = math.hypot(dx, dy)
        if not (29 <= d <= 47.5):
            return False
        a = angle(dx, dy)
        return (a0 <= a < a1) if a0 < a1 else (a >= a0 or a < a1)
    return inside


def play_disc(x, y):
    return math.hypot(x + 0.5 - CX, y + 0.5 - CY) < 27.5


def dial(x, y):
    dx, dy = x + 0.5 - DIAL[0], DIAL[1] - (y + 0.5)
    d = math.hypot(dx, dy)
    return 50 <= d <= 57 and dy > 0 and 3 <= angle(dx, dy) <= 177


# Name, key colour (COLORREF), shape, glyph kind.
CONTROLS = [
    ("zoom+", 0x0000FF, rounded(10, 11, 43, 28), "plus"),
    ("zoom-", 0x000080, rounded(10, 87, 43, 104), "minus"),
    ("reverse", 0x008080, sector(135, 225), "rev"),
    ("forward", 0x00FF00, sector(315, 45), "fwd"),
    ("pause", 0x008000, sector(45, 135), "pause"),
    ("info", 0x00FFFF, sector(225, 315), "info"),
    ("play", 0x808080, play_disc, "play"),
    ("stepback", 0x800000, rounded(83, 116, 121, 139), "stepback"),
    ("stepfwd", 0xFF0000, rounded(123, 116, 159, 139), "stepfwd"),
    ("earliest", 0x800080, rounded(2, 116, 40, 139), "earliest"),
    ("latest", 0xFF00FF, rounded(42, 116, 78, 139), "latest"),
    ("bar", 0x80FF00, rounded(10, 33, 26, 82, 2), None),
    ("dial", 0x9C5221, dial, "dial"),
]


def box(shape):
    xs = [x for y in range(H) for x in range(W) if shape(x, y)]
    ys = [y for y in range(H) for x in range(W) if shape(x, y)]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def tri(px, py, pts):
    (x1, y1), (x2, y2), (x3, y3) = pts
    def side(ax, ay, bx, by):
        return (px - bx) * (ay - by) - (ax - bx) * (py - by)
    d1, d2, d3 = side(x1, y1, x2, y2), side(x2, y2, x3, y3), side(x3, y3, x1, y1)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def glyph(kind, b, x, y):
    """True where the control's symbol lies; b is its bounding box."""
    l, t, r, bt = b
    mx, my = (l + r) / 2.0, (t + bt) / 2.0
    px, py = x + 0.5, y + 0.5
    if kind == "plus":
        return (abs(px - mx) <= 1 and abs(py - my) <= 5) or (abs(py - my) <= 1 and abs(px - mx) <= 5)
    if kind == "minus":
        return abs(py - my) <= 1 and abs(px - mx) <= 5
    if kind == "play":
        return tri(px, py, [(CX - 7, CY - 10), (CX - 7, CY + 10), (CX + 10, CY)])
    if kind == "pause":
        return 32 <= CY - py <= 43 and (2 <= abs(px - CX) <= 5)
    if kind == "info":
        return (abs(px - CX) <= 1.5 and 36 <= py - CY <= 44) or math.hypot(px - CX, py - CY - 32) <= 2
    if kind in ("fwd", "rev"):
        s = 1 if kind == "fwd" else -1
        ox = CX + s * 38
        return tri(px, py, [(ox - s * 6, CY - 6), (ox - s * 6, CY + 6), (ox, CY)]) or tri(
            px, py, [(ox, CY - 6), (ox, CY + 6), (ox + s * 6, CY)])
    if kind in ("stepfwd", "stepback"):
        s = 1 if kind == "stepfwd" else -1
        return tri(px, py, [(mx - s * 6, my - 6), (mx - s * 6, my + 6), (mx + s * 4, my)]) or (
            abs(px - (mx + s * 6)) <= 1 and abs(py - my) <= 6)
    if kind in ("earliest", "latest"):
        s = 1 if kind == "latest" else -1
        return tri(px, py, [(mx - s * 9, my - 6), (mx - s * 9, my + 6), (mx - s * 1, my)]) or tri(
            px, py, [(mx - s * 1, my - 6), (mx - s * 1, my + 6), (mx + s * 7, my)]) or (
            abs(px - (mx + s * 9)) <= 1 and abs(py - my) <= 6)
    if kind == "dial":
        dx, dy = px - DIAL[0], DIAL[1] - py
        a = angle(dx, dy)
        return abs(math.hypot(dx, dy) - 53.5) <= 1.5 and int(a) % 12 == 0
    return False


STATES = {
    # id: (face, symbol)
    3600: ((0x6E, 0x7C, 0x98), (0xFF, 0xFF, 0xFF)),
    3605: (LATCH, (0xFF, 0xFF, 0xFF)),
    3603: ((0x92, 0xA0, 0xB9), (0xFF, 0xFF, 0xFF)),
    3607: ((0x4D, 0xAE, 0xFF), (0xFF, 0xFF, 0xFF)),
    3602: ((0x44, 0x4E, 0x62), (0xDE, 0xE7, 0xFE)),
    3606: ((0x00, 0x5E, 0xB0), (0xDE, 0xE7, 0xFE)),
    3604: ((0x5A, 0x5E, 0x66), (0x80, 0x84, 0x8C)),
}


def main():
    boxes = [box(shape) for _, _, shape, _ in CONTROLS]
    owner = [[None] * W for _ in range(H)]
    for i, (_, _, shape, _) in enumerate(CONTROLS):
        for y in range(H):
            for x in range(W):
                if owner[y][x] is None and shape(x, y):
                    owner[y][x] = i
    hit = [[rgb(CONTROLS[owner[y][x]][1]) if owner[y][x] is not None else (0, 0, 0) for x in range(W)]
           for y in range(H)]
    write("3601.png", hit)
    for ident, (face, symbol) in STATES.items():
        rows = []
        for y in range(H):
            row = []
            for x in range(W):
                i = owner[y][x]
                if i is None:
                    edge = x in (0, W - 1) or y in (0, H - 1)
                    row.append(FRAME if edge else BACK)
                    continue
                # a darker rim where a neighbour belongs to something else
                rim = any(not (0 <= x + dx < W and 0 <= y + dy < H) or owner[y + dy][x + dx] != i
                          for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                if rim:
                    row.append(FRAME)
                elif glyph(CONTROLS[i][3], boxes[i], x, y):
                    row.append(symbol)
                else:
                    row.append(face)
            rows.append(row)
        write("%d.png" % ident, rows)
    knob = []
    for y in range(8):
        row = []
        for x in range(8):
            d = math.hypot(x + 0.5 - 4, y + 0.5 - 4)
            row.append((255, 0, 255) if d > 4 else ((0xFF, 0xFF, 0xFF) if d < 2.2 else LATCH))
        knob.append(row)
    write("3608.png", knob)


main()
