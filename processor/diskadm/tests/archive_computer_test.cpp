// The archive computer over an item list: the disks of each archive point in
// number order, partitions placed by start, and hostile lists refused at the
// first item that would make the model inconsistent.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "processor/diskadm/da_archive_computer.h"
#include "resizer/backup/errors_image.h"
#include "storage/stddisk.h"

using namespace DaProcessor;

namespace {

struct Item {
    uint32_t kind;
    uint32_t number = 0;  // disk number, or the partition's first sector
    uint64_t size = 0;    // disk sectors, or partition sectors
};

class ItemListDouble : public ArchiveImage {
public:
    explicit ItemListDouble(std::vector<Item> items) : items_(std::move(items)) {}
    uint32_t ItemCount() override { return count_ ? count_ : uint32_t(items_.size()); }
    uint32_t ItemKind(uint32_t i) override { return At(i).kind; }
    Common::Error ItemValue(uint32_t i, uint32_t* value) override {
        if (At(i).kind != kItemRecordedDisk) return Common::Error(0, resizer::Err::InvalidFormat);
        *value = 1000 + i;
        return {};
    }
    Common::Error disk_record(uint32_t i, archive_disk_record* out) override {
        const Item& it = At(i);
        if (it.kind != kItemRecordedDisk || it.size == 0)
            return Common::Error(0, resizer::Err::InvalidFormat);
        out->key = it.number;
        out->last_sector = it.size - 1;
        out->sectors_per_track = 63;
        out->max_head = 254;
        return {};
    }
    std::shared_ptr<Fdisk::SimpleDisk> disk_image(uint32_t) override { return nullptr; }
    Common::Error LoadPartition(uint32_t i, PartitionParameters*,
                                ArchivePartitionItem* out) override {
        out->first_sector = At(i).number;
        out->size = At(i).size;
        out->type = 0x83;
        return {};
    }
    // A list of `count` items repeating the given ones.
    void Repeat(uint32_t count) { count_ = count; }

private:
    const Item& At(uint32_t i) const { return items_[i % items_.size()]; }
    std::vector<Item> items_;
    uint32_t count_ = 0;
};

constexpr uint64_t kDisk = 1u << 20;

// Each disk as "point:number[first+size,...]".
std::string Layout(archive_computer& c) {
    std::string s;
    for (stddisk* d = c.disks.first; d; d = d->next) {
        archive_disk* a = d->as_archive();
        s += std::to_string(a->point_item()) + ":" + std::to_string(a->position()) + "[";
        for (holder* h = d->holders.first; h; h = h->next) {
            if (h->is_table()) {
                s += "T";
                continue;
            }
            s += std::to_string(h->start) + "+" + std::to_string(h->size) + ",";
        }
        s += "] ";
    }
    return s;
}

}  // namespace

TEST(ArchiveComputer, ItemListsBuildTheirDisksOrRefuseTheFirstBadItem) {
    const uint32_t P = kItemArchivePoint, D = kItemRecordedDisk, U = kItemUnnumberedDisk,
                   R = kItemPartition;
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::string layout;
        uint32_t error;
        int32_t point;
    } cases[] = {
        {"a partition before any disk gets a disk of its own",
         {{P}, {R, 2048, 100}, {R, 63, 100}},
         "0:0[63+100,2048+100,] ",
         0,
         0},
        {"disks out of order come out by number",
         {{P}, {D, 3, kDisk}, {D, 1, kDisk}, {R, 63, 10}, {D, 2, kDisk}},
         "0:1[63+10,] 0:2[] 0:3[] ",
         0,
         0},
        {"unnumbered disks count on from the highest number",
         {{P}, {D, 5, kDisk}, {U}, {R, 2048, 8}, {P}, {U}},
         "0:5[] 0:6[2048+8,] 4:1[] ",
         0,
         4},
        {"a new archive point ends the current disk",
         {{P}, {D, 1, kDisk}, {P}, {R, 63, 10}},
         "0:1[] 2:0[63+10,] ",
         0,
         2},
        {"other kinds are ignored", {{P}, {7}, {0}, {D, 1, kDisk}, {0xFFFFFFFF}}, "0:1[] ", 0, 0},
        {"a partition past the end of its disk",
         {{P}, {D, 1, kDisk}, {R, 63, 10}, {R, kDisk - 5, 10}, {R, 4096, 10}},
         "0:1[63+10,] ",
         resizer::Err::ImageCorrupted,
         0},
        {"overlapping partitions",
         {{P}, {D, 1, kDisk}, {R, 2048, 100}, {R, 63, 1985}, {R, 2100, 10}, {R, 9000, 1}},
         "0:1[63+1985,2048+100,] ",
         resizer::Err::ImageCorrupted,
         0},
        {"a partition overlapping the one after it",
         {{P}, {R, 2048, 100}, {R, 2000, 49}},
         "0:0[2048+100,] ",
         resizer::Err::ImageCorrupted,
         0},
        {"a disk number used twice in one point",
         {{P}, {D, 1, kDisk}, {D, 1, kDisk}, {D, 2, kDisk}},
         "0:1[] ",
         resizer::Err::ImageCorrupted,
         0},
        {"the counter of unnumbered disks at the top of the range",
         {{P}, {D, 0xFFFFFFFF, kDisk}, {U}},
         "0:4294967295[] ",
         resizer::Err::ImageCorrupted,
         0},
        {"a recorded number that the counter already gave",
         {{P}, {D, 1, kDisk}, {U}, {D, 2, kDisk}},
         "0:1[] 0:2[] ",
         resizer::Err::ImageCorrupted,
         0},
        {"a disk the archive cannot describe takes no partition",
         {{P}, {D, 1, 0}, {R, 63, 10}},
         "0:0[] ",
         resizer::Err::ImageCorrupted,
         0},
    };
    for (const Case& c : cases) {
        auto computer = da_make_archive_computer(std::make_unique<ItemListDouble>(c.items), 0);
        EXPECT_EQ(Layout(*computer), c.layout) << c.what;
        EXPECT_EQ(computer->load_error().Code(), c.error) << c.what;
        EXPECT_EQ(da_archive_point_of(computer.get()), c.point) << c.what;
        EXPECT_TRUE(computer->flags() & kComputerFromArchive) << c.what;
    }
}

TEST(ArchiveComputer, AMillionItemsBuildInItemOrder) {
    // An archive point, an unnumbered disk and its partition, then items of
    // unknown kinds, the whole repeated up to a million items.
    std::vector<Item> period{{kItemArchivePoint}, {kItemUnnumberedDisk}, {kItemPartition, 63, 8}};
    for (uint32_t k = 0; period.size() < 1000; ++k) period.push_back({5 + k % 1000});
    auto image = std::make_unique<ItemListDouble>(period);
    image->Repeat(1000000);
    auto computer = da_make_archive_computer(std::move(image), 0);
    EXPECT_EQ(computer->load_error().Code(), 0u);
    EXPECT_EQ(computer->disks.size(), 1000u);
    EXPECT_EQ(da_archive_point_of(computer.get()), 999000);
    stddisk* last = computer->disks.last;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->as_archive()->point_item(), 999000u);
    EXPECT_EQ(last->as_archive()->position(), 1u);
    EXPECT_EQ(last->holders.size(), 1u);
}

TEST(ArchiveComputer, QueriesTellAnArchiveComputerFromAnother) {
    plain_computer plain;
    EXPECT_FALSE(da_is_archive_computer(&plain));
    EXPECT_EQ(da_archive_of(&plain), nullptr);
    EXPECT_EQ(da_archive_point_of(&plain), -1);
    EXPECT_EQ(da_computer_set_flags(&plain, kComputerFromArchive, true), 0u);
    EXPECT_EQ(da_archive_point_of(nullptr), -1);

    archive_computer unbuilt(std::make_unique<ItemListDouble>(std::vector<Item>{{1}}));
    EXPECT_EQ(unbuilt.archive_point(), -1);
    auto c = da_make_archive_computer(
        std::make_unique<ItemListDouble>(std::vector<Item>{{1}, {2, 1, kDisk}, {1}}), 0);
    EXPECT_TRUE(da_is_archive_computer(c.get()));
    EXPECT_NE(da_archive_of(c.get()), nullptr);
    EXPECT_EQ(c->item_value(), 1001u);
    EXPECT_EQ(da_computer_set_flags(c.get(), 1, true), kComputerFromArchive | 1);
    EXPECT_EQ(da_computer_set_flags(c.get(), kComputerFromArchive, false), 1u);
    EXPECT_TRUE(c->select_archive_point(0));
    EXPECT_EQ(da_archive_point_of(c.get()), 0);
    EXPECT_FALSE(c->select_archive_point(1)) << "a disk item is no archive point";
    EXPECT_FALSE(c->select_archive_point(3));
    EXPECT_TRUE(c->select_archive_point(2));
    EXPECT_EQ(c->archive_point(), 2);
}

#include <cstring>

#include "processor/diskadm/da_archive_image.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/tests/stream_fixture.h"

TEST(ArchiveComputer, AnArchiveOfTheImageBuilderOpensAsAComputer) {
    using namespace resizer;
    constexpr uint64_t kSectors = 4096, kStart = 2048, kSize = 2000;
    ImageTest::MemoryDisk source{kSectors};
    const ImageTest::Bytes data = ImageTest::SourceSectors(0, kSectors);
    std::memcpy(source.bytes.data(), data.data(), data.size());
    auto file = ImageTest::MemoryFile();
    {
        BackupImageBuilderImp builder(std::make_unique<ImageTest::BorrowedFile>(file.get()));
        DiskRecord record;
        record.number = 3;
        record.sectorCount = kSectors;
        record.sectorsPerTrack = 63;
        record.headsMinusOne = 254;
        record.sectorSize = ImageTest::kSector;
        record.model = "Memory disk";
        SectorRange own{0, kStart};
        ASSERT_FALSE(builder.BackUpDisk(record, source, &own, 1, nullptr, {}, false).Failed());
        ASSERT_FALSE(builder.AddValueItem(2).Failed());
        VolumeInfo v;
        v.disk = &source;
        v.sectorSize = ImageTest::kSector;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        PartitionRecord part;
        part.typeByte = 0x83;
        ASSERT_FALSE(builder.BackUpPlainVolume(v, part, {}, false).Failed());
        ASSERT_FALSE(builder.Close().Failed());
    }
    std::unique_ptr<BackupImageReader> reader;
    ASSERT_FALSE(CreateBackupImageReader(ImageTest::MemoryFile(ImageTest::Contents(*file)), reader)
                     .Failed());
    auto computer =
        da_make_archive_computer(std::make_unique<ImageReaderArchive>(std::move(reader)), 0);
    EXPECT_EQ(computer->load_error().Code(), 0u);
    EXPECT_EQ(Layout(*computer), "0:3[T2048+2000,] ") << "the recorded table, then the partition";
    EXPECT_EQ(computer->item_value(), 2u);
    stddisk* disk = computer->disks.first;
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->SectorCount(), kSectors);
    // The disk's saved sectors read back through the model.
    std::vector<uint8_t> sector(ImageTest::kSector);
    ASSERT_FALSE(disk->IoOp(Fdisk::SimpleDisk::kRead, 5, sector.data(), 1).Failed());
    EXPECT_EQ(0, std::memcmp(sector.data(), data.data() + 5 * ImageTest::kSector, sector.size()));
}
