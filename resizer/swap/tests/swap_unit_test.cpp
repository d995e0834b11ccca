// The swap processor over memory disks with hand-built header pages: both
// versions, damaged bad-page lists, planning for targets of every sector
// size, and the header that Format writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/swap/linux_swap_processor.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/mem_disk.h"

namespace {

using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe32;
using resizer::FormatParameters;
using resizer::LinuxSwapProcessor;
using ResizerTest::RaisedNumber;
using ResizerTest::RaisedText;
using TestSupport::MemDisk;

// Compared against the number RaisedNumber returns, so the tests tell this refusal apart from the
// other errors by code and not by text.
constexpr uint32_t kNotSwap = 0x70005;  // InvalidFileSystem: "Invalid format"

// A version-1 header page at the start of the disk.
void Version1(MemDisk& disk, uint32_t last_page, const std::vector<uint32_t>& bad,
              uint32_t version = 1) {
    // The fields sit at fixed offsets in one 4096-byte page: version at 1024, last page at 1028,
    // bad-page count at 1032, the list from 1536, and the signature in the last ten bytes, 4086 to
    // 4095. The signature goes in last, so an overlong list cannot damage it.
    uint8_t* p = disk.Bytes(0);
    std::memset(p, 0, 4096);
    PutLe32(p + 1024, version);
    PutLe32(p + 1028, last_page);
    PutLe32(p + 1032, uint32_t(bad.size()));
    for (size_t i = 0; i < bad.size(); ++i) PutLe32(p + 1536 + i * 4, bad[i]);
    std::memcpy(p + 4086, "SWAPSPACE2", 10);
}

// Keeps the processor next to the outcome of opening it, so a test can check the error first and
// then ask the same processor for its counts. An error of 0 means that the superblock was
// accepted.
struct Opened {
    LinuxSwapProcessor p;
    uint32_t error = 0;
};

void Open(Opened& o, MemDisk& disk, uint64_t sectors) {
    // The sector size is passed as 0 because a disk is given; tests without a disk pass the size
    // explicitly.
    o.p.SetPlacement(&disk, 0, 0, sectors, nullptr, nullptr, nullptr);
    o.error = RaisedNumber([&] { o.p.ReadSuperblock(); });
}

TEST(LinuxSwapRecognition, Version1Headers) {
    struct Case {
        const char* what;
        uint32_t last_page;
        std::vector<uint32_t> bad;
        uint32_t version;
        uint32_t error;
        // Pages left once the header page and the bad pages are taken off: last page 99 means 100
        // pages, less the header, less three bad ones, gives 96.
        uint64_t free_blocks;
    };
    // Bad pages must lie between 1 and the last page, without repeats, and leave something to use.
    // With last page 99, page 100 is the first one outside. With last page 2, marking pages 1 and
    // 2 bad leaves just the header. A newer version has its own error number, as the signature
    // still matches.
    const std::vector<Case> cases = {
        {"two pages", 1, {}, 1, 0, 1},
        {"one page", 0, {}, 1, kNotSwap, 0},
        {"bad pages", 99, {5, 7, 50}, 1, 0, 96},
        {"bad page 0", 99, {0}, 1, kNotSwap, 0},
        {"bad page at the end", 99, {100}, 1, kNotSwap, 0},
        {"bad page far past the end", 99, {0xFFFFFFF0u}, 1, kNotSwap, 0},
        {"duplicate bad page", 99, {5, 9, 5}, 1, kNotSwap, 0},
        {"version 0 in a version-1 header", 99, {}, 0, kNotSwap, 0},
        {"newer version", 99, {}, 2, 0x7000a, 0},
        {"every usable page bad", 2, {1, 2}, 1, kNotSwap, 0},
    };
    for (const Case& c : cases) {
        // 1000 sectors hold 125 pages, so the largest area in the table, 100 pages or 800 sectors,
        // fits and size is not what gets a case refused.
        MemDisk disk(1000);
        Version1(disk, c.last_page, c.bad, c.version);
        Opened o;
        Open(o, disk, 1000);
        EXPECT_EQ(o.error, c.error) << c.what;
        if (c.error == 0) {
            EXPECT_EQ(o.p.BlockCount(), uint64_t(c.last_page) + 1) << c.what;
            EXPECT_EQ(o.p.BadBlocks(), c.bad.size()) << c.what;
            EXPECT_EQ(o.p.FreeBlocks(), c.free_blocks) << c.what;
            EXPECT_EQ(o.p.FsSectors(), (uint64_t(c.last_page) + 1) * 8) << c.what;
        }
    }
    // A bad-page list longer than the page holds is not swap.
    MemDisk disk(1000);
    Version1(disk, 99, {});
    // The list has room for (4086 - 1536) / 4 = 637 whole entries. 638 entries would end at byte
    // 4088, two bytes into the signature.
    PutLe32(disk.Bytes(0) + 1032, 638);
    Opened o;
    Open(o, disk, 1000);
    EXPECT_EQ(o.error, kNotSwap);
}

TEST(LinuxSwapRecognition, Version0Bitmap) {
    MemDisk disk(1000);
    uint8_t* p = disk.Bytes(0);
    // In version 0 the page starts with a bitmap, lowest bit first, where a set bit marks a usable
    // page. Page 50 is bit 2 of byte 6 and stays clear to stand for a bad page; bit 0, the header
    // page itself, stays clear too.
    for (uint32_t i = 1; i <= 100; ++i)
        if (i != 50) p[i / 8] |= uint8_t(1u << (i % 8));
    std::memcpy(p + 4086, "SWAP-SPACE", 10);
    Opened o;
    Open(o, disk, 1000);
    ASSERT_EQ(o.error, 0u);
    // The size comes from the highest set bit: page 100 gives 101 pages. Less the header and page
    // 50, 99 are free, and 101 pages of 8 sectors make 808.
    EXPECT_EQ(o.p.BlockCount(), 101u);
    EXPECT_EQ(o.p.BadBlocks(), 1u);
    EXPECT_EQ(o.p.FreeBlocks(), 99u);
    EXPECT_EQ(o.p.FsSectors(), 808u);
    EXPECT_EQ(o.p.DirectoryCount(), 0u);

    // No usable page at all is not swap.
    std::memset(p, 0, 4086);
    // The clearing stops at byte 4086, so the signature is still there and the empty bitmap alone
    // causes the refusal.
    Opened empty;
    Open(empty, disk, 1000);
    EXPECT_EQ(empty.error, kNotSwap);
}

TEST(LinuxSwapRecognition, SizesAndSignatures) {
    // An area larger than its partition stops detection.
    MemDisk disk(1000);
    // 200 pages need 1600 sectors, and the partition has 1000. The signature is good, so the error
    // differs from the one for a page that is not swap.
    Version1(disk, 199, {});
    Opened big;
    Open(big, disk, 1000);
    EXPECT_EQ(big.error, 0x70006u);
    // Less than a page, a sector size that does not divide a page, or no
    // signature: not swap.
    Opened small;
    // Seven sectors are 3584 bytes, less than one page. The oversized header is still on the disk,
    // yet the answer is kNotSwap and not the size error.
    Open(small, disk, 7);
    EXPECT_EQ(small.error, kNotSwap);
    std::memcpy(disk.Bytes(0) + 4086, "SWAPSPACE3", 10);
    Opened other;
    Open(other, disk, 1000);
    EXPECT_EQ(other.error, kNotSwap);
    LinuxSwapProcessor odd;
    // No disk is given, so the refusal has to come from the sector size: 4096 is not a multiple of
    // 1536.
    odd.SetPlacement(nullptr, 1536, 0, 100, nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedNumber([&] { odd.ReadSuperblock(); }), kNotSwap);
    // 4096-byte sectors: one sector per page.
    MemDisk large(64, 4096);
    std::memset(large.Bytes(0), 0, 4096);
    PutLe32(large.Bytes(0) + 1024, 1);
    PutLe32(large.Bytes(0) + 1028, 63);
    std::memcpy(large.Bytes(0) + 4086, "SWAPSPACE2", 10);
    LinuxSwapProcessor q;
    q.SetPlacement(&large, 0, 0, 64, nullptr, nullptr, nullptr);
    // ReadSuperblock returns the length of the area in sectors, which equals the page count here
    // because a sector is a page.
    EXPECT_EQ(q.ReadSuperblock(), 64u);
    EXPECT_EQ(q.SectorsPerBlock(), 1u);
}

TEST(LinuxSwapPlan, TargetSizes) {
    struct Case {
        uint32_t sector_size;
        uint64_t partition;
        bool minimal;
        uint8_t forced;
        uint64_t pages;  // 0: "Format impossible"
    };
    // Pages are the partition's sectors divided by the sectors per page, rounded down: 1000 / 8 =
    // 125 and 100 / 2 = 50. 15 sectors give one page, and an area needs two, the header and one to
    // use; the minimal size is that same two. A forced block size passes when it equals the 8
    // sectors of a page. 2^40 sectors would give 2^37 pages, so the plan is capped at 0xFFFFFF.
    for (const Case& c :
         {Case{512, 1000, false, 0, 125}, Case{512, 1000, true, 0, 2},
          Case{4096, 8192, false, 0, 8192}, Case{2048, 100, false, 0, 50},
          Case{512, 15, false, 0, 0}, Case{512, 16, false, 0, 2}, Case{512, 1000, false, 8, 125},
          Case{512, 1000, false, 1, 0}, Case{1536, 1000, false, 0, 0},
          Case{512, uint64_t(1) << 40, false, 0, 0xFFFFFF}}) {
        LinuxSwapProcessor source, target;
        // Planning works from the sector size and the partition length, so no disk is needed; the
        // source is not opened either.
        target.SetPlacement(nullptr, c.sector_size, 0, c.partition, nullptr, nullptr, nullptr);
        FormatParameters p;
        p.minimal = c.minimal;
        p.forcedBlockSize = c.forced;
        if (c.pages == 0) {
            EXPECT_EQ(RaisedText([&] { target.CalculateParameters(p, &source); }),
                      "Format impossible")
                << c.sector_size << " " << c.partition;
            continue;
        }
        target.CalculateParameters(p, &source);
        EXPECT_EQ(target.BlockCount(), c.pages) << c.sector_size << " " << c.partition;
        EXPECT_EQ(target.FsSectors(), c.pages * (4096 / c.sector_size));
        // A planned area has no bad pages, so the header is the one page that is not free.
        EXPECT_EQ(target.FreeBlocks(), c.pages - 1);
        EXPECT_EQ(target.SectorsPerBlock(), 4096 / c.sector_size);
    }
    // A source of another type cannot become swap.
    ResizerTest::ScriptedProcessor<resizer::kFsExt2> ext2;
    LinuxSwapProcessor target;
    // The same placement gives 125 pages in the table above, which leaves the source's type as the
    // reason for the refusal.
    target.SetPlacement(nullptr, 512, 0, 1000, nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedText([&] { target.CalculateParameters(FormatParameters{}, &ext2); }),
              "Resize impossible");
}

TEST(LinuxSwapCopy, WritesOneFreshHeaderPage) {
    // A version-0 source with stale bytes becomes a version-1 area sized
    // for the target; nothing beyond the header page is written.
    MemDisk disk(3000);
    uint8_t* p = disk.Bytes(0);
    for (uint32_t i = 1; i <= 60; ++i) p[i / 8] |= uint8_t(1u << (i % 8));
    std::memcpy(p + 4086, "SWAP-SPACE", 10);
    // Fills the whole target, sectors 1000 to 2999, so that any sector the copy leaves alone can
    // be recognised afterwards.
    std::memset(disk.Bytes(1000), 0xA5, 2000 * 512);
    Opened source;
    Open(source, disk, 1000);
    ASSERT_EQ(source.error, 0u);
    LinuxSwapProcessor target;
    uint64_t last_done = 0, last_total = 0;
    target.SetPlacement(
        &disk, 0, 1000, 2000, nullptr,
        [&](uint64_t d, uint64_t t) {
            last_done = d;
            last_total = t;
        },
        nullptr);
    target.CalculateParameters(FormatParameters{}, &source.p);
    // Drops the transfers made while opening the source, so the next log holds those of Resize
    // alone.
    disk.TakeLog();
    target.Resize(source.p);
    const auto log = disk.TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, 1000u);
    EXPECT_EQ(log[0].count, 8u);
    EXPECT_EQ(last_done, 8u);
    EXPECT_EQ(last_total, 8u);
    const uint8_t* h = disk.Bytes(1000);
    EXPECT_EQ(GetLe32(h + 1024), 1u);
    // The 2000 target sectors make 250 pages, so the last is 249; the source's own 61 pages play
    // no part.
    EXPECT_EQ(GetLe32(h + 1028), 249u);
    EXPECT_EQ(GetLe32(h + 1032), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 4086), 10), "SWAPSPACE2");
    // Zero shows a freshly built page: the fill would leave 0xA5 here, and the source's bitmap
    // would leave 0xFE.
    EXPECT_EQ(h[0], 0u);
    // Sector 1008 is the first one after the 8-sector header page.
    EXPECT_EQ(disk.Bytes(1008)[0], 0xA5);
    // The area it wrote opens again.
    Opened back;
    back.p.SetPlacement(&disk, 0, 1000, 2000, nullptr, nullptr, nullptr);
    EXPECT_EQ(back.p.ReadSuperblock(), 2000u);
    EXPECT_EQ(back.p.FreeBlocks(), 249u);
}

TEST(LinuxSwapImage, OnlyTheHeaderPage) {
    MemDisk disk(1000);
    Version1(disk, 124, {3});
    Opened o;
    Open(o, disk, 1000);
    ASSERT_EQ(o.error, 0u);
    Bitmap used;
    o.p.GetBitmap(used);
    // The area has 125 pages, but the bitmap covers just page 0, since the contents of swap pages
    // are not part of an image.
    EXPECT_EQ(used.Size(), 1u);
    EXPECT_TRUE(used.Test(0));
    EXPECT_EQ(RaisedText([&] { o.p.SetLabel(FormatParameters{}); }), "Unable to set volume label");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(o.p.VolumeId()[i], 0) << i;
}

}  // namespace
