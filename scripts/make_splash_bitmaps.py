#!/usr/bin/env python3
"""Draws the two splash pictures of the library: resources/splash_105.bmp
(release builds) and resources/splash_106.bmp (other builds), 400 x 250
pixels, 24 bits per pixel, uncompressed. Run it again after changing it; the
library embeds the files as they are."""
import os
import struct

W, H = 400, 250

# 5 x 7 glyphs, one string of five bits a row.
FONT = {
    'Q': ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    'U': ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'B': ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'I': ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    'X': ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    'S': ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    'D': ["11100", "10010", "10001", "10001", "10001", "10010", "11100"],
    'K': ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    'P': ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'V': ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    'W': ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    'L': ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    'M': ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    'G': ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    'N': ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    'T': ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'C': ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    'H': ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    '2': ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    '3': ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    '6': ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    '0': ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    '.': ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    ' ': ["00000"] * 7,
}


def picture(band, label):
    px = [[(0, 0, 0)] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            t = y / (H - 1)
            px[y][x] = (int(24 + 40 * t), int(40 + 60 * t), int(70 + 90 * t))
    # A ring with a tail: the adapter's mark.
    cx, cy = 80, 105
    for y in range(H):
        for x in range(W):
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if 34 ** 2 <= d2 <= 46 ** 2 or (0 <= x - cx - 20 <= 12 and abs((x - cx) - (y - cy)) <= 6 and y > cy + 20):
                px[y][x] = (240, 240, 250)

    def text(s, x0, y0, scale, colour):
        for i, ch in enumerate(s):
            glyph = FONT[ch]
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == '1':
                        for dy in range(scale):
                            for dx in range(scale):
                                x = x0 + (i * 6 + gx) * scale + dx
                                y = y0 + gy * scale + dy
                                if 0 <= x < W and 0 <= y < H:
                                    px[y][x] = colour
    text("QUOBRIX", 150, 80, 5, (250, 250, 255))
    text("HOST SDK 2.6.3", 150, 130, 2, (200, 215, 235))
    for y in range(200, 226):
        for x in range(W):
            px[y][x] = band
    text(label, 20, 206, 2, (255, 255, 255))
    return px


def write_bmp(path, px):
    row = W * 3
    pad = (4 - row % 4) % 4
    data = bytearray()
    for y in range(H - 1, -1, -1):  # bottom-up
        for (r, g, b) in px[y]:
            data += bytes((b, g, r))
        data += b"\0" * pad
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + data)


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
write_bmp(os.path.join(here, "splash_105.bmp"), picture((30, 110, 60), "RELEASE"))
write_bmp(os.path.join(here, "splash_106.bmp"), picture((170, 90, 20), "DEVELOPMENT BUILD"))
