#!/usr/bin/env python3
"""Draws the timeline's button and camera-kind pictures into bitmaps/<id>.png (24-bit, the
magenta key outside the shapes). Run from this folder after changing a picture."""
import struct
import zlib

KEY = (255, 0, 255)
FACES = {  # normal, hover, pressed, disabled
    0: ((72, 80, 102), (226, 230, 238)),
    1: ((92, 102, 130), (255, 255, 255)),
    2: ((37, 41, 54), (0, 140, 255)),
    3: ((61, 68, 89), (110, 116, 130)),
}


def write_png(path, pixels):
    h, w = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def canvas(w, h, colour=KEY):
    return [[colour] * w for _ in range(h)]


def rounded_face(w, h, face):
    img = canvas(w, h)
    for y in range(h):
        for x in range(w):
            corner = min(x, w - 1 - x) + min(y, h - 1 - y)
            if corner >= 2:
                img[y][x] = face
    return img


def button(w, h, state, glyph):
    face, ink = FACES[state]
    img = rounded_face(w, h, face)
    for x, y in glyph(w, h):
        img[y][x] = ink
    return img


def plus(w, h):
    cx, cy = w // 2, h // 2
    return [(x, y) for x in range(cx - 6, cx + 6) for y in range(cy - 1, cy + 1)] + \
           [(x, y) for x in range(cx - 1, cx + 1) for y in range(cy - 6, cy + 6)]


def minus(w, h):
    cx, cy = w // 2, h // 2
    return [(x, y) for x in range(cx - 6, cx + 6) for y in range(cy - 1, cy + 1)]


def arrow(right):
    def draw(w, h):
        cx, cy = w // 2, h // 2
        out = []
        for i in range(8):
            for y in range(cy - 7 + i, cy + 7 - i):
                out.append((cx - 4 + i if right else cx + 3 - i, y))
        return out
    return draw


def camera(dome):
    img = canvas(23, 18)
    body, lens = (139, 157, 179), (37, 41, 54)
    if dome:
        for y in range(4, 15):
            for x in range(3, 20):
                if (x - 11) ** 2 / 64 + (y - 4) ** 2 / 100 <= 1:
                    img[y][x] = body
        for x in range(2, 21):
            img[3][x] = body
        for y in range(8, 12):
            for x in range(9, 14):
                img[y][x] = lens
    else:
        for y in range(5, 12):
            for x in range(2, 16):
                img[y][x] = body
        for i, y in enumerate(range(5, 12)):
            for x in range(16, 17 + min(i, 6 - i) + 3):
                img[y][x] = body
        for y in range(12, 16):
            img[y][8] = body
            img[y][9] = body
        for x in range(5, 13):
            img[15][x] = body
    return img


def film():
    img = canvas(23, 18)
    frame, hole = (139, 157, 179), (37, 41, 54)
    for y in range(2, 16):
        for x in range(1, 22):
            img[y][x] = frame
    for x in range(2, 21, 3):
        img[3][x] = hole
        img[14][x] = hole
    for y in range(5, 13):
        for x in list(range(3, 10)) + list(range(13, 20)):
            img[y][x] = (56, 62, 82)
    return img


groups = [(1401, 24, plus), (1405, 24, minus), (1409, 32, arrow(True)), (1413, 32, arrow(False))]
for first, width, glyph in groups:
    for state in range(4):
        write_png(f"bitmaps/{first + state}.png", button(width, 24, state, glyph))
write_png("bitmaps/1438.png", camera(False))
write_png("bitmaps/1439.png", camera(True))
write_png("bitmaps/1440.png", film())
