#!/usr/bin/env python3
# Draws the toolkit's pictures in the skin's colours and writes them as PNG files beside this
# script: python3 make_pictures.py. Magenta (255, 0, 255) is the key colour: outside the shape.
import os
import sys

KEY = (255, 0, 255)
OUTLINE = (0x25, 0x29, 0x36)
FACE = (0x92, 0xA0, 0xB9)
GREY = (0x7A, 0x80, 0x8F)
ACCENT = (0xFF, 0xB4, 0x0A)
LIGHT = (0xDE, 0xE7, 0xFE)
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools", "pictures"))
from pngwrite import write_png  # noqa: E402


def write(name, pixels):
    write_png(os.path.join(HERE, name), pixels)


def thumb(w, h, face, grip, horizontal_grip):
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            corner = (x in (0, w - 1)) and (y in (0, h - 1))
            edge = x in (0, w - 1) or y in (0, h - 1)
            if corner:
                row.append(KEY)
            elif edge:
                row.append(OUTLINE)
            elif (horizontal_grip and y == h // 2 and 2 <= x < w - 2) or (
                    not horizontal_grip and x == w // 2 and 2 <= y < h - 2):
                row.append(grip)
            else:
                row.append(face)
        rows.append(row)
    return rows


# The thumb of a vertical slider lies across the channel (wide and low), of a horizontal one upright.
for ident, face, grip in ((2026, FACE, LIGHT), (2027, GREY, GREY), (2028, ACCENT, LIGHT)):
    write("%d.png" % ident, thumb(23, 11, face, grip, True))
for ident, face, grip in ((2032, FACE, LIGHT), (2033, GREY, GREY), (2031, ACCENT, LIGHT)):
    write("%d.png" % ident, thumb(11, 24, face, grip, False))


# The message box icons, 50 x 50: error 510, exclamation 511, information 512, question 513.
def icon(fill, mark):
    rows = []
    for y in range(50):
        row = []
        for x in range(50):
            dx, dy = x - 24.5, y - 24.5
            inside = dx * dx + dy * dy <= 21 * 21
            edge = inside and dx * dx + dy * dy > 19 * 19
            if not inside:
                row.append(KEY)
            elif edge:
                row.append(OUTLINE)
            elif mark(x, y):
                row.append((255, 255, 255))
            else:
                row.append(fill)
        rows.append(row)
    return rows


def cross(x, y):
    return 14 <= x <= 35 and 14 <= y <= 35 and (abs(x - y) <= 2 or abs(x + y - 49) <= 2)


def bang(x, y):
    return 22 <= x <= 27 and (10 <= y <= 29 or 34 <= y <= 39)


def info(x, y):
    return 22 <= x <= 27 and (10 <= y <= 15 or 20 <= y <= 39)


def query(x, y):
    top = 16 <= x <= 33 and 10 <= y <= 14
    right = 29 <= x <= 33 and 10 <= y <= 24
    middle = 22 <= x <= 33 and 20 <= y <= 24
    stem = 22 <= x <= 26 and 20 <= y <= 30
    dot = 22 <= x <= 26 and 34 <= y <= 38
    return top or right or middle or stem or dot


write("510.png", icon((0xC8, 0x32, 0x32), cross))
write("511.png", icon((0xE6, 0xAA, 0x14), bang))
write("512.png", icon((0x32, 0x6E, 0xC8), info))
write("513.png", icon((0x32, 0x6E, 0xC8), query))


# The about picture, 420 x 200: the skin's dark blue shading down to the background, with a
# band in the value colour under the title.
def about():
    top, bottom = (0x49, 0x53, 0x6C), (0x38, 0x3E, 0x52)
    rows = []
    for y in range(200):
        t = y / 199.0
        base = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        row = []
        for x in range(420):
            if 92 <= y <= 94 and 18 <= x < 402:
                row.append(ACCENT)
            elif x in (0, 419) or y in (0, 199):
                row.append(OUTLINE)
            else:
                row.append(base)
        rows.append(row)
    return rows


write("2045.png", about())


# The placeholder picture of buttons without pictures of their own, 16 x 16: a face with an
# outline and keyed corners.
write("2009.png", thumb(16, 16, FACE, OUTLINE, True))
