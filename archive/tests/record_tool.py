# An independent decoder and encoder of archive records, built only on
# Python's zlib.
#   decode FILE: one line per record: "kind length crc32-hex"; a record
#     whose stored CRC differs prints "BADCRC" and stops.
#   encode FILE: writes the records the reader must accept: an empty one,
#     level-0 stored blocks, one spread over many 64 KiB blocks.
import struct
import sys
import zlib


def decode(path):
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        kind = data[at]
        d = zlib.decompressobj(-15)
        payload = d.decompress(data[at + 1:])
        if not d.eof:
            print("TRUNCATED")
            return 1
        end = len(data) - len(d.unused_data)
        (stored,) = struct.unpack("<I", data[end:end + 4])
        crc = zlib.crc32(payload)
        if stored != crc:
            print("BADCRC")
            return 1
        print(kind, len(payload), "%08x" % crc)
        at = end + 4
    return 0


def record(kind, payload, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return bytes([kind]) + c.compress(payload) + c.flush() + struct.pack("<I", zlib.crc32(payload))


def encode(path):
    big = bytes((i * 7919 + (i >> 9)) & 0xFF for i in range(600000))
    with open(path, "wb") as f:
        f.write(record(7, b"", 6))
        f.write(record(8, b"stored blocks " * 5000, 0))
        f.write(record(9, big, 9))
        f.write(record(10, big, 0))
    return 0


sys.exit(decode(sys.argv[2]) if sys.argv[1] == "decode" else encode(sys.argv[2]))
