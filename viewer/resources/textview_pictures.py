#!/usr/bin/env python3
"""Draws the text view's button pictures (32 x 24) into bitmaps/: a glyph per command in three
states: normal, pressed or checked, disabled. Run it again after changing a glyph."""
import os
import struct
import zlib

W, H = 32, 24
# Colour references of the shell are 0x00BBGGRR; these are RGB.
BACK = (0x38, 0x3E, 0x52)
FRAME = (0x25, 0x29, 0x36)
STATES = {
    "normal": dict(back=(0x4A, 0x52, 0x6A), ink=(0xF0, 0xF0, 0xF0), edge=(0x6C, 0x76, 0x90)),
    "down": dict(back=(0x00, 0x8C, 0xFF), ink=(0xFF, 0xFF, 0xFF), edge=(0x00, 0x5A, 0xB0)),
    "disabled": dict(back=(0x40, 0x44, 0x52), ink=(0x80, 0x84, 0x90), edge=(0x50, 0x56, 0x66)),
}


def png(path, pixels):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def button(glyph, state):
    s = STATES[state]
    px = [[BACK] * W for _ in range(H)]
    for y in range(1, H - 1):
        for x in range(1, W - 1):
            edge = x in (1, W - 2) or y in (1, H - 2)
            px[y][x] = s["edge"] if edge else s["back"]
    def fill(x0, y0, x1, y1, colour=s["ink"]):
        for y in range(y0, y1):
            for x in range(x0, x1):
                px[y][x] = colour
    glyph(fill, s)
    return px


def pause(fill, s):
    fill(11, 6, 14, 18)
    fill(18, 6, 21, 18)


def save(fill, s):
    fill(9, 5, 23, 19)
    fill(12, 5, 20, 10, s["back"])
    fill(17, 6, 19, 9)
    fill(12, 13, 20, 19, s["back"])
    fill(13, 15, 19, 16)


def copy(fill, s):
    fill(9, 5, 19, 16)
    fill(10, 6, 18, 15, s["back"])
    fill(13, 9, 23, 20)
    fill(14, 10, 22, 19, s["back"])
    for y in (12, 14, 16):
        fill(15, y, 21, y + 1)


def clear(fill, s):
    for i in range(12):
        fill(10 + i, 6 + i, 12 + i, 7 + i)
        fill(20 - i, 6 + i, 22 - i, 7 + i)


# Resource ids: normal, pressed and checked, disabled.
PICTURES = [(pause, (3244, 3246, 3247)), (save, (3248, 3250, 3251)), (copy, (3236, 3238, 3239)),
            (clear, (3240, 3242, 3243))]

if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bitmaps")
    os.makedirs(out, exist_ok=True)
    for glyph, ids in PICTURES:
        for state, rid in zip(("normal", "down", "disabled"), ids):
            png(os.path.join(out, "%d.png" % rid), button(glyph, state))
