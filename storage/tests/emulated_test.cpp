/*
 * Checks disks that stand for something other than local hardware: those of a planned layout and
 * those recorded in an archive. Each test supplies a small source object, backed by a mem_disk
 * where there is data to read, and examines the disks built on top of it. The emulated computer is
 * a single shared instance that the test must release, while archive disks live in an inner block
 * so that they are gone before their computer is released.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "storage/archive_disk.h"
#include "storage/emulated.h"
#include "storage/errors_disk.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"

namespace {

// A planned layout of in-memory disks; disk 2 has no planned device.
class planned_layout : public emulated_source {
public:
    planned_layout() {
        one = std::make_shared<TestSupport::mem_disk>(nullptr, 2048);
        one->data[510] = 0x55;
        one->data[511] = 0xAA;
    }
    uint32_t disk_count() override { return 2; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        // Disk numbers start at 1. The source announces two disks but has a device only for the
        // first, so the second must be dropped.
        return n == 1 ? one : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        // Disk 1 gets 0x7f + 1 = 0x80.
        out->bios_number = uint8_t(0x7f + n);
        out->bus_type = kBusIde;
        std::strcpy(out->model, "  Planned   disk ");
        return true;
    }
    std::shared_ptr<TestSupport::mem_disk> one;
};

}  // namespace

TEST(Emulated, OpenedOnceAndDisksWithoutDeviceDropped) {
    emulated_computer* c = open_emulated_computer(std::make_unique<planned_layout>(), 0);
    ASSERT_NE(c, nullptr);
    // The second open returns the existing computer, whatever source it is given. It needs no
    // release of its own: the single one below ends the instance.
    EXPECT_EQ(open_emulated_computer(std::make_unique<planned_layout>(), 0), c);
    EXPECT_TRUE(is_emulated_computer(c));
    EXPECT_NE(emulated_source_of(c), nullptr);
    EXPECT_EQ(c->started, 1u);
    ASSERT_EQ(c->disks.size(), 1u);
    stddisk* d = c->disks.first;
    EXPECT_EQ(d->platform_number(), 1u);
    EXPECT_EQ(d->model, "Planned disk");
    EXPECT_EQ(d->bios_number, 0x80);
    EXPECT_EQ(d->SectorCount(), 2048u);
    std::vector<uint8_t> s(512);
    ASSERT_FALSE(d->Read(0, s.data(), 1));
    EXPECT_EQ(s[511], 0xAA);
    EXPECT_EQ(d->Read(0, nullptr, 1).Code(), Storage::Err::DeviceIo);
    c->release();
    EXPECT_EQ(emulated_computer_instance(), nullptr);
}

namespace {

class one_disk_archive : public archive_access {
public:
    std::shared_ptr<TestSupport::mem_disk> image;
    int image_asks = 0;
    uint8_t recorded = 1;
    Common::Error disk_record(uint32_t, archive_disk_record* r) override {
        // The key matches the 17 passed to archive_disk and is what position() reports.
        r->key = 17;
        r->last_sector = 2047;
        r->sectors_per_track = 63;
        r->max_head = 254;
        r->sector_size = 512;
        r->has_bios_number = 1;
        r->bios_number = 0x80;
        r->started = 1;
        std::strcpy(r->model, "Archived");
        r->structure_recorded = recorded;
        return Common::Error();
    }
    std::shared_ptr<Fdisk::SimpleDisk> disk_image(uint32_t) override {
        // Counts the requests, so a test can see that a null image is remembered and not asked for
        // again.
        ++image_asks;
        return image;
    }
};

}  // namespace

TEST(ArchiveDisk, WithoutImageOnlyRereadSucceeds) {
    auto* c = new plain_computer;
    one_disk_archive a;
    {
        archive_disk d(c, 0, &a, 17);
        std::vector<uint8_t> s(512);
        EXPECT_FALSE(d.IoOp(smart_op_disk::kReread, 0, nullptr, 0));
        EXPECT_EQ(d.Read(0, s.data(), 1).Code(), Storage::Err::NotOffered);
        EXPECT_EQ(a.image_asks, 1) << "a missing image is asked for once";
        EXPECT_EQ(d.position(), 17u);
        EXPECT_TRUE(d.is_copied());
        EXPECT_EQ(c->started, 1u);
        EXPECT_FALSE(d.is_read_write());
        EXPECT_TRUE(is_archive_disk(&d));
    }
    c->release();
}

TEST(ArchiveDisk, RecordedStructureIsReadOnFirstUse) {
    auto* c = new plain_computer;
    one_disk_archive a;
    a.image = std::make_shared<TestSupport::mem_disk>(nullptr, 2048);
    uint8_t* mbr = a.image->data.data();
    // First partition entry, at byte 446: type at +4, start at +8, size at +12, little-endian. The
    // size bytes C0 07 give 0x07C0 = 1984 sectors.
    mbr[446 + 4] = 0x83;
    mbr[446 + 8] = 63;     // start 63
    mbr[446 + 12] = 0xC0;  // size 1984
    mbr[446 + 13] = 0x07;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::memcpy(mbr + 440, "\x78\x56\x34\x12", 4);
    {
        archive_disk d(c, 0, &a, 17);
        arc_pln_disk* v = d.plain_view();
        ASSERT_NE(v, nullptr);
        // The view is built once; a second call must return the same object.
        EXPECT_EQ(v, d.plain_view());
        EXPECT_EQ(TestSupport::Layout(v), std::vector<std::string>{"63:1984:83"});
        // The bytes 78 56 34 12 at 440 read as little-endian 0x12345678.
        EXPECT_EQ(d.nt_signature(), 0x12345678u);
        std::vector<uint8_t> s(512);
        ASSERT_FALSE(d.Read(0, s.data(), 1));
        EXPECT_EQ(s[446 + 4], 0x83);
    }
    c->release();
}
