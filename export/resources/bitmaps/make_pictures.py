#!/usr/bin/env python3
# Draws the export location browser's check-box pictures (13 x 13) on the dialog's background and
# writes them as PNG files beside this script: python3 make_pictures.py.
# 709 unchecked, 710 unchecked and pressed, 711 checked, 712 checked and pressed.
import os
import struct
import zlib

BACKGROUND = (0x38, 0x3E, 0x52)  # COLORREF 0x523E38
FRAME = (0xFF, 0xFF, 0xFF)
PRESSED = (0x5C, 0x66, 0x80)
MARK = (0xFF, 0xFF, 0xFF)
HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, pixels):
    h = len(pixels)
    w = len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def box(checked, pressed):
    size = 13
    px = [[BACKGROUND] * size for _ in range(size)]
    for i in range(size):
        for edge in (0, size - 1):
            px[edge][i] = FRAME
            px[i][edge] = FRAME
    if pressed:
        for y in range(1, size - 1):
            for x in range(1, size - 1):
                px[y][x] = PRESSED
    if checked:
        # A tick: down from (3, 6) to (5, 8), then up to (9, 4), two pixels thick.
        for x, y in [(3, 6), (4, 7), (5, 8), (6, 7), (7, 6), (8, 5), (9, 4)]:
            px[y][x] = MARK
            px[y + 1][x] = MARK
    return px


if __name__ == "__main__":
    write("709.png", box(False, False))
    write("710.png", box(False, True))
    write("711.png", box(True, False))
    write("712.png", box(True, True))
