#!/usr/bin/env python3
"""Draws the skinned look's pictures and writes them as PNG files beside
this script (run it from anywhere; it needs only the standard library).

The sizes and frame layouts are the look's (see fx_skin.h); the pixels are
simple shaded shapes. Frames are stacked top to bottom; button frames run
normal, hot, pressed, disabled (then the same four for an inactive owner).
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(name, width, height, pixels, alpha=True):
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            r, g, b, a = pixels[y * width + x]
            row += bytes([r, g, b, a] if alpha else [r, g, b])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.p = [fill] * (w * h)

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.p[y * self.w + x] = c

    def rect(self, x, y, w, h, c):
        for j in range(y, y + h):
            for i in range(x, x + w):
                self.put(i, j, c)

    def outline(self, x, y, w, h, c):
        for i in range(x, x + w):
            self.put(i, y, c)
            self.put(i, y + h - 1, c)
        for j in range(y, y + h):
            self.put(x, j, c)
            self.put(x + w - 1, j, c)

    def vgrad(self, x, y, w, h, top, bottom):
        for j in range(h):
            t = j / max(h - 1, 1)
            c = tuple(int(top[k] + (bottom[k] - top[k]) * t) for k in range(3)) + (255,)
            for i in range(w):
                self.put(x + i, y + j, c)

    def hgrad(self, x, y, w, h, left, right):
        for i in range(w):
            t = i / max(w - 1, 1)
            c = tuple(int(left[k] + (right[k] - left[k]) * t) for k in range(3)) + (255,)
            for j in range(h):
                self.put(x + i, y + j, c)

    def save(self, name, alpha=True):
        write_png(name, self.w, self.h, self.p, alpha)


BLUE = ((90, 140, 230), (30, 70, 190))
GREY = ((170, 180, 200), (120, 130, 150))
STATE_FACE = [((250, 250, 250), (215, 220, 230)),  # normal
              ((255, 245, 225), (250, 210, 150)),  # hot
              ((200, 205, 215), (235, 238, 242)),  # pressed
              ((235, 235, 235), (235, 235, 235))]  # disabled
EDGE = [(0, 60, 116, 255), (200, 120, 40, 255), (0, 40, 90, 255), (200, 200, 200, 255)]
INK = [(40, 40, 40, 255), (40, 40, 40, 255), (20, 20, 20, 255), (170, 170, 170, 255)]


def state_frames(c, fw, fh, frames, inactive_from=None):
    for k in range(frames):
        s = k % 4
        face = STATE_FACE[s]
        if inactive_from is not None and k >= inactive_from:
            face = tuple(tuple((v + 200) // 2 for v in col) for col in face)
        c.vgrad(1, k * fh + 1, fw - 2, fh - 2, face[0], face[1])
        c.outline(0, k * fh, fw, fh, EDGE[s])
    return c


def title_bar(w, h):
    c = Canvas(w, h)
    fh = h // 2
    for k, grad in enumerate((BLUE, GREY)):
        c.vgrad(0, k * fh, w, fh, grad[0], grad[1])
        c.outline(0, k * fh, w, fh, (20, 40, 110, 255) if k == 0 else (100, 105, 120, 255))
    return c


def mdi_button(w, h, glyph, small=False):
    fh = h // 8
    c = Canvas(w, h)
    for k in range(8):
        s = k % 4
        y0 = k * fh
        base = (220, 80, 50) if glyph == "close" else (80, 130, 230)
        if k >= 4:
            base = tuple((v + 180) // 2 for v in base)
        light = tuple(min(255, v + (60 if s == 1 else 30)) for v in base)
        dark = tuple(max(0, v - (50 if s == 2 else 20)) for v in base)
        if s == 3:
            light = dark = (190, 190, 190)
        c.vgrad(1, y0 + 1, w - 2, fh - 2, light, dark)
        c.outline(0, y0, w, fh, (255, 255, 255, 255))
        ink = (255, 255, 255, 255) if s != 3 else (150, 150, 150, 255)
        m = 3 if small else 5
        a, b = m, w - 1 - m
        if glyph == "close":
            for i in range(b - a + 1):
                for t in (0, 1):
                    c.put(a + i + t, y0 + a + i, ink)
                    c.put(b - i - t, y0 + a + i, ink)
        elif glyph == "max":
            c.outline(a, y0 + a, b - a + 1, b - a + 1, ink)
            c.rect(a, y0 + a, b - a + 1, 2, ink)
        elif glyph == "min":
            c.rect(a, y0 + b - 2, b - a + 1, 2, ink)
        elif glyph == "restore":
            d = (b - a) // 3
            c.outline(a + d, y0 + a, b - a + 1 - d, b - a + 1 - d, ink)
            c.rect(a, y0 + a + d, b - a + 1 - d, b - a + 1 - d, light + (255,))
            c.outline(a, y0 + a + d, b - a + 1 - d, b - a + 1 - d, ink)
            c.rect(a, y0 + a + d, b - a + 1 - d, 2, ink)
    return c


def indicator(frames, radio):
    c = Canvas(16, 16 * frames)
    for k in range(frames):
        s = k % 4
        mark = k // 4
        y0 = k * 16
        face = STATE_FACE[s]
        for j in range(16):
            for i in range(16):
                if radio and (i - 7.5) ** 2 + (j - 7.5) ** 2 > 7.6 ** 2:
                    continue
                t = j / 15
                col = tuple(int(face[0][q] + (face[1][q] - face[0][q]) * t) for q in range(3))
                edge = (i in (0, 15) or j in (0, 15)) if not radio else \
                    (i - 7.5) ** 2 + (j - 7.5) ** 2 > 6.6 ** 2
                c.put(i, y0 + j, EDGE[s] if edge else col + (255,))
        ink = (30, 140, 30, 255) if s != 3 else (160, 160, 160, 255)
        if mark == 1 and radio:
            for j in range(5, 11):
                for i in range(5, 11):
                    if (i - 7.5) ** 2 + (j - 7.5) ** 2 <= 2.6 ** 2 + 0.5:
                        c.put(i, y0 + j, ink)
        elif mark == 1:
            for i, j in ((4, 7), (5, 8), (6, 9), (7, 8), (8, 7), (9, 6), (10, 5), (11, 4)):
                c.put(i, y0 + j, ink)
                c.put(i, y0 + j + 1, ink)
                c.put(i, y0 + j + 2, ink)
        elif mark == 2:
            c.rect(4, y0 + 4, 8, 8, ink)
    return c


def arrows(w, fh, frames, boxed):
    c = Canvas(w, fh * frames)
    for k in range(frames):
        s = k % 4
        d = k // 4  # up, down, left, right
        y0 = k * fh
        if boxed:
            c.vgrad(1, y0 + 1, w - 2, fh - 2, STATE_FACE[s][0], STATE_FACE[s][1])
            c.outline(0, y0, w, fh, EDGE[s])
        cx, cy = w // 2, fh // 2
        for i in range(4):
            for t in range(-i, i + 1):
                if d == 0:
                    c.put(cx + t, y0 + cy - 2 + i, INK[s])
                elif d == 1:
                    c.put(cx + t, y0 + cy + 1 - i, INK[s])
                elif d == 2:
                    c.put(cx - 2 + i, y0 + cy + t, INK[s])
                else:
                    c.put(cx + 1 - i, y0 + cy + t, INK[s])
    return c


def grip(w, h, vertical):
    c = Canvas(w, h)
    fh = h // 4
    for k in range(4):
        ink = INK[k]
        for n in range(3):
            if vertical:
                c.rect(0, k * fh + 1 + 2 * n, w, 1, ink)
            else:
                c.rect(1 + 2 * n, k * fh, 1, fh, ink)
    return c


def plain_frames(w, h, frames, grad, edge=(116, 60, 0, 255)):
    c = Canvas(w, h)
    fh = h // frames
    for k in range(frames):
        c.vgrad(1, k * fh + 1, w - 2, fh - 2, grad[0], grad[1])
        c.outline(0, k * fh, w, fh, edge)
    return c


def header_frames(w, h, frames, separator=True):
    """Header faces: 0 normal, 1 hot, 2 pressed, 3 normal, 4 disabled; a
    shaded bottom edge and, for items, a separator line at the right."""
    faces = [((252, 252, 250), (230, 228, 216)), ((255, 248, 232), (250, 226, 180)),
             ((222, 220, 208), (240, 238, 228)), ((252, 252, 250), (230, 228, 216)),
             ((240, 240, 240), (240, 240, 240))]
    c = Canvas(w, h)
    fh = h // frames
    for k in range(frames):
        y0 = k * fh
        top, bottom = faces[k % 5]
        c.vgrad(0, y0, w, fh, top, bottom)
        c.rect(0, y0 + fh - 2, w, 1, (214, 210, 194, 255))
        c.rect(0, y0 + fh - 1, w, 1, (190, 186, 170, 255))
        if separator:
            c.rect(w - 2, y0 + 3, 1, fh - 6, (199, 197, 178, 255))
            c.rect(w - 1, y0 + 3, 1, fh - 6, (255, 255, 255, 255))
    return c


def slider_thumb(w, h, direction):
    """Slider heads, 5 frames (normal, hot, focused as pressed, disabled,
    and a spare normal one): a block whose end towards `direction` is a
    point, outlined in the state's edge colour."""
    c = Canvas(w, h)
    fh = h // 5

    def inside(i, j):
        if not (0 <= i < w and 0 <= j < fh):
            return False
        if direction in ("up", "down"):
            depth = (w + 1) // 2
            r = j if direction == "up" else fh - 1 - j
            return r >= depth or abs(i - (w - 1) / 2) <= r + 0.5
        depth = (fh + 1) // 2
        r = i if direction == "left" else w - 1 - i
        return r >= depth or abs(j - (fh - 1) / 2) <= r + 0.5

    for k in range(5):
        s = min(k, 3) if k < 4 else 0
        y0 = k * fh
        face = STATE_FACE[s]
        for j in range(fh):
            t = j / max(fh - 1, 1)
            fill = tuple(int(face[0][m] + (face[1][m] - face[0][m]) * t) for m in range(3))
            for i in range(w):
                if not inside(i, j):
                    continue
                edge = any(not inside(i + di, j + dj)
                           for di, dj in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                c.put(i, y0 + j, EDGE[s] if edge else fill + (255,))
    return c


def menu_picture(shape):
    grey = (192, 192, 192, 255)
    black = (0, 0, 0, 255)
    c = Canvas(15, 14, grey)
    if shape == "close":
        for i in range(9):
            for t in (-1, 0, 1):
                c.put(3 + i + t, 2 + i, black)
                c.put(11 - i + t, 2 + i, black)
    elif shape == "maximize":
        c.outline(2, 1, 11, 11, black)
        c.rect(2, 1, 11, 2, black)
    elif shape == "minimize":
        c.rect(3, 9, 8, 2, black)
    elif shape == "restore":
        c.outline(5, 1, 8, 7, black)
        c.rect(5, 1, 8, 2, black)
        c.rect(2, 5, 8, 7, grey)
        c.outline(2, 5, 8, 7, black)
        c.rect(2, 5, 8, 2, black)
    return c


def arrow_glyph(w, fh, frames, direction):
    """Triangles for the arrow buttons: one per state row (normal, hot,
    pressed, disabled), as wide (up, down) or as high (left, right) as the
    picture allows."""
    c = Canvas(w, fh * frames)
    for k in range(frames):
        s = k % 4
        y0 = k * fh
        d = direction[k // 4] if isinstance(direction, list) else direction
        if d in ("up", "down"):
            depth = (w + 1) // 2
            top = (fh - depth) // 2
            for i in range(depth):
                row = i if d == "up" else depth - 1 - i
                half = i
                for t in range(-half, half + 1):
                    c.put(w // 2 + t, y0 + top + row, INK[s])
        elif d in ("left", "right"):
            depth = (fh + 1) // 2
            left = (w - depth) // 2
            for i in range(depth):
                col = i if d == "left" else depth - 1 - i
                for t in range(-i, i + 1):
                    c.put(left + col, y0 + fh // 2 + t, INK[s])
    return c


def flat_frames(w, h):
    """The flat arrow button's backgrounds: nothing when normal or
    disabled, a raised face under the pointer, a sunken one when pressed."""
    c = Canvas(w, h)
    fh = h // 4
    for s in (1, 2):
        c.vgrad(1, s * fh + 1, w - 2, fh - 2, STATE_FACE[s][0], STATE_FACE[s][1])
        c.outline(0, s * fh, w, fh, EDGE[s])
    return c


def push_button(frames, states):
    """Push-button faces, 20 x 23 each with rounded corners: states[k] is
    the part state a frame shows (None: empty); state 4 is the default
    button, the normal face inside a blue ring."""
    fw, fh = 20, 23
    c = Canvas(fw, fh * frames)
    for k, s in enumerate(states):
        if s is None:
            continue
        y0 = k * fh
        face = STATE_FACE[0 if s == 4 else s]
        c.vgrad(1, y0 + 1, fw - 2, fh - 2, face[0], face[1])
        edge = EDGE[0 if s == 4 else s]
        c.outline(0, y0, fw, fh, edge)
        if s == 4:
            c.outline(1, y0 + 1, fw - 2, fh - 2, (90, 140, 230, 255))
        for x, y in ((0, 0), (fw - 1, 0), (0, fh - 1), (fw - 1, fh - 1)):
            c.put(x, y0 + y, (0, 0, 0, 0))
    return c


def tree_boxes():
    """The tree list's box strip: plus, minus and hourglass, 9 x 9 each."""
    c = Canvas(9, 27)
    frame, face, ink = (128, 128, 128, 255), (255, 255, 255, 255), (0, 0, 0, 255)
    for k in range(3):
        y0 = k * 9
        c.rect(0, y0, 9, 9, face)
        c.outline(0, y0, 9, 9, frame)
        if k < 2:
            c.rect(2, y0 + 4, 5, 1, ink)
        if k == 0:
            c.rect(4, y0 + 2, 1, 5, ink)
        if k == 2:
            sand = (200, 140, 40, 255)
            c.rect(2, y0 + 2, 5, 1, ink)
            c.rect(2, y0 + 6, 5, 1, ink)
            c.rect(3, y0 + 3, 3, 1, sand)
            c.put(4, y0 + 4, sand)
            c.rect(3, y0 + 5, 3, 1, sand)
    return c


def tree_checks(side, alpha):
    """The tree list's check strip: unchecked, checked and mixed, each as
    normal, hot (orange frame), pressed (grey) and disabled (pale)."""
    c = Canvas(side, side * 12, (255, 255, 255, 255))
    frames = [(28, 81, 128, 255), (255, 150, 30, 255), (28, 81, 128, 255),
              (190, 200, 210, 255)]
    faces = [(255, 255, 255, 255), (255, 255, 255, 255), (200, 200, 200, 255),
             (245, 245, 245, 255)]
    inks = [(33, 161, 33, 255), (33, 161, 33, 255), (20, 110, 20, 255), (170, 190, 170, 255)]
    for k in range(12):
        value, s = k // 4, k % 4
        y0 = k * side
        face, ink = faces[s], inks[s]
        if alpha and s == 3:
            face = face[:3] + (128,)
            ink = ink[:3] + (128,)
        c.rect(0, y0, side, side, face)
        c.outline(0, y0, side, side, frames[s] if not (alpha and s == 3) else
                  frames[s][:3] + (160,))
        if value == 1:
            # A tick from the lower left up to the right.
            m = side // 2
            pts = [(3 + i, m - 1 + i) for i in range(m - 3)]
            pts += [(m - 1 + i, side - 4 - i - (0 if side == 13 else 1)) for i in range(m - 2)]
            for x, y in pts:
                for d in range(2 if side == 13 else 3):
                    c.put(x, y0 + y + d - 1, ink)
        elif value == 2:
            c.rect(3, y0 + 3, side - 6, side - 6, ink)
    return c


def tab_item():
    # Four 18 x 18 states: normal, (unused), current, disabled; open at the
    # bottom, rounded at the top corners.
    c = Canvas(18, 72)
    faces = [((250, 250, 250), (225, 228, 235)), ((250, 250, 250), (225, 228, 235)),
             ((255, 255, 255), (250, 250, 250)), ((238, 238, 238), (238, 238, 238))]
    edges = [(145, 155, 156, 255), (145, 155, 156, 255), (145, 155, 156, 255),
             (200, 200, 200, 255)]
    for k in range(4):
        y = k * 18
        c.vgrad(1, y + 1, 16, 17, faces[k][0], faces[k][1])
        for i in range(2, 16):
            c.put(i, y, edges[k])
        for j in range(2, 18):
            c.put(0, y + j, edges[k])
            c.put(17, y + j, edges[k])
        c.put(1, y + 1, edges[k])
        c.put(16, y + 1, edges[k])
        if k == 2:
            # The current tab's orange top line.
            for i in range(2, 16):
                c.put(i, y, (230, 139, 44, 255))
                c.put(i, y + 1, (255, 199, 60, 255))
    return c


def tab_frame():
    c = Canvas(48, 48)
    c.vgrad(1, 1, 46, 46, (252, 252, 254), (236, 235, 230))
    c.outline(0, 0, 48, 48, (145, 155, 156, 255))
    # The shadow along the right and bottom edges.
    for i in range(1, 47):
        c.put(46, i, (208, 206, 191, 255))
        c.put(i, 46, (208, 206, 191, 255))
    return c


def toolbar_tab(w, h):
    # Four states stacked: normal, hover, down, disabled.
    fh = h // 4
    c = Canvas(w, h)
    faces = [((240, 240, 234), (214, 214, 204)), ((255, 240, 207), (250, 200, 120)),
             ((214, 214, 204), (240, 240, 234)), ((236, 236, 236), (236, 236, 236))]
    for k in range(4):
        c.vgrad(1, k * fh + 1, w - 2, fh - 2, faces[k][0], faces[k][1])
        c.outline(0, k * fh, w, fh, (160, 160, 150, 255) if k != 3 else (205, 205, 205, 255))
    return c


def toolbar_dot():
    c = Canvas(3, 3)
    c.put(0, 0, (120, 120, 110, 255))
    c.put(1, 0, (150, 150, 140, 255))
    c.put(0, 1, (150, 150, 140, 255))
    c.put(1, 1, (120, 120, 110, 255))
    c.put(2, 2, (255, 255, 255, 255))
    c.put(2, 1, (255, 255, 255, 160))
    c.put(1, 2, (255, 255, 255, 160))
    return c


def cascade_arrow():
    # Three 16 x 16 states: normal, active, disabled; a right-pointing
    # triangle on a transparent ground.
    c = Canvas(16, 48)
    inks = [(0, 0, 0, 255), (255, 255, 255, 255), (160, 160, 160, 255)]
    for k in range(3):
        for j in range(7):
            n = 4 - abs(j - 3)
            for i in range(n):
                c.put(6 + i, k * 16 + 4 + j, inks[k])
    return c


def status_gloss():
    # 68 x 15: a grey line at the top, a white gloss fading downwards to a
    # faint dark edge, everything fading out towards the right.
    c = Canvas(68, 15)
    for i in range(68):
        fade = 1.0 - i / 67.0
        c.put(i, 0, (150, 150, 150, 255))
        for j in range(1, 14):
            a = int(200 * (1.0 - (j - 1) / 13.0) * fade)
            c.put(i, j, (255, 255, 255, a))
        c.put(i, 14, (0, 0, 0, int(60 * fade)))
    return c


def explorer_band():
    # 320 x 13: the explorer packer's band, light at the top to the bar's
    # blue at the bottom, the right half fading towards white.
    c = Canvas(320, 13)
    for i in range(320):
        fade = max(0.0, (i - 160) / 159.0)
        for j in range(13):
            t = j / 12.0
            r, g, b = (int(200 + (111 - 200) * t), int(215 + (141 - 215) * t), int(245 + (223 - 245) * t))
            r, g, b = (int(r + (255 - r) * fade * 0.6), int(g + (255 - g) * fade * 0.6), int(b + (255 - b) * fade * 0.6))
            c.put(i, j, (r, g, b, 255))
    return c


def wizard_help():
    # 24 x 72: the wizard's Help button picture, three 24 x 24 states
    # stacked (normal, pressed, disabled): a disc with a white question
    # mark, its edge smoothed by the alpha channel, transparent outside.
    c = Canvas(24, 72)
    discs = [((90, 140, 230), (30, 70, 190)),   # normal
             ((40, 80, 190), (20, 50, 150)),    # pressed: darker, one pixel down
             ((190, 190, 195), (150, 150, 155))]  # disabled: grey
    marks = [(255, 255, 255), (235, 240, 255), (235, 235, 235)]
    mark = ["..####..",
            ".##..##.",
            ".....##.",
            "....##..",
            "...##...",
            "...##...",
            "........",
            "...##..."]
    for k in range(3):
        top, bottom = discs[k]
        shift = 1 if k == 1 else 0
        for y in range(24):
            for x in range(24):
                # Coverage of the disc of radius 11 centred in the cell,
                # sampled 4 x 4 per pixel.
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        dx = x + (sx + 0.5) / 4 - 12
                        dy = y + (sy + 0.5) / 4 - 12 - shift
                        hits += dx * dx + dy * dy <= 11 * 11
                if not hits:
                    continue
                t = y / 23
                col = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
                c.put(x, k * 24 + y, col + (hits * 255 // 16,))
        for j, row in enumerate(mark):
            for i, ch in enumerate(row):
                if ch == "#":
                    for dy in range(2):
                        c.put(4 + i * 2 - 0, k * 24 + 4 + shift + j * 2 + dy, marks[k] + (255,))
                        c.put(4 + i * 2 + 1, k * 24 + 4 + shift + j * 2 + dy, marks[k] + (255,))
    return c


def help_states():
    # 24 x 72: the operation dialog's help picture, three 24 x 24 states
    # stacked (normal, shaded for a disabled button, sunken for a pressed
    # one): a disc with a white question mark, transparent around it.
    c = Canvas(24, 72)
    discs = [(32, 96, 200), (160, 164, 172), (24, 72, 160)]
    marks = [(255, 255, 255), (232, 232, 232), (255, 255, 255)]
    for k in range(3):
        shift = 1 if k == 2 else 0
        for y in range(24):
            for x in range(24):
                dx, dy = 2 * (x - shift) - 23, 2 * (y - shift) - 23
                if dx * dx + dy * dy > 22 * 22:
                    continue
                xs, ys = x - shift, y - shift
                mark = ((4 <= ys <= 6 and 8 <= xs <= 15) or (14 <= xs <= 16 and 5 <= ys <= 11) or
                        (10 <= ys <= 12 and 11 <= xs <= 15) or (11 <= xs <= 13 and 11 <= ys <= 14) or
                        (11 <= xs <= 13 and 17 <= ys <= 19))
                r, g, b = marks[k] if mark else discs[k]
                c.put(x, k * 24 + y, (r, g, b, 255))
    return c


def main():
    pics = {}
    side = Canvas(11, 62)
    for k, grad in enumerate((BLUE, GREY)):
        side.hgrad(0, k * 31, 11, 31, grad[1], grad[0])
    pics[0] = side
    pics[1] = title_bar(66, 58)
    pics[2] = title_bar(66, 58)
    pics[3] = mdi_button(21, 168, "close")
    pics[4] = mdi_button(21, 168, "max")
    pics[5] = mdi_button(21, 168, "min")
    pics[6] = mdi_button(21, 168, "restore")
    pics[7] = indicator(8, True)
    pics[8] = indicator(12, False)
    pics[9] = arrows(10, 10, 16, False)
    pics[10] = arrows(17, 17, 16, True)
    pics[11] = state_frames(Canvas(17, 68), 17, 17, 4)
    pics[12] = state_frames(Canvas(17, 68), 17, 17, 4)
    pics[13] = state_frames(Canvas(15, 88), 15, 22, 4)
    pics[14] = state_frames(Canvas(22, 60), 22, 15, 4)
    pics[15] = grip(8, 32, True)
    pics[16] = grip(8, 32, False)
    pics[18] = plain_frames(10, 12, 1, ((120, 220, 120), (30, 160, 30)), (20, 120, 20, 255))
    pics[19] = plain_frames(12, 18, 1, ((245, 245, 245), (225, 225, 225)))
    pics[20] = header_frames(18, 90, 5)
    pics[21] = header_frames(4, 17, 1, separator=False)
    pics[22] = title_bar(66, 38)
    pics[23] = mdi_button(13, 104, "close", True)
    pics[24] = mdi_button(13, 104, "min", True)
    pics[25] = mdi_button(13, 104, "max", True)
    # Transparent around the dots (the icon keeps its alpha).
    dots = Canvas(32, 17)
    for n in range(6):
        i, j = [(12, 12), (9, 12), (6, 12), (12, 9), (9, 9), (12, 6)][n]
        dots.put(i, j, (128, 128, 128, 255))
        dots.put(i + 1, j + 1, (255, 255, 255, 255))
    pics[26] = dots
    pics[27] = state_frames(Canvas(15, 64), 15, 16, 4)
    pics[28] = plain_frames(22, 20, 1, ((250, 250, 250), (220, 220, 220)))
    trough = Canvas(7, 7)
    trough.rect(1, 1, 5, 5, (230, 230, 225, 255))
    trough.outline(0, 0, 7, 7, (150, 150, 150, 255))
    pics[29] = trough
    pics[30] = slider_thumb(21, 55, "left")
    pics[31] = slider_thumb(21, 55, "right")
    pics[32] = slider_thumb(11, 105, "up")
    pics[33] = slider_thumb(11, 105, "down")
    for n, c in pics.items():
        c.save("skin%02d.png" % n)
    # The arrow button's eleven pictures, in the order of its cache.
    arrow_pics = [
        state_frames(Canvas(15, 64), 15, 16, 4),
        arrow_glyph(7, 6, 4, "down"),
        state_frames(Canvas(15, 64), 15, 16, 4),
        arrow_glyph(7, 6, 4, "up"),
        state_frames(Canvas(15, 64), 15, 16, 4),
        arrow_glyph(6, 7, 4, "left"),
        state_frames(Canvas(15, 64), 15, 16, 4),
        arrow_glyph(6, 7, 4, "right"),
        flat_frames(14, 104),
        flat_frames(14, 104),
        arrow_glyph(10, 10, 16, ["up", "down", "left", "right"]),
    ]
    for n, c in enumerate(arrow_pics):
        c.save("arrow%02d.png" % n)
    # The push button's own pictures: the normal set (normal, hot, pressed,
    # disabled, default) and the toolbar set (only hot and pressed drawn).
    push_button(5, [0, 1, 2, 3, 4]).save("button_normal.png")
    push_button(6, [None, 1, 2, None, None, None]).save("button_toolbar.png")
    for shape in ("close", "maximize", "minimize", "restore"):
        menu_picture(shape).save("menu_%s.png" % shape, alpha=False)
    logo = Canvas(96, 32)
    logo.rect(0, 0, 96, 32, (255, 255, 255, 60))
    for i in range(12):
        logo.rect(6 + i * 7, 8 + (i % 3) * 4, 5, 16 - (i % 3) * 4, (255, 255, 255, 200))
    logo.save("qorvane_logo.png")
    # The tree list's strips (the check strip in two sizes by the font).
    tree_boxes().save("tree_boxes.png")
    tree_checks(13, False).save("tree_check13.png", alpha=False)
    tree_checks(16, True).save("tree_check16.png")
    # Tabs, tool-bar tabs, the cascade arrow and the status-bar gloss.
    tab_item().save("tab_item.png")
    tab_frame().save("tab_frame.png")
    toolbar_tab(9, 92).save("toolbar_tab_expanded.png")
    toolbar_tab(23, 36).save("toolbar_tab_collapsed.png")
    toolbar_dot().save("toolbar_tab_dot.png")
    cascade_arrow().save("menu_cascade_arrow.png")
    status_gloss().save("status_gloss.png")
    explorer_band().save("explorer_band.png")
    # The wizard dialog's Help button and the operation dialog's help picture.
    wizard_help().save("wizard_help.png")
    help_states().save("operation_help.png")


if __name__ == "__main__":
    main()
