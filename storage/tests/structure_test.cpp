// The partition structure of disks made with sfdisk: read, refresh,
// changed and written back, checked with sfdisk and byte comparison.
#include <gtest/gtest.h>

#include <cstring>

#include "processor/byte_order.h"
#include "storage/holder_finders.h"
#include "storage/holder_tree.h"
#include "storage/part_types.h"
#include "storage/partitions.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"
#include "testkit/tools.h"

using namespace Processor::Bytes;

namespace {

// 32 MiB: two primaries, a tight extended partition with three logical
// ones (one of them hidden NTFS).
const char* kLayout =
    "label: dos\n"
    "label-id: 0x0badcafe\n"
    "unit: sectors\n"
    "start=2048, size=4096, type=83\n"
    "start=8192, size=4096, type=7, bootable\n"
    "start=14336, size=18432, type=5\n"
    "start=16384, size=4096, type=b\n"
    "start=22528, size=4096, type=17\n"
    "start=28672, size=4096, type=83\n";

// Holds one image file and the computer started over it. The fixture releases c; d and the holders
// belong to that computer, so pointers taken before a Start must not be used after it. Tests call
// Make first, change the model, look at the image's bytes or sfdisk's dump, and call Start again
// where a change has to be read back from the disk instead of from memory.
class Structure : public ::testing::Test {
protected:
    // The image is named after the running test, so tests do not share a file. A null script skips
    // sfdisk. The default size gives 65536 sectors of 512 bytes, on which the expected numbers
    // rest.
    void Make(const char* script, uint64_t bytes = 32ull << 20) {
        if (!TestSupport::RequireTool("sfdisk")) return;
        path = TestSupport::MakeImage(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), bytes);
        ASSERT_FALSE(path.empty());
        if (script) {
            ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(path, script));
        }
        Start();
    }
    void Start() {
        if (c) c->release();
        c = TestSupport::StartImages({path});
        d = c->disk(1);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        if (c) c->release();
    }
    // Finds a partition by its absolute first sector, logical ones included, as the walk covers
    // the whole tree. If several matched, the last one visited would win; null means none did.
    holder* PartitionAt(uint64_t start) {
        holder* found = nullptr;
        for_each_in_tree(d->root, [&](holder* h) {
            if (h->is_partition() && h->start == start) found = h;
        });
        return found;
    }
    std::vector<holder*> FreeRegions() {
        std::vector<holder*> out;
        for (holder* h = d->holders.first; h; h = h->next)
            if (h->is_free()) out.push_back(h);
        return out;
    }

    std::string path;
    TestSupport::image_computer* c = nullptr;
    TestSupport::file_disk* d = nullptr;
};

}  // namespace

TEST_F(Structure, ReadsTheLayoutSfdiskMade) {
    Make(kLayout);
    // An h marks a hidden partition, so type 17 in the script is read as 07 with h. The extended
    // partition is not listed.
    EXPECT_EQ(TestSupport::Layout(d),
              (std::vector<std::string>{"2048:4096:83", "8192:4096:07", "16384:4096:0b",
                                        "22528:4096:07h", "28672:4096:83"}));
    EXPECT_EQ(d->nt_signature(), 0x0badcafeu);
    EXPECT_EQ(d->scheme_code(), 0u);
    EXPECT_TRUE(PartitionAt(8192)->is_active());
    EXPECT_FALSE(PartitionAt(2048)->is_active());
    EXPECT_EQ(PartitionAt(22528)->hiding_kind(), kHiddenByType);
    // Numbers: index + 1 for primaries, 5 on for logical partitions.
    EXPECT_EQ(PartitionAt(8192)->number(0), 2u);
    EXPECT_EQ(PartitionAt(16384)->number(0), 5u);
    // The third logical partition, so 5 + 2 = 7. With argument 1 the answer is 5, its place among
    // the five partitions.
    EXPECT_EQ(PartitionAt(28672)->number(0), 7u);
    EXPECT_EQ(PartitionAt(28672)->number(1), 5u);
    // Free regions from a track start to a cylinder end: the room between
    // the first extended boot record and its partition, and the end of the
    // disk.
    auto free_regions = FreeRegions();
    ASSERT_EQ(free_regions.size(), 2u);
    // A cylinder has 255 * 63 = 16065 sectors. The first extended boot record, at 14336, lies in
    // track 227, so the region starts with track 228 (14364) and ends with cylinder 0. The
    // extended partition ends at 32768, in track 520, so the second region starts with track 521
    // (32823) and runs to 64259. The incomplete last cylinder is left out.
    EXPECT_EQ(free_regions[0]->start, 228u * 63);
    EXPECT_EQ(free_regions[0]->end() - 1, 16064u);
    EXPECT_EQ(free_regions[1]->start, 2u * 16065 + 11 * 63);
    EXPECT_EQ(free_regions[1]->end() - 1, 4u * 16065 - 1);
    // The root still has one free entry for a primary, and the region lies behind the extended
    // partition, which can grow into it for a logical one.
    EXPECT_TRUE(is_creatable_primary(free_regions[1]));
    EXPECT_TRUE(is_creatable_logical(free_regions[1]));
    // The FAT32 partition has the first DOS letter only on a BIOS disk.
    EXPECT_EQ(PartitionAt(16384)->letter(0), kNoLetter);
}

TEST_F(Structure, RewritingEveryTableKeepsLayoutMbrAndData) {
    Make(kLayout);
    const auto before = TestSupport::ReadFile(path);
    // Marks every table, though none has changed, so that each is written again. Only the sectors
    // of extended boot records may then differ; sector 0 has to come out the same byte for byte.
    for_each_in_tree(d->root, [](holder* h) {
        if (h->is_table()) h->set_dirty(true);
    });
    Common::Error e;
    ASSERT_TRUE(refresh_partitions(c, kWalkWrite, d, &e));
    ASSERT_FALSE(e) << e.Describe().length();
    const auto after = TestSupport::ReadFile(path);
    std::vector<uint64_t> tables;
    for_each_in_tree(d->root, [&](holder* h) {
        if (h->is_table() && h->start != 0) tables.push_back(h->start);
    });
    for (uint64_t s : TestSupport::DifferingSectors(before, after))
        EXPECT_NE(std::find(tables.begin(), tables.end(), s), tables.end())
            << "sector " << s << " changed";
    EXPECT_EQ(std::memcmp(before.data(), after.data(), 512), 0) << "sector 0 must be unchanged";
    Start();
    EXPECT_EQ(TestSupport::Layout(d).size(), 5u);
    EXPECT_EQ(PartitionAt(22528)->hiding_kind(), kHiddenByType);
    // The boot record of the partition at 22528 lies 2048 sectors before it, at 20480. 446 is its
    // first entry and 4 the type byte within it.
    EXPECT_EQ(after[22528ull * 512 - 2048 * 512 + 446 + 4], 0x17) << "written back as 0x17";
}

TEST_F(Structure, WritingARootWithoutActiveEntryLeavesItInactive) {
    Make("label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=4096, type=b\n");
    const auto before = TestSupport::ReadFile(path);
    d->root_holder()->set_dirty(true);
    ASSERT_TRUE(refresh_partitions(c, kWalkWrite, d));
    const auto after = TestSupport::ReadFile(path);
    // The boot flags of the first two entries, at 446 and 462, are both 0. Writing must not choose
    // an entry to activate, or sector 0 would differ.
    EXPECT_EQ(TestSupport::DifferingSectors(before, after), std::vector<uint64_t>{});
    EXPECT_EQ(after[446], 0);
    EXPECT_EQ(after[446 + 16], 0);
}

// A pointer is a holder only while the model holds it: a partition, a
// table, a free region and a holder of the saved structure are found; a
// holder the model does not hold, and null, are not.
TEST_F(Structure, HoldersAreFoundByObjectOnlyWhileTheModelHoldsThem) {
    Make(kLayout);
    // Without sfdisk, Make returns early and there is no disk to look at. That return leaves only
    // Make, so the test has to stop by itself.
    if (IsSkipped()) return;
    ASSERT_FALSE(FreeRegions().empty());
    holder* saved_partition = nullptr;
    for_each_in_tree(d->saved_root, [&](holder* h) {
        if (!saved_partition && h->is_partition()) saved_partition = h;
    });
    ASSERT_NE(saved_partition, nullptr);
    for (holder* h : {PartitionAt(2048), PartitionAt(22528), static_cast<holder*>(d->root_holder()),
                      FreeRegions().front(), d->free_regions.first, saved_partition}) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(find_holder_by_object(h), h);
    }
    holder loose(d, 0, 1);
    EXPECT_EQ(find_holder_by_object(&loose), nullptr);
    EXPECT_EQ(find_holder_by_object(nullptr), nullptr);
}

TEST_F(Structure, CreatePrimaryWritesOnlySectorZero) {
    Make(kLayout);
    const auto before = TestSupport::ReadFile(path);
    // Cylinder 3 starts at 48195 and ends before 64260, within the image. Entries 0 to 2 hold two
    // primaries and the extended partition, so the new one gets index 3 and only sector 0 changes.
    partition_holder* p = create_partition(3 * 16065, 0, 16065, true, d, 0x83, nullptr, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->index, 3);
    EXPECT_EQ(p->identifier() % 2, 0u);
    const auto after = TestSupport::ReadFile(path);
    EXPECT_EQ(TestSupport::DifferingSectors(before, after), std::vector<uint64_t>{0});
    std::string dump = TestSupport::SfdiskDump(path);
    EXPECT_NE(dump.find("start=       48195, size=       16065, type=83"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("start=       28672, size=        4096, type=83"), std::string::npos);
}

TEST_F(Structure, CreateLogicalExtendsTheChain) {
    Make(kLayout);
    const auto before = TestSupport::ReadFile(path);
    // The new boot record goes 63 sectors before the partition, to 39937. The last record of the
    // chain, at 26624, gets a link to it. In sector 0 the extended partition grows from 18432 to
    // 33664 sectors, to end where the new partition does: 14336 + 33664 = 48000.
    partition_holder* p = create_partition(40000, 63, 8000, false, d, 0x0c, nullptr, true);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->is_primary());
    const auto after = TestSupport::ReadFile(path);
    for (uint64_t s : TestSupport::DifferingSectors(before, after))
        EXPECT_TRUE(s == 0 || s == 26624 || s == 40000 - 63) << "sector " << s << " changed";
    std::string dump = TestSupport::SfdiskDump(path);
    EXPECT_NE(dump.find("start=       14336, size=       33664, type=5"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("8 : start=       40000, size=        8000, type=c"), std::string::npos)
        << dump;
    EXPECT_EQ(TestSupport::Layout(d).back(), "40000:8000:0c");
}

TEST_F(Structure, CreateRefusals) {
    Make(kLayout);
    // Over an existing partition.
    EXPECT_EQ(create_partition(3000, 0, 100, true, d, 0x83, nullptr, false), nullptr);
    // A primary inside the extended partition.
    EXPECT_EQ(create_partition(32000, 0, 500, true, d, 0x83, nullptr, false), nullptr);
    // A logical whose extended partition would come to span the primary at 48195.
    ASSERT_NE(create_partition(48195, 0, 8000, true, d, 0x83, nullptr, true), nullptr);
    // The extended partition would have to reach from 14336 to 61000, across the primary just made
    // at 48195 to 56194. That primary also takes the last root entry, which is why 36000 is
    // refused below although its sectors are free.
    EXPECT_EQ(create_partition(60000, 63, 1000, false, d, 0x83, nullptr, false), nullptr);
    // Past the end of the disk.
    EXPECT_EQ(create_partition(65000, 0, 1000, true, d, 0x83, nullptr, false), nullptr);
    // The root is full now: another primary fails.
    EXPECT_EQ(create_partition(36000, 0, 1000, true, d, 0x83, nullptr, false), nullptr);
}

TEST_F(Structure, TablesCannotDescribePartitionsBeyond32Bits) {
    // A table entry holds start and size as 32-bit sector numbers, so it ends at 2 TiB although
    // the image has 3 TiB. 0x100000000 is one too many both as a start and as a size. The last
    // call passes, since it ends at 8192 + 0xFFFF0000 = 0xFFFF2000.
    Make("label: dos\nstart=2048, size=4096, type=83\n", 3ull << 40);
    EXPECT_EQ(create_partition(0x100000000ull, 0, 2048, true, d, 0x83, nullptr, false), nullptr);
    EXPECT_EQ(create_partition(8192, 0, 0x100000000ull, true, d, 0x83, nullptr, false), nullptr);
    EXPECT_EQ(create_partition(0x100000100ull, 63, 2048, false, d, 0x83, nullptr, false), nullptr);
    EXPECT_NE(create_partition(8192, 0, 0xFFFF0000ull, true, d, 0x83, nullptr, false), nullptr);
}

TEST_F(Structure, DeleteLogicalKeepsTheOthers) {
    Make(kLayout);
    const auto before = TestSupport::ReadFile(path);
    holder* h = PartitionAt(22528);
    ASSERT_NE(h, nullptr);
    partition_record rec;
    // The chain's boot records are at 14336, 20480 and 26624. Deleting this partition takes out
    // the middle one, so the first then links to the last; with the root, three tables remain.
    ASSERT_TRUE(h->delete_partition(true, false, &rec, false));
    EXPECT_NE(rec.identifier, 0u);
    const auto after = TestSupport::ReadFile(path);
    // Its record leaves the chain at once: the record before it takes its
    // link, and the emptied record itself is not written.
    EXPECT_EQ(TestSupport::DifferingSectors(before, after), std::vector<uint64_t>{14336});
    std::string dump = TestSupport::SfdiskDump(path);
    EXPECT_NE(dump.find("start=       16384, size=        4096, type=b"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("start=       28672, size=        4096, type=83"), std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("22528"), std::string::npos) << dump;
    // A walk that folds finds nothing more to fold.
    ASSERT_TRUE(refresh_partitions(c, kWalkFold | kWalkWrite, d));
    EXPECT_TRUE(TestSupport::ReadFile(path) == after);
    EXPECT_EQ(TestSupport::Layout(d), (std::vector<std::string>{"2048:4096:83", "8192:4096:07",
                                                                "16384:4096:0b", "28672:4096:83"}));
    int tables = 0;
    for_each_in_tree(d->root, [&](holder* x) { tables += x->is_table(); });
    EXPECT_EQ(tables, 3);
    Start();
    EXPECT_EQ(TestSupport::Layout(d).size(), 4u);
}

TEST_F(Structure, ActivateMovesTheBootFlag) {
    Make(kLayout);
    const auto before = TestSupport::ReadFile(path);
    // Activating one primary clears the flag of the other, and both flags lie in sector 0. The
    // newline in the search for type=7 makes sure that no "bootable" follows it.
    ASSERT_TRUE(PartitionAt(2048)->set_active(true));
    EXPECT_FALSE(PartitionAt(16384)->set_active(true)) << "logical partitions are not activated";
    const auto after = TestSupport::ReadFile(path);
    EXPECT_EQ(TestSupport::DifferingSectors(before, after), std::vector<uint64_t>{0});
    std::string dump = TestSupport::SfdiskDump(path);
    EXPECT_NE(dump.find("start=        2048, size=        4096, type=83, bootable"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("start=        8192, size=        4096, type=7\n"), std::string::npos)
        << dump;
}

TEST_F(Structure, RetypeAndHide) {
    Make(kLayout);
    holder* h = PartitionAt(2048);
    ASSERT_TRUE(set_entry_type(h, 0x0c, true));
    // Hiding adds 0x10 to the type in the entry, 0x0c becoming 0x1c. Reading takes the two apart
    // again, into type 0x0c and the hiding kind.
    ASSERT_TRUE(set_hiding_kind(PartitionAt(2048), kHiddenByType, true));
    std::string dump = TestSupport::SfdiskDump(path);
    EXPECT_NE(dump.find("start=        2048, size=        4096, type=1c"), std::string::npos)
        << dump;
    Start();
    EXPECT_EQ(PartitionAt(2048)->type(), 0x0c);
    EXPECT_EQ(PartitionAt(2048)->hiding_kind(), kHiddenByType);
}

TEST_F(Structure, BrokenExtendedBootRecordIsNeitherTrustedNorWritten) {
    Make(kLayout);
    // The fill also covers the 55 AA mark at the record's end. The partition at 16384 comes from
    // the first record and stays known, while those at 22528 and 28672 are out of reach. Their
    // space cannot be told from free space, so creating is refused, and a write of the root must
    // fail and leave the image as it was.
    std::vector<uint8_t> junk(512, 0x3C);
    TestSupport::WriteAt(path, 20480ull * 512, junk.data(), junk.size());  // dd over the second EBR
    Start();
    EXPECT_EQ(TestSupport::Layout(d),
              (std::vector<std::string>{"2048:4096:83", "8192:4096:07", "16384:4096:0b"}));
    EXPECT_TRUE(FreeRegions().empty()) << "space behind a broken table is not free";
    EXPECT_EQ(create_partition(3 * 16065, 0, 16065, true, d, 0x83, nullptr, true), nullptr);
    const auto before = TestSupport::ReadFile(path);
    d->root_holder()->set_dirty(true);
    Common::Error e;
    refresh_partitions(c, kWalkWrite, d, &e);
    EXPECT_TRUE(e);
    EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(path)),
              std::vector<uint64_t>{});
}

TEST_F(Structure, LoopingChainEnds) {
    Make(kLayout);
    // The last EBR (at 26624) links back to the first one (relative 0).
    std::vector<uint8_t> ebr(512);
    const auto all = TestSupport::ReadFile(path);
    std::memcpy(ebr.data(), all.data() + 26624ull * 512, 512);
    // The second entry is the link to the next record. Its start, at offset 8, counts from the
    // start of the extended partition, so 0 leads back to 14336. The walk must still end, with
    // each partition listed once and no region taken as free.
    uint8_t* link = ebr.data() + 446 + 16;
    link[4] = 0x05;
    PutLe32(link + 8, 0);
    PutLe32(link + 12, 18432);
    TestSupport::WriteAt(path, 26624ull * 512, ebr.data(), 512);
    Start();
    EXPECT_EQ(TestSupport::Layout(d).size(), 5u);
    EXPECT_TRUE(FreeRegions().empty());
}

TEST_F(Structure, BlankDiskGetsANewMbr) {
    Make(nullptr);
    EXPECT_TRUE(d->root_holder()->entries_valid());
    EXPECT_FALSE(FreeRegions().empty());
    partition_holder* p = create_partition(2048, 0, 20480, true, d, 0x0b, nullptr, true);
    ASSERT_NE(p, nullptr);
    std::string dump = TestSupport::SfdiskDump(path);
    EXPECT_NE(dump.find("start=        2048, size=       20480, type=b"), std::string::npos)
        << dump;
    const auto mbr = TestSupport::ReadFile(path);
    EXPECT_EQ(std::memcmp(mbr.data(), DefaultBootCode(), 426), 0);
}

TEST_F(Structure, HiddenTypesThroughTheExtensionRecord) {
    // Both entries hold 0xbb, and their real types come from the extension record, one byte per
    // entry from 430 on. Rewriting treats them differently: 0x83 keeps 0xbb and its byte at 430,
    // while 0x07 can be hidden in the entry itself as 0x17, so byte 431 is cleared.
    Make("label: dos\nstart=2048, size=4096, type=bb\nstart=8192, size=4096, type=bb\n");
    // A valid extension record: overrides 0x83 and 0x07 for entries 0 and 1.
    auto mbr = TestSupport::ReadFile(path);
    mbr.resize(512);
    const uint8_t ov[4] = {0x83, 0x07, 0, 0};
    const uint8_t none[2] = {0, 0};
    write_extension_record(mbr.data(), ov, 0, 0, none);
    TestSupport::WriteAt(path, 0, mbr.data(), 512);
    Start();
    EXPECT_TRUE(d->is_mbr_ext());
    EXPECT_EQ(TestSupport::Layout(d), (std::vector<std::string>{"2048:4096:83h", "8192:4096:07h"}));
    d->root_holder()->set_dirty(true);
    ASSERT_TRUE(refresh_partitions(c, kWalkWrite, d));
    const auto after = TestSupport::ReadFile(path);
    EXPECT_EQ(after[446 + 4], 0xbb);
    EXPECT_EQ(after[430], 0x83);
    EXPECT_EQ(after[446 + 16 + 4], 0x17) << "hidden NTFS is written with bit 0x10";
    EXPECT_EQ(after[431], 0x00);
    extension_record r = parse_extension_record(after.data(), false, 63, 254);
    EXPECT_TRUE(r.valid);
}

TEST_F(Structure, SchemeCodesOfSpecialMbrs) {
    struct Case {
        const char* script;
        uint8_t code;
        uint32_t sector_size;
    };
    // sfdisk refuses type ee on a dos label with other entries? It accepts raw types.
    const Case cases[] = {
        {"label: dos\nstart=1, size=65535, type=ee\n", 0xee, 512},
        {"label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=4096, type=42\n", 0x42, 512},
    };
    for (const Case& cs : cases) {
        Make(cs.script);
        EXPECT_EQ(d->scheme_code(), cs.code);
        EXPECT_FALSE(d->root_holder()->entries_valid()) << "a special MBR is not read as a table";
        // In the second layout these sectors are free, so the refusal comes from the scheme and
        // not from an overlap.
        EXPECT_EQ(create_partition(20000, 0, 100, true, d, 0x83, nullptr, true), nullptr);
    }
}
