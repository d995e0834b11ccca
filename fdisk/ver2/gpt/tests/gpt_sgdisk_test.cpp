// GPT disks made by sgdisk, loaded from either copy, changed and flushed by
// the table object, then judged by sgdisk --verify and sfdisk --dump; cmp
// finds every byte outside the two headers and arrays unchanged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "fdisk/ver2/gpt/gpt_partitions.h"
#include "fdisk/ver2/mbr/mbr_disk.h"
#include "fdisk/ver2/mbr/tests/table_tools.h"
#include "processor/byte_order.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

namespace {

using namespace Fdisk::Gpt;
using Fdisk::Guid;
using namespace TestSupport;
namespace Err = Fdisk::Err;

// Sector numbers in the tests follow from this 512-byte sector count: LBA 0 is the protective MBR,
// 1 the primary header, 2 to 33 its array, 34 the first usable LBA. At the end, 262110 is the last
// usable LBA, 262111 to 262142 the alternate array and 262143 the alternate header.
constexpr uint64_t kDisk = 262144;  // 128 MiB

// The return leaves whatever function the macro is expanded in, so it belongs directly in a test
// body, ahead of any work. In a helper it would end the helper and let the test run on without its
// tools.
#define REQUIRE_SGDISK()                                 \
    do {                                                 \
        if (!TestSupport::RequireTool("sgdisk")) return; \
        if (!TestSupport::RequireTool("sfdisk")) return; \
        if (!TestSupport::RequireTool("cmp")) return;    \
    } while (0)

// Twelve partitions made by sgdisk, in an order that leaves their slots
// out of start order.
ImageDisk MakeGpt(const TempDir& dir, const std::string& name) {
    // The image object made in the braces is gone before sgdisk opens the file by path, and the
    // image is opened afresh once sgdisk has written it.
    const std::string path = dir.File(name);
    { ImageDisk::Create(path, kDisk); }
    std::vector<std::string> args = {"--clear"};
    for (int i = 12; i >= 1; --i) {
        // Partition i takes 4096 sectors at a step of 8192, so an equal gap follows it. Partition
        // 1 is 2048 to 6143, partition 2 is 10240 to 14335 and partition 12 is 92160 to 96255.
        // Several tests compute their LBAs from this spacing, so changing it moves their overlaps
        // and free places.
        const uint64_t first = 2048 + uint64_t(i - 1) * 8192;
        args.push_back("--new=" + std::to_string(i) + ":" + std::to_string(first) + ":" +
                       std::to_string(first + 4095));
        args.push_back("--change-name=" + std::to_string(i) + ":part" + std::to_string(i));
        args.push_back("--typecode=" + std::to_string(i) + ":" + (i % 2 ? "8300" : "0700"));
    }
    std::string err;
    // An ASSERT cannot be used here because the function returns a value. If sgdisk fails, the
    // test is marked failed but still receives the image.
    EXPECT_EQ(Sgdisk(path, args, &err), 0) << err;
    return ImageDisk::Open(path);
}

std::vector<DumpRow> Rows(const GptPartitions& t) {
    std::vector<DumpRow> rows;
    for (const GptEntry& e : t.Entries()) {
        DumpRow r;
        r.start = e.first_lba;
        // The last LBA is inclusive, hence the 1: 2048 to 6143 gives 4096 sectors.
        r.size = e.last_lba - e.first_lba + 1;
        r.type = GuidText(e.type);
        r.uuid = GuidText(e.unique);
        std::u16string n = e.Name();
        // UTF-16 units are narrowed one by one to char, which keeps ASCII names intact. A test
        // with other names would need a real conversion before comparing with sfdisk's text.
        r.name.assign(n.begin(), n.end());
        rows.push_back(r);
    }
    return rows;
}

// Rows() keeps the order of Entries(), which is by start LBA, while sfdisk has an order of its
// own. Sorting by start makes the two lists comparable element by element.
std::vector<DumpRow> SortedDump(const std::string& path) {
    auto rows = SfdiskDump(path);
    std::sort(rows.begin(), rows.end(),
              [](const DumpRow& a, const DumpRow& b) { return a.start < b.start; });
    return rows;
}

// Header and array sectors of both copies.
std::vector<std::pair<uint64_t, uint64_t>> TableBytes(uint64_t sectors, uint32_t ss) {
    // An array of 128 entries of 128 bytes is 16384 bytes: 32 sectors of 512 or 4 of 4096.
    const uint64_t n = 16384 / ss;
    // Byte ranges, the end being one past the last byte. For 512-byte sectors the first is 512 to
    // 17408, that is LBA 1 to 33, and the second covers the last 33 sectors. LBA 0 lies in
    // neither, so a changed protective MBR is reported as a difference.
    return {{ss, (n + 2) * ss}, {(sectors - n - 1) * ss, sectors * ss}};
}

TEST(GptSgdiskIntegration, LoadsEntriesSortedWithTheirGuidsAndNames) {
    REQUIRE_SGDISK();
    TempDir dir;
    ImageDisk disk = MakeGpt(dir, "d.img");
    // The table begins at LBA 1, behind the MBR. The length 0xFFFFFFFF is more than the disk holds
    // and means up to the disk's end, so the alternate header is expected in the last sector.
    GptPartitions t(&disk, 1, 0xFFFFFFFF);
    // Load() returns an error object that tests true on failure, so ASSERT_FALSE means the load
    // succeeded.
    ASSERT_FALSE(t.Load());
    EXPECT_FALSE(t.FromAlternate());
    EXPECT_EQ(Rows(t), SortedDump(disk.Path()));
    EXPECT_EQ(t.Entries().size(), 12u);
    EXPECT_EQ(t.FirstUsable(), 34u);
    EXPECT_EQ(t.LastUsable(), kDisk - 34);
    // The header CRC that sgdisk wrote is zlib's CRC-32 of the header.
    const auto sector = disk.ReadBytes(512, 92);
    std::vector<uint8_t> h(sector.begin(), sector.end());
    // The CRC field, bytes 16 to 19, counts as zero while the header's CRC is computed. Leaving
    // the stored value in place would give a different sum.
    std::fill(h.begin() + 16, h.begin() + 20, 0);
    EXPECT_EQ(t.GetHeader().header_crc, uint32_t(crc32(0, h.data(), 92)));
    EXPECT_EQ(t.GetHeader().ComputeCrc(), t.GetHeader().header_crc);
}

// Given from the disk's first sector, the table is read from its header at
// LBA 1, as from 1.
TEST(GptSgdiskIntegration, ATableFromSectorZeroReadsTheHeaderBehindTheProtectiveMbr) {
    REQUIRE_SGDISK();
    TempDir dir;
    ImageDisk disk = MakeGpt(dir, "z.img");
    // Both the open-ended length and the exact sector count of the whole disk must lead to the
    // same header.
    for (const uint64_t length : {uint64_t(0xFFFFFFFF), uint64_t(kDisk)}) {
        GptPartitions t(&disk, 0, length);
        ASSERT_FALSE(t.Load()) << length;
        EXPECT_FALSE(t.FromAlternate()) << length;
        EXPECT_EQ(t.GetHeader().my_lba, 1u);
        EXPECT_EQ(t.GetHeader().alternate_lba, kDisk - 1);
        EXPECT_EQ(Rows(t), SortedDump(disk.Path()));
    }
}

// One damaged byte and what Load() should make of it. An offset of 0 selects the case that damages
// both headers instead of flipping byte 0.
struct Damage {
    const char* name;
    uint64_t offset;  // byte flipped
    bool loads;
    bool from_alternate;
};

TEST(GptSgdiskIntegration, DamagedCopiesAndTheRepairOfTheNextFlush) {
    REQUIRE_SGDISK();
    // Damage to one copy must leave the table loadable from the other. The array case hits byte
    // 3584, in slot 20, beyond the twelve used ones: no entry changes, so the array's CRC alone
    // gives it away.
    const Damage cases[] = {
        {"primary header CRC", 512 + 100 - 90, true, true},  // a byte inside the 92
        {"primary header signature", 512, true, true},
        {"primary entry array", 2 * 512 + 128 * 20, true, true},  // an unused slot
        {"alternate header", (kDisk - 1) * 512 + 30, true, false},
        {"both headers", 0, false, false},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImageDisk disk = MakeGpt(dir, "d.img");
        // Taken before the damage, so that the repaired table is compared with what sgdisk first
        // wrote.
        const auto rows = SortedDump(disk.Path());
        auto flip = [&](uint64_t at) {
            // XOR with a nonzero value changes the byte whatever it held before.
            uint8_t b = disk.ReadBytes(at, 1)[0] ^ 0x5A;
            disk.WriteBytes(at, &b, 1);
        };
        if (c.offset)
            flip(c.offset);
        else {
            flip(512 + 40);
            flip((kDisk - 1) * 512 + 40);
        }
        GptPartitions t(&disk, 1, 0xFFFFFFFF);
        const Common::Error e = t.Load();
        if (!c.loads) {
            EXPECT_EQ(e.Code(), Err::GptNoValidCopy);
            continue;
        }
        ASSERT_FALSE(e);
        EXPECT_EQ(t.FromAlternate(), c.from_alternate);
        // These hold for a table read from the alternate copy too. On disk that header gives its
        // own place as the last sector, so the loaded header has to be turned back to the
        // primary's point of view.
        EXPECT_EQ(t.GetHeader().my_lba, 1u);
        EXPECT_EQ(t.GetHeader().entry_lba, 2u);
        EXPECT_EQ(t.GetHeader().alternate_lba, kDisk - 1);
        EXPECT_EQ(Rows(t).size(), 12u);
        // The rename gives Flush() a change to write. Writing it must also restore the damaged
        // copy, otherwise sgdisk's verification below would report a problem.
        t.SetName(t.Entries()[0].unique, u"renamed");
        t.Flush();
        std::string report;
        EXPECT_TRUE(SgdiskVerify(disk.Path(), &report)) << report;
        auto expected = rows;
        expected[0].name = "renamed";
        EXPECT_EQ(SortedDump(disk.Path()), expected);
    }
}

TEST(GptSgdiskIntegration, EditsKeepBothCopiesValidAndOtherBytesAlone) {
    REQUIRE_SGDISK();
    TempDir dir;
    ImageDisk disk = MakeGpt(dir, "d.img");
    // The reference copy is made before the table object exists, so any byte it writes shows up in
    // the comparison.
    const std::string before = dir.File("before.img");
    std::filesystem::copy_file(disk.Path(), before);
    GptPartitions t(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(t.Load());
    // Each index below refers to the list as the preceding edits left it. The new entry starts at
    // 100352, behind partition 12, and so does not shift the others. Removing index 3 drops
    // partition 4, and the entry moved to LBA 40 stays first, so indexes 1 and 2 are still
    // partitions 2 and 3.
    const Guid added = t.AddEntry(2048 + 12 * 8192, 10000, Types::BasicData(), u"new one");
    t.RemoveEntry(t.Entries()[3].unique);
    t.MoveEntry(t.Entries()[0].unique, 40, 2000);  // exactly where asked
    t.SetType(t.Entries()[1].unique, Types::EfiSystem());
    t.SetHardwarePart(t.Entries()[2].unique, true);
    t.Flush();
    std::string report;
    ASSERT_TRUE(SgdiskVerify(disk.Path(), &report)) << report;
    EXPECT_EQ(SortedDump(disk.Path()), Rows(t));
    EXPECT_EQ(t.Entries()[0].first_lba, 40u);
    EXPECT_EQ(t.Entries()[0].last_lba, 2039u);
    EXPECT_EQ(t.Entries().back().unique, added);
    std::string why;
    // Both headers and arrays may differ; the MBR and the partitions' contents may not. Moving an
    // entry therefore changes the table and copies no data.
    EXPECT_TRUE(SameOutside(before, disk.Path(), TableBytes(kDisk, 512), &why)) << why;
    // Every partition keeps its number: the moved one stays in slot 0, the
    // removed one's slot 3 is empty, the added one took slot 12, the first
    // free when it was added; zeros after it.
    const auto array = disk.ReadBytes(2 * 512, 128 * 128);
    auto zero = [&](size_t from, size_t to) {
        return std::all_of(array.begin() + from, array.begin() + to,
                           [](uint8_t b) { return b == 0; });
    };
    EXPECT_EQ(GptEntry::Decode(array.data()).first_lba, 40u);
    EXPECT_EQ(GptEntry::Decode(array.data() + 128).first_lba, t.Entries()[1].first_lba);
    EXPECT_TRUE(zero(3 * 128, 4 * 128)) << "the removed partition's slot";
    EXPECT_TRUE(GptEntry::Decode(array.data() + 12 * 128).unique == added);
    EXPECT_TRUE(zero(13 * 128, array.size()));

    GptPartitions again(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(again.Load());
    EXPECT_EQ(Rows(again), Rows(t));
    // Bit 0 is the hardware-part flag. Rows() does not carry attributes, so the comparison above
    // would miss its loss.
    EXPECT_EQ(again.Entries()[2].attributes & 1, 1u);
}

// sgdisk's partition numbers after edits: a table written back keeps every
// partition at its number, a new one takes the lowest free number, and all
// 128 slots can be used.
TEST(GptSgdiskIntegration, PartitionsKeepTheirNumbersAndEverySlotCanBeUsed) {
    REQUIRE_SGDISK();
    TempDir dir;
    const std::string path = dir.File("n.img");
    { ImageDisk::Create(path, kDisk); }
    // Number 2 first on the disk, then 1, then 3.
    std::string err;
    // A start of 0 lets sgdisk choose. With 4 MiB being 8192 sectors, number 2 lands at 2048,
    // number 1 at 10240 and number 3 at 18432.
    ASSERT_EQ(Sgdisk(path, {"--clear", "--new=2:2048:+4M", "--new=1:0:+4M", "--new=3:0:+4M"}, &err),
              0)
        << err;
    // Maps start LBA to partition number as sgdisk prints it. It reads the image file, so edits
    // must be flushed before a call.
    auto numbers = [&] {
        std::map<uint64_t, uint32_t> out;  // start: number
        std::istringstream text(TestSupport::RunTool({"sgdisk", "-p", path}).out);
        for (std::string line; std::getline(text, line);) {
            std::istringstream words(line);
            uint32_t n = 0;
            uint64_t first = 0;
            // Partition rows begin with two numbers; headings and summary lines fail the
            // extraction and are passed over.
            if (words >> n >> first) out[first] = n;
        }
        return out;
    };
    const std::map<uint64_t, uint32_t> before = numbers();
    ASSERT_EQ(before.size(), 3u);
    ImageDisk disk = ImageDisk::Open(path);
    GptPartitions t(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(t.Load());
    // The one numbered 1 (the second on the disk) goes; a new one at the end
    // takes number 1.
    t.RemoveEntry(t.Entries()[1].unique);
    // The first sector behind number 3, 26624.
    const uint64_t start = 2048 + 3 * 8192;
    t.AddEntry(start, 8192, Types::BasicData(), u"new");
    t.Flush();
    std::string report;
    ASSERT_TRUE(SgdiskVerify(path, &report)) << report;
    std::map<uint64_t, uint32_t> expected = before;
    // The removed partition began at 10240. Its number goes to the new one at the far end, while 2
    // and 3 keep theirs.
    expected.erase(2048 + 8192);
    expected[start] = 1;
    EXPECT_EQ(numbers(), expected);

    // Filled to 128 entries, one more is refused.
    for (uint64_t i = 0; t.Entries().size() < 128; ++i)
        t.AddEntry(start + 8192 + i * 8, 8, Types::BasicData(), u"x");
    // The three entries are joined by 125 small ones, from 34816 to 35815. LBA 200000 is still
    // free, so the refusal comes from the number of entries and not from an overlap.
    EXPECT_THROW(t.AddEntry(200000, 8, Types::BasicData(), u"x"), Error);
    t.Flush();
    ASSERT_TRUE(SgdiskVerify(path, &report)) << report;
    EXPECT_EQ(numbers().size(), 128u);
}

// An edit run on a freshly loaded table, and the code of the Error it must throw.
struct Refusal {
    const char* name;
    std::function<void(GptPartitions&)> edit;
    uint32_t error;
};

TEST(GptSgdiskIntegration, RefusedEntriesLeaveTheTableAsItWas) {
    REQUIRE_SGDISK();
    // The bounds are tried one sector too far. 101 sectors from 262011 end at 262111, one past the
    // last usable LBA, and 101 from 1948 end at 2048, where partition 1 starts. The move to 8192
    // to 12287 runs into partition 2 at 10240. The last case passes a type GUID where a unique
    // GUID is looked up, so no entry matches.
    const Refusal cases[] = {
        {"before the first usable LBA",
         [](GptPartitions& t) { t.AddEntry(10, 100, Types::BasicData(), u"x"); }, Err::GptOverlap},
        {"of no sectors", [](GptPartitions& t) { t.AddEntry(200000, 0, Types::BasicData(), u"x"); },
         Err::GptEmptyEntry},
        {"with a zero type", [](GptPartitions& t) { t.AddEntry(200000, 10, Guid(), u"x"); },
         Err::GptEmptyEntry},
        {"one sector past the last usable LBA",
         [](GptPartitions& t) { t.AddEntry(kDisk - 34 - 99, 101, Types::BasicData(), u"x"); },
         Err::GptOverlap},
        {"touching the next entry",
         [](GptPartitions& t) { t.AddEntry(2048 - 100, 101, Types::BasicData(), u"x"); },
         Err::GptOverlap},
        {"moved onto another",
         [](GptPartitions& t) { t.MoveEntry(t.Entries()[0].unique, 8192, 4096); }, Err::GptOverlap},
        {"removing a hardware part",
         [](GptPartitions& t) {
             // Setting the flag is itself accepted, and the removal must then throw. The
             // comparison of rows still holds because a row has no attributes.
             t.SetHardwarePart(t.Entries()[0].unique, true);
             t.RemoveEntry(t.Entries()[0].unique);
         },
         Err::GptHardwarePart},
        {"no such entry", [](GptPartitions& t) { t.RemoveEntry(Types::BasicData()); },
         Err::NoSuchPortion},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImageDisk disk = MakeGpt(dir, "d.img");
        GptPartitions t(&disk, 1, 0xFFFFFFFF);
        ASSERT_FALSE(t.Load());
        const auto rows = Rows(t);
        try {
            c.edit(t);
            // Reached if the edit did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), c.error) << std::hex << e.Code();
        }
        // A refused edit must check before it changes anything, so that the caller can carry on
        // with the same object.
        EXPECT_EQ(Rows(t), rows);
    }
    // One sector before the next entry is taken.
    TempDir dir;
    ImageDisk disk = MakeGpt(dir, "d.img");
    GptPartitions t(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(t.Load());
    // The counterparts of the refused cases, one sector shorter: 1948 to 2047 and 262011 to
    // 262110. An exception from either would fail the test.
    t.AddEntry(2048 - 100, 100, Types::BasicData(), u"x");
    t.AddEntry(kDisk - 34 - 99, 100, Types::BasicData(), u"y");
}

// A 32-bit little-endian value to store at a byte offset of the primary header.
struct BadHeader {
    const char* name;
    size_t offset;
    uint32_t value;
};

TEST(GptSgdiskIntegration, HeaderFieldsOutOfBoundsMakeTheCopyUnusable) {
    REQUIRE_SGDISK();
    // The last two cases set the upper half of a 64-bit LBA, which adds 2^32 to it. A count of
    // 2^31 times 128 bytes is 2^38, which wraps to 0 in 32-bit arithmetic, so a size check done in
    // 32 bits would let it through.
    const BadHeader cases[] = {
        {"header size beyond the sector", 12, 4096},
        {"header size below 92", 12, 60},
        {"entry size not 128", 84, 256},
        {"entry count of 2^31", 80, 0x80000000u},
        {"entry count of 0", 80, 0},
        {"last usable beyond the disk", 52, 1},  // high word of the last usable LBA
        {"entry array beyond the disk", 76, 1},  // high word of the array LBA
    };
    for (const BadHeader& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImageDisk disk = MakeGpt(dir, "d.img");
        // The primary header gets the bad field and a CRC that matches it:
        // only the bounds can refuse it. The alternate is damaged outright.
        std::vector<uint8_t> h = disk.ReadBytes(512, 512);
        Processor::Bytes::PutLe32(&h[c.offset], c.value);
        // The CRC covers as many bytes as the header claims, so the size is read after the bad
        // value is in place. A claim of 60 sums 60 bytes; 4096 is capped at the 512 that were
        // read.
        const uint32_t size = std::min<uint32_t>(Processor::Bytes::GetLe16(&h[12]), 512);
        std::fill(h.begin() + 16, h.begin() + 20, 0);
        const uint32_t crc = uint32_t(crc32(0, h.data(), size));
        Processor::Bytes::PutLe32(&h[16], crc);
        disk.WriteBytes(512, h.data(), h.size());
        const uint8_t zero[8] = {};
        // Wiping the alternate's signature rules out a fallback, which would otherwise hide that
        // the primary was refused.
        disk.WriteBytes((kDisk - 1) * 512, zero, 8);
        GptPartitions t(&disk, 1, 0xFFFFFFFF);
        EXPECT_EQ(t.Load().Code(), Err::GptNoValidCopy);
    }
}

TEST(GptSgdiskIntegration, OverlappingEntriesAreShownButRefuseChanges) {
    REQUIRE_SGDISK();
    TempDir dir;
    ImageDisk disk = MakeGpt(dir, "d.img");
    // Entry slot of partition 2 (sgdisk keeps slot = number - 1) now starts
    // inside partition 1; both CRCs are made to match so that only the
    // entries themselves tell.
    std::vector<uint8_t> array = disk.ReadBytes(2 * 512, 128 * 128);
    const uint64_t inside = 2048 + 100;
    // Slot 1 begins at byte 128 of the array and an entry's first LBA is at byte 32 of it. The new
    // start, 2148, lies within partition 1, which runs from 2048 to 6143.
    Processor::Bytes::PutLe64(&array[128 + 32], inside);
    disk.WriteBytes(2 * 512, array.data(), array.size());
    std::vector<uint8_t> h = disk.ReadBytes(512, 92);
    const uint32_t acrc = uint32_t(crc32(0, array.data(), uInt(array.size())));
    // The array's CRC has to go in first, since the header's own CRC covers this field.
    Processor::Bytes::PutLe32(&h[88], acrc);
    std::fill(h.begin() + 16, h.begin() + 20, 0);
    const uint32_t hcrc = uint32_t(crc32(0, h.data(), 92));
    Processor::Bytes::PutLe32(&h[16], hcrc);
    disk.WriteBytes(512, h.data(), h.size());
    const std::string before = dir.File("before.img");
    std::filesystem::copy_file(disk.Path(), before);

    GptPartitions t(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(t.Load());
    // The alternate still holds the entries without an overlap. The primary is taken all the same:
    // its checksums match, and overlap does not make a copy unusable.
    EXPECT_FALSE(t.FromAlternate());
    EXPECT_EQ(t.Entries().size(), 12u);
    EXPECT_EQ(t.Damaged(), "entries overlap");
    try {
        // Entry 5 has no part in the overlap. The refusal applies to the table as a whole, even
        // for a change of name.
        t.SetName(t.Entries()[5].unique, u"x");
        ADD_FAILURE() << "a damaged table took a change";
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), Err::GptEntriesDamaged);
    }
    t.Flush();
    std::string why;
    // With no ranges given, no byte of the image may differ, so Flush() after a refused change
    // must leave the disk alone.
    EXPECT_TRUE(SameOutside(before, disk.Path(), {}, &why)) << why;
}

TEST(GptSgdiskIntegration, NewTableAndProtectiveMbrOnABlankDisk) {
    REQUIRE_SGDISK();
    for (uint32_t ss : {512u, 4096u}) {
        SCOPED_TRACE(ss);
        if (std::string why; !CanUseSectorSize(ss, &why)) {
            // Without 512-byte sectors the whole test is skipped; without 4096-byte ones the loop
            // just passes over that size.
            if (ss == 512) GTEST_SKIP() << why;
            std::cout << "4096-byte sectors skipped: " << why << "\n";
            continue;
        }
        TempDir dir;
        // An eighth of the sectors at eight times the size keeps the disk at 128 MiB.
        const uint64_t sectors = ss == 512 ? kDisk : kDisk / 8;
        ImageDisk disk = ImageDisk::Create(dir.File("d.img"), sectors, ss);
        // The MBR and the GPT are written by separate objects. The GPT object starts at LBA 1, so
        // the protective MBR that sgdisk expects has to come from here.
        Fdisk::Mbr::MbrDisk mbr(&disk);
        mbr.InitProtective();
        ASSERT_FALSE(mbr.Commit());
        GptPartitions t(&disk, 1, 0xFFFFFFFF);
        t.Initialize();
        const uint64_t n = 16384 / ss;
        // With 512-byte sectors the usable area is 34 to 262110; with 4096-byte ones, where n is
        // 4, it is 6 to 32762.
        EXPECT_EQ(t.FirstUsable(), n + 2);
        EXPECT_EQ(t.LastUsable(), sectors - n - 2);
        // An empty table is shown as a single free region.
        EXPECT_EQ(t.GetLayout().size(), 1u);
        t.AddEntry(t.FirstUsable(), 1000, Types::BasicData(), u"data");
        t.Flush();
        EXPECT_EQ(SfdiskDump(disk.Path(), ss).size(), 1u);
        std::string report;
        EXPECT_TRUE(SgdiskVerify(disk.Path(), &report, ss)) << report;
        GptPartitions again(&disk, 1, 0xFFFFFFFF);
        ASSERT_FALSE(again.Load());
        EXPECT_FALSE(again.FromAlternate());
        // The array starts at LBA 2 and ends right before the first usable LBA: 2 + 32 = 34, or 2
        // + 4 = 6.
        EXPECT_EQ(again.GetHeader().entry_lba + n, again.FirstUsable() - 1 + 1);

        // Removal wipes both headers; the MBR loses its 0xEE entry only.
        GptPartitionsRemover remover(again);
        remover.Flush();
        // Parsed anew from the disk, so the protective entry is cleared from what was really
        // written there.
        Fdisk::Mbr::MbrDisk m2(&disk);
        ASSERT_FALSE(m2.Parse());
        m2.ClearProtective();
        ASSERT_FALSE(m2.Commit());
        GptPartitions gone(&disk, 1, 0xFFFFFFFF);
        EXPECT_EQ(gone.Load().Code(), Err::GptNoValidCopy);
        EXPECT_TRUE(SfdiskDump(disk.Path(), ss).empty());
    }
}

// Uses none of the external tools, so it runs where sgdisk is not installed.
TEST(GptTable, LayoutListsGapsAndNamesTheLastFreeRegion) {
    TempDir dir;
    ImageDisk disk = ImageDisk::Create(dir.File("d.img"), 10000);
    GptPartitions t(&disk, 1, 0xFFFFFFFF);
    t.Initialize();
    t.AddEntry(100, 50, Types::BasicData(), u"a");
    t.AddEntry(151, 10, Types::BasicData(), u"a name of more than thirty-six units long");
    const auto layout = t.GetLayout();
    // The five regions are free 34 to 99, "a" 100 to 149, free 150, the long-named entry 151 to
    // 160, and free 161 to 9966. The name is cut to the 36 UTF-16 units an entry has room for.
    ASSERT_EQ(layout.size(), 5u);
    EXPECT_TRUE(layout[0].IsFree());
    EXPECT_EQ(layout[0].first_lba, 34u);
    EXPECT_EQ(layout[0].last_lba, 99u);
    EXPECT_TRUE(layout[2].IsFree());  // the single sector 150
    EXPECT_EQ(layout[2].first_lba, 150u);
    EXPECT_EQ(layout[3].Name().size(), 36u);
    EXPECT_EQ(layout[4].Name(), u"Free space");
    EXPECT_EQ(layout[4].last_lba, 10000u - 34);
}

// Attribute bits other than bit 0 stay when the hardware-part flag is
// cleared, as sgdisk reads them back.
TEST(GptSgdiskIntegration, ClearingTheHardwarePartFlagKeepsTheOtherAttributeBits) {
    REQUIRE_SGDISK();
    TempDir dir;
    ImageDisk disk = MakeGpt(dir, "d.img");
    std::string err;
    // sgdisk sets the bits before the table is loaded, so they reach the object from the disk.
    ASSERT_EQ(
        Sgdisk(disk.Path(),
               {"--attributes=3:set:0", "--attributes=3:set:2", "--attributes=3:set:60"}, &err),
        0)
        << err;
    GptPartitions t(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(t.Load());
    // The unique GUID is kept as the key, since it identifies the entry in the later load as well.
    const Guid third = t.Entries()[2].unique;
    EXPECT_EQ(t.Entries()[2].attributes, (1ull << 60) | 4 | 1);
    EXPECT_THROW(t.RemoveEntry(third), Error);
    t.SetHardwarePart(third, false);
    t.Flush();
    const std::string shown =
        TestSupport::RunTool({"sgdisk", "--attributes=3:show", disk.Path()}).out;
    // sgdisk prints partition, bit and value, so 3:2:1 says that bit 2 of partition 3 is set.
    EXPECT_NE(shown.find("3:2:1 (legacy BIOS bootable)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("3:60:1 (read-only)"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("3:0:1"), std::string::npos) << shown;
    GptPartitions again(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(again.Load());
    EXPECT_EQ(again.Entries()[2].attributes, (1ull << 60) | 4);
    // The same removal that was refused while bit 0 was set now goes through.
    again.RemoveEntry(third);
}

// An entry whose type GUID is zero but whose other bytes are not is an
// entry, not an unused slot.
TEST(GptSgdiskIntegration, OnlyAnAllZeroSlotIsUnused) {
    REQUIRE_SGDISK();
    TempDir dir;
    ImageDisk disk = MakeGpt(dir, "d.img");
    GptPartitions t(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(t.Load());
    const Header h = t.GetHeader();
    // The index in Entries() follows the start LBA; the place in the on-disk array is given by the
    // slot.
    const uint32_t slot = t.Entries()[0].slot;
    // Zero the type of the entry in both arrays and make both copies valid
    // again.
    for (const bool primary : {true, false}) {
        GptPartitions copy(&disk, 1, 0xFFFFFFFF);
        // On the second pass the primary already has the zeroed type and the alternate does not.
        // The table must load in that state too.
        ASSERT_FALSE(copy.Load());
        // The alternate array occupies the 32 sectors right before the alternate header.
        const uint64_t array_lba = primary ? h.entry_lba : h.alternate_lba - 32;
        const uint64_t header_lba = primary ? h.my_lba : h.alternate_lba;
        std::vector<uint8_t> array = disk.ReadBytes(array_lba * 512, 32 * 512);
        // The type GUID is the first 16 bytes of an entry.
        std::fill_n(array.begin() + slot * 128, 16, uint8_t(0));
        disk.WriteBytes(array_lba * 512, array.data(), array.size());
        std::vector<uint8_t> header = disk.ReadBytes(header_lba * 512, 92);
        Processor::Bytes::PutLe32(&header[88], Crc32(array.data(), 128 * 128));
        // The field is cleared before the sum is taken, and the array's CRC is already in place,
        // because both are part of the 92 bytes.
        Processor::Bytes::PutLe32(&header[16], 0);
        Processor::Bytes::PutLe32(&header[16], Crc32(header.data(), 92));
        disk.WriteBytes(header_lba * 512, header.data(), header.size());
    }
    GptPartitions again(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(again.Load());
    EXPECT_TRUE(again.BothCopiesWhole());
    // Were the zero type taken as the mark of an unused slot, the list would have 11 entries and
    // the next flush could lose this one.
    ASSERT_EQ(again.Entries().size(), 12u);
    EXPECT_TRUE(again.Entries()[0].type.IsZero());
    EXPECT_FALSE(again.Entries()[0].IsFree());
}

// A disk that grew after its GPT was written: with the recorded extent the
// table keeps to it (usable area as recorded, the alternate copy where the
// header says); with 0xFFFFFFFF the alternate is looked for at the new end,
// is not there, and the primary copy is taken.
TEST(GptSgdiskIntegration, AGrownDiskKeepsTheRecordedExtent) {
    REQUIRE_SGDISK();
    TempDir dir;
    ImageDisk made = MakeGpt(dir, "d.img");
    const std::string path = made.Path();
    std::filesystem::resize_file(path, (kDisk + 8192) * 512);
    // Opened again so that the object works with the enlarged size.
    ImageDisk disk = ImageDisk::Open(path);
    {
        // A length of kDisk - 1 from LBA 1 ends at LBA 262143, the last sector of the disk before
        // it grew.
        GptPartitions t(&disk, 1, kDisk - 1);
        ASSERT_FALSE(t.Load());
        EXPECT_FALSE(t.FromAlternate());
        EXPECT_TRUE(t.BothCopiesWhole());
        EXPECT_EQ(t.LastUsable(), kDisk - 34);
        t.AddEntry(kDisk - 34 - 99, 100, Types::BasicData(), u"at the old end");
        // LBA 262144 exists on the grown disk but lies beyond the recorded usable area, so it is
        // refused.
        EXPECT_THROW(t.AddEntry(kDisk, 100, Types::BasicData(), u"past it"), Error);
        t.Flush();
        // The last sector of the grown disk, where an alternate header would appear if Flush()
        // went by the disk's size instead of the recorded extent.
        const std::vector<uint8_t> tail = disk.ReadBytes((kDisk + 8191) * 512, 512);
        EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; }));
        GptPartitions again(&disk, 1, kDisk - 1);
        ASSERT_FALSE(again.Load());
        EXPECT_TRUE(again.BothCopiesWhole());
        EXPECT_EQ(again.Entries().size(), 13u);
    }
    GptPartitions whole(&disk, 1, 0xFFFFFFFF);
    ASSERT_FALSE(whole.Load());
    EXPECT_FALSE(whole.FromAlternate());
    EXPECT_FALSE(whole.BothCopiesWhole());
    EXPECT_EQ(whole.LastUsable(), kDisk - 34);
}

}  // namespace
