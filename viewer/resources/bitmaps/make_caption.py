#!/usr/bin/env python3
# Draws the main frame's caption mark, bitmap 3900, drawn after the caption text: a chevron and
# a bar in the skin's accent colour on the key colour magenta, 30 x 14 pixels.
# python3 make_caption.py writes 3900.png beside this script.
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "pictures"))
from pngwrite import write_png  # noqa: E402

KEY = (0xFF, 0x00, 0xFF)
ACCENT = (0xFF, 0xB4, 0x0A)
LIGHT = (0xDE, 0xE7, 0xFE)
W, H = 30, 14


def mark():
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            # A "V" of two strokes three pixels wide from (4, 1) and (17, 1) down to (10.5, 12).
            left = abs((x - 4) - (y - 1) * 6.5 / 11) < 1.6 and 1 <= y <= 12
            right = abs((17 - x) - (y - 1) * 6.5 / 11) < 1.6 and 1 <= y <= 12
            bar = 21 <= x <= 26 and 9 <= y <= 12
            if left or right:
                row.append(ACCENT)
            elif bar:
                row.append(LIGHT)
            else:
                row.append(KEY)
        rows.append(row)
    return rows


write_png(os.path.join(HERE, "3900.png"), mark())
