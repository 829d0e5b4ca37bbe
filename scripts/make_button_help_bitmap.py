#!/usr/bin/env python3
"""Draws the picture of where the loader button sits on the adapter's board:
resources/bsl_button_1010.bmp (bitmap 1010 of the loader dialog's help),
763 x 380 pixels, 24 bits per pixel, uncompressed. The drawing is ours: the
board, its USB connector on the left, the button S1 beside it, ringed and
labelled. Run it again after changing it; the output is deterministic."""
import os

from bitmap_drawing import box as fill, text as draw_text, write_bmp

W, H = 763, 380


def draw():
    px = [[(235, 235, 230)] * W for _ in range(H)]

    def box(x0, y0, x1, y1, colour):
        fill(px, x0, y0, x1, y1, colour)

    def ring(cx, cy, r0, r1, colour):
        for y in range(max(0, cy - r1), min(H, cy + r1 + 1)):
            for x in range(max(0, cx - r1), min(W, cx + r1 + 1)):
                if r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1:
                    px[y][x] = colour

    def text(s, x0, y0, scale, colour):
        draw_text(px, s, x0, y0, scale, colour)

    # The board with its mounting holes and a few parts.
    box(60, 40, 703, 340, (20, 110, 60))
    for cx, cy in ((85, 65), (678, 65), (85, 315), (678, 315)):
        ring(cx, cy, 0, 10, (235, 235, 230))
    box(360, 120, 480, 240, (30, 30, 35))          # the microcontroller
    for i in range(8):
        box(352, 128 + i * 14, 360, 134 + i * 14, (190, 190, 190))
        box(480, 128 + i * 14, 488, 134 + i * 14, (190, 190, 190))
    box(560, 90, 660, 290, (200, 170, 60))         # the evaluation connector
    # The USB connector on the left edge.
    box(30, 150, 120, 230, (170, 170, 175))
    box(40, 165, 110, 215, (90, 90, 95))
    text("USB", 45, 245, 4, (255, 255, 255))
    # The button S1 beside it, ringed.
    box(180, 160, 230, 210, (40, 40, 40))
    ring(205, 185, 0, 15, (120, 120, 120))
    ring(205, 185, 44, 50, (220, 30, 30))
    text("S1", 185, 225, 4, (255, 255, 255))
    text("BSL BUTTON S1", 150, 352, 3, (200, 20, 20))
    return px


if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    write_bmp(os.path.join(here, "bsl_button_1010.bmp"), draw())
