# An independent decoder and encoder of archive records, built only on
# Python's zlib.
#   decode FILE: one line per record: "kind length crc32-hex"; a record
#     whose stored CRC differs prints "BADCRC" and stops.
#   archive FILE: every pit of a whole archive: its records, then a
#     trailer naming the first record (kind 101) of its header section;
#     prints "pit N files F data D" per pit and "OK" when the pits tile the
#     file.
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


def pit(path):
    # Records up to the 12-byte trailer; the trailer must name the first
    # record of the header section, a kind 101 record.
    data = open(path, "rb").read()
    body, trailer = data[:-12], data[-12:]
    position, magic = struct.unpack("<QI", trailer)
    if magic != 0x94E18A2C:
        print("BADMAGIC")
        return 1
    at = 0
    starts = []
    while at < len(body):
        kind = body[at]
        d = zlib.decompressobj(-15)
        payload = d.decompress(body[at + 1:])
        end = len(body) - len(d.unused_data)
        (stored,) = struct.unpack("<I", body[end:end + 4])
        if not d.eof or stored != zlib.crc32(payload):
            print("BADRECORD")
            return 1
        starts.append(at)
        line = [str(kind), str(len(payload))]
        if kind == 101:
            major, minor = struct.unpack("<II", payload[:8])
            (number,) = struct.unpack("<I", payload[56:60])
            line += ["v%d.%d" % (major, minor), "pit%d" % number]
        if kind == 103:
            (count,) = struct.unpack("<I", payload[:4])
            line.append("children%d" % count)
        print(" ".join(line))
        at = end + 4
    print("trailer", "first" if position in starts and body[position] == 101 else "bad")
    return 0


def archive(path):
    data = open(path, "rb").read()
    at = 0
    pit_start = 0
    starts = {}
    files = records = 0
    while at < len(data):
        kind = data[at]
        d = zlib.decompressobj(-15)
        payload = d.decompress(data[at + 1:])
        end = len(data) - len(d.unused_data)
        if not d.eof or end + 4 > len(data):
            print("TRUNCATED at", at)
            return 1
        (stored,) = struct.unpack("<I", data[end:end + 4])
        if stored != zlib.crc32(payload):
            print("BADCRC at", at)
            return 1
        starts[at] = (kind, payload)
        if kind == 102:
            files += 1
        elif kind < 100:
            records += 1
        at = end + 4
        if kind in (100, 104):
            if at + 12 > len(data):
                print("NOTRAILER")
                return 1
            position, magic = struct.unpack("<QI", data[at:at + 12])
            if magic != 0x94E18A2C or position not in starts or starts[position][0] != 101:
                print("BADTRAILER at", at)
                return 1
            header = starts[position][1]
            (number,) = struct.unpack("<I", header[56:60])
            (start,) = struct.unpack("<Q", header[60:68])
            if start != pit_start:
                print("BADSTART pit", number)
                return 1
            print("pit %d files %d data %d" % (number, files, records))
            at += 12
            pit_start = at
            files = records = 0
    print("OK" if at == len(data) and pit_start == at else "TAIL")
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


sys.exit({"decode": decode, "encode": encode, "pit": pit, "archive": archive}[sys.argv[1]](sys.argv[2]))
