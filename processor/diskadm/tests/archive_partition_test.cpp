// Partitions recorded in an archive: the region the archive names is
// checked against the archive disk before the holder takes it, and the
// holder answers the type its entry had.
#include <gtest/gtest.h>

#include "processor/diskadm/da_archive_partition.h"
#include "resizer/backup/errors_image.h"
#include "storage/archive_disk.h"

using namespace DaProcessor;

namespace {

class RecordedDisk : public archive_access {
public:
    Common::Error disk_record(uint32_t, archive_disk_record* out) override {
        out->last_sector = sectors - 1;
        out->sectors_per_track = 63;
        out->max_head = 254;
        return {};
    }
    std::shared_ptr<Fdisk::SimpleDisk> disk_image(uint32_t) override { return nullptr; }
    uint64_t sectors = 1ull << 33;  // past 2^32
};

class ItemDouble : public ArchivePartitionSource {
public:
    Common::Error LoadPartition(uint32_t item, PartitionParameters* d,
                                ArchivePartitionItem* out) override {
        items.push_back(item);
        if (fail) return Common::Error(0, resizer::Err::ImageCorrupted);
        *out = data;
        d->type = 7;
        d->blockCount = 1234;
        return {};
    }
    // The item's sectors: a device whose size tells which item it is.
    std::unique_ptr<Fdisk::SimpleDisk> OpenPartitionDevice(uint32_t item) override {
        opened.push_back(item);
        return std::make_unique<SizedDevice>(1000 + item);
    }
    class SizedDevice : public Fdisk::SimpleDisk {
    public:
        explicit SizedDevice(uint64_t sectors) { SetLastSector(sectors - 1); }
        Common::Error IoOp(int, uint64_t, void*, uint64_t) override { return {}; }
    };
    ArchivePartitionItem data;
    bool fail = false;
    std::vector<uint32_t> items;
    std::vector<uint32_t> opened;
};

}  // namespace

TEST(ArchivePartition, TheRegionOfTheArchiveIsCheckedBeforeItIsTaken) {
    RecordedDisk access;
    archive_disk disk(nullptr, 0, &access, 1);
    ASSERT_EQ(disk.SectorCount(), access.sectors);
    struct Case {
        const char* what;
        uint64_t first, size;
        bool fail;
        uint32_t error;
    } cases[] = {
        {"a region past 2^32 inside the disk", (1ull << 32) + 63, 1ull << 31, false, 0},
        {"the last sector", access.sectors - 1, 1, false, 0},
        {"size 0", 2048, 0, false, resizer::Err::ImageCorrupted},
        {"past the end of the disk", access.sectors - 10, 11, false, resizer::Err::ImageCorrupted},
        {"wrapping around", 2048, UINT64_MAX - 100, false, resizer::Err::ImageCorrupted},
        {"the item cannot be loaded", 2048, 4096, true, resizer::Err::ImageCorrupted},
    };
    for (const Case& c : cases) {
        ItemDouble items;
        items.data.first_sector = c.first;
        items.data.size = c.size;
        items.data.type = 0x07;
        items.fail = c.fail;
        const size_t records = FsRecordCount();
        {
            archive_partition_holder h(&disk, &items, 5);
            EXPECT_EQ(items.items, std::vector<uint32_t>{5}) << c.what;
            EXPECT_EQ(h.archive_index(), 5u);
            EXPECT_EQ(h.load_error().Code(), c.error) << c.what;
            // No entry of its own on the archive disk: the type recorded.
            EXPECT_EQ(h.type(), c.error ? 0 : 0x07) << c.what;
            if (c.error) {
                EXPECT_EQ(h.start, 0u) << c.what << ": zero geometry";
                EXPECT_EQ(h.size, 0u) << c.what;
                EXPECT_EQ(FsStateOf(&h), nullptr) << c.what;
                EXPECT_EQ(FsRecordCount(), records) << c.what;
            } else {
                EXPECT_EQ(h.start, c.first) << c.what;
                EXPECT_EQ(h.size, c.size) << c.what;
                ASSERT_NE(FsStateOf(&h), nullptr) << c.what;
                EXPECT_EQ(FsStateOf(&h)->holder_size, c.size);
                EXPECT_EQ(FsStateOf(&h)->current.blockCount, 1234u);
                ASSERT_NE(h.record(), nullptr);
                EXPECT_TRUE(h.record()->probed);
            }
        }
        EXPECT_EQ(FsRecordCount(), records) << "the record goes with the holder";
    }
}

TEST(ArchivePartition, ALastFlagByteOf127TakesTheByteBeforeIt) {
    RecordedDisk access;
    archive_disk disk(nullptr, 0, &access, 1);
    ItemDouble items;
    items.data.first_sector = 63;
    items.data.size = 1000;
    items.data.flags = {1, 2, 3, 4, 5, 6, 9, 127};
    archive_partition_holder h(&disk, &items, 0);
    EXPECT_EQ(h.flags()[7], 9);
    items.data.flags[7] = 126;
    archive_partition_holder k(&disk, &items, 1);
    EXPECT_EQ(k.flags()[7], 126);
}

// A recorded partition is named by an identifier of its own (what is
// restored from it is marked with it, and the boot repair finds its record
// by it), and its sectors are read from the archive's item, not from the
// archive disk, which holds none of them.
TEST(ArchivePartition, ARecordedPartitionHasAnIdentifierAndReadsFromItsItem) {
    RecordedDisk access;
    archive_disk disk(nullptr, 0, &access, 1);
    ItemDouble items;
    items.data.first_sector = 2048;
    items.data.size = 4096;
    archive_partition_holder a(&disk, &items, 3);
    archive_partition_holder b(&disk, &items, 4);
    EXPECT_NE(a.identifier(), 0u);
    EXPECT_NE(b.identifier(), 0u);
    EXPECT_NE(a.identifier(), b.identifier());
    std::unique_ptr<Fdisk::SimpleDisk> device = b.open_volume_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->LastSector(), 1004u - 1);
    EXPECT_EQ(items.opened, std::vector<uint32_t>{4});
    // An item that did not load gives no device.
    items.fail = true;
    archive_partition_holder broken(&disk, &items, 5);
    EXPECT_EQ(broken.open_volume_device(), nullptr);
    EXPECT_EQ(items.opened, std::vector<uint32_t>{4});
}
