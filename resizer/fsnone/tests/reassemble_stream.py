#!/usr/bin/env python3
# Rebuilds the sectors of one image stream from an archive, independently
# of the engine: reads the stream tail at the given position, decodes the
# chunk map and every chunk with zlib, writes the volume's sectors.
# usage: reassemble_stream.py ARCHIVE TAIL_POSITION TAIL_SIZE SECTORS OUTPUT
import struct
import sys
import zlib


def tags(record):
    out, i = {}, 0
    while i < len(record):
        tag = struct.unpack_from("<H", record, i)[0]
        n = record[i + 2]
        i += 3
        if n & 0x80:
            n = ((n & 0x7F) << 8) | record[i]
            i += 1
        out[tag] = record[i:i + n]
        i += n
    return out


def u32(value):
    return int.from_bytes(value + bytes(4 - len(value)), "little")


def decode(data, store_only):
    if store_only:
        body, adler = data[:-4], struct.unpack("<I", data[-4:])[0]
        assert zlib.adler32(body) == adler, "bad Adler-32"
        return body
    return zlib.decompress(data)


archive = open(sys.argv[1], "rb").read()
position, size, sectors = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
tail = archive[position:position + size]
n = tail[0]
t = tags(tail[1:1 + n])
b, s, u, f, count = (u32(t.get(k, b"")) for k in (2, 3, 4, 5, 6))
store_only = 0x63 in t
planes = decode(tail[1 + n:], store_only)
assert len(planes) == 12 * count
rows = [bytes(planes[k * count + i] for k in range(12)) for i in range(count)]
bitmap_bytes = (u + 7) // 8
unit = s * b
volume = bytearray(sectors * b)
end = 0
for c, row in enumerate(rows):
    code, length = struct.unpack("<QI", row)
    if length == 0:
        continue
    delta = -(code >> 1) if code & 1 else code >> 1
    at = end + delta
    end = at + length
    stored = archive[at:at + length]
    presence = stored[:bitmap_bytes]
    data = decode(stored[bitmap_bytes:], store_only)
    k = 0
    for unit_index in range(u):
        if not presence[unit_index // 8] >> (unit_index % 8) & 1:
            continue
        x = (c * u + unit_index) * s  # stream sector plus the offset
        for q in range(s):
            sector = x + q - f
            if 0 <= sector < sectors:
                volume[sector * b:(sector + 1) * b] = data[k + q * b:k + (q + 1) * b]
        k += unit
    assert k == len(data), "chunk length"
open(sys.argv[5], "wb").write(volume)
