#!/usr/bin/env python3
"""An independent reader of tape archives on the stand-in tape drive's files.

The stand-in keeps a tape as records: u32 LE length, then the block's bytes;
the length 0xFFFFFFFF is a filemark. The tape layout: every tape
begins with a 24-byte header in block 0 (magic 0xA2B924CE, header size 24, 0,
archive id 8 bytes, tape id u32, tape number u32, little-endian), the stream
bytes of that tape follow from tape byte 24 on, in blocks of one size; the
tape on which the archive ends holds, after zero padding, one entry per tape
{u32 tape id, u64 stream bytes} and the header reversed, ending a block, and
a filemark. An appended archive is a later file of the last tape, whose block
numbers count from the start of the tape (a filemark takes one).

usage: tape_tool.py STREAM_OUT TAPE_FILE...   (the tapes in set order)

Checks everything it reads and prints a summary; writes the archive stream
to STREAM_OUT (the blocks of a filemark inside the stream read as zeros).
Exits with status 1 and a reason on the first inconsistency.
"""
import struct
import sys

MAGIC = 0xA2B924CE
FILEMARK = 0xFFFFFFFF


def fail(reason):
    print("invalid: " + reason)
    sys.exit(1)


def load(path):
    records = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        if at + 4 > len(data):
            fail("%s: cut record length" % path)
        (length,) = struct.unpack_from("<I", data, at)
        at += 4
        if length == FILEMARK:
            records.append(None)
            continue
        if at + length > len(data):
            fail("%s: cut record" % path)
        records.append(data[at:at + length])
        at += length
    return records


def header(block):
    if len(block) < 24:
        fail("block 0 shorter than a header")
    magic, size, zero, archive, tape_id, number = struct.unpack_from("<IHH8sII", block, 0)
    if magic != MAGIC or size != 24 or zero != 0:
        fail("block 0 is not a tape header")
    return archive, tape_id, number


def ceil_div(a, b):
    return -(-a // b)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    out_path = sys.argv[1]
    tapes = [load(p) for p in sys.argv[2:]]
    n = len(tapes)
    if any(not t or t[0] is None for t in tapes):
        fail("a tape without block 0")
    block_size = len(tapes[0][0])
    if block_size < 32 or block_size > 65536 or block_size & (block_size - 1):
        fail("block size %d" % block_size)
    headers = [header(t[0]) for t in tapes]
    archive = headers[0][0]
    for i, (a, _, number) in enumerate(headers):
        if a != archive:
            fail("tape %d belongs to another archive" % (i + 1))
        if number != i + 1:
            fail("tape %d carries number %d" % (i + 1, number))
        for j, r in enumerate(tapes[i]):
            if r is not None and len(r) != block_size:
                fail("tape %d block %d has %d bytes" % (i + 1, j, len(r)))

    # The last tape: the last file that ends in a valid trailer.
    last = tapes[-1]
    tail = 12 * n + 24
    found = None
    for e, r in enumerate(last):
        if r is not None:
            continue
        # Blocks 0 .. e-1 before this filemark, earlier filemarks as zeros.
        body = b"".join(b if b is not None else bytes(block_size) for b in last[:e])
        if len(body) < tail or last[e - 1] is None:
            continue
        trailer = body[-tail:]
        reversed_header = trailer[-24:][::-1]
        if reversed_header != last[0][:24]:
            continue
        entries = [struct.unpack_from("<IQ", trailer, 12 * k) for k in range(n)]
        p = entries[-1][1]
        if entries[-1][0] != headers[-1][1]:
            continue
        if ceil_div(p + 12 * n + 48, block_size) != e:
            continue
        found = (e, body, entries)
    if found is None:
        fail("no file of the last tape ends with a tape trailer")
    end, body, entries = found
    for k, (tape_id, _) in enumerate(entries):
        if tape_id != headers[k][1]:
            fail("entry %d names tape id %08x, tape %d has %08x" % (k, tape_id, k + 1, headers[k][1]))

    stream = bytearray()
    for k in range(n):
        bytes_on_tape = entries[k][1]
        if k == n - 1:
            data = body
        else:
            data = b"".join(b for b in tapes[k] if b is not None)
        if 24 + bytes_on_tape > len(data):
            fail("tape %d holds fewer than its %d stream bytes" % (k + 1, bytes_on_tape))
        stream += data[24:24 + bytes_on_tape]
        if k == n - 1:
            padding = data[24 + bytes_on_tape:len(data) - tail]
            if padding.count(0) != len(padding):
                fail("padding is not zero")
    with open(out_path, "wb") as f:
        f.write(stream)

    print("block_size %d" % block_size)
    print("tapes %d" % n)
    for k, t in enumerate(tapes):
        marks = [i for i, r in enumerate(t) if r is None]
        print("tape %d blocks %d filemarks %s stream %d" % (
            k + 1, len(t) - len(marks), ",".join(str(m) for m in marks) or "-", entries[k][1]))
    print("trailer_file_end %d" % end)
    print("padding %d" % (len(body) - tail - 24 - entries[-1][1]))
    print("stream %d" % len(stream))


if __name__ == "__main__":
    main()
