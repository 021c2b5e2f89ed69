#!/usr/bin/env python3
# Draws the export dialog's pictures in the skin's colours and writes them as PNG files beside
# this script: python3 make_pictures.py. Magenta (255, 0, 255) is the key colour.
import os
import sys

KEY = (255, 0, 255)
BACK = (0x38, 0x3E, 0x52)
OUTLINE = (0xDE, 0xE7, 0xFE)
FACE = (0x25, 0x29, 0x36)
MARK = (0xFF, 0xB4, 0x0A)
GREY = (0x7A, 0x80, 0x8F)
WARN = (0xFF, 0xC8, 0x00)
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools", "pictures"))
from pngwrite import write_png  # noqa: E402


def write(name, pixels):
    write_png(os.path.join(HERE, name), pixels)


def box(checked, enabled):
    n = 13
    edge = OUTLINE if enabled else GREY
    mark = MARK if enabled else GREY
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            if x in (0, n - 1) or y in (0, n - 1):
                row.append(edge)
            elif checked and 3 <= x <= 9 and 3 <= y <= 9:
                row.append(mark)
            else:
                row.append(FACE)
        rows.append(row)
    return rows


def radio(checked, enabled):
    n = 13
    c = (n - 1) / 2
    edge = OUTLINE if enabled else GREY
    mark = MARK if enabled else GREY
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if d > 6.3:
                row.append(KEY)
            elif d > 5.2:
                row.append(edge)
            elif checked and d < 3.2:
                row.append(mark)
            else:
                row.append(FACE)
        rows.append(row)
    return rows


def calendar(face, enabled):
    w = h = 22
    edge = OUTLINE if enabled else GREY
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if x in (0, w - 1) or y in (0, h - 1):
                row.append(edge)
            elif 3 <= y <= 6:
                row.append(MARK if enabled else GREY)
            elif y >= 8 and x >= 3 and x <= w - 4 and (x - 3) % 4 < 2 and (y - 8) % 4 < 2:
                row.append(edge)
            else:
                row.append(face)
        rows.append(row)
    return rows


def warning():
    n = 16
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            half = (y + 1) / 2
            inside = y >= 1 and abs(x - 7.5) <= half
            if not inside:
                row.append(KEY)
            elif 7 <= x <= 8 and (5 <= y <= 10 or 12 <= y <= 13):
                row.append(FACE)
            else:
                row.append(WARN)
        rows.append(row)
    return rows


write("705.png", radio(False, True))
write("706.png", radio(True, True))
write("707.png", radio(False, False))
write("708.png", radio(True, False))
# The check box is also the export location browser's, so it lives with the export library.
SHARED = os.path.join(HERE, "..", "..", "..", "resources", "bitmaps")
write(os.path.join(SHARED, "709.png"), box(False, True))
write(os.path.join(SHARED, "710.png"), box(True, True))
write(os.path.join(SHARED, "711.png"), box(False, False))
write(os.path.join(SHARED, "712.png"), box(True, False))
write("12431.png", calendar(FACE, True))
write("12432.png", calendar(BACK, True))
write("12433.png", calendar((0x3A, 0x40, 0x52), True))
write("12434.png", calendar(FACE, False))
write("12435.png", warning())
