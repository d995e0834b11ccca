// The Reiser4 processor over volumes built in memory from the on-disk
// layout: recognition of every checked field with its named error and no
// write, the used blocks from the bitmap, the journal form of an image and
// its replay, the replay cache's write-back and lock limit, and the fuzz
// target over its seed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/reiser4/fuzz/reiser4_volume_target.h"
#include "resizer/reiser4/tests/reiser4_fixture.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/mem_disk.h"

namespace {

using Processor::Bytes::GetLe64;
using resizer::Reiser4Processor;
using resizer::Err::BlockBitmapCorrupted;
using resizer::Err::Internal;
using resizer::Err::InvalidFormat;
using resizer::Err::InvalidPartitionSize;
using resizer::Err::UnsupportedFsVersion;
using ResizerTest::RaisedNumber;
using ResizerTest::RaisedText;
using TestSupport::MemDisk;
using namespace Reiser4Test;

struct Mem {
    explicit Mem(const std::vector<uint8_t>& v, uint32_t sector = 512)
        : disk(v.size() / sector, sector) {
        std::memcpy(disk.Bytes(), v.data(), v.size());
        disk.TakeLog();
    }
    std::vector<uint8_t> Image() {
        return std::vector<uint8_t>(disk.Bytes(),
                                    disk.Bytes() + disk.SectorCount() * disk.SectorSize());
    }
    bool Written() {
        for (const auto& io : disk.TakeLog())
            if (io.op == Fdisk::SimpleDisk::kWrite) return true;
        return false;
    }
    std::unique_ptr<Reiser4Processor> Place(uint64_t sectors = 0) {
        auto p = std::make_unique<Reiser4Processor>();
        p->SetPlacement(&disk, 0, 0, sectors ? sectors : disk.SectorCount(), nullptr, nullptr,
                        nullptr);
        return p;
    }
    MemDisk disk;
};

// Reads the superblock and the used blocks; the first error met.
uint32_t Load(Reiser4Processor& p, Bitmap* used = nullptr) {
    return RaisedNumber([&] {
        p.ReadSuperblock();
        p.ReadControlStructures(0, nullptr);
        Bitmap scratch;
        p.GetBitmap(used ? *used : scratch);
    });
}

TEST(Reiser4Unit, RecognitionChecksEveryField) {
    struct Case {
        const char* what;
        uint64_t block;
        uint32_t offset;
        uint64_t value;
        int width;  // bytes written of value
        uint32_t error;
    };
    const Case cases[] = {
        {"master magic", 16, 0, 'r', 1, InvalidFormat},
        {"block size 8192", 16, 0x12, 8192, 2, InvalidFormat},
        {"disk format plugin", 16, 0x10, 1, 2, UnsupportedFsVersion},
        {"format magic", 17, 0x34, 'x', 1, UnsupportedFsVersion},
        {"block count past the partition", 17, 0, 2048, 8, InvalidPartitionSize},
        {"block count with high bits", 17, 0, (uint64_t(1) << 32) | 1024, 8, InvalidFormat},
        {"free blocks with high bits", 17, 8, (uint64_t(1) << 32) | 999, 8, InvalidFormat},
        {"root with high bits", 17, 0x10, (uint64_t(1) << 32) | 23, 8, InvalidFormat},
        {"root in the fixed area", 17, 0x10, 16, 8, InvalidFormat},
        {"root past the volume", 17, 0x10, 1024, 8, InvalidFormat},
        {"free blocks leave too few used", 17, 8, 1000, 8, InvalidFormat},
        {"free blocks above the count", 17, 8, 5000, 8, InvalidFormat},
        {"status magic", 21, 3, 'x', 1, UnsupportedFsVersion},
        {"bitmap checksum", 18, 0, 0x12345678, 4, BlockBitmapCorrupted},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v = Synthetic();
        uint8_t bytes[8];
        Processor::Bytes::PutLe64(bytes, c.value);
        std::memcpy(Block(v, c.block) + c.offset, bytes, size_t(c.width));
        Mem m(v);
        auto p = m.Place();
        EXPECT_EQ(Load(*p), c.error) << c.what;
        EXPECT_FALSE(m.Written()) << c.what;
        EXPECT_EQ(m.Image(), v) << c.what;
    }
    // Bitmap damage under a correct checksum: a fixed-area block or the
    // root left unmarked.
    for (uint64_t block : {0, 21, 23}) {
        std::vector<uint8_t> v = Synthetic();
        SetBit(v, block, false);
        Mem m(v);
        auto p = m.Place();
        EXPECT_EQ(Load(*p), BlockBitmapCorrupted) << block;
        EXPECT_FALSE(m.Written());
    }
    // Too small a partition and sector sizes that do not divide a block.
    {
        Mem m(Synthetic());
        EXPECT_EQ(Load(*m.Place(21 * 8)), InvalidFormat);
        EXPECT_EQ(Load(*m.Place(1000 * 8)), InvalidPartitionSize);
    }
}

TEST(Reiser4Unit, UsedBlocksFromTheBitmap) {
    for (uint32_t sector : {512u, 4096u}) {
        std::vector<uint8_t> v = Synthetic();
        for (uint64_t b : {100, 101, 1023}) SetBit(v, b, true);
        Mem m(v, sector);
        auto p = m.Place();
        Bitmap used;
        ASSERT_EQ(Load(*p, &used), 0u);
        EXPECT_EQ(p->SectorsPerBlock(), 4096 / sector);
        EXPECT_EQ(p->FsSectors(), 1024u * (4096 / sector));
        EXPECT_EQ(p->FreeBlocks(), 1024u - 28);
        ASSERT_EQ(used.Size(), 1024u);
        EXPECT_EQ(used.CountSet(0), 28u);
        for (uint64_t b : {0, 21, 22, 23, 24, 100, 101, 1023}) EXPECT_TRUE(used.Test(b)) << b;
        EXPECT_FALSE(used.Test(25));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->Label())), "synthetic");
        EXPECT_EQ(p->VolumeId()[0], 0xA0);
        resizer::VolumeInfo d;
        p->GetVolumeInfo(d);
        EXPECT_EQ(d.type, uint32_t(resizer::kFsReiser4));
        EXPECT_EQ(d.journalBlocks, 23u);
        EXPECT_FALSE(m.Written());
    }
}

// A volume with one committed, unflushed transaction: blocks 17, 23 and
// 24 wandered to 40..42, head at 30 and log record at 31, the journal
// blocks marked in the bitmap.
std::vector<uint8_t> OneTransaction() {
    std::vector<uint8_t> v = Synthetic();
    Tx t;
    t.head = 30;
    t.records = {31};
    t.entries = {{17, 40}, {23, 41}, {24, 42}};
    t.freeBlocks = 1024 - 25;
    t.nextObjectId = 0x10007;
    std::memcpy(Block(v, 40), Block(v, 17), kB);
    PutLe32(Block(v, 40) + 0x28, 5);  // the flush counter
    for (uint64_t b : {41, 42}) std::memset(Block(v, b), int(b), kB);
    WriteTx(v, t);
    for (uint64_t b : {30, 31, 40, 41, 42}) SetBit(v, b, true);
    SetJournal(v, 30, 0);
    return v;
}

// The image as a restore leaves it: the used blocks over a partition of
// stale bytes.
std::vector<uint8_t> Restored(const std::vector<uint8_t>& source, const Bitmap& used) {
    std::vector<uint8_t> out(source.size(), 0xC3);
    for (uint64_t b = 0; b < used.Size(); ++b)
        if (used.Test(b)) std::memcpy(&out[b * kB], &source[b * kB], kB);
    return out;
}

TEST(Reiser4Unit, JournalFormImageAndReplay) {
    std::vector<uint8_t> v = OneTransaction();
    Mem m(v);
    auto p = m.Place();
    Bitmap used;
    ASSERT_EQ(Load(*p, &used), 0u);
    EXPECT_FALSE(p->JournalClean());
    // The journal is stored, the home blocks it replaces are not (the
    // fixed area always is).
    for (uint64_t b : {17, 30, 31, 40, 41, 42}) EXPECT_TRUE(used.Test(b)) << b;
    for (uint64_t b : {23, 24}) EXPECT_FALSE(used.Test(b)) << b;
    EXPECT_EQ(p->FreeBlocks(), 1024u - 28);
    EXPECT_FALSE(m.Written());

    std::vector<uint8_t> restored = Restored(v, used);
    Mem t(restored);
    auto q = t.Place();
    q->FinishRestore(resizer::FormatParameters{});
    std::vector<uint8_t> after = t.Image();
    EXPECT_EQ(0, std::memcmp(Block(after, 23), Block(v, 41), kB));
    EXPECT_EQ(0, std::memcmp(Block(after, 24), Block(v, 42), kB));
    EXPECT_EQ(Processor::Bytes::GetLe32(Block(after, 17) + 0x28), 5u);
    EXPECT_EQ(GetLe64(Block(after, 17) + 0x18), 0x10007u);
    EXPECT_EQ(GetLe64(Block(after, 20)), 30u);
    EXPECT_EQ(GetLe64(Block(after, 20) + 0x18), 0x10007u);
    for (uint64_t b : {30, 31, 40, 41, 42}) EXPECT_FALSE(Bit(after, b)) << b;
    for (uint64_t b : {17, 23, 24}) EXPECT_TRUE(Bit(after, b)) << b;
    EXPECT_EQ(Processor::Bytes::GetLe32(Block(after, 18)), R4::BitmapChecksum(Block(after, 18)));
    // Clean now: the next look replays nothing and writes nothing.
    t.Written();
    auto again = t.Place();
    Bitmap used_after;
    ASSERT_EQ(Load(*again, &used_after), 0u);
    EXPECT_TRUE(again->JournalClean());
    EXPECT_EQ(used_after.CountSet(0), 25u);
    again->FinishRestore(resizer::FormatParameters{});
    EXPECT_FALSE(t.Written());
}

TEST(Reiser4Unit, BrokenTransactionIsSkipped) {
    // An older valid transaction (head 30) and a newer one (head 50) whose
    // log record lacks its magic: only the older is replayed.
    std::vector<uint8_t> v = OneTransaction();
    Tx newer;
    newer.head = 50;
    newer.records = {51};
    newer.entries = {{24, 52}};
    newer.previous = 30;
    newer.freeBlocks = 1024 - 25;
    std::memset(Block(v, 52), 0x77, kB);
    WriteTx(v, newer);
    Block(v, 51)[0] = 'X';
    SetJournal(v, 50, 0);
    Mem m(v);
    auto p = m.Place();
    Bitmap used;
    ASSERT_EQ(Load(*p, &used), 0u);
    // The broken transaction's head and record were read: they are kept.
    for (uint64_t b : {50, 51, 40, 41, 42}) EXPECT_TRUE(used.Test(b)) << b;
    EXPECT_FALSE(used.Test(52));
    Mem t(Restored(v, used));
    t.Place()->FinishRestore(resizer::FormatParameters{});
    std::vector<uint8_t> after = t.Image();
    EXPECT_EQ(0, std::memcmp(Block(after, 24), Block(v, 42), kB));
    EXPECT_EQ(GetLe64(Block(after, 20)), 50u);
}

TEST(Reiser4Unit, BadJournalChainsAreLogFormatErrors) {
    const std::string error = "Internal error: Log replay: invalid log format";
    struct Case {
        const char* what;
        uint64_t committed;
        uint64_t previous;
        bool magic;
    };
    for (const Case& c :
         {Case{"head with high bits", (uint64_t(1) << 32) | 30, 0, true},
          Case{"head in the fixed area", 19, 0, true}, Case{"head past the volume", 5000, 0, true},
          Case{"head without its magic", 30, 0, false}, Case{"chain that loops", 30, 30, true},
          Case{"previous with high bits", 30, (uint64_t(1) << 32) | 1, true}}) {
        std::vector<uint8_t> v = OneTransaction();
        PutLe64(Block(v, 30) + 0x18, c.previous);
        if (!c.magic) Block(v, 30)[0] = 't';
        SetJournal(v, c.committed, 0);
        Mem m(v);
        auto p = m.Place();
        EXPECT_EQ(RaisedText([&] {
                      p->ReadSuperblock();
                      p->ReadControlStructures(0, nullptr);
                  }),
                  error)
            << c.what;
        auto q = m.Place();
        EXPECT_EQ(RaisedText([&] { q->FinishRestore(resizer::FormatParameters{}); }), error)
            << c.what;
        EXPECT_FALSE(m.Written()) << c.what;
    }
    // A wandered block whose number has high bits only fails its
    // transaction: it is skipped, nothing is replayed.
    std::vector<uint8_t> v = OneTransaction();
    PutLe64(Block(v, 31) + 32 + 8, (uint64_t(1) << 32) | 40);
    Mem m(v);
    auto p = m.Place();
    Bitmap used;
    ASSERT_EQ(Load(*p, &used), 0u);
    EXPECT_TRUE(used.Test(23));
}

TEST(Reiser4Unit, CacheWritesADirtyEntryBeforeReusingIt) {
    Mem m(Synthetic());
    auto p = m.Place();
    ASSERT_EQ(Load(*p), 0u);
    m.Written();
    R4::BlockCache cache(*p);
    // Fill every entry (the hand wraps and starts at entry 0 again).
    for (uint32_t b = 100; b < 100 + R4::BlockCache::kEntries; ++b) cache.Get(b, R4::kClean);
    // A hit dirties entry 5 (block 105) after that flush.
    cache.Current(105)[0] = 0x5A;
    // Six more blocks reuse entries 0 to 5.
    for (uint32_t b = 300; b < 306; ++b) cache.Get(b, R4::kClean);
    EXPECT_EQ(m.disk.Bytes(105 * 8)[0], 0x5A);
    // A moved block lands at its destination at the flush.
    cache.Get(400, 500)[1] = 0x6B;
    cache.Flush();
    EXPECT_EQ(m.disk.Bytes(500 * 8)[1], 0x6B);
    EXPECT_EQ(m.disk.Bytes(400 * 8)[1], 0);
}

TEST(Reiser4Unit, CacheLockLimit) {
    Mem m(Synthetic());
    auto p = m.Place();
    ASSERT_EQ(Load(*p), 0u);
    R4::BlockCache cache(*p);
    for (uint32_t b = 100; b < 100 + 64; ++b) {
        cache.Get(b, R4::kClean);
        cache.Lock(b, true);
    }
    cache.Get(200, R4::kClean);
    EXPECT_EQ(RaisedText([&] { cache.Lock(200, true); }),
              "Internal error: Cache block lock failure");
    cache.Lock(100, false);
    EXPECT_EQ(RaisedText([&] { cache.Lock(200, true); }), "");
    // Locked entries are never reused: block 101 is still there without a
    // read.
    for (uint32_t b = 600; b < 800; ++b) cache.Get(b, R4::kClean);
    m.disk.TakeLog();
    cache.Get(101, R4::kClean);
    EXPECT_TRUE(m.disk.TakeLog().empty());
    cache.Get(100, R4::kClean);
    EXPECT_EQ(m.disk.TakeLog().size(), 1u);
}

TEST(Reiser4Unit, LabelWritesOnlyTheMasterSuperblock) {
    std::vector<uint8_t> v = Synthetic();
    Mem m(v);
    auto p = m.Place();
    ASSERT_EQ(Load(*p), 0u);
    m.Written();
    p->SetLabel(resizer::FormatParameters{});
    EXPECT_FALSE(m.Written());
    resizer::FormatParameters params;
    params.labelGiven = true;
    std::memcpy(params.label, "sixteen-byte-lab", 16);
    p->SetLabel(params);
    std::vector<uint8_t> after = m.Image();
    EXPECT_EQ(0, std::memcmp(Block(after, 16) + 0x24, "sixteen-byte-lab", 16));
    std::memcpy(Block(v, 16) + 0x24, "sixteen-byte-lab", 16);
    EXPECT_EQ(after, v);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->Label())), "sixteen-byte-lab");
}

TEST(Reiser4Unit, FuzzTargetOverItsSeed) {
    std::ifstream in(
        std::string(PROJECT_SOURCE_DIR "/resizer/reiser4/fuzz/seeds_reiser4_volume/journal"),
        std::ios::binary);
    std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    ASSERT_GT(seed.size(), 6 * kB);
    EXPECT_EQ(resizer::Fuzz::Reiser4Volume(seed.data(), seed.size()), 0);
    for (size_t at = 0; at < seed.size(); at += 997) {
        std::vector<uint8_t> damaged = seed;
        damaged[at] ^= 0xFF;
        EXPECT_EQ(resizer::Fuzz::Reiser4Volume(damaged.data(), damaged.size()), 0);
    }
}

}  // namespace
