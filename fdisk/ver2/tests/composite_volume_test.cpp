// Composite descriptions of dynamic volumes and the volumes built from them
// over disks of the older model.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "fdisk/ver2/composite_volume.h"
#include "fdisk/ver2/errors.h"
#include "testkit/mem_disk.h"
#include "testkit/thrown.h"

namespace Fdisk {
namespace {

using TestSupport::Thrown;
using TestSupport::ThrownCode;

using Composite::Description;
using TestSupport::MemDisk;

// An older-model disk over memory, with a key and an identity of its own.
class MemStdDisk final : public stddisk {
public:
    MemStdDisk(uint32_t key, uint64_t identity, uint64_t sectors)
        : stddisk(nullptr), memory(sectors), identity_(identity) {
        disk_number = key;
        SetLastSector(sectors - 1);
        for (uint64_t s = 0; s < sectors; ++s)
            for (uint32_t b = 0; b < 512; b += 4) {
                const uint32_t word = uint32_t(key << 24 | s);
                std::memcpy(memory.Bytes(s) + b, &word, 4);
            }
    }
    uint64_t identity() const override { return identity_; }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override {
        return memory.IoOp(kind, first, buffer, count);
    }
    MemDisk memory;

private:
    uint64_t identity_;
};

struct Machine {
    MemStdDisk& Add(uint32_t key, uint64_t identity, uint64_t sectors = 64) {
        disks[key] = std::make_unique<MemStdDisk>(key, identity, sectors);
        return *disks[key];
    }
    Composite::OlderDisks Lookups() {
        Composite::OlderDisks d;
        d.by_key = [this](uint32_t key) -> stddisk* {
            auto it = disks.find(key);
            return it == disks.end() ? nullptr : it->second.get();
        };
        d.by_identity = [this](uint64_t identity) -> stddisk* {
            for (auto& [key, disk] : disks)
                if (disk->identity() == identity) return disk.get();
            return nullptr;
        };
        return d;
    }
    std::map<uint32_t, std::unique_ptr<MemStdDisk>> disks;
};

LdmVolumeExtent X(uint32_t disk, uint64_t start, uint64_t size, uint64_t offset, uint32_t plex,
                  uint32_t column, uint32_t state = 3) {
    return LdmVolumeExtent{disk, start, size, offset, plex, column, 0, state};
}

LdmLocation Volume(uint32_t layout_code, uint64_t size, const std::vector<LdmVolumeExtent>& extents,
                   uint64_t stripe = 0) {
    LdmExtentMap map;
    uint32_t ordinal = 0;
    for (const LdmVolumeExtent& e : extents) map[ordinal++] = e;
    LdmLocation l(map, nullptr);
    l.SetLayoutCode(layout_code);
    l.SetSize(size);
    l.SetStripeSize(stripe);
    Guid g;
    g.bytes[0] = 0xAB;
    g.bytes[15] = 0xCD;
    l.SetVolumeGuid(g);
    return l;
}

uint32_t WordAt(const std::vector<uint8_t>& sectors, uint64_t sector) {
    uint32_t w;
    std::memcpy(&w, sectors.data() + sector * 512, 4);
    return w;
}

TEST(CompositeVolumeTest, ASpannedVolumeReadsItsExtentsInOrder) {
    Machine m;
    m.Add(1, 0x1111);
    m.Add(2, 0x2222);
    // Handed over out of order; the offsets put them in place.
    LdmLocation l =
        Volume(3, 24, {X(2, 10, 8, 8, 0, 0), X(1, 4, 8, 0, 0, 0), X(1, 40, 8, 16, 0, 0)});
    std::vector<uint8_t> block = MakeCompositeDescription(l, m.Lookups());
    ASSERT_EQ(block.size(), 32u + 24u + 3u * 36u);
    uint32_t length;
    std::memcpy(&length, block.data(), 4);
    EXPECT_EQ(length, block.size());

    const Description d = Composite::Parse(block);
    EXPECT_EQ(d.size, 24u);
    EXPECT_EQ(d.guid.bytes[0], 0xAB);
    ASSERT_EQ(d.plexes.size(), 1u);
    EXPECT_EQ(d.plexes[0].type, uint32_t(DM::Simple));
    EXPECT_EQ(d.plexes[0].column_count, 1u);
    ASSERT_EQ(d.plexes[0].extents.size(), 3u);
    EXPECT_EQ(d.plexes[0].extents[0].disk_id, 1u);
    EXPECT_EQ(d.plexes[0].extents[0].identity, 0x1111u);
    EXPECT_EQ(d.plexes[0].extents[1].disk_id, 2u);
    EXPECT_EQ(d.plexes[0].extents[2].start, 40u);

    auto dm = BuildCompositeDeviceMapper(block, m.Lookups());
    EXPECT_EQ(dm->GetDisks().size(), 2u);
    auto disk = MakeCompositeDisk(dm, d.size, 512);
    EXPECT_EQ(disk->SectorCount(), 24u);
    std::vector<uint8_t> data(24 * 512);
    ASSERT_FALSE(disk->IoOp(SimpleDisk::kRead, 0, data.data(), 24).Failed());
    EXPECT_EQ(WordAt(data, 0), 1u << 24 | 4);
    EXPECT_EQ(WordAt(data, 8), 2u << 24 | 10);
    EXPECT_EQ(WordAt(data, 23), 1u << 24 | 47);
}

TEST(CompositeVolumeTest, PlexesColumnsAndPresenceFollowTheLayout) {
    Machine m;
    m.Add(1, 0x11);
    m.Add(2, 0x22);
    m.Add(3, 0x33);
    struct Case {
        const char* name;
        LdmLocation location;
        std::vector<uint32_t> types;           // per plex
        std::vector<uint32_t> columns;         // per plex
        std::vector<uint32_t> extent_columns;  // all extents in order
        std::vector<uint32_t> present;         // all extents in order
    };
    const Case cases[] = {
        {"striped, column 1 handed first",
         Volume(4, 32, {X(2, 0, 16, 0, 0, 1), X(1, 0, 16, 0, 0, 0)}, 16),
         {0},
         {2},
         {0, 1},
         {1, 1}},
        {"mirrored",
         Volume(5, 16, {X(2, 0, 16, 0, 1, 0), X(1, 0, 16, 0, 0, 0)}),
         {1, 1},
         {1, 1},
         {0, 0},
         {1, 1}},
        {"RAID-5 with a missing disk",
         Volume(6, 32, {X(1, 0, 16, 0, 0, 0), X(9, 0, 16, 0, 0, 1, 5), X(3, 0, 16, 0, 0, 2)}, 8),
         {5},
         {3},
         {0, 1, 2},
         {1, 0, 1}},
        {"stalled disk of a mirror",
         Volume(5, 16, {X(1, 0, 16, 0, 0, 0), X(2, 0, 16, 0, 1, 0, 6)}),
         {1, 1},
         {1, 1},
         {0, 0},
         {1, 0}},
        {"stalled disk of a spanned volume",
         Volume(3, 16, {X(2, 0, 16, 0, 0, 0, 6)}),
         {1},
         {1},
         {0},
         {1}},
        {"a disk the older model does not know",
         Volume(3, 16, {X(7, 0, 16, 0, 0, 0)}),
         {1},
         {1},
         {0},
         {0}},
    };
    for (const Case& c : cases) {
        const Description d = Composite::Parse(MakeCompositeDescription(c.location, m.Lookups()));
        std::vector<uint32_t> types, columns, extent_columns, present;
        for (const auto& p : d.plexes) {
            types.push_back(p.type);
            columns.push_back(p.column_count);
            EXPECT_EQ(p.stripe_size, c.location.GetStripeSize()) << c.name;
            for (const auto& e : p.extents) {
                extent_columns.push_back(e.column);
                present.push_back(e.present);
            }
        }
        EXPECT_EQ(types, c.types) << c.name;
        EXPECT_EQ(columns, c.columns) << c.name;
        EXPECT_EQ(extent_columns, c.extent_columns) << c.name;
        EXPECT_EQ(present, c.present) << c.name;
    }
    const Description raid =
        Composite::Parse(MakeCompositeDescription(cases[2].location, m.Lookups()));
    EXPECT_EQ(raid.plexes[0].layout, uint32_t(DM::LeftSymmetric));
    EXPECT_EQ(raid.plexes[0].extents[1].disk_id, Composite::kMissingDisk);
    EXPECT_EQ(raid.plexes[0].extents[1].identity, 0u);
}

TEST(CompositeVolumeTest, ADiskFoundAgainUnderAnotherKeyIsFollowed) {
    Machine m;
    m.Add(1, 0x11);
    m.Add(2, 0x22);
    std::vector<uint8_t> block = MakeCompositeDescription(
        Volume(3, 16, {X(1, 0, 8, 0, 0, 0), X(2, 0, 8, 8, 0, 0)}), m.Lookups());
    // The disk of identity 0x22 comes back as key 5; the disk of 0x11 is gone.
    m.disks.erase(2);
    m.disks.erase(1);
    m.Add(5, 0x22);
    auto dm = BuildCompositeDeviceMapper(block, m.Lookups());
    const Description d = Composite::Parse(block);
    EXPECT_EQ(d.plexes[0].extents[0].disk_id, Composite::kMissingDisk);
    EXPECT_EQ(d.plexes[0].extents[0].present, 0u);
    EXPECT_EQ(d.plexes[0].extents[1].disk_id, 5u);
    auto disk = MakeCompositeDisk(dm, 16, 512);
    std::vector<uint8_t> data(8 * 512);
    EXPECT_FALSE(disk->IoOp(SimpleDisk::kRead, 8, data.data(), 8).Failed());
    EXPECT_EQ(WordAt(data, 0), 5u << 24);
    EXPECT_TRUE(disk->IoOp(SimpleDisk::kRead, 0, data.data(), 8).Failed());
}

TEST(CompositeVolumeTest, ADamagedDescriptionIsRefused) {
    Machine m;
    m.Add(1, 0x11);
    const std::vector<uint8_t> good =
        MakeCompositeDescription(Volume(3, 16, {X(1, 0, 16, 0, 0, 0)}), m.Lookups());
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> cut(good.begin(), good.end() - 4);
    const std::vector<uint8_t> damaged[] = {
        with(0, uint8_t(good[0] + 1)),  // length word
        with(12, 0xFF),                 // plex count
        with(32 + 8, 0x7F),             // extent count
        cut,
        {},
    };
    for (const auto& b : damaged) {
        std::vector<uint8_t> copy = b;
        EXPECT_EQ(ThrownCode([&] { BuildCompositeDeviceMapper(copy, m.Lookups()); }),
                  Err::BeyondDevice);
    }
}

TEST(CompositeVolumeTest, TheSourceOpensTheVolumeOnce) {
    Machine m;
    m.Add(1, 0x11);
    CompositeVolumeSource source(
        MakeCompositeDescription(Volume(3, 16, {X(1, 8, 16, 0, 0, 0)}), m.Lookups()),
        Processor::String("vol"), m.Lookups());
    uint64_t size = 0;
    SimpleDisk* disk = source.open_plex_disk(&size);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(source.open_plex_disk(nullptr), disk);
    std::vector<uint8_t> data(512);
    ASSERT_FALSE(disk->IoOp(SimpleDisk::kRead, 3, data.data(), 1).Failed());
    EXPECT_EQ(WordAt(data, 0), 1u << 24 | 11);
}

}  // namespace
}  // namespace Fdisk
