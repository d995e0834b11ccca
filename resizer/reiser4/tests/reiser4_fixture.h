// Reiser4 volumes as byte vectors for the tests: a small format-40 volume
// built from the on-disk layout, bitmap edits with their checksum, and
// hand-built journal transactions (a head and its log records).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/reiser4/reiser4_processor.h"

namespace Reiser4Test {

using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;
namespace R4 = resizer::Reiser4;

constexpr uint64_t kB = R4::kBlockSize;

inline uint8_t* Block(std::vector<uint8_t>& v, uint64_t b) {
    return v.data() + b * kB;
}

inline void FixChecksum(std::vector<uint8_t>& v, uint64_t bitmap_block) {
    PutLe32(Block(v, bitmap_block), R4::BitmapChecksum(Block(v, bitmap_block)));
}

inline bool Bit(std::vector<uint8_t>& v, uint64_t block) {
    const uint64_t bit = block % R4::kBitsPerBitmap;
    return (Block(v, R4::BitmapBlockOf(block))[4 + bit / 8] >> (bit % 8)) & 1;
}

inline void SetBit(std::vector<uint8_t>& v, uint64_t block, bool used) {
    const uint64_t at = R4::BitmapBlockOf(block);
    const uint64_t bit = block % R4::kBitsPerBitmap;
    uint8_t& byte = Block(v, at)[4 + bit / 8];
    byte = used ? uint8_t(byte | (1u << (bit % 8))) : uint8_t(byte & ~(1u << (bit % 8)));
    FixChecksum(v, at);
}

// A volume of the given blocks (at most one bitmap block's worth): the
// fixed area, a root at 23 and a leaf at 24 with recognisable bytes.
inline std::vector<uint8_t> Synthetic(uint64_t blocks = 1024) {
    std::vector<uint8_t> v(blocks * kB, 0);
    uint8_t* m = Block(v, R4::kMasterBlock);
    std::memcpy(m, "ReIsEr4", 7);
    PutLe16(m + 0x12, 4096);
    for (int i = 0; i < 16; ++i) m[0x14 + i] = uint8_t(0xA0 + i);
    std::memcpy(m + 0x24, "synthetic", 9);
    uint8_t* f = Block(v, R4::kFormatBlock);
    PutLe64(f, blocks);
    PutLe64(f + 0x08, blocks - 25);
    PutLe64(f + 0x10, 23);
    PutLe64(f + 0x18, 0x10000);
    PutLe64(f + 0x20, 1);
    std::memcpy(f + 0x34, "ReIsEr40FoRmAt", 14);
    std::memcpy(Block(v, R4::kStatusBlock), "ReiSeR4StATusBl", 15);
    uint8_t* bits = Block(v, R4::kFirstBitmapBlock) + 4;
    // Bits past the volume are set on disk, as mkfs leaves them.
    for (uint64_t b = 0; b < R4::kBitsPerBitmap; ++b)
        if (b < 25 || b >= blocks) bits[b / 8] |= uint8_t(1u << (b % 8));
    FixChecksum(v, R4::kFirstBitmapBlock);
    for (uint64_t b : {23, 24})
        for (uint64_t i = 0; i < kB; ++i) Block(v, b)[i] = uint8_t(b * 7 + i);
    return v;
}

struct Tx {
    uint32_t head = 0;
    std::vector<uint32_t> records;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // home, wandered
    uint64_t previous = 0;
    uint64_t freeBlocks = 0;
    uint64_t fileCount = 1;
    uint64_t nextObjectId = 0x10000;
};

// The head and the log records of a transaction (254 entries a record,
// the last record pointing back to the head).
inline void WriteTx(std::vector<uint8_t>& v, const Tx& t) {
    uint8_t* h = Block(v, t.head);
    std::memset(h, 0, kB);
    std::memcpy(h, "TxMagic4", 8);
    PutLe64(h + 0x08, t.head);
    PutLe32(h + 0x10, uint32_t(t.records.size() + 1));
    PutLe64(h + 0x18, t.previous);
    PutLe64(h + 0x20, t.records.empty() ? t.head : t.records[0]);
    PutLe64(h + 0x28, t.freeBlocks);
    PutLe64(h + 0x30, t.fileCount);
    PutLe64(h + 0x38, t.nextObjectId);
    const size_t per = (kB - 32) / 16;
    for (size_t r = 0; r < t.records.size(); ++r) {
        uint8_t* l = Block(v, t.records[r]);
        std::memset(l, 0, kB);
        std::memcpy(l, "LogMagc4", 8);
        PutLe64(l + 0x08, t.head);
        PutLe32(l + 0x10, uint32_t(t.records.size() + 1));
        PutLe32(l + 0x14, uint32_t(r + 1));
        PutLe64(l + 0x18, r + 1 < t.records.size() ? t.records[r + 1] : t.head);
        for (size_t i = 0; i < per && r * per + i < t.entries.size(); ++i) {
            PutLe64(l + 32 + i * 16, t.entries[r * per + i].first);
            PutLe64(l + 32 + i * 16 + 8, t.entries[r * per + i].second);
        }
    }
}

inline void SetJournal(std::vector<uint8_t>& v, uint64_t committed, uint64_t flushed) {
    PutLe64(Block(v, R4::kJournalHeader), committed);
    PutLe64(Block(v, R4::kJournalFooter), flushed);
}

}  // namespace Reiser4Test
