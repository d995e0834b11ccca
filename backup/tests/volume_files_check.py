#!/usr/bin/env python3
"""An independent reader of an archive kept as volume files.

usage: volume_files_check.py BLOCK STREAM VOLUME...

Reads the volume files byte by byte: each begins with the 12-byte header
(magic B4 6E 68 44, one archive id, numbers 1, 2, ...); the last one ends
with the end mark B4 31 96 17, before it one u64 per volume (its payload
size) and zero padding, and its length is a multiple of BLOCK. The payloads
in order must be the bytes of the file STREAM. Prints "ok" or fails.
"""
import struct
import sys


def fail(text):
    sys.stderr.write(text + "\n")
    sys.exit(1)


def main():
    block = int(sys.argv[1])
    expected = open(sys.argv[2], "rb").read()
    volumes = [open(p, "rb").read() for p in sys.argv[3:]]
    count = len(volumes)
    ids = set()
    for k, v in enumerate(volumes, 1):
        if len(v) < 12:
            fail("volume %d: no header" % k)
        magic, archive, number = struct.unpack_from("<III", v, 0)
        if magic != 0x44686EB4:
            fail("volume %d: magic %08x" % (k, magic))
        if number != k:
            fail("volume %d: number %d" % (k, number))
        ids.add(archive)
    if len(ids) != 1:
        fail("archive ids differ: %s" % sorted(ids))
    last = volumes[-1]
    if len(last) % block:
        fail("last volume of %d bytes is no multiple of %d" % (len(last), block))
    (mark,) = struct.unpack_from("<I", last, len(last) - 4)
    if mark != 0x179631B4:
        fail("end mark %08x" % mark)
    table_at = len(last) - 4 - 8 * count
    if table_at < 12:
        fail("last volume too short for its table")
    sizes = struct.unpack_from("<%dQ" % count, last, table_at)
    stream = bytearray()
    for k, (v, size) in enumerate(zip(volumes, sizes), 1):
        if 12 + size > len(v):
            fail("volume %d: entry %d larger than the file (%d)" % (k, size, len(v)))
        if k < count and 12 + size != len(v) and k != count - 1:
            # Only the volume before the last may carry padding or table
            # bytes that spilled (a commit whose table moved on).
            fail("volume %d: %d bytes beyond its payload" % (k, len(v) - 12 - size))
        stream += v[12:12 + size]
    padding = last[12 + sizes[-1]:table_at]
    if any(padding):
        fail("padding is not zero")
    if bytes(stream) != expected:
        fail("payload differs from the stream (%d against %d bytes)" %
             (len(stream), len(expected)))
    print("ok %d %s" % (count, " ".join(str(len(v)) for v in volumes)))


main()
