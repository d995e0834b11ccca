#!/usr/bin/env python3
"""Draws the colour selector's six icons (the eyedropper and the five tab
icons) and writes them as PNG files beside this script, with the shared
canvas of make_skins.py. The background is transparent; pure black is also
the icons' transparent colour, so outlines use a dark grey."""
import colorsys
import math

from make_skins import Canvas

INK = (48, 48, 56, 255)


def eyedropper():
    # A pipette lying from the lower left to the upper right (31 x 22).
    c = Canvas(31, 22)
    for t in range(18):
        x, y = 5 + t, 18 - t * 14 // 17
        for d in (-1, 0, 1):
            c.put(x, y + d, (200, 210, 225, 255) if d == 0 else INK)
    c.rect(22, 2, 6, 5, (60, 90, 170, 255))
    c.outline(21, 1, 8, 7, INK)
    c.put(4, 19, (200, 40, 40, 255))
    c.put(3, 20, (200, 40, 40, 255))
    return c


def wheel():
    # A small hue-saturation disc (29 x 20).
    c = Canvas(29, 20)
    cx, cy, r = 14, 10, 9
    for y in range(20):
        for x in range(29):
            d = math.hypot(x - cx, y - cy)
            if d < r:
                h = (math.atan2(y - cy, x - cx) / (2 * math.pi)) % 1.0
                rr, gg, bb = colorsys.hsv_to_rgb(h, d / r, 1.0)
                c.put(x, y, (int(rr * 255), int(gg * 255), int(bb * 255), 255))
            elif d < r + 1:
                c.put(x, y, INK)
    return c


def swatches(colours):
    # Three framed squares in a row (38 x 17).
    c = Canvas(38, 17)
    for k, col in enumerate(colours):
        x = 2 + k * 12
        c.rect(x + 1, 3, 10, 11, col + (255,))
        c.outline(x, 2, 12, 13, INK)
    return c


def hsv():
    # A hue strip over a value strip (38 x 17).
    c = Canvas(38, 17)
    for i in range(34):
        rr, gg, bb = colorsys.hsv_to_rgb(i / 34, 1.0, 1.0)
        c.rect(2 + i, 2, 1, 7, (int(rr * 255), int(gg * 255), int(bb * 255), 255))
        v = max(20, int(255 * i / 33))
        c.rect(2 + i, 9, 1, 6, (v, v, v, 255))
    c.outline(1, 1, 36, 15, INK)
    return c


def name_list():
    # Rows of a swatch and a line of text (33 x 17).
    c = Canvas(33, 17)
    c.rect(1, 1, 31, 15, (250, 250, 250, 255))
    c.outline(0, 0, 33, 17, INK)
    for k, col in enumerate(((220, 40, 40), (40, 160, 60), (50, 80, 200))):
        y = 3 + k * 4
        c.rect(3, y, 4, 3, col + (255,))
        c.rect(9, y + 1, 20 - k * 4, 1, INK)
    return c


def main():
    eyedropper().save("color_eyedropper.png")
    wheel().save("color_tab_wheel.png")
    swatches(((230, 40, 40), (40, 180, 60), (50, 80, 220))).save("color_tab_rgb.png")
    hsv().save("color_tab_hsv.png")
    swatches(((0, 200, 220), (220, 0, 200), (240, 220, 0))).save("color_tab_cmy.png")
    name_list().save("color_tab_list.png")


if __name__ == "__main__":
    main()
