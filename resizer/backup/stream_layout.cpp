/*
 * Turns chunks, chunk maps, auxiliary maps and stream tails into their stored bytes and back. A
 * tail is a length-prefixed tag record followed by its map, which is delta coded against the
 * running end of the data, transposed into byte planes and passed through the codec; decoding
 * undoes these steps in reverse. The header has to be decoded first, since its counts and flags
 * give the size to expect, the decoder and the entry width. A mismatch found here is an internal
 * error when writing and a corrupted image when reading.
 */
#include "resizer/backup/stream_layout.h"

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "processor/md5.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/tag_record.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

[[noreturn]] void Corrupted() {
    Raise(COMMON_HERE, Err::ImageCorrupted);
}

// Deflate cannot expand more than about 1032:1; a count that claims more
// than that of its encoded bytes is damaged, and is refused before anything
// of its size is allocated.
bool PlausibleDecodedSize(uint64_t decoded, size_t encoded, bool store_only) {
    // The limit keeps decoded + 4 within 32 bits. A stored block must be exactly 4 bytes longer
    // than its content: 12 decoded bytes need 16 encoded ones. Otherwise 10 encoded bytes may
    // claim up to 10 * 1032 + 1024 = 11344.
    if (decoded > UINT32_MAX - 4) return false;
    if (store_only) return decoded + 4 == encoded;
    return decoded <= uint64_t(encoded) * 1032 + 1024;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& plain, int codec) {
    std::unique_ptr<Compressor> encoder = CreateEncoder(codec);
    if (plain.size() > UINT32_MAX / 2)
        RaiseInternal(COMMON_HERE, "Internal error: block too large");
    std::vector<uint8_t> out(encoder->Bound(uint32_t(plain.size())));
    out.resize(
        encoder->Transform(plain.data(), uint32_t(plain.size()), out.data(), uint32_t(out.size())));
    return out;
}

// The output is allocated at the expected size and a decoder that yields another count is refused,
// so callers may index the result by the header's counts.
std::vector<uint8_t> Decode(const uint8_t* bytes, size_t length, uint64_t expected,
                            bool store_only) {
    if (!PlausibleDecodedSize(expected, length, store_only) || length > UINT32_MAX) Corrupted();
    // The header tells only whether the stream is stored, not which codec wrote it, so decoder 2
    // serves whenever the flag is clear.
    std::unique_ptr<Compressor> decoder = CreateDecoder(store_only ? 0 : 2);
    std::vector<uint8_t> out(static_cast<size_t>(expected));
    uint32_t got = decoder->Transform(bytes, uint32_t(length), out.data(), uint32_t(out.size()));
    if (got != expected) Corrupted();
    return out;
}

// Entry bytes transposed into planes of equal length, and back.
std::vector<uint8_t> ToPlanes(const std::vector<uint8_t>& rows, size_t width) {
    // Byte k of an entry lands in plane k. Rows {1,2,3} and {4,5,6} with width 3 give count 2 and
    // the planes {1,4}, {2,5}, {3,6}, so like bytes of neighbouring entries lie together for the
    // codec.
    size_t count = rows.size() / width;
    std::vector<uint8_t> planes(rows.size());
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < width; ++k) planes[k * count + i] = rows[i * width + k];
    return planes;
}
std::vector<uint8_t> FromPlanes(const uint8_t* planes, size_t count, size_t width) {
    std::vector<uint8_t> rows(count * width);
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < width; ++k) rows[i * width + k] = planes[k * count + i];
    return rows;
}

// Header block: one byte L, then a tag record of L bytes.
std::vector<uint8_t> HeaderBlock(const TagRecord& record) {
    size_t n = record.SerializedSize();
    if (n == 0 || n > 255) RaiseInternal(COMMON_HERE, "Internal error: stream header too long");
    std::vector<uint8_t> out(1 + n);
    out[0] = uint8_t(n);
    record.Serialize(out.data() + 1);
    return out;
}

// The stream's delta coding: positions relative to the running end.
struct DeltaCoder {
    // One coder must run over the entries in order, as a code depends on the end left by those
    // before it. Position 100 with size 50 codes as +100, zigzag 200, and leaves end 150. A next
    // entry at 150 codes as 0; one at 140 instead codes as -10, zigzag 21.
    uint64_t end = 0;
    uint64_t Encode(uint64_t position, uint32_t size) {
        // An entry without data leaves the end where it is, and its position is not kept: it comes
        // back as 0.
        if (size == 0) return 0;
        uint64_t code = ZigZag(int64_t(position - end));
        end = position + size;
        return code;
    }
    uint64_t Decode(uint64_t code, uint32_t size) {
        if (size == 0) {
            if (code != 0) Corrupted();
            return 0;
        }
        uint64_t position = end + uint64_t(UnZigZag(code));
        if (position > UINT64_MAX - size) Corrupted();
        end = position + size;
        return position;
    }
};

}  // namespace

std::vector<uint8_t> PlaneChunkMap(const std::vector<ChunkMapEntry>& entries) {
    std::vector<uint8_t> rows(entries.size() * 12);
    DeltaCoder coder;
    for (size_t i = 0; i < entries.size(); ++i) {
        B::PutLe64(&rows[i * 12], coder.Encode(entries[i].position, entries[i].size));
        B::PutLe32(&rows[i * 12 + 8], entries[i].size);
    }
    return ToPlanes(rows, 12);
}

// Precondition: planes holds count * 12 bytes. DecodeStreamTail meets it by having Decode deliver
// exactly chunkCount * 12, which is 36 for 3 chunks.
std::vector<ChunkMapEntry> UnplaneChunkMap(const uint8_t* planes, size_t count) {
    std::vector<uint8_t> rows = FromPlanes(planes, count, 12);
    std::vector<ChunkMapEntry> entries(count);
    DeltaCoder coder;
    for (size_t i = 0; i < count; ++i) {
        // The size comes first because Decode needs it to tell an empty entry and to move the end.
        entries[i].size = B::GetLe32(&rows[i * 12 + 8]);
        entries[i].position = coder.Decode(B::GetLe64(&rows[i * 12]), entries[i].size);
    }
    return entries;
}

std::vector<uint8_t> EncodeStreamTail(const StreamHeader& h,
                                      const std::vector<ChunkMapEntry>& entries, int codec) {
    if (entries.size() != h.chunkCount)
        RaiseInternal(COMMON_HERE, "Internal error: chunk count differs from the map");
    // DecodeStreamTail chooses its decoder by the stored flag alone, so a flag that disagrees with
    // the codec would send the map to the wrong one.
    if ((codec == 0) != h.storeOnly)
        RaiseInternal(COMMON_HERE, "Internal error: codec differs from the stream header");
    TagRecord record;
    record.AddU32(2, h.sectorSize);
    record.AddU32(3, h.sectorsPerUnit);
    record.AddU32(4, h.unitsPerChunk);
    record.AddU32(5, h.firstSectorOffset);
    record.AddU32(6, h.chunkCount);
    if (h.storeOnly) record.AddFlag(0x63);
    std::vector<uint8_t> out = HeaderBlock(record);
    std::vector<uint8_t> map = Encode(PlaneChunkMap(entries), codec);
    out.insert(out.end(), map.begin(), map.end());
    return out;
}

void DecodeStreamTail(const uint8_t* bytes, size_t length, StreamHeader& h,
                      std::vector<ChunkMapEntry>& entries) {
    // The length test comes first, so bytes[0] is not read from an empty buffer. A prefix of 20
    // needs at least 21 bytes.
    if (length < 1 || bytes[0] == 0 || size_t(bytes[0]) + 1 > length) Corrupted();
    size_t n = bytes[0];
    TagRecord record;
    record.Parse(bytes + 1, n);
    h = StreamHeader();
    h.sectorSize = record.ReadU32(2);
    h.sectorsPerUnit = record.ReadU32(3);
    h.unitsPerChunk = record.ReadU32(4);
    h.firstSectorOffset = record.ReadU32(5);
    h.chunkCount = record.ReadU32(6);
    record.ReadU32(7);  // accepted, never meaningful
    h.storeOnly = record.ReadFlag(0x63);
    h.randomAccess = record.ReadFlag(0x9b);
    // Has to follow the last tag read: a tag not asked for by then counts as unknown, which is why
    // tag 7 is read and its value dropped.
    record.CheckAllRead();
    if (h.sectorSize == 0 || h.sectorsPerUnit == 0 || h.unitsPerChunk == 0) Corrupted();
    // A chunk's payload is one codec call: it must fit 32 bits.
    if (h.UnitBytes() * h.unitsPerChunk + (h.unitsPerChunk + 7) / 8 > UINT32_MAX / 2) Corrupted();
    std::vector<uint8_t> planes =
        Decode(bytes + 1 + n, length - 1 - n, uint64_t(h.chunkCount) * 12, h.storeOnly);
    entries = UnplaneChunkMap(planes.data(), h.chunkCount);
}

std::vector<uint8_t> EncodeChunk(const StreamHeader& h, const std::vector<uint8_t>& presence,
                                 const std::vector<uint8_t>& units, Compressor& encoder) {
    size_t bitmap_bytes = (size_t(h.unitsPerChunk) + 7) / 8;
    if (presence.size() != bitmap_bytes)
        RaiseInternal(COMMON_HERE, "Internal error: presence bitmap of the wrong size");
    // units holds data for the set bits alone: 3 of them with units of 4096 bytes make 12288.
    uint64_t present = BitmapBytes::CountSet(presence.data(), 0, h.unitsPerChunk);
    if (units.size() != present * h.UnitBytes())
        RaiseInternal(COMMON_HERE, "Internal error: chunk data of the wrong size");
    // The bitmap stays unencoded in front, so a reader can count the units, and from them the
    // decoded size, before it runs the codec.
    std::vector<uint8_t> out(presence);
    out.resize(bitmap_bytes + encoder.Bound(uint32_t(units.size())));
    uint32_t n = encoder.Transform(units.data(), uint32_t(units.size()), out.data() + bitmap_bytes,
                                   uint32_t(out.size() - bitmap_bytes));
    out.resize(bitmap_bytes + n);
    return out;
}

void DecodeChunk(const StreamHeader& h, const uint8_t* stored, size_t length, Compressor& decoder,
                 std::vector<uint8_t>& presence, std::vector<uint8_t>& units) {
    size_t bitmap_bytes = (size_t(h.unitsPerChunk) + 7) / 8;
    if (length < bitmap_bytes || length - bitmap_bytes > UINT32_MAX) Corrupted();
    presence.assign(stored, stored + bitmap_bytes);
    // Bits past the unit count must be clear, else the count below lies.
    if (h.unitsPerChunk % 8 && (presence.back() >> (h.unitsPerChunk % 8)) != 0) Corrupted();
    uint64_t expected = BitmapBytes::CountSet(presence.data(), 0, h.unitsPerChunk) * h.UnitBytes();
    units.assign(size_t(expected), 0);
    uint32_t got = decoder.Transform(stored + bitmap_bytes, uint32_t(length - bitmap_bytes),
                                     units.data(), uint32_t(units.size()));
    // Fewer decoded bytes than the bitmap promises would leave zeros at the end of units that pass
    // for data.
    if (got != expected) Corrupted();
}

bool EmptyStoredChunk(uint32_t units_per_chunk, const uint8_t* stored, size_t length) {
    const size_t bitmap_bytes = (size_t(units_per_chunk) + 7) / 8;
    if (length != bitmap_bytes) return false;
    for (size_t i = 0; i < bitmap_bytes; ++i)
        if (stored[i]) return false;
    return true;
}

// The digest equals the MD5 of both buffers joined, bitmap first. Being taken over unencoded data,
// it does not change with the codec.
void ChunkMd5(const std::vector<uint8_t>& presence, const std::vector<uint8_t>& units,
              uint8_t digest[16]) {
    Md5 md5;
    md5.Update(presence.data(), presence.size());
    md5.Update(units.data(), units.size());
    md5.Final(digest);
}

// Empty chunks have no digest, so result i belongs to the i-th entry of non-zero size (counting
// from 0), not to chunk i. With sizes 10, 0, 20 the block is 32 bytes and result 1 is for chunk 2.
std::vector<std::vector<uint8_t>> DecodeHashBlock(const uint8_t* bytes, size_t length,
                                                  const std::vector<ChunkMapEntry>& entries) {
    size_t stored = 0;
    for (const ChunkMapEntry& e : entries) stored += e.size != 0;
    if (length != stored * 16) Corrupted();
    std::vector<std::vector<uint8_t>> out(stored);
    for (size_t i = 0; i < stored; ++i) out[i].assign(bytes + 16 * i, bytes + 16 * i + 16);
    return out;
}

std::vector<uint8_t> EncodeAuxiliaryMaps(const AuxiliaryMaps& maps) {
    // Trailing zero bytes are dropped because the block stores no bitmap length and the decoder
    // accepts an end only at a non-zero byte. The full length is lost, so {5, 0, 0} comes back as
    // {5}.
    size_t cut = maps.bitmap.size();
    while (cut > 0 && maps.bitmap[cut - 1] == 0) --cut;
    uint64_t set = BitmapBytes::CountSet(maps.bitmap.data(), 0, uint64_t(cut) * 8);
    if (set != maps.records.size())
        RaiseInternal(COMMON_HERE, "Internal error: auxiliary maps do not match their bitmap");
    std::vector<uint8_t> out(maps.bitmap.begin(), maps.bitmap.begin() + cut);
    for (const std::vector<uint8_t>& r : maps.records) {
        if (r.size() != 16) RaiseInternal(COMMON_HERE, "Internal error: auxiliary map size");
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

AuxiliaryMaps DecodeAuxiliaryMaps(const uint8_t* bytes, size_t length) {
    AuxiliaryMaps maps;
    if (length == 0) return maps;
    // The bitmap ends at the first byte that is not zero and after which
    // exactly 16 bytes per set bit remain.
    uint64_t set = 0;
    // b is the bitmap length being tried. b + set * 16 grows with b, so at most one length fits,
    // and once the records are too many for the bytes left, no longer bitmap can fit either. For
    // bytes 01 80 and 32 more, b = 1 gives 17, not 34; b = 2 gives 2 + 32 = 34 and matches.
    for (size_t b = 1; b <= length; ++b) {
        set += BitmapBytes::CountSet(bytes, (b - 1) * 8, b * 8);
        if (bytes[b - 1] == 0) continue;
        if (set > (length - b) / 16) break;
        if (b + set * 16 != length) continue;
        maps.bitmap.assign(bytes, bytes + b);
        for (uint64_t i = 0; i < set; ++i)
            maps.records.emplace_back(bytes + b + 16 * i, bytes + b + 16 * i + 16);
        return maps;
    }
    Corrupted();
}

std::vector<uint8_t> EncodeDiskTail(const DiskStreamHeader& h,
                                    const std::vector<DiskChunkEntry>& entries, int codec) {
    if (entries.size() != h.chunkCount)
        RaiseInternal(COMMON_HERE, "Internal error: chunk count differs from the index");
    if ((codec == 0) != h.storeOnly)
        RaiseInternal(COMMON_HERE, "Internal error: codec differs from the stream header");
    TagRecord record;
    record.AddU32(2, h.sectorSize);
    record.AddU32(4, h.recordsPerChunk);
    record.AddU32(6, h.chunkCount);
    if (h.wideSectors) record.AddFlag(8);
    if (h.storeOnly) record.AddFlag(0x63);
    std::vector<uint8_t> out = HeaderBlock(record);
    const size_t width = h.IndexEntryBytes();
    std::vector<uint8_t> rows(entries.size() * width);
    DeltaCoder coder;
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* row = &rows[i * width];
        B::PutLe64(row, coder.Encode(entries[i].position, entries[i].size));
        B::PutLe32(row + 8, entries[i].size);
        if (h.wideSectors) {
            B::PutLe64(row + 12, entries[i].firstSector);
        } else {
            // The cast below would cut a larger number silently, so a narrow stream refuses it.
            if (entries[i].firstSector > UINT32_MAX)
                RaiseInternal(COMMON_HERE, "Internal error: sector number does not fit");
            B::PutLe32(row + 12, uint32_t(entries[i].firstSector));
        }
    }
    std::vector<uint8_t> index = Encode(ToPlanes(rows, width), codec);
    out.insert(out.end(), index.begin(), index.end());
    return out;
}

void DecodeDiskTail(const uint8_t* bytes, size_t length, DiskStreamHeader& h,
                    std::vector<DiskChunkEntry>& entries) {
    if (length < 1 || bytes[0] == 0 || size_t(bytes[0]) + 1 > length) Corrupted();
    size_t n = bytes[0];
    TagRecord record;
    record.Parse(bytes + 1, n);
    h = DiskStreamHeader();
    h.sectorSize = record.ReadU32(2);
    h.recordsPerChunk = record.ReadU32(4);
    h.chunkCount = record.ReadU32(6);
    h.wideSectors = record.ReadFlag(8);
    h.storeOnly = record.ReadFlag(0x63);
    record.CheckAllRead();
    // The upper limit keeps RecordBytes, which adds up to 8, within 32 bits.
    if (h.sectorSize == 0 || h.recordsPerChunk == 0 || h.sectorSize > UINT32_MAX - 8) Corrupted();
    // Tag 8 has to be read before this, as it decides the width: 3 chunks must decode to 48 bytes,
    // or to 60 when wide.
    const size_t width = h.IndexEntryBytes();
    std::vector<uint8_t> planes =
        Decode(bytes + 1 + n, length - 1 - n, uint64_t(h.chunkCount) * width, h.storeOnly);
    std::vector<uint8_t> rows = FromPlanes(planes.data(), h.chunkCount, width);
    entries.assign(h.chunkCount, DiskChunkEntry());
    DeltaCoder coder;
    for (size_t i = 0; i < h.chunkCount; ++i) {
        const uint8_t* row = &rows[i * width];
        entries[i].size = B::GetLe32(row + 8);
        entries[i].position = coder.Decode(B::GetLe64(row), entries[i].size);
        entries[i].firstSector = h.wideSectors ? B::GetLe64(row + 12) : B::GetLe32(row + 12);
    }
}

}  // namespace resizer
