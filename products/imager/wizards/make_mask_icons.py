#!/usr/bin/env python3
"""Draws the pictures of the exclusion mask list (a sheet with an asterisk
mask, with a plus to add, a pencil to edit, a cross to remove, and two
sheets with a cross to remove all) as square PNG pictures: the four in
size 16 for the list's buttons, the adding and editing ones also in size 32
for the mask dialog, and writes them as C++ arrays.
Run: make_mask_icons.py > mask_icons_data.inc"""
from make_location_icons import blank, emit, rect
from make_location_icons import png as png_rows


def png(s, f):
    return png_rows(s, s, [[v for px in row for v in px] for row in f])


INK = (40, 40, 60, 255)


def sheet(f, s, dx=0, dy=0, shrink=0):
    # A sheet of paper with a dark rim and an asterisk: a file mask.
    k = s // 16
    e = s - shrink * k
    rect(f, dx + k, dy, dx + e - 4 * k, dy + e - 2 * k, INK)
    rect(f, dx + 2 * k, dy + k, dx + e - 5 * k, dy + e - 3 * k, (250, 250, 245, 255))
    cx, cy = dx + (e - 3 * k) // 2, dy + (e - 2 * k) // 2 - k
    rect(f, cx - 2 * k, cy, cx + 2 * k + k, cy + k, INK)
    rect(f, cx, cy - 2 * k, cx + k, cy + 3 * k, INK)
    for i in range(-2, 3):
        rect(f, cx + i * k, cy + i * k, cx + i * k + k, cy + i * k + k, INK)
        rect(f, cx - i * k, cy + i * k, cx - i * k + k, cy + i * k + k, INK)


def plus(f, s):
    k = s // 16
    c = (30, 150, 40, 255)
    rect(f, s - 7 * k, s - 4 * k, s, s - 2 * k, c)
    rect(f, s - 5 * k, s - 6 * k, s - 2 * k - k + k, s, c)


def cross(f, s):
    k = s // 16
    c = (200, 30, 30, 255)
    for i in range(6):
        rect(f, s - 7 * k + i * k, s - 7 * k + i * k, s - 5 * k + i * k, s - 5 * k + i * k + k, c)
        rect(f, s - 2 * k - i * k, s - 7 * k + i * k, s - i * k, s - 5 * k + i * k + k, c)


def pencil(f, s):
    k = s // 16
    body, tip = (230, 170, 30, 255), (60, 40, 20, 255)
    for i in range(7):
        rect(f, s - 3 * k - i * k, s - 9 * k + i * k, s - i * k, s - 8 * k + i * k, body)
    rect(f, s - 10 * k, s - 2 * k, s - 8 * k, s, tip)


def add(f, s):
    sheet(f, s)
    plus(f, s)


def edit(f, s):
    sheet(f, s)
    pencil(f, s)


def remove(f, s):
    sheet(f, s)
    cross(f, s)


def remove_all(f, s):
    k = s // 16
    sheet(f, s, 3 * k, 0, 3)
    sheet(f, s, 0, 3 * k, 3)
    cross(f, s)


def picture(draw, s):
    f = blank(s)
    draw(f, s)
    return png(s, f)


print("// Made by make_mask_icons.py; not to be edited.")
emit("kAddMask16Png", picture(add, 16))
emit("kEditMask16Png", picture(edit, 16))
emit("kRemoveMask16Png", picture(remove, 16))
emit("kRemoveAllMasks16Png", picture(remove_all, 16))
emit("kAddMask32Png", picture(add, 32))
emit("kEditMask32Png", picture(edit, 32))
