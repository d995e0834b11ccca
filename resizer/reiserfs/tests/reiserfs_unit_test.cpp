// The ReiserFS processor without outside tools: a small hand-made volume
// (the fuzz seed: 512-byte blocks, a 16-block journal holding one committed
// transaction, one file) read through the journal view, and the fuzz target
// over that volume with each superblock and journal field pushed to an edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/fuzz/read_only_disk.h"
#include "resizer/reiserfs/fuzz/reiserfs_volume_target.h"
#include "resizer/reiserfs/reiserfs_processor.h"
#include "resizer/sector_buffer.h"
#include "resizer/tests/processor_kit.h"

namespace {

using resizer::ReiserFSProcessor;

// A seed that cannot be opened gives an empty vector and no error here, so the tests check its
// size or the values read from it.
std::vector<uint8_t> Seed() {
    std::ifstream f(
        std::string(PROJECT_SOURCE_DIR) + "/resizer/reiserfs/fuzz/seeds_reiserfs_volume/small_512",
        std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The input starts at the superblock, byte 65536, which is block 128 of 512 bytes. The 22 blocks
// of the seed thus become blocks 128 to 149 of a 400-block volume and the rest stays zero. Input
// past the end of the volume is cut off.
std::vector<uint8_t> Volume(const std::vector<uint8_t>& from_superblock) {
    std::vector<uint8_t> v(400 * 512, 0);
    const size_t n = std::min(from_superblock.size(), v.size() - 65536);
    std::memcpy(v.data() + 65536, from_superblock.data(), n);
    return v;
}

TEST(ReiserfsSmallVolume, ReadsThroughTheJournal) {
    const std::vector<uint8_t> seed = Seed();
    ASSERT_EQ(seed.size(), 11264u);
    const std::vector<uint8_t> bytes = Volume(seed);
    resizer::Fuzz::ReadOnlyDisk disk(bytes.data(), bytes.size());
    ReiserFSProcessor p;
    p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
    // The superblock has to be read before the control structures. The journal takes the 16 blocks
    // 130 to 145 and its header block 146, so it ends at 147, where the root leaf sits.
    EXPECT_EQ(p.ReadSuperblock(), 400u);
    EXPECT_EQ(p.JournalEnd(), 147u);
    EXPECT_EQ(p.RootBlock(), 147u);
    p.ReadControlStructures(0, nullptr);
    EXPECT_EQ(p.FileCount(), 1u);
    EXPECT_EQ(p.DirectoryCount(), 1u);
    EXPECT_EQ(p.DataBytes(), 1024u);
    EXPECT_EQ(p.ExtraLinks(), 1u);
    // The last block in use is 149, so 150 blocks must stay. The bitmap agrees below: 150 used and
    // 250 free make 400.
    EXPECT_EQ(p.SafeShrinkBlocks(), 150u);
    EXPECT_EQ(p.JournalMap().CommittedCount(), 1u);
    EXPECT_EQ(p.NextDescriptor(), 3u);
    // Sector transfers need an aligned buffer, which a plain vector does not promise.
    resizer::SectorBuffer aligned(512, 512);
    uint8_t* block = aligned.Data();
    p.ReadBlocksMapped(148, 1, block);
    EXPECT_EQ(block[0], 7);
    p.ReadBlocksMapped(149, 1, block);
    EXPECT_EQ(block[0], 2);
    Bitmap used;
    p.GetBitmap(used);
    EXPECT_EQ(used.Size(), 400u);
    EXPECT_EQ(used.CountSet(0), 150u);
    EXPECT_EQ(p.FreeBlocks(), 250u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Label())), "fuzzy");
}

TEST(ReiserfsSmallVolume, DamagedFieldsAreRefusedCleanly) {
    const std::vector<uint8_t> seed = Seed();
    ASSERT_FALSE(seed.empty());
    EXPECT_EQ(resizer::Fuzz::ReiserfsVolume(seed.data(), seed.size()), 0);
    // Offsets count from the start of the seed, so block n begins at (n - 128) * 512: the journal
    // at 1024, the leaf at 9728.
    const uint32_t journal = (130 - 128) * 512, leaf = (147 - 128) * 512;
    // In the leaf, 24 bytes of block header and three item headers of 24 bytes each are skipped to
    // reach the fourth item.
    const struct {
        size_t at;
        const char* what;
    } fields[] = {
        {0, "block count"},
        {4, "free blocks"},
        {8, "root"},
        {20, "journal size"},
        {24, "max transaction"},
        {44, "block size"},
        {46, "oid map"},
        {70, "bitmap count"},
        {journal + 4, "length"},
        {journal + 12, "home"},
        {leaf + 2, "item count"},
        {leaf + 24 + 3 * 24 + 20, "location"},
        {leaf + 24 + 3 * 24 + 18, "item length"},
        {(146 - 128) * 512 + 4, "first unflushed"},
    };
    for (const auto& f : fields) {
        for (const uint32_t v : {0u, 1u, 147u, 0xFFFFu, 0xFFFFFFFFu, 0x80000000u}) {
            SCOPED_TRACE(f.what);
            std::vector<uint8_t> copy = seed;
            // Four bytes are written whatever the width of the field, so a write at 44 also
            // changes the field at 46. Each run starts from a fresh copy, which keeps damage from
            // adding up.
            Processor::Bytes::PutLe32(copy.data() + f.at, v);
            EXPECT_EQ(resizer::Fuzz::ReiserfsVolume(copy.data(), copy.size()), 0);
        }
    }
    // 100 bytes end inside block 128, before the journal and the leaf.
    EXPECT_EQ(resizer::Fuzz::ReiserfsVolume(seed.data(), 100), 0);
}

// A description carries the counters, the journal size, the shrink limit
// and the format, not the places read from the volume.
TEST(ReiserfsSmallVolume, DescriptionRoundTrip) {
    const std::vector<uint8_t> bytes = Volume(Seed());
    resizer::Fuzz::ReadOnlyDisk disk(bytes.data(), bytes.size());
    ReiserFSProcessor p;
    p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
    p.ReadSuperblock();
    p.ReadControlStructures(0, nullptr);
    resizer::VolumeInfo d;
    p.GetVolumeInfo(d);
    EXPECT_EQ(d.layoutWords[1], 0u);
    EXPECT_EQ(d.objectCounts[0], 1u);
    EXPECT_EQ(d.journalBlocks, 16u);
    EXPECT_EQ(d.shrinkLimit, 150u);
    ReiserFSProcessor q;
    q.SetVolumeInfo(d);
    EXPECT_EQ(q.ExtraLinks(), 1u);
    EXPECT_EQ(q.JournalBlocks(), 16u);
    EXPECT_EQ(q.SafeShrinkBlocks(), 150u);
    EXPECT_EQ(q.SuperblockBlock(), 128u);
    EXPECT_FALSE(q.OldFormat());
    // The description does not carry these two places, so they stay 0 in a processor that has not
    // read the volume.
    EXPECT_EQ(q.JournalEnd(), 0u);
    EXPECT_EQ(q.RootBlock(), 0u);
    d.layoutWords[1] = 0x200;
    ReiserFSProcessor old;
    old.SetVolumeInfo(d);
    EXPECT_TRUE(old.OldFormat());
}

// The transaction bound: what the descriptor and commit block hold.
TEST(ReiserfsSmallVolume, TransactionBound) {
    // Both results equal 2 * (size - 24) / 4: two blocks of 4-byte entries with 24 bytes of each
    // set aside, 2 * 122 = 244 and 2 * 1018 = 2036.
    EXPECT_EQ(ReiserFSProcessor::MaxTransactionBlocks(512), 244u);
    EXPECT_EQ(ReiserFSProcessor::MaxTransactionBlocks(4096), 2036u);
}

}  // namespace
