/*
 * Presents a volume image in an archive as a read-only disk that can be read in any sector order.
 * The tail's tag record is parsed and checked first, because the block size, index root and chunk
 * geometry found there size what is built afterwards. A read turns its sector into a chunk number,
 * Group looks up that chunk's entries in the index tree, LoadStored gathers the stored bytes in
 * raw_, and LoadChunk decodes them into presence_ and units_, from which IoOp copies. Only the
 * chunk named by current_ stays decoded; index nodes have a cache of their own.
 */
#include "resizer/backup/random_access_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "file/control_codes.h"
#include "file/file_object.h"
#include "processor/byte_order.h"
#include "resizer/backup/errors.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

[[noreturn]] void Corrupted() {
    Raise(COMMON_HERE, Err::ImageCorrupted);
}

// Bits count from the lowest of each byte: unit 10 is bit 2 of byte 1. The caller keeps unit
// inside the bitmap.
bool UnitPresent(const uint8_t* bitmap, uint64_t unit) {
    return (bitmap[unit / 8] >> (unit % 8)) & 1;
}

// The tail's header block into head: its tag record (which points into
// head), bounded by the tail and the archive.
void ReadTailRecord(ri_file& archive, const PositionPair& tail, uint8_t (&head)[256],
                    TagRecord& record) {
    const uint64_t size = ArchiveSize(archive);
    // The position is compared with the size before it is subtracted, so the unsigned difference
    // cannot wrap. Two bytes are the least that hold a length byte and a record.
    if (tail.size < 2 || tail.position > size || tail.size > size - tail.position) Corrupted();
    const uint32_t n = std::min<uint32_t>(tail.size, sizeof head);
    ReadArchive(archive, tail.position, head, n, Err::ReadError);
    // The first byte is the record's length without itself, so at most 255 bytes follow and a full
    // record just fits the 256 of head. The record points into head, which must therefore outlive
    // it.
    const uint32_t l = head[0];
    if (l == 0 || l + 1 > n) Corrupted();
    record.Parse(head + 1, l);
}

}  // namespace

// Looks only for the tag's presence; ReadRandomAccessTail also wants its flag to be set.
bool IsRandomAccessTail(ri_file& archive, const PositionPair& tail) {
    uint8_t head[256];
    TagRecord record;
    ReadTailRecord(archive, tail, head, record);
    return record.Has(kTagRandomAccess);
}

// The division drops a partial block at the archive's end, so Read refuses its number. block_size
// must not be zero.
BlockStorage::BlockStorage(ri_file& archive, uint32_t block_size)
    : archive_(archive), blockSize_(block_size), blocks_(ArchiveSize(archive) / block_size) {}

void BlockStorage::Read(uint32_t block, uint8_t* out) {
    if (block >= blocks_) Corrupted();
    ReadArchive(archive_, uint64_t(block) * blockSize_, out, blockSize_, Err::ReadError);
}

// Works out the tree's levels and span, the entries below one slot of the root. With a fanout of
// 1023, 5000 entries give depth 2 and span 1023. A total equal to the fanout already takes two
// levels, and a total of 0 gives depth 1. Since span grows only while the quotient is above zero,
// it never exceeds a nonzero total and cannot overflow.
void IndexShape(uint64_t total, uint32_t fanout, uint32_t& depth, uint64_t& span) {
    if (fanout < 2) Corrupted();
    depth = 1;
    span = 1;
    for (uint64_t q = total / fanout; q > 0; q /= fanout) {
        ++depth;
        span *= fanout;
    }
}

// A node's last four bytes hold the little-endian CRC-32 of all the bytes before them, so
// block_size must be at least 4.
bool IndexNodeValid(const uint8_t* node, uint32_t block_size) {
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), node, block_size - 4));
    return crc == B::GetLe32(node + block_size - 4);
}

// The checksum's four bytes are taken off before the fanout is counted: a 4096-byte block holds
// 1023 entries. The cache is limited to 256 KiB of nodes, 64 of that size, but to no less than one
// node.
BlockIndex::BlockIndex(BlockStorage& storage, uint32_t root, uint64_t total)
    : storage_(storage),
      root_(root == kIndexNothing ? root : root & 0x7fffffff),
      total_(total),
      fanout_((storage.BlockSize() - 4) / 4),
      capacity_(std::max<size_t>(1, 262144 / storage.BlockSize())) {
    IndexShape(total_, fanout_, depth_, span_);
}

// Returns a checked node from the cache, reading it on a miss. The pointer holds only until the
// next call, which may evict that node and reuse its buffer, so Entry takes what it needs before
// it goes down a level.
const uint8_t* BlockIndex::NodeOf(uint32_t block) {
    auto found = cache_.find(block);
    if (found == cache_.end()) {
        Node node;
        // When the cache is full, the node with the lowest stamp, the one used longest ago, gives
        // up its buffer to the new one.
        if (cache_.size() >= capacity_) {
            auto oldest = cache_.begin();
            for (auto it = cache_.begin(); it != cache_.end(); ++it)
                if (it->second.stamp < oldest->second.stamp) oldest = it;
            node.bytes = std::move(oldest->second.bytes);
            cache_.erase(oldest);
        }
        node.bytes.resize(storage_.BlockSize());
        storage_.Read(block, node.bytes.data());
        ++loaded_;
        // A damaged node is not kept: every walk through it fails.
        if (!IndexNodeValid(node.bytes.data(), storage_.BlockSize())) Corrupted();
        found = cache_.emplace(block, std::move(node)).first;
    }
    found->second.stamp = clock_++;
    return found->second.bytes.data();
}

// Walks from the root to the leaf that holds entry e. With fanout 1023 and two levels, entry 5000
// goes through root slot 4 (5000 / 1023) to leaf slot 908 (5000 % 1023).
uint32_t BlockIndex::Entry(uint64_t e) {
    if (e >= total_) Corrupted();
    uint64_t r = e, s = span_;
    uint32_t block = root_;
    for (uint32_t level = 0; level < depth_; ++level) {
        // Without a root, every entry within the total reads as kIndexNothing.
        if (block == kIndexNothing) return kIndexNothing;
        const uint8_t* node = NodeOf(block);
        // The leaf value is returned with its top bit intact, because Group must compare it with
        // the special values before masking it.
        if (level + 1 == depth_) return B::GetLe32(node + (e % fanout_) * 4);
        const uint64_t slot = r / s;
        if (slot >= fanout_) Corrupted();
        block = B::GetLe32(node + slot * 4) & 0x7fffffff;
        r -= slot * s;
        s /= fanout_;
    }
    return kIndexNothing;
}

RandomAccessHeader ReadRandomAccessTail(ri_file& archive, const PositionPair& tail,
                                        uint32_t sector_size, uint64_t volume_sectors,
                                        uint32_t block_size) {
    uint8_t head[256];
    TagRecord record;
    ReadTailRecord(archive, tail, head, record);
    RandomAccessHeader out;
    StreamHeader& h = out.image;
    h.sectorSize = record.ReadU32(2);
    h.sectorsPerUnit = record.ReadU32(3);
    h.unitsPerChunk = record.ReadU32(4);
    h.firstSectorOffset = record.ReadU32(5);
    h.chunkCount = record.ReadU32(6);
    h.storeOnly = record.ReadFlag(0x63);
    h.randomAccess = record.ReadFlag(kTagRandomAccess);
    out.entriesPerChunk = record.ReadU32(kTagEntriesPerChunk);
    const uint32_t sectors_per_block = record.ReadU32(kTagSectorsPerBlock);
    // A tail without a root tag is accepted: its chunks are then all absent and read as zeros.
    out.root = record.Has(kTagIndexRoot) ? record.ReadU32(kTagIndexRoot) : kIndexNothing;
    if (!h.randomAccess) Corrupted();
    if (h.sectorSize == 0 || h.sectorsPerUnit == 0 || h.unitsPerChunk == 0) Corrupted();
    if (h.sectorSize != sector_size) Corrupted();
    const uint64_t chunk_sectors = uint64_t(h.sectorsPerUnit) * h.unitsPerChunk;
    if (chunk_sectors * h.sectorSize > kMaxChunkBytes) Corrupted();
    if (h.firstSectorOffset >= chunk_sectors) Corrupted();
    // Bounds the chunk count by the volume's size, with two chunks to spare, before the count is
    // used to shape the index.
    if (h.chunkCount > (volume_sectors + h.firstSectorOffset) / chunk_sectors + 2) Corrupted();
    // The block size is the archive's; the tail's sectors per block must
    // agree with it. Without either the blocks cannot be found.
    const uint64_t from_tail = uint64_t(sectors_per_block) * h.sectorSize;
    uint64_t b = block_size ? block_size : from_tail;
    if (sectors_per_block != 0 && from_tail != b) Corrupted();
    if (b < kMinIndexBlock || b > kMaxIndexBlock) Corrupted();
    out.blockSize = uint32_t(b);
    // A chunk's blocks hold at most one stored chunk and its padding count.
    const uint64_t largest = (uint64_t(h.unitsPerChunk) + 7) / 8 +
                             EncodedBound(chunk_sectors * h.sectorSize, h.storeOnly);
    // Rounds the largest stored chunk plus its 4-byte padding count up to whole blocks: 65000
    // bytes in 4096-byte blocks need 16. The minimum is 4 because a sequential group takes four
    // entries, however small the chunk.
    const uint64_t most_blocks = std::max<uint64_t>(4, (largest + 4 + b - 1) / b);
    if (out.entriesPerChunk == 0 || out.entriesPerChunk > most_blocks) Corrupted();
    return out;
}

RandomAccessStream::RandomAccessStream(ri_file& archive, const PositionPair& tail,
                                       uint32_t sector_size, uint64_t fs_sectors,
                                       uint64_t volume_sectors, uint32_t block_size)
    : header_(ReadRandomAccessTail(archive, tail, sector_size, std::max(fs_sectors, volume_sectors),
                                   block_size)),
      archive_(archive),
      archiveSize_(ArchiveSize(archive)) {
    // Must come before SetUp, where fs_sectors - 1 would wrap for an empty file system.
    if (fs_sectors == 0) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    const StreamHeader& h = header_.image;
    SetUp(h.sectorSize, fs_sectors - 1, Fdisk::Geometry{});
    storage_ = std::make_unique<BlockStorage>(archive, header_.blockSize);
    index_ = std::make_unique<BlockIndex>(*storage_, header_.root,
                                          uint64_t(header_.entriesPerChunk) * h.chunkCount);
    decoder_ = CreateDecoder(GetCodecNumber());
    chunkSectors_ = uint64_t(h.sectorsPerUnit) * h.unitsPerChunk;
    unitBytes_ = h.UnitBytes();
    bitmapBytes_ = (h.unitsPerChunk + 7) / 8;
    largestStored_ = bitmapBytes_ + EncodedBound(chunkSectors_ * h.sectorSize, h.storeOnly);
    // Room for all the blocks a group can name. A sequential chunk is read in behind the first
    // four bytes, so both kinds leave their stored form at offset 4.
    raw_.assign(size_t(uint64_t(header_.blockSize) * header_.entriesPerChunk + 4 + bitmapBytes_),
                0);
    // One slot more than there are units, for the total after the last one.
    presentBefore_.assign(h.unitsPerChunk + 1, 0);
}

// Chunk c owns the entriesPerChunk entries from c * entriesPerChunk on: with 3 per chunk, chunk 5
// has entries 15 to 17. The first entry decides whether the chunk is absent, one sequential range
// or a list of blocks.
ChunkGroup RandomAccessStream::Group(uint32_t chunk) const {
    ChunkGroup g;
    if (chunk >= header_.image.chunkCount) return g;
    const uint32_t e = header_.entriesPerChunk;
    const uint64_t base = uint64_t(chunk) * e;
    const uint32_t first = index_->Entry(base);
    if (first == kIndexNothing) return g;
    if (first == kIndexSequential) {
        // The marker is followed by the position's high half, its low half and the length. With
        // fewer than four entries per chunk these would be taken from the next chunk's group.
        if (e < 4) Corrupted();
        g.kind = ChunkGroup::Sequential;
        g.position = (uint64_t(index_->Entry(base + 1)) << 32) | index_->Entry(base + 2);
        g.length = index_->Entry(base + 3);
        if (g.length > largestStored_ || g.position > archiveSize_ ||
            g.length > archiveSize_ - g.position)
            Corrupted();
        return g;
    }
    g.kind = ChunkGroup::Blocks;
    g.blocks.push_back(first & 0x7fffffff);
    for (uint32_t j = 1; j < e; ++j) {
        const uint32_t v = index_->Entry(base + j);
        // A chunk that needs fewer blocks than its group allows ends its list with kIndexNothing.
        if (v == kIndexNothing) break;
        if (v == kIndexSequential) Corrupted();
        g.blocks.push_back(v & 0x7fffffff);
    }
    return g;
}

// Returns the stored length and leaves the bytes at raw_ + 4. Each call overwrites raw_, so the
// caller must use the bytes before the next one.
uint32_t RandomAccessStream::LoadStored(const ChunkGroup& g) const {
    B::PutLe32(raw_.data(), 0);
    if (g.kind == ChunkGroup::Absent) return 0;
    if (g.kind == ChunkGroup::Sequential) {
        if (g.length > raw_.size() - 4) Corrupted();
        if (g.length) ReadArchive(archive_, g.position, raw_.data() + 4, g.length, Err::ReadError);
        return g.length;
    }
    const uint32_t b = header_.blockSize;
    for (size_t j = 0; j < g.blocks.size(); ++j) storage_->Read(g.blocks[j], raw_.data() + j * b);
    const uint64_t read = uint64_t(g.blocks.size()) * b;
    const uint32_t padding = B::GetLe32(raw_.data());
    // A padding count that does not fit the blocks read is damage, not an
    // empty chunk.
    if (uint64_t(padding) + 4 > read) Corrupted();
    // The first block starts with the padding count, and the padding lies at the end of the last
    // block: three 4096-byte blocks with a padding of 1000 hold 12288 - 4 - 1000 = 11284 bytes.
    const uint64_t length = read - 4 - padding;
    if (length > largestStored_) Corrupted();
    return uint32_t(length);
}

// Gets the same length as LoadStored but reads only the first block's padding count, leaving raw_
// untouched.
uint32_t RandomAccessStream::GetChunkSize(uint32_t chunk) const {
    const ChunkGroup g = Group(chunk);
    if (g.kind == ChunkGroup::Absent) return 0;
    if (g.kind == ChunkGroup::Sequential) return g.length;
    uint8_t p[4];
    ReadArchive(archive_, uint64_t(g.blocks[0]) * header_.blockSize, p, 4, Err::ReadError);
    const uint64_t read = uint64_t(g.blocks.size()) * header_.blockSize;
    const uint32_t padding = B::GetLe32(p);
    if (uint64_t(padding) + 4 > read || read - 4 - padding > largestStored_) Corrupted();
    return uint32_t(read - 4 - padding);
}

uint64_t RandomAccessStream::GetChunkPosition(uint32_t chunk) const {
    const ChunkGroup g = Group(chunk);
    if (g.kind == ChunkGroup::Sequential) return g.position;
    // Skips the padding count. This is where the first block's data starts; the other blocks may
    // lie anywhere, so the chunk's size cannot be read on from here in one piece.
    if (g.kind == ChunkGroup::Blocks) return uint64_t(g.blocks[0]) * header_.blockSize + 4;
    return 0;
}

// Copies the stored form undecoded. The buffer must have room for GetChunkSize(chunk) bytes. The
// decoded chunk in presence_ and units_ is not disturbed.
uint32_t RandomAccessStream::ReadChunk(uint32_t chunk, uint8_t* buffer) {
    const uint32_t n = LoadStored(Group(chunk));
    if (n) std::memcpy(buffer, raw_.data() + 4, n);
    return n;
}

void RandomAccessStream::LoadChunk(uint32_t c) {
    if (c == current_) return;
    // Cleared before the load, so that a failure halfway cannot leave a partly replaced chunk to
    // be taken as current by the next read.
    current_ = kIndexNothing;
    const uint32_t n = LoadStored(Group(c));
    const uint32_t u = header_.image.unitsPerChunk;
    if (n == 0) {
        presence_.assign(bitmapBytes_, 0);
    } else {
        if (n < bitmapBytes_) Corrupted();
        const uint8_t* stored = raw_.data() + 4;
        // A bitmap alone holds no unit; set bits without a payload lie.
        if (EmptyStoredChunk(u, stored, n)) {
            presence_.assign(bitmapBytes_, 0);
        } else if (n == bitmapBytes_) {
            Corrupted();
        } else {
            DecodeChunk(header_.image, stored, n, *decoder_, presence_, units_);
        }
    }
    // units_ holds the present units only, packed together, so a unit's place there is the number
    // of present units before it. Presence 1, 0, 1, 1 gives 0, 1, 1, 2 and the total 3.
    uint32_t p = 0;
    for (uint32_t i = 0; i < u; ++i) {
        presentBefore_[i] = p;
        p += UnitPresent(presence_.data(), i);
    }
    presentBefore_[u] = p;
    current_ = c;
}

Common::Error RandomAccessStream::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    NewHandlerScope scope;
    if (op == kFlush) return Common::Error();  // nothing is ever modified
    if (count == 0) return Common::Error();
    if (first > LastSector())
        RaiseInternal(COMMON_HERE, "Internal error: start sector is outside input stream");
    // The sectors left from first on are compared with count, as first + count could overflow.
    if (count > LastSector() - first + 1)
        RaiseInternal(COMMON_HERE, "Internal error: end sector is outside input stream");
    if (op == kWrite)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to write to RandomAccessStream");
    if (op != kRead) RaiseInternal(COMMON_HERE, "Internal error: invalid disk operation");
    const uint32_t b = header_.image.sectorSize;
    const uint32_t spu = header_.image.sectorsPerUnit;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // The volume's sector 0 lies firstSectorOffset sectors into chunk 0, so chunk arithmetic is
    // done on the shifted number.
    uint64_t x = first + header_.image.firstSectorOffset;
    uint64_t left = count;
    while (left > 0) {
        const uint64_t c = x / chunkSectors_;
        // Sectors behind the last chunk have no stored data, and the rest of the request reads as
        // zeros.
        if (c >= header_.image.chunkCount) {
            std::memset(out, 0, size_t(left * b));
            break;
        }
        LoadChunk(uint32_t(c));
        const uint64_t l = x % chunkSectors_;
        const uint64_t m = std::min(chunkSectors_ - l, left);
        const uint64_t u = l / spu;
        const bool present = UnitPresent(presence_.data(), u);
        // Extends the run over following units of equal presence, so that one copy or fill serves
        // them all. With 8 sectors per unit, l = 5, m = 20, units 0 and 1 present and unit 2
        // absent, v stops at 2 and n is 16 - 5 = 11. The limit l + m keeps v within the chunk's
        // bitmap.
        uint64_t v = u + 1;
        while (v * spu < l + m && UnitPresent(presence_.data(), v) == present) ++v;
        const uint64_t n = std::min(m, v * spu - l);
        if (present)
            std::memcpy(out, units_.data() + presentBefore_[u] * unitBytes_ + (l % spu) * b,
                        size_t(n * b));
        else
            std::memset(out, 0, size_t(n * b));
        x += n;
        out += n * b;
        left -= n;
    }
    return Common::Error();
}

// Tells the archive the byte ranges of all chunks in chunk order: one for a sequential chunk, one
// per block otherwise, none for an absent chunk. It walks the whole index, so a damaged node
// raises here too.
void RandomAccessStream::AnnounceChunks() {
    for (uint32_t c = 0; c < header_.image.chunkCount; ++c) {
        const ChunkGroup g = Group(c);
        std::vector<std::pair<uint64_t, uint64_t>> pieces;
        if (g.kind == ChunkGroup::Sequential && g.length) pieces.push_back({g.position, g.length});
        for (uint32_t block : g.blocks)
            pieces.push_back({uint64_t(block) * header_.blockSize, header_.blockSize});
        for (auto [offset, length] : pieces) {
            PreloadMessage m;
            m.offset = offset;
            m.length = length;
            archive_.Control(&m);
            if (!archive_.Failed()) continue;
            Common::Error error = archive_.TakeError();
            // An archive that does not support the message ends the announcement without an error;
            // any other failure is raised as a read error.
            if (error.Code() == Processor::Err::NotSupported) return;
            RaiseWithCause(COMMON_HERE, Err::ReadError, error);
        }
    }
}

}  // namespace resizer
