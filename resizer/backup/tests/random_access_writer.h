// A test-only writer of the random-access layout (the system itself never
// writes it). It lays a stream that the engine wrote in the sequential
// layout out again behind that archive: each chunk as a block list (its
// stored form behind a padding count), as a reference to the sequential
// chunk, or absent, with an index tree of CRC-32-checked nodes, then a
// tail, an item list and a trailer that names the block size.
#pragma once

#include <zlib.h>

#include <cstring>
#include <functional>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/random_access_stream.h"
#include "resizer/backup/tests/stream_fixture.h"

namespace ImageTest {

using resizer::kIndexNothing;
using resizer::kIndexSequential;

enum class Form { Absent, Blocks, Sequential };

struct RandomAccessLayout {
    uint32_t blockSize = 512;
    uint32_t entriesPerChunk = 4;
    // How chunk c is stored (chunks without data in the map are absent).
    std::function<Form(uint32_t)> form = [](uint32_t c) {
        return c % 3 == 0 ? Form::Sequential : Form::Blocks;
    };
    uint32_t padding = 100;  // extra padding bytes of a block list
    bool bit31 = false;      // set the shared-block bit on every block number
};

struct RandomAccessArchive;

// A later state of a stream (one that names the base as its base): which
// chunks keep the base's entries, and a change made to each chunk's group
// before the index is built (the chunk's place in the sequential layout
// given), which may also change the archive's bytes.
struct LaterState {
    const RandomAccessArchive* base = nullptr;
    std::function<bool(uint32_t)> shared = [](uint32_t) { return false; };
    bool markShared = false;  // set bit 31 on the shared block numbers
    std::function<void(RandomAccessArchive&, uint32_t, const resizer::ChunkMapEntry&, uint32_t*)>
        change;
};

struct RandomAccessArchive {
    // later: the stream is laid out behind the base's archive (made from
    // the same sequential stream) instead of behind the sequential one.
    RandomAccessArchive(WrittenStream& seq, const RandomAccessLayout& layout,
                        const LaterState& later = {})
        : layout(layout) {
        namespace B = Processor::Bytes;
        bytes = later.base ? later.base->bytes : seq.Archive();
        const uint32_t bs = layout.blockSize;
        const uint32_t e = layout.entriesPerChunk;
        // The chunks as the sequential tail holds them.
        resizer::SequentialImageStream q(*seq.file, seq.positions.map, kSector, seq.spec.sectors,
                                         seq.spec.sectors);
        const uint32_t n = q.GetChunkCount();
        bytes.resize((bytes.size() + bs - 1) / bs * bs, 0);
        entries.assign(size_t(n) * e, kIndexNothing);
        for (uint32_t c = 0; c < n; ++c) {
            const resizer::ChunkMapEntry m{q.GetChunkPosition(c), q.GetChunkSize(c)};
            if (m.size == 0) continue;
            const Form f = layout.form(c);
            uint32_t* group = &entries[size_t(c) * e];
            if (later.base && later.shared(c)) {
                const uint32_t* theirs = &later.base->entries[size_t(c) * e];
                const bool reference = theirs[0] == kIndexSequential;
                for (uint32_t j = 0; j < e; ++j) {
                    const bool block = !(reference && j < 4) && theirs[j] != kIndexNothing;
                    group[j] = block && later.markShared ? theirs[j] | 0x80000000u : theirs[j];
                }
            } else if (f == Form::Sequential) {
                group[0] = kIndexSequential;
                group[1] = uint32_t(m.position >> 32);
                group[2] = uint32_t(m.position);
                group[3] = m.size;
                pieces.push_back({m.position, m.size});
            } else if (f == Form::Blocks) {
                Bytes piece(4 + m.size + layout.padding);
                std::memcpy(&piece[4], &bytes[size_t(m.position)], m.size);
                const size_t blocks = (piece.size() + bs - 1) / bs;
                const uint32_t p = uint32_t(blocks * bs - 4 - m.size);
                B::PutLe32(piece.data(), p);
                piece.resize(blocks * bs, 0xA5);
                EXPECT_LE(blocks, e) << "chunk " << c;
                for (size_t j = 0; j < blocks && j < e; ++j) {
                    const uint32_t block = Append(&piece[j * bs]);
                    group[j] = mark(block);
                    pieces.push_back({uint64_t(block) * bs, bs});
                }
            }
            if (later.change) later.change(*this, c, m, group);
        }
        uint32_t depth = 0;
        uint64_t span = 0;
        resizer::IndexShape(entries.size(), (bs - 4) / 4, depth, span);
        root = Node(entries, 0, span);
        chunkCount = n;
        sectorsPerUnit = seq.spec.sectorsPerUnit;
        unitsPerChunk = seq.spec.unitsPerChunk;
        firstOffset = seq.spec.firstOffset;
        storeOnly = seq.spec.codec == 0;
        WriteTail(root);
    }

    // Appends a tail naming root (as given) and makes it the stream's.
    void WriteTail(uint32_t root_value) {
        resizer::TagRecord r;
        r.AddU32(2, kSector);
        r.AddU32(3, sectorsPerUnit);
        r.AddU32(4, unitsPerChunk);
        r.AddU32(5, firstOffset);
        r.AddU32(6, chunkCount);
        r.AddU32(resizer::kTagEntriesPerChunk, layout.entriesPerChunk);
        if (storeOnly) r.AddFlag(0x63);
        r.AddU32(resizer::kTagSectorsPerBlock, layout.blockSize / kSector);
        r.AddFlag(resizer::kTagRandomAccess);
        if (root_value != kIndexNothing)
            r.AddU32(resizer::kTagIndexRoot, root_value == root ? mark(root) : root_value);
        tail.position = bytes.size();
        tail.size = uint32_t(1 + r.SerializedSize());
        bytes.push_back(uint8_t(r.SerializedSize()));
        const Bytes record = r.Serialize();
        bytes.insert(bytes.end(), record.begin(), record.end());
    }

    uint32_t mark(uint32_t block) const { return layout.bit31 ? block | 0x80000000u : block; }

    // Adds the item list and trailer: one partition-stream item of the
    // volume's sectors.
    Bytes WithEnd(uint64_t sectors) const {
        std::unique_ptr<rio_file> f = MemoryFile(bytes);
        resizer::ImageListWriter list;
        list.SetBlockSize(layout.blockSize);
        const uint8_t id[16] = {1};
        list.AddImage(1700000000, 0, nullptr, 0, 0, id);
        resizer::VolumeInfo v;
        v.sectorSize = kSector;
        v.firstSector = 2048;
        v.partitionSectors = sectors;
        list.AddPartitionStream(v, resizer::PartitionRecord(), tail, {}, {});
        BorrowedFile out(f.get());
        list.WriteEnd(out, bytes.size());
        return Contents(*f);
    }

    // The item list and trailer of the base's stream (item 1) and this
    // later state (item 3), which names base_item as its base.
    Bytes WithBaseEnd(const RandomAccessArchive& base, uint64_t sectors,
                      uint32_t base_item = 1) const {
        std::unique_ptr<rio_file> f = MemoryFile(bytes);
        resizer::ImageListWriter list;
        list.SetBlockSize(layout.blockSize);
        resizer::VolumeInfo v;
        v.sectorSize = kSector;
        v.firstSector = 2048;
        v.partitionSectors = sectors;
        const uint8_t first[16] = {1}, second[16] = {2};
        list.AddImage(1700000000, 0, nullptr, 0, 0, first);
        list.AddPartitionStream(v, resizer::PartitionRecord(), base.tail, {}, {});
        list.AddImage(1700000100, 0, nullptr, 0, 0, second);
        resizer::PartitionRecord p;
        p.baseItem = base_item;
        list.AddPartitionStream(v, p, tail, {}, {});
        BorrowedFile out(f.get());
        list.WriteEnd(out, bytes.size());
        return Contents(*f);
    }

    // The index node of a level (entries from first, slots of span each);
    // kIndexNothing when nothing below it is set.
    uint32_t Node(const std::vector<uint32_t>& entries, uint64_t first, uint64_t span) {
        const uint32_t bs = layout.blockSize, fanout = (bs - 4) / 4;
        Bytes node(bs, 0);
        bool any = false;
        for (uint32_t slot = 0; slot < fanout; ++slot) {
            const uint64_t at = first + slot * span;
            uint32_t v = kIndexNothing;
            if (at < entries.size())
                v = span == 1 ? entries[size_t(at)] : Node(entries, at, span / fanout);
            if (span != 1 && v != kIndexNothing && layout.bit31) v |= 0x80000000u;
            any |= v != kIndexNothing;
            Processor::Bytes::PutLe32(&node[slot * 4], v);
        }
        if (!any) return kIndexNothing;
        Processor::Bytes::PutLe32(&node[bs - 4],
                                  uint32_t(crc32(crc32(0, nullptr, 0), node.data(), bs - 4)));
        const uint32_t block = Append(node.data());
        nodes.push_back(block);
        return block;
    }

    uint32_t Append(const uint8_t* block) {
        const uint32_t number = uint32_t(bytes.size() / layout.blockSize);
        bytes.insert(bytes.end(), block, block + layout.blockSize);
        return number;
    }

    RandomAccessLayout layout;
    Bytes bytes;
    resizer::PositionPair tail;
    uint32_t root = kIndexNothing;
    uint32_t chunkCount = 0;
    uint32_t sectorsPerUnit = 0, unitsPerChunk = 0, firstOffset = 0;
    bool storeOnly = false;
    // The index entries, E for each chunk.
    std::vector<uint32_t> entries;
    std::vector<uint32_t> nodes;  // block numbers of the index nodes, root last
    // Where each stored chunk's bytes lie, in chunk order: a reference's
    // {position, length}, a block list's {block x B, B} for each block.
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
};

}  // namespace ImageTest
