// Image streams in the random-access layout, read back as sector devices.
//
// The archive is seen as an array of blocks of B bytes (the archive's block
// size). A tree of index blocks, each F = (B - 4) / 4 u32 entries and a
// CRC-32 of them, maps every chunk to E entries: absent (0x7fffffff), a
// list of blocks that hold {u32 padding P, stored form, P bytes}, or a
// reference (0x7ffffffe, position high, position low, length) to a stored
// form anywhere in the archive. Bit 31 of a block number marks a block
// shared with an older state and is ignored.
//
// Rules:
// - The system never writes this layout; the stream is read-only (a write
//   request is refused and changes nothing; a flush succeeds).
// - Everything taken from the archive is bounded before it is used: the
//   block size lies in [512, 64 MiB] and agrees with the tail's sectors per
//   block, the entries per chunk fit one stored chunk, the chunk count is no
//   more than the volume needs, entry counts are 64-bit, and every block
//   and reference lies inside the archive. Anything else is "Image
//   corrupted", refused before anything of its size is allocated or read.
// - A chunk's stored form decodes to exactly the present units of its
//   first U bitmap bits (bits past U must be clear); a bitmap with set bits
//   and no payload is "Image corrupted", one without reads as zeros.
// - An index node whose CRC-32 is wrong is never cached: every walk through
//   it fails again. A failed chunk load leaves no chunk current.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "resizer/backup/compressor.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/tag_record.h"

class ri_file;

namespace resizer {

constexpr uint32_t kIndexNothing = 0x7fffffff;
constexpr uint32_t kIndexSequential = 0x7ffffffe;
constexpr uint32_t kMinIndexBlock = 512;
constexpr uint32_t kMaxIndexBlock = 64u << 20;

// Stream-tail tags of this layout.
enum RandomAccessTag : uint32_t {
    kTagEntriesPerChunk = 0x14,
    kTagSectorsPerBlock = 0x8c,
    kTagRandomAccess = 0x9b,
    kTagIndexRoot = 0x9c,
};

// Whether the stream tail at the pair says it is in this layout (tag 155);
// the tail's header block is bounded by the archive first.
bool IsRandomAccessTail(ri_file& archive, const PositionPair& tail);

// The archive as blocks of B bytes; reads raise "Read error" (converted)
// and a block past the archive's end is "Image corrupted".
class BlockStorage {
public:
    BlockStorage(ri_file& archive, uint32_t block_size);
    uint32_t BlockSize() const { return blockSize_; }
    uint64_t BlockCount() const { return blocks_; }
    void Read(uint32_t block, uint8_t* out);
    ri_file& Archive() const { return archive_; }

private:
    ri_file& archive_;
    uint32_t blockSize_;
    uint64_t blocks_;
};

// Index depth D and span S of a root entry for total entries over nodes of
// F entries (F >= 2).
void IndexShape(uint64_t total, uint32_t fanout, uint32_t& depth, uint64_t& span);

// The CRC-32 check of one index node of B bytes.
bool IndexNodeValid(const uint8_t* node, uint32_t block_size);

// The block index: entries located through a cache of nodes, least
// recently used first out.
class BlockIndex {
public:
    BlockIndex(BlockStorage& storage, uint32_t root, uint64_t total);
    // The entry e (< total); kIndexNothing under a missing node.
    uint32_t Entry(uint64_t e);
    uint32_t Depth() const { return depth_; }
    uint64_t Span() const { return span_; }
    uint32_t Fanout() const { return fanout_; }
    // Nodes read from the archive so far (a cached node is not counted).
    uint64_t NodesLoaded() const { return loaded_; }

private:
    struct Node {
        std::vector<uint8_t> bytes;
        uint64_t stamp = 0;
    };
    const uint8_t* NodeOf(uint32_t block);

    BlockStorage& storage_;
    uint32_t root_;
    uint64_t total_;
    uint32_t fanout_;
    uint32_t depth_ = 1;
    uint64_t span_ = 1;
    size_t capacity_;
    std::map<uint32_t, Node> cache_;
    uint64_t clock_ = 0;
    uint64_t loaded_ = 0;
};

// The geometry of a random-access tail, checked as the rules say.
struct RandomAccessHeader {
    StreamHeader image;  // sector size, S, U, first sector, N, store-only
    uint32_t entriesPerChunk = 0;
    uint32_t root = kIndexNothing;
    uint32_t blockSize = 0;
};
// block_size: the archive's (trailer tag 3; 0 when it has none).
RandomAccessHeader ReadRandomAccessTail(ri_file& archive, const PositionPair& tail,
                                        uint32_t sector_size, uint64_t volume_sectors,
                                        uint32_t block_size);

// One chunk group of E entries in one of its three forms.
struct ChunkGroup {
    enum Kind { Absent, Blocks, Sequential } kind = Absent;
    std::vector<uint32_t> blocks;  // masked block numbers (Blocks)
    uint64_t position = 0;         // Sequential
    uint32_t length = 0;           // Sequential
};

class RandomAccessStream : public ImageStream {
public:
    RandomAccessStream(ri_file& archive, const PositionPair& tail, uint32_t sector_size,
                       uint64_t fs_sectors, uint64_t volume_sectors, uint32_t block_size);

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;

    uint32_t GetChunkSize(uint32_t chunk) const override;
    uint64_t GetChunkPosition(uint32_t chunk) const override;
    uint32_t GetChunkCount() const override { return header_.image.chunkCount; }
    uint32_t GetUnitsPerChunk() const override { return header_.image.unitsPerChunk; }
    uint32_t GetSectorsPerUnit() const override { return header_.image.sectorsPerUnit; }
    // The image sector at which chunk 0 begins (tag 5): the restore
    // pipeline places chunks by it, as for the sequential layout.
    uint32_t GetFirstSector() const override { return header_.image.firstSectorOffset; }
    uint32_t GetSectorSize() const override { return header_.image.sectorSize; }
    int GetCodecNumber() const override { return header_.image.storeOnly ? 0 : 2; }
    void AnnounceChunks() override;
    uint32_t ReadChunk(uint32_t chunk, uint8_t* buffer) override;

    const RandomAccessHeader& Header() const { return header_; }
    // The chunk's group, its shape checked ("Image corrupted").
    ChunkGroup Group(uint32_t chunk) const;
    BlockIndex& Index() const { return *index_; }

private:
    // The stored form of the group into raw_ (after its u32 header);
    // returns its length.
    uint32_t LoadStored(const ChunkGroup& group) const;
    void LoadChunk(uint32_t chunk);

    RandomAccessHeader header_;
    ri_file& archive_;
    uint64_t archiveSize_;
    std::unique_ptr<BlockStorage> storage_;
    std::unique_ptr<BlockIndex> index_;
    std::unique_ptr<Compressor> decoder_;
    uint64_t chunkSectors_ = 0;
    uint64_t unitBytes_ = 0;
    uint32_t bitmapBytes_ = 0;
    uint64_t largestStored_ = 0;
    mutable std::vector<uint8_t> raw_;
    std::vector<uint8_t> presence_, units_;
    std::vector<uint32_t> presentBefore_;
    uint32_t current_ = kIndexNothing;
};

}  // namespace resizer
