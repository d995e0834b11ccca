#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/platform.h"
#include "storage/holder_tree.h"
#include "storage/partitions.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"
#include "testkit/tools.h"

namespace {

const char* kTwo = "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=4096, type=7\n";

class HolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTool("sfdisk")) return;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        a = TestSupport::MakeImage(name + "-a", 16 << 20);
        b = TestSupport::MakeImage(name + "-b", 16 << 20);
        ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(a, kTwo));
        ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(b, kTwo));
        c = TestSupport::StartImages({a, b});
    }
    void TearDown() override {
        if (c) c->release();
    }
    holder* At(TestSupport::file_disk* d, uint64_t start) {
        holder* found = nullptr;
        for_each_in_tree(d->root, [&](holder* h) {
            if (h->is_partition() && h->start == start) found = h;
        });
        return found;
    }
    std::string a, b;
    TestSupport::image_computer* c = nullptr;
};

}  // namespace

TEST_F(HolderTree, BootDiskRecordNamesAPartitionOfAnotherDisk) {
    TestSupport::file_disk* boot = c->disk(1);
    TestSupport::file_disk* second = c->disk(2);
    boot->bios_number = 0x80;
    boot->has_bios_number = 1;
    second->bios_number = 0x81;
    second->has_bios_number = 1;
    boot->set_mbr_ext(true);
    MbrExtRecord r;
    r.sector = 2048;
    r.bios_drive = 0x81;
    boot->set_mbr_ext_value(r);

    EXPECT_TRUE(IsMbrExtReferenced(At(second, 2048)));
    EXPECT_FALSE(IsMbrExtReferenced(At(second, 8192)));
    EXPECT_FALSE(IsMbrExtReferenced(At(boot, 2048))) << "the record names disk 0x81";
    r.sector = 2048 + 4096;  // start + size is outside
    boot->set_mbr_ext_value(r);
    EXPECT_FALSE(IsMbrExtReferenced(At(second, 2048)));
    r.sector = 2048 + 4095;
    boot->set_mbr_ext_value(r);
    EXPECT_TRUE(IsMbrExtReferenced(At(second, 2048)));

    // Nothing names the neighbour: clearing its references changes nothing.
    ClearMbrExtReferences(At(second, 8192), true);
    EXPECT_EQ(boot->mbr_ext_value().sector, 2048u + 4095);
    ClearMbrExtReferences(At(second, 2048), true);
    EXPECT_EQ(boot->mbr_ext_value().sector, 0u);
    EXPECT_EQ(boot->mbr_ext_value().bios_drive, 0u);
    EXPECT_EQ(boot->mbr_ext_value().keep_boot_code, 1u);
    EXPECT_TRUE(boot->is_mbr_ext());
}

TEST_F(HolderTree, NoBiosNumberNoBootDiskReference) {
    TestSupport::file_disk* boot = c->disk(1);
    TestSupport::file_disk* second = c->disk(2);
    boot->bios_number = 0x80;
    boot->has_bios_number = 1;
    boot->set_mbr_ext(true);
    MbrExtRecord r;
    r.sector = 2048;
    r.bios_drive = 0x81;
    boot->set_mbr_ext_value(r);
    EXPECT_FALSE(IsMbrExtReferenced(At(second, 2048)));
}

TEST_F(HolderTree, ReferenceStoredIntoSectorZeroByTheNextWrite) {
    TestSupport::file_disk* d = c->disk(1);
    MbrExtReference ref;
    InitMbrExtReference(ref, true);
    ref.target = d;
    ref.record.sector = 8192;
    ref.record.bios_drive = 0x80;
    StoreMbrExtReference(ref, false);
    EXPECT_TRUE(d->root_holder()->is_dirty());
    ASSERT_TRUE(refresh_partitions(c, kWalkWrite, d));
    auto mbr = TestSupport::ReadFile(a);
    extension_record e = parse_extension_record(mbr.data(), false, 63, 254);
    EXPECT_TRUE(e.valid);
    EXPECT_TRUE(e.has_reference);
    EXPECT_EQ(e.sector, 8192u);
    c->release();
    c = TestSupport::StartImages({a, b});
    d = c->disk(1);
    d->bios_number = 0x80;
    d->has_bios_number = 1;
    MbrExtReference back;
    InitMbrExtReference(back, true);
    LocateMbrExtReference(back, At(d, 8192), false);
    EXPECT_TRUE(back.is_set());
}

namespace {

// Bytes 426-439 of a table sector: the record of this system, as the format
// gives it (sector value, BIOS byte with its top bit, check byte, length).
struct RawRecord {
    bool valid = false;
    bool has_reference = false;
    uint32_t sector = 0;
    uint8_t bios = 0;
};
RawRecord RecordIn(const std::vector<uint8_t>& image) {
    RawRecord r;
    if (image.size() < 512) return r;
    const uint8_t* b = image.data() + 426;
    uint32_t sum = 0;
    for (int i = 0; i < 14; ++i) sum += b[i];
    r.valid = (sum & 0xFF) == 0 && b[12] == 14 && b[13] == 0;
    r.has_reference = (b[8] & 0x80) != 0;
    r.sector = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    r.bios = b[8];
    return r;
}

// The offsets at which two images differ.
std::vector<size_t> DifferingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<size_t> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

struct DeleteCase {
    const char* what;
    uint64_t deleted;  // a partition of the second disk
    bool boot_record_kept;
    bool own_record_kept;
};

}  // namespace

// The boot disk's record names the second disk's first partition, the
// second disk's own record its second one (as the second disk's own record
// does when it is booted). Deleting a partition clears the one record that
// names it, in sector 0 on the disk, and nothing else: the other record,
// the other partition and the rest of both sectors stay as they were.
TEST_F(HolderTree, DeletingANamedPartitionClearsOnlyItsRecordOnTheDisk) {
    const DeleteCase cases[] = {
        {"the boot disk's record", 2048, false, true},
        {"the disk's own record", 8192, true, false},
    };
    for (const DeleteCase& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(TestSupport::Sfdisk(a, kTwo));
        ASSERT_TRUE(TestSupport::Sfdisk(b, kTwo));
        auto start = [&]() {
            if (c) c->release();
            c = TestSupport::StartImages({a, b});
            c->disk(1)->bios_number = 0x80;
            c->disk(1)->has_bios_number = 1;
            c->disk(2)->bios_number = 0x81;
            c->disk(2)->has_bios_number = 1;
        };
        start();
        struct Named {
            TestSupport::file_disk* disk;
            uint32_t sector;
            uint8_t bios;
        } named[] = {{c->disk(1), 2048, 0x81}, {c->disk(2), 8192, 0x80}};
        for (const Named& n : named) {
            MbrExtReference ref;
            InitMbrExtReference(ref, true);
            ref.target = n.disk;
            ref.record.sector = n.sector;
            ref.record.bios_drive = n.bios;
            StoreMbrExtReference(ref, false);
            ASSERT_TRUE(refresh_partitions(c, kWalkWrite, n.disk));
        }
        const std::vector<uint8_t> boot_before = TestSupport::ReadFile(a);
        const std::vector<uint8_t> second_before = TestSupport::ReadFile(b);
        const std::string boot_dump = TestSupport::SfdiskDump(a);
        ASSERT_EQ(RecordIn(boot_before).sector, 2048u);
        ASSERT_EQ(RecordIn(second_before).sector, 8192u);

        // As read from the disks.
        start();
        ASSERT_TRUE(IsMbrExtReferenced(At(c->disk(2), 2048)));
        ASSERT_FALSE(IsMbrExtReferenced(At(c->disk(2), 8192)));
        ASSERT_TRUE(At(c->disk(2), k.deleted)->delete_partition(true, false, nullptr, false));
        // The next writing walk of each disk puts what changed into sector 0.
        ASSERT_TRUE(refresh_partitions(c, kWalkWrite, c->disk(1)));
        ASSERT_TRUE(refresh_partitions(c, kWalkWrite, c->disk(2)));
        c->release();
        c = nullptr;

        for (const std::string& img : {a, b}) {
            auto verify = TestSupport::RunTool({"sfdisk", "--verify", img});
            EXPECT_EQ(verify.status, 0) << img << verify.out << verify.err;
        }
        EXPECT_EQ(TestSupport::SfdiskDump(a), boot_dump);
        const std::string second_dump = TestSupport::SfdiskDump(b);
        const uint64_t kept = k.deleted == 2048 ? 8192 : 2048;
        EXPECT_EQ(second_dump.find("start=        " + std::to_string(k.deleted)), std::string::npos)
            << second_dump;
        EXPECT_NE(second_dump.find("start=        " + std::to_string(kept)), std::string::npos)
            << second_dump;

        const std::vector<uint8_t> boot_after = TestSupport::ReadFile(a);
        const std::vector<uint8_t> second_after = TestSupport::ReadFile(b);
        const RawRecord boot = RecordIn(boot_after), own = RecordIn(second_after);
        EXPECT_TRUE(boot.valid);
        EXPECT_TRUE(own.valid);
        EXPECT_EQ(boot.has_reference, k.boot_record_kept);
        EXPECT_EQ(boot.sector, k.boot_record_kept ? 2048u : 0u);
        EXPECT_EQ(own.has_reference, k.own_record_kept);
        EXPECT_EQ(own.sector, k.own_record_kept ? 8192u : 0u);
        // Only the record's bytes of the boot disk changed, if any.
        for (size_t at : DifferingBytes(boot_before, boot_after)) {
            EXPECT_GE(at, 426u);
            EXPECT_LE(at, 439u);
        }
        EXPECT_EQ(DifferingBytes(boot_before, boot_after).empty(), k.boot_record_kept);
    }
}

TEST_F(HolderTree, StructureComparisonSeesFlagsTypesAndSizes) {
    TestSupport::file_disk* d = c->disk(1);
    EXPECT_TRUE(StructureUnchanged(d)) << "right after the structure was saved";
    At(d, 2048)->flags |= kHolderUnwritable;
    EXPECT_FALSE(StructureUnchanged(d));
    At(d, 2048)->flags &= ~kHolderUnwritable;
    EXPECT_TRUE(StructureUnchanged(d));
    At(d, 8192)->entry()->set_type(0x0b);  // retyped by another process
    EXPECT_FALSE(StructureUnchanged(d));
    At(d, 8192)->entry()->set_type(0x07);
    At(d, 8192)->entry()->set_sectors(2048);
    At(d, 8192)->size = 2048;  // shrunk in place
    EXPECT_FALSE(StructureUnchanged(d));
}

TEST_F(HolderTree, CopyMirrorsTheTree) {
    TestSupport::file_disk* d = c->disk(1);
    holder* copy = CopyHolderTree(d, d, d->root_cell());
    ASSERT_NE(copy, nullptr);
    std::vector<std::string> got;
    for_each_in_tree(copy, [&](holder* h) {
        if (h->is_partition())
            got.push_back(std::to_string(h->start) + ":" + std::to_string(h->type()));
    });
    EXPECT_EQ(got, (std::vector<std::string>{"2048:131", "8192:7"}));
    delete_tree(copy);
}

TEST_F(HolderTree, UpdateAfterAnotherProcessRetypesAPartition) {
    TestSupport::file_disk* d = c->disk(1);
    const uint32_t kept_id = At(d, 2048)->identifier();
    const uint32_t old_id = At(d, 8192)->identifier();
    // sfdisk changes the type of partition 2 behind the model's back.
    Platform::RunOptions o;
    o.redirect_program = false;
    auto r = Platform::Run(
        {"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--part-type", a, "2", "b"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    c->notify_disk(1);
    uint32_t answer = c->update(0);
    EXPECT_EQ(answer, kDisksChanged | kStructureChanged);
    ASSERT_NE(At(d, 8192), nullptr);
    EXPECT_EQ(At(d, 8192)->type(), 0x0b);
    EXPECT_EQ(At(d, 2048)->identifier(), kept_id) << "a twin keeps its identifier";
    EXPECT_NE(At(d, 8192)->identifier(), old_id);
    // Nothing changed: a second update re-reads nothing.
    c->notify_disk(1);
    EXPECT_EQ(c->update(0), 0u);
}

// After a commit that stopped part way the model's planned tree and its
// saved tree may both differ from the disk: reading afresh takes what the
// disk holds for both, keeps the identifiers of the partitions found
// again, and leaves the free regions of the disk as it is.
TEST_F(HolderTree, ReadingAfreshTakesWhatTheDiskHolds) {
    TestSupport::file_disk* d = c->disk(1);
    const uint32_t kept_id = At(d, 2048)->identifier();
    // Planned in the model only: a retype the disk never got.
    At(d, 2048)->entry()->set_type(0x82);
    // Written behind the model: partition 2 goes, a third one comes.
    ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(
        a, "label: dos\nstart=2048, size=4096, type=83\nstart=16384, size=8192, type=c\n"));
    EXPECT_EQ(c->read_disks_afresh({d}), std::vector<stddisk*>{});
    EXPECT_EQ(TestSupport::Layout(d), (std::vector<std::string>{"2048:4096:83", "16384:8192:0c"}));
    EXPECT_TRUE(StructureUnchanged(d)) << "the saved tree is what was read";
    ASSERT_NE(At(d, 2048), nullptr);
    EXPECT_EQ(At(d, 2048)->identifier(), kept_id) << "a partition found again keeps its identifier";
    EXPECT_EQ(At(d, 8192), nullptr);
    EXPECT_TRUE(d->is_read_write());
    bool free_where_gone = false;
    for (holder* h = d->free_regions.first; h; h = h->next)
        free_where_gone |= h->start <= 8192 && h->end() >= 12288;
    EXPECT_TRUE(free_where_gone) << "the region of the partition that went is free";
    // The other disk was not asked for and is not read.
    TestSupport::file_disk* other = c->disk(2);
    const size_t reads = other->calls.size();
    EXPECT_EQ(c->read_disks_afresh({d}), std::vector<stddisk*>{});
    EXPECT_EQ(other->calls.size(), reads);
}

// A table that cannot be read again: the disk shows no partition, offers
// no room and may not be written, until a later re-read succeeds.
TEST_F(HolderTree, ADiskReadAfreshWithoutItsTableIsNotWritable) {
    TestSupport::file_disk* d = c->disk(1);
    ASSERT_TRUE(d->is_read_write());
    d->failing_reads.insert(0);
    EXPECT_EQ(c->read_disks_afresh({d}), std::vector<stddisk*>{d});
    EXPECT_NE(d->state() & kDiskStructureNotRead, 0u);
    EXPECT_FALSE(d->is_read_write());
    EXPECT_EQ(At(d, 2048), nullptr);
    EXPECT_EQ(d->free_regions.first, nullptr) << "no room on a disk whose table is unknown";
    EXPECT_TRUE(c->disk(2)->is_read_write()) << "the other disk is as it was";

    d->failing_reads.clear();
    c->notify_disk(1);
    EXPECT_EQ(c->update(0), kDisksChanged | kStructureChanged);
    EXPECT_EQ(d->state() & kDiskStructureNotRead, 0u);
    EXPECT_TRUE(d->is_read_write());
    EXPECT_EQ(TestSupport::Layout(d), (std::vector<std::string>{"2048:4096:83", "8192:4096:07"}));
}

// A GPT disk past 2 TiB, as sgdisk makes it: its protective table is read
// afresh as readable, and the disk stays writable.
TEST(GptReadAfreshIntegration, AProtectiveTablePastTwoTebibytesIsNoFailure) {
    if (!TestSupport::RequireTool("sgdisk")) return;
    const std::string img = TestSupport::MakeImage("gpt-3t.img", 3ull << 40);
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+16M", "-t", "1:8300", img}).empty());
    TestSupport::image_computer* c = TestSupport::StartImages({img});
    TestSupport::file_disk* d = c->disk(1);
    EXPECT_TRUE(d->is_read_write());
    EXPECT_EQ(c->read_disks_afresh({d}), std::vector<stddisk*>{});
    EXPECT_TRUE(d->is_read_write());
    c->release();
}
