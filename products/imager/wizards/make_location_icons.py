#!/usr/bin/env python3
"""Draws the pictures of the location tree (a hard disk with a shield, the
network, a network-attached disk) as PNG strips of three square frames
(normal, the same, greyed) in the sizes 16, 32 and 48, with the archive
file's picture in size 16, and writes them as
C++ arrays. Run: make_location_icons.py > location_icons_data.inc"""
import struct
import zlib


def png(width, height, rows):
    raw = b"".join(b"\0" + bytes(r) for r in rows)

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def blank(s):
    return [[(0, 0, 0, 0) for _ in range(s)] for _ in range(s)]


def rect(f, x0, y0, x1, y1, c):
    for y in range(max(0, y0), min(len(f), y1)):
        for x in range(max(0, x0), min(len(f), x1)):
            f[y][x] = c


def disk(f, s, top):
    # A drive box with a darker rim and a green light.
    rect(f, 1, top, s - 1, s - 1, (90, 90, 100, 255))
    rect(f, 2, top + 1, s - 2, s - 2, (190, 190, 200, 255))
    k = max(1, s // 12)
    rect(f, s - 2 - 3 * k, s - 2 - 2 * k, s - 2 - 2 * k, s - 2 - k, (40, 200, 60, 255))


def shield(f, s):
    w = s // 2
    x0 = s - w
    for y in range(w + 1):
        half = w // 2 if y < w // 2 else max(0, (w // 2) * (w - y) // (w // 2 + 1))
        cx = x0 + w // 2
        rect(f, cx - half, y, cx + half + 1, y + 1, (30, 80, 170, 255))
        if half > 1:
            rect(f, cx - half + 1, y, cx + half, y + 1, (70, 140, 230, 255) if y > 0 else (30, 80, 170, 255))


def globe(f, s):
    c = (s - 1) / 2.0
    r = s / 2.0 - 1
    for y in range(s):
        for x in range(s):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if d <= r:
                line = abs(x - c) < 0.6 or abs(y - c) < 0.6 or abs(d - r * 0.55) < 0.5
                f[y][x] = (20, 60, 140, 255) if d > r - 1 or line else (80, 160, 230, 255)


def attached(f, s):
    disk(f, s, s // 2)
    # Cable up from the drive to a plug.
    k = max(1, s // 16)
    rect(f, s // 2 - k, 2 * k, s // 2 + k, s // 2, (30, 30, 30, 255))
    rect(f, s // 2 - 3 * k, 0, s // 2 + 3 * k, 3 * k, (230, 150, 30, 255))


def grey(frame):
    out = []
    for row in frame:
        o = []
        for (r, g, b, a) in row:
            v = (r * 3 + g * 6 + b) // 10
            v = 128 + v // 2
            o.append((v, v, v, a // 2 if a else 0))
        out.append(o)
    return out


def strip(draw, s):
    f = blank(s)
    draw(f, s)
    frames = [f, f, grey(f)]
    rows = []
    for fr in frames:
        for row in fr:
            rows.append([v for px in row for v in px])
    return png(s, 3 * s, rows)


def shielded(f, s):
    disk(f, s, s // 3)
    shield(f, s)


def archive(f, s):
    # A box of archives: a lid and a labelled front.
    rect(f, 1, s // 4, s - 1, s - 1, (120, 80, 30, 255))
    rect(f, 2, s // 4 + 1, s - 2, s - 2, (210, 160, 80, 255))
    rect(f, 0, s // 4 - 2, s, s // 4 + 1, (120, 80, 30, 255))
    rect(f, s // 3, s // 2, s - s // 3, s // 2 + max(2, s // 8), (250, 250, 240, 255))


def emit(name, data):
    print("const uint8_t %s[] = {" % name)
    for i in range(0, len(data), 16):
        print("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    print("};")


def main():
    print("// Made by make_location_icons.py; not to be edited.")
    for label, draw in (("Place", shielded), ("Network", globe), ("Ndas", attached)):
        for s in (16, 32, 48):
            emit("k%s%dPng" % (label, s), strip(draw, s))
    emit("kArchive16Png", strip(archive, 16))


if __name__ == "__main__":
    main()
