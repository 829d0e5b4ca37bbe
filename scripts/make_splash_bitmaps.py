#!/usr/bin/env python3
"""Draws the two splash pictures of the library: resources/splash_105.bmp
(release builds) and resources/splash_106.bmp (other builds), 400 x 250
pixels, 24 bits per pixel, uncompressed. Run it again after changing it; the
library embeds the files as they are."""
import os

from bitmap_drawing import text as draw_text, write_bmp

W, H = 400, 250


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
        draw_text(px, s, x0, y0, scale, colour)

    text("QUOBRIX", 150, 80, 5, (250, 250, 255))
    text("HOST SDK 2.6.3", 150, 130, 2, (200, 215, 235))
    for y in range(200, 226):
        for x in range(W):
            px[y][x] = band
    text(label, 20, 206, 2, (255, 255, 255))
    return px


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
write_bmp(os.path.join(here, "splash_105.bmp"), picture((30, 110, 60), "RELEASE"))
write_bmp(os.path.join(here, "splash_106.bmp"), picture((170, 90, 20), "DEVELOPMENT BUILD"))
