#!/usr/bin/env python3
"""Draws the export list's two tree pictures into viewer/resources/bitmaps/.

1543 is the file set (a stack of archive sheets), 1544 a track (a film strip with a play mark).
Both are 24 x 22, 24-bit, on the tree's mask colour (red 56, green 62, blue 82), which the tree
makes transparent. Run it again after changing a drawing and commit the pictures it writes.
"""
import os
import struct
import sys
import zlib

MASK = (56, 62, 82)
EDGE = (37, 41, 54)
PAPER = (226, 231, 240)
SHADE = (160, 170, 190)
ORANGE = (255, 180, 10)
FILM = (96, 108, 138)
HOLE = (226, 231, 240)
W, H = 24, 22


def canvas():
    return [[MASK] * W for _ in range(H)]


def rect(px, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            px[y][x] = c


def frame(px, x0, y0, x1, y1, c):
    for x in range(x0, x1 + 1):
        px[y0][x] = px[y1][x] = c
    for y in range(y0, y1 + 1):
        px[y][x0] = px[y][x1] = c


def file_set():
    px = canvas()
    # Three sheets, the front one with a folded corner and text lines.
    for dx, fill in ((6, SHADE), (3, SHADE), (0, PAPER)):
        rect(px, 3 + dx, 2 + (6 - dx) // 2, 14 + dx, 19 - dx // 2, fill)
        frame(px, 3 + dx, 2 + (6 - dx) // 2, 14 + dx, 19 - dx // 2, EDGE)
    for y in range(8, 18, 3):
        rect(px, 5, y, 12, y, FILM)
    rect(px, 5, 6, 8, 6, ORANGE)
    return px


def track():
    px = canvas()
    rect(px, 2, 4, 21, 17, FILM)
    frame(px, 2, 4, 21, 17, EDGE)
    for x in range(4, 21, 4):
        rect(px, x, 5, x + 1, 6, HOLE)
        rect(px, x, 15, x + 1, 16, HOLE)
    # The play mark.
    for i in range(7):
        rect(px, 9 + i // 2, 7 + i // 2, 9 + i // 2, 14 - i // 2, ORANGE)
    return px


def png(px):
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "..", "resources", "bitmaps")
    for rid, draw in ((1543, file_set), (1544, track)):
        with open(os.path.join(out, "%d.png" % rid), "wb") as f:
            f.write(png(draw()))


if __name__ == "__main__":
    main()
