#!/usr/bin/env python3
# Draws the fallback caption icon of windows without an icon of their own (the system's window
# logo, IDI_WINLOGO = 32517) in the skin's colours: a small window with its title band, in the
# small (16) and large (32) icon sizes. python3 make_icons.py writes them beside this script.
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools", "pictures"))
from pngwrite import write_png  # noqa: E402

FACE = (0x49, 0x53, 0x6C)  # the caption's colour around the picture
EDGE = (0xDE, 0xE7, 0xFE)
BAND = (0x92, 0xA0, 0xB9)
BODY = (0x38, 0x3E, 0x52)


def logo(size):
    unit = size // 16
    left, top, right, bottom = 1 * unit, 2 * unit, size - 1 * unit, size - 2 * unit
    band = top + 4 * unit
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            inside = left <= x < right and top <= y < bottom
            edge = inside and (x < left + unit or x >= right - unit or y < top + unit or y >= bottom - unit)
            if not inside:
                row.append(FACE)
            elif edge:
                row.append(EDGE)
            elif y < band:
                row.append(BAND)
            else:
                row.append(BODY)
        rows.append(row)
    return rows


for size in (16, 32):
    write_png(os.path.join(HERE, "32517-%d.png" % size), logo(size))
