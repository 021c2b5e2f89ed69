#!/usr/bin/env python3
"""Draws the pictures of the browser bar and the timeline panel into viewer/resources/bitmaps/.

Each picture is a PNG named by its resource id. Buttons are 32 x 30 (the decoration button
42 x 30) in four looks: up, rollover, down and disabled; thumbs are keyed on 0xFF00FF. Run it
again after changing a drawing and commit the pictures it writes.
"""
import os
import struct
import sys
import zlib

KEY = (255, 0, 255)
BAR = (73, 83, 108)  # the frame's 0x6C5349
PANEL = (56, 62, 82)  # the panels' 0x523E38
RULE = (37, 41, 54)  # 0x362925
ORANGE = (255, 180, 10)
BLUE = (0, 140, 255)

LOOKS = {
    "up": {"back": BAR, "edge": BAR, "ink": (226, 231, 240), "accent": ORANGE},
    "rollover": {"back": (96, 108, 138), "edge": (140, 152, 180), "ink": (255, 255, 255), "accent": ORANGE},
    "down": {"back": (44, 50, 68), "edge": RULE, "ink": ORANGE, "accent": (255, 255, 255)},
    "disabled": {"back": BAR, "edge": BAR, "ink": (122, 128, 143), "accent": (122, 128, 143)},
}
ORDER = ["up", "rollover", "down", "disabled"]


class Canvas:
    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def dot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):  # inclusive
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        self.rect(x0, y0, x1, y0, c)
        self.rect(x0, y1, x1, y1, c)
        self.rect(x0, y0, x0, y1, c)
        self.rect(x1, y0, x1, y1, c)

    def disc(self, cx, cy, r, c, inner=-1.0):
        for y in range(self.h):
            for x in range(self.w):
                d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                if inner < d <= r:
                    self.dot(x, y, c)

    def poly(self, points, c):
        # Even-odd scan fill through pixel centres.
        for y in range(self.h):
            yc = y + 0.5
            xs = []
            for i in range(len(points)):
                (xa, ya), (xb, yb) = points[i], points[(i + 1) % len(points)]
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(int(a + 0.5), int(b + 0.5)):
                    self.dot(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1) * 2
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            for dy in range(width):
                for dx in range(width):
                    self.dot(int(round(x)) + dx, int(round(y)) + dy, c)

    def pattern(self, x0, y0, rows, c, scale=1):
        for j, row in enumerate(rows):
            for i, ch in enumerate(row):
                if ch == "#":
                    self.rect(x0 + i * scale, y0 + j * scale, x0 + i * scale + scale - 1, y0 + j * scale + scale - 1, c)

    def png(self):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        head = struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def button(width, look, glyph):
    c = Canvas(width, 30, look["back"])
    if look["edge"] != look["back"]:
        c.frame(0, 0, width - 1, 29, look["edge"])
    glyph(c, look["ink"], look["accent"])
    return c


# Glyphs, drawn in a 32 x 30 cell (the decoration button adds a drop arrow on the right).
def one_tile(c, ink, accent):
    c.frame(8, 7, 23, 22, ink)
    c.frame(9, 8, 22, 21, ink)


def four_tiles(c, ink, accent):
    for x, y in ((8, 7), (17, 7), (8, 16), (17, 16)):
        c.rect(x, y, x + 6, y + 6, ink)


def folder(c, ink, accent):
    c.poly([(6, 9), (12, 9), (14, 11), (25, 11), (25, 22), (6, 22)], ink)
    c.poly([(9, 14), (27, 14), (24, 22), (6, 22)], accent)


def decoration(c, ink, accent):
    c.frame(6, 7, 27, 22, ink)
    c.rect(6, 7, 27, 10, accent)
    c.poly([(31, 13), (38, 13), (34.5, 17.5)], ink)


def camera(c, ink, accent):
    c.rect(6, 10, 25, 22, ink)
    c.rect(11, 7, 17, 9, ink)
    c.disc(15.5, 16, 4.6, accent)
    c.disc(15.5, 16, 2.2, ink)


def text_lines(c, ink, accent):
    c.frame(8, 5, 23, 24, ink)
    for y in (9, 12, 15, 18, 21):
        c.rect(11, y, 20 if y != 21 else 16, y, accent if y == 9 else ink)


def timeline_rows(c, ink, accent):
    # A ruler with ticks over two rows of recorded spans, crossed by the playback marker.
    c.rect(5, 8, 26, 8, ink)
    for x in range(5, 27, 4):
        c.rect(x, 6, x, 8, ink)
    c.rect(5, 12, 14, 15, ink)
    c.rect(18, 12, 26, 15, ink)
    c.rect(5, 19, 22, 22, ink)
    c.rect(16, 4, 17, 25, accent)


def maximise(c, ink, accent):
    c.frame(9, 9, 22, 20, accent)
    for (x, y, dx, dy) in ((5, 5, 1, 1), (26, 5, -1, 1), (5, 24, 1, -1), (26, 24, -1, -1)):
        c.line(x, y, x + 4 * dx, y + 4 * dy, ink, 2)
        c.rect(min(x, x + 3 * dx), y, max(x, x + 3 * dx), y, ink)
        c.rect(x, min(y, y + 3 * dy), x, max(y, y + 3 * dy), ink)


def restore(c, ink, accent):
    # Two windows, the front one over the back one: back to the framed application.
    c.frame(11, 6, 25, 17, ink)
    c.rect(11, 6, 25, 8, ink)
    c.rect(6, 12, 20, 24, look_back(c))
    c.frame(6, 12, 20, 24, accent)
    c.rect(6, 12, 20, 14, accent)


def look_back(c):
    return c.px[2][2]


def speaker(waves):
    def draw(c, ink, accent):
        c.rect(5, 12, 9, 18, ink)
        c.poly([(9, 12), (15, 6), (15, 24), (9, 18)], ink)
        if waves < 0:  # muted
            c.line(18, 10, 26, 20, accent, 2)
            c.line(18, 20, 26, 10, accent, 2)
            return
        for i in range(waves):
            r = 4 + 4 * i
            for y in range(30):
                for x in range(16, 32):
                    d = ((x - 14.5) ** 2 + (y - 15) ** 2) ** 0.5
                    if r - 0.8 < d <= r + 0.8 and abs(y - 15) <= r * 0.75:
                        c.dot(x, y, accent if i == waves - 1 else ink)

    return draw


QUESTION = [
    " ### ",
    "#   #",
    "    #",
    "   # ",
    "  #  ",
    "     ",
    "  #  ",
]


def question(c, ink, accent):
    c.disc(15.5, 14.5, 11, ink, 9.4)
    c.pattern(11, 8, QUESTION, accent, 2)


def thumb(w, h, body, edge):
    c = Canvas(w, h, KEY)
    c.rect(1, 0, w - 2, h - 1, edge)
    c.rect(0, 1, w - 1, h - 2, edge)
    c.rect(1, 1, w - 2, h - 2, body)
    c.rect(w // 2, 3, w // 2, h - 4, edge)
    return c


BUTTONS = [
    # first id of the four looks (up, rollover, down, disabled), width, glyph
    ((3100, 3103, 3104, 3105), 32, one_tile),
    ((3106, 3109, 3110, 3111), 32, four_tiles),
    ((460, 461, 462, 463), 32, folder),
    ((3148, 3149, 3150, None), 42, decoration),
    ((3124, 3125, 3126, 3127), 32, camera),
    ((3144, 3145, 3146, 3147), 32, text_lines),
    ((3160, 3161, 3162, 3163), 32, timeline_rows),
    ((3674, 3675, 3676, 3677), 32, maximise),
    ((3678, 3679, 3680, 3681), 32, restore),
    ((1020, 1021, 1022, 1023), 32, question),
    ((1301, 1302, 1303, 1304), 32, speaker(-1)),
    ((1311, 1312, 1313, 1314), 32, speaker(1)),
    ((1321, 1322, 1323, 1324), 32, speaker(2)),
    ((1331, 1332, 1333, 1334), 32, speaker(3)),
]

THUMBS = [
    (1335, thumb(9, 16, (255, 255, 255), ORANGE)),
    (1336, thumb(9, 16, ORANGE, (255, 255, 255))),
    (1337, thumb(9, 16, (160, 165, 176), (122, 128, 143))),
    (3700, thumb(11, 22, (255, 255, 255), ORANGE)),
    (3701, thumb(11, 22, (160, 165, 176), (122, 128, 143))),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "bitmaps")
    os.makedirs(out, exist_ok=True)
    pictures = []
    for ids, width, glyph in BUTTONS:
        for look, pid in zip(ORDER, ids):
            if pid is not None:
                pictures.append((pid, button(width, LOOKS[look], glyph)))
    pictures += THUMBS
    for pid, canvas in pictures:
        with open(os.path.join(out, "%d.png" % pid), "wb") as f:
            f.write(canvas.png())


if __name__ == "__main__":
    main()
