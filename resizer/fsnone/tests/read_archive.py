#!/usr/bin/env python3
# Walks a whole image archive independently of the engine: the trailer at
# its end, the item list it points to, each item, and each item's stream.
# Prints one line per item; rebuilds the sectors of every partition stream
# into OUTDIR/itemN.img (the volume's size) and writes the saved sectors of
# every disk stream into OUTDIR/itemN.disk at their own offsets.
# usage: read_archive.py ARCHIVE OUTDIR
import hashlib
import os
import struct
import sys
import zlib

MAGIC = 0x94E18A2B


def tags(record):
    out, i = {}, 0
    while i < len(record):
        tag = struct.unpack_from("<H", record, i)[0]
        n = record[i + 2]
        i += 3
        if n & 0x80:
            n = ((n & 0x7F) << 8) | record[i]
            i += 1
        assert tag not in out, "tag twice"
        out[tag] = record[i:i + n]
        i += n
    assert i == len(record), "record length"
    return out


def num(value):
    return int.from_bytes(value or b"", "little")


def pair(t, tag):
    return num(t.get(tag)), num(t.get(tag + 1))


def decode(data, store_only):
    if store_only:
        body, adler = data[:-4], struct.unpack("<I", data[-4:])[0]
        assert zlib.adler32(body) == adler, "bad Adler-32"
        return body
    return zlib.decompress(data)


def planes_to_rows(planes, count, width):
    assert len(planes) == width * count, "index length"
    return [bytes(planes[k * count + i] for k in range(width)) for i in range(count)]


def unzigzag(code, end):
    return end + (-(code >> 1) if code & 1 else code >> 1)


def partition_stream(archive, tail_pos, tail_size, sectors, out):
    tail = archive[tail_pos:tail_pos + tail_size]
    n = tail[0]
    t = tags(tail[1:1 + n])
    b, s, u, f, count = (num(t.get(k)) for k in (2, 3, 4, 5, 6))
    store_only = 0x63 in t
    rows = planes_to_rows(decode(tail[1 + n:], store_only), count, 12)
    bitmap_bytes = (u + 7) // 8
    volume = bytearray(sectors * b)
    end = 0
    digests = []
    for c, row in enumerate(rows):
        code, length = struct.unpack("<QI", row)
        if length == 0:
            continue
        at = unzigzag(code, end)
        end = at + length
        assert at + length <= tail_pos, "chunk past the tail"
        chunk = archive[at:at + length]
        presence = chunk[:bitmap_bytes]
        data = decode(chunk[bitmap_bytes:], store_only)
        k = 0
        for unit in range(u):
            if not presence[unit // 8] >> (unit % 8) & 1:
                continue
            x = (c * u + unit) * s
            for q in range(s):
                sector = x + q - f
                if 0 <= sector < sectors:
                    volume[sector * b:(sector + 1) * b] = data[k + q * b:k + (q + 1) * b]
            k += s * b
        assert k == len(data), "chunk length"
        digests.append(hashlib.md5(presence + data).digest())
    with open(out, "wb") as fh:
        fh.write(volume)
    return digests


def disk_stream(archive, tail_pos, tail_size, out):
    tail = archive[tail_pos:tail_pos + tail_size]
    n = tail[0]
    t = tags(tail[1:1 + n])
    b, p, count = num(t.get(2)), num(t.get(4)), num(t.get(6))
    store_only = 0x63 in t
    wide = 8 in t
    width, number = (20, "<Q") if wide else (16, "<I")
    rows = planes_to_rows(decode(tail[1 + n:], store_only), count, width)
    end = 0
    saved = 0
    with open(out, "wb") as fh:
        for row in rows:
            code, length = struct.unpack_from("<QI", row)
            first = struct.unpack_from(number, row, 12)[0]
            at = unzigzag(code, end)
            end = at + length
            data = decode(archive[at:at + length], store_only)
            record = b + (8 if wide else 4)
            assert len(data) % record == 0 and len(data) // record <= p, "disk chunk"
            for k in range(0, len(data), record):
                sector = struct.unpack_from(number, data, k)[0]
                if k == 0:
                    assert sector == first, "first sector of the chunk"
                fh.seek(sector * b)
                fh.write(data[k + record - b:k + record])
                saved += 1
    return saved


archive = open(sys.argv[1], "rb").read()
outdir = sys.argv[2]
length, magic = struct.unpack("<II", archive[-8:])
assert magic == MAGIC and 0 < length <= len(archive) - 8, "trailer"
trailer = tags(archive[len(archive) - 8 - length:len(archive) - 8])
list_pos, list_size = pair(trailer, 0)
assert list_pos + list_size == len(archive) - 8 - length, "item list before the trailer"
print("trailer comment=%s protected=%d" %
      (trailer.get(0x61, b"").decode("latin-1"), 0x62 in trailer))
i, index = list_pos, 0
while i < list_pos + list_size:
    size = struct.unpack_from("<H", archive, i)[0]
    assert size >= 2 and i + size <= list_pos + list_size, "item length"
    t = tags(archive[i + 2:i + size])
    i += size
    if 0x60 in t:
        kind = 0 if 0x91 in t else 1 if 0x92 in t else 3 if 0x9e in t else (0 if index == 0 else 2)
        # The writer cuts an identifier's trailing zero bytes (one random
        # identifier in 256 ends in one): 1 to 16 stored bytes are all 16.
        ident = t.get(0xa0, b"")
        print("%d image type=%d id=%d" % (index, kind, 16 if 0 < len(ident) <= 16 else len(ident)))
    elif 0x69 in t:
        print("%d value %d" % (index, 3 if 0x80 in t else 2))
    elif 0x48 in t:
        pos, sz = pair(t, 0)
        saved = disk_stream(archive, pos, sz, os.path.join(outdir, "item%d.disk" % index)) if sz else 0
        print("%d disk number=%d sectors=%d saved=%d" % (index, num(t.get(0x49)), num(t.get(0x12)), saved))
    else:
        pos, sz = pair(t, 0)
        hpos, hsz = pair(t, 0x5d)
        sectors = num(t.get(0x12))
        digests = partition_stream(archive, pos, sz, sectors,
                                   os.path.join(outdir, "item%d.img" % index))
        stored = len(digests)
        if hsz:
            assert archive[hpos:hpos + hsz] == b"".join(digests), "hash block"
        print("%d partition first=%d sectors=%d chunks=%d hashes=%d notaligned=%d" %
              (index, num(t.get(0x11)), sectors, stored, hsz // 16, 0x5a in t))
    index += 1
assert i == list_pos + list_size, "item list length"
