// Sector devices of dynamic volumes: every volume kind puts each sector at
// the place its layout says (worked out here independently of the device
// mapper) and reads back what was written; degraded volumes read from what
// is left; volumes that cannot be mapped refuse I/O.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/ldm/disk_missing.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldmio.h"
#include "fdisk/ver2/ldm/tests/volume_kit.h"

namespace {

using namespace Fdisk;
using LdmTest::kPub;
using LdmTest::kPubSize;
using LdmTest::Pattern;
using LdmTest::VolumeKit;
namespace DT = LdmDiskType;

// Where a volume sector lies: the disks (RIDs) and sector in their public
// region, for each kind, from the layout rules alone.
struct Place {
    uint64_t rid;
    // Counted from the start of the public region, not of the disk.
    uint64_t sector;
};

// In sectors, so a chunk is 4096 bytes.
constexpr uint64_t kChunk = 8;

// Data chunk k of a parity volume of n columns: its column, and the
// column holding that row's parity.
std::pair<uint32_t, uint32_t> ParityColumns(uint64_t k, uint32_t n, bool left_symmetric) {
    // A row has n - 1 data chunks, and d is the chunk's position among them. With n = 3, chunk 3
    // is in row 1 at d = 1.
    uint64_t row = k / (n - 1), d = k % (n - 1);
    if (left_symmetric) {
        // Parity starts in the last column and moves one to the left per row; data starts just
        // after it and wraps round. Chunk 3 of three columns has parity in column 2 - 1 = 1 and
        // its data in (1 + 1 + 1) % 3 = 0.
        uint32_t p = uint32_t((n - 1) - row % n);
        return {uint32_t((p + 1 + d) % n), p};
    }
    // Here parity starts in column 0 and moves to the right, and data fills the remaining columns
    // from left to right, stepping over it. Chunk 3 has parity in column 1, and d = 1 is moved on
    // to column 2.
    uint32_t p = uint32_t(row % n);
    return {uint32_t(d < p ? d : d + 1), p};
}

struct KindCase {
    const char* what;
    uint64_t volume_size;
    // Fills an empty kit; the test expects the volume under RID 10.
    void (*build)(VolumeKit&);
    // Gives the places where a volume sector must be found, more than one for a mirror. Parity is
    // not among them; it has a test of its own.
    std::vector<Place> (*places)(uint64_t sector);
};

void BuildSpanned(VolumeKit& k) {
    k.Disk(1), k.Disk(2);
    k.Volume(10, "Volume1", 5, 160);
    k.Plex(11, "Volume1-01", 10, 2);
    // Listed against volume order: the column is still assembled by offset.
    k.Subdisk(13, 11, 2, 200, 60, 100);
    k.Subdisk(12, 11, 1, 30, 100, 0);
    k.Link();
}
std::vector<Place> SpannedPlaces(uint64_t s) {
    if (s < 100) return {{1, 30 + s}};
    // The second extent takes over at volume sector 100, so sector 159 is the last, at 259 on disk
    // 2.
    return {{2, 200 + s - 100}};
}

void BuildStriped(VolumeKit& k) {
    k.Disk(1), k.Disk(2), k.Disk(3);
    k.Volume(10, "Stripe1", 5, 120);
    k.Plex(11, "Stripe1-01", 10, 1, kChunk, 3);
    // Three columns of 40 sectors give the volume its 120, five chunks in each column.
    for (uint32_t c = 0; c < 3; ++c) k.Subdisk(12 + c, 11, 1 + c, 16, 40, 0, c);
    k.Link();
}
std::vector<Place> StripedPlaces(uint64_t s) {
    uint64_t chunk = s / kChunk;
    // Sector 44 is in chunk 5 at offset 4: 5 % 3 = 2 selects disk 3, and row 1 gives 16 + 8 + 4 =
    // 28.
    return {{1 + chunk % 3, 16 + (chunk / 3) * kChunk + s % kChunk}};
}

void BuildMirrored(VolumeKit& k) {
    k.Disk(1), k.Disk(2);
    k.Volume(10, "Volume1", 5, 90);
    k.Plex(11, "Volume1-01", 10, 2);
    k.Plex(12, "Volume1-02", 10, 2);
    // The two copies start at different sectors, so using one plex's start for the other would be
    // noticed.
    k.Subdisk(13, 11, 1, 5, 90);
    k.Subdisk(14, 12, 2, 50, 90);
    k.Link();
}
std::vector<Place> MirroredPlaces(uint64_t s) {
    return {{1, 5 + s}, {2, 50 + s}};
}

// A parity volume of three columns over disks 1 to 3 (the second of the
// given type).
void ParityVolume(VolumeKit& k, bool left_symmetric, uint32_t second = DT::kDynamic) {
    k.Disk(1), k.Disk(2, second), k.Disk(3);
    // The flags decide between the two parity placements. Of three columns of 48 sectors one goes
    // to parity, which leaves 96 for data.
    k.Volume(10, "Raid1", 5, 96, left_symmetric ? 0x13 : 0x100013);
    k.Plex(11, "Raid1-01", 10, 3, kChunk, 3);
    for (uint32_t c = 0; c < 3; ++c) k.Subdisk(12 + c, 11, 1 + c, 8, 48, 0, c);
    k.Link();
}
// The placement is a template argument so that the function keeps the plain signature that
// KindCase stores.
template <bool LeftSymmetric>
void BuildParity(VolumeKit& k) {
    ParityVolume(k, LeftSymmetric);
}
template <bool LeftSymmetric>
std::vector<Place> ParityPlaces(uint64_t s) {
    uint64_t chunk = s / kChunk;
    uint32_t column = ParityColumns(chunk, 3, LeftSymmetric).first;
    // Two data chunks make a row. Sector 30 is in chunk 3 at offset 6, so it lies in row 1 at 8 +
    // 8 + 6 = 22, on disk 1 when left symmetric and on disk 3 otherwise.
    return {{1 + column, 8 + (chunk / 2) * kChunk + s % kChunk}};
}

// GoogleTest finds this by its name and argument types and prints the case by its label instead of
// its raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.what;
}

class LdmVolumeIoKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(LdmVolumeIoKinds, EverySectorLandsWhereTheLayoutSaysAndReadsBack) {
    const KindCase& c = GetParam();
    VolumeKit k;
    c.build(k);
    LdmRecord* volume = k.group->FindRecord(10);
    SharedPtr<SimpleDisk> dev = k.Device(*volume);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->SectorCount(), c.volume_size);
    EXPECT_EQ(dev->SectorSize(), 512u);

    std::vector<uint8_t> data = Pattern(c.volume_size, 7);
    // Written in uneven pieces so that requests cross chunks and extents.
    for (uint64_t s = 0; s < c.volume_size; s += 13) {
        // The last piece is cut to what is left: 160 sectors make twelve pieces of 13 and one of
        // 4.
        uint64_t n = std::min<uint64_t>(13, c.volume_size - s);
        ASSERT_FALSE(dev->Write(s, data.data() + s * 512, n).Failed()) << c.what << " at " << s;
    }
    // The disks' memory is compared directly. Reading through the device alone would not show a
    // mapping that is wrong in the same way for reads and writes.
    for (uint64_t s = 0; s < c.volume_size; ++s)
        for (const Place& p : c.places(s))
            ASSERT_EQ(0, std::memcmp(k.At(p.rid, p.sector), data.data() + s * 512, 512))
                << c.what << ": volume sector " << s << " on disk " << p.rid;

    std::vector<uint8_t> back(data.size());
    ASSERT_FALSE(dev->Read(0, back.data(), c.volume_size).Failed());
    EXPECT_EQ(back, data) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Kinds, LdmVolumeIoKinds,
                         ::testing::Values(KindCase{"spanned", 160, BuildSpanned, SpannedPlaces},
                                           KindCase{"striped", 120, BuildStriped, StripedPlaces},
                                           KindCase{"mirrored", 90, BuildMirrored, MirroredPlaces},
                                           KindCase{"RAID-5", 96, BuildParity<true>,
                                                    ParityPlaces<true>},
                                           KindCase{"NT4 stripe set with parity", 96,
                                                    BuildParity<false>, ParityPlaces<false>}),
                         [](const auto& info) {
                             // GoogleTest allows just letters, digits and underscores in these
                             // names, so "RAID-5" becomes "RAID_5". The cast keeps a negative char
                             // from reaching isalnum, where it would be undefined.
                             std::string n = info.param.what;
                             for (char& ch : n)
                                 if (!isalnum(uint8_t(ch))) ch = '_';
                             return n;
                         });

// The parity chunk of every row is the XOR of its data chunks.
TEST(LdmVolumeIo, RaidFiveParityIsTheXorOfItsRow) {
    for (bool left : {true, false}) {
        VolumeKit k;
        // The template argument must be a constant, so the loop variable picks between two
        // instances.
        left ? BuildParity<true>(k) : BuildParity<false>(k);
        SharedPtr<SimpleDisk> dev = k.Device(*k.group->FindRecord(10));
        std::vector<uint8_t> data = Pattern(96, 3);
        ASSERT_FALSE(dev->Write(0, data.data(), 96).Failed());
        // 96 sectors are twelve data chunks, two to a row.
        for (uint64_t row = 0; row < 6; ++row) {
            uint32_t parity = ParityColumns(row * 2, 3, left).second;
            for (uint64_t i = 0; i < kChunk * 512; ++i) {
                uint8_t x = 0;
                // For row 2 the data chunks are 4 and 5, which start at volume sectors 32 and 40.
                // The left symmetric parity of that row is in column 0, at sector 24 of disk 1.
                for (uint64_t d = 0; d < 2; ++d) x ^= data[((row * 2 + d) * kChunk) * 512 + i];
                ASSERT_EQ(k.At(1 + parity, 8 + row * kChunk)[i], x)
                    << (left ? "left symmetric" : "right asymmetric") << " row " << row;
            }
        }
    }
}

TEST(LdmVolumeIo, MirrorWithAStalledPlexReadsTheOtherAndLeavesTheStaleCopyAlone) {
    VolumeKit k;
    k.Disk(1);
    k.Disk(2, DT::kStalled);
    k.Volume(10, "Volume1", 5, 90);
    k.Plex(11, "Volume1-01", 10, 2);
    k.Plex(12, "Volume1-02", 10, 2);
    k.Subdisk(13, 11, 1, 5, 90);
    k.Subdisk(14, 12, 2, 50, 90);
    k.Link();
    // Two different patterns, so that the data read back tells which plex it came from.
    std::vector<uint8_t> good = Pattern(90, 1), stale = Pattern(90, 2);
    std::memcpy(k.At(1, 5), good.data(), good.size());
    std::memcpy(k.At(2, 50), stale.data(), stale.size());
    k.Mem(2).writes = 0;

    SharedPtr<SimpleDisk> dev = k.Device(*k.group->FindRecord(10));
    std::vector<uint8_t> back(good.size());
    ASSERT_FALSE(dev->Read(0, back.data(), 90).Failed());
    EXPECT_EQ(back, good);
    // The write succeeds on the strength of the one good plex.
    ASSERT_FALSE(dev->Write(0, good.data(), 90).Failed());
    EXPECT_EQ(k.Mem(2).writes, 0) << "a plex on a stalled disk is built failed";
}

TEST(LdmVolumeIo, PlexMarkedForResyncIsNotRead) {
    VolumeKit k;
    k.Disk(1), k.Disk(2);
    k.Volume(10, "Volume1", 5, 40);
    // Both disks are dynamic, so this flag alone rules the plex out. It is on the first plex, so a
    // device that simply read the first one would return the garbage.
    k.Plex(11, "Volume1-01", 10, 2)->plex.plx_flags = 0x02;
    k.Plex(12, "Volume1-02", 10, 2);
    k.Subdisk(13, 11, 1, 0, 40);
    k.Subdisk(14, 12, 2, 0, 40);
    k.Link();
    std::vector<uint8_t> garbage = Pattern(40, 1), good = Pattern(40, 2);
    std::memcpy(k.At(1, 0), garbage.data(), garbage.size());
    std::memcpy(k.At(2, 0), good.data(), good.size());
    SharedPtr<SimpleDisk> dev = k.Device(*k.group->FindRecord(10));
    std::vector<uint8_t> back(good.size());
    ASSERT_FALSE(dev->Read(0, back.data(), 40).Failed());
    EXPECT_EQ(back, good);
}

TEST(LdmVolumeIo, RaidFiveWithAMissingColumnReadsThroughParity) {
    std::vector<uint8_t> data = Pattern(96, 9);
    VolumeKit whole;
    BuildParity<true>(whole);
    ASSERT_FALSE(whole.Device(*whole.group->FindRecord(10))->Write(0, data.data(), 96).Failed());

    // The same members, the second one absent.
    VolumeKit degraded;
    ParityVolume(degraded, true, DT::kMissing);
    // Disk 2 gets no data. Chunk 1 of the volume lay there, and has to come from chunk 0 on disk 1
    // XOR the parity on disk 3.
    for (uint64_t rid : {1, 3}) std::memcpy(degraded.At(rid, 0), whole.At(rid, 0), kPubSize * 512);
    SharedPtr<SimpleDisk> dev = degraded.Device(*degraded.group->FindRecord(10));
    std::vector<uint8_t> back(data.size());
    ASSERT_FALSE(dev->Read(0, back.data(), 96).Failed());
    EXPECT_EQ(back, data);
}

TEST(LdmVolumeIo, RaidFiveColumnMarkedForRebuildIsReadThroughParity) {
    std::vector<uint8_t> data = Pattern(96, 9);
    VolumeKit k;
    BuildParity<true>(k);
    ASSERT_FALSE(k.Device(*k.group->FindRecord(10))->Write(0, data.data(), 96).Failed());
    // Column 1 now holds garbage and waits to be rebuilt.
    std::vector<uint8_t> garbage = Pattern(48, 1);
    // The 48 sectors from 8 are the whole of column 1 on disk 2, parity chunks included.
    std::memcpy(k.At(2, 8), garbage.data(), garbage.size());
    // Record 13 is the sub-disk of column 1. The flag is set before the device is made, since the
    // device is built from the records.
    k.group->FindRecord(13)->subdisk.flags |= 0x08;
    k.Mem(2).writes = 0;
    SharedPtr<SimpleDisk> dev = k.Device(*k.group->FindRecord(10));
    std::vector<uint8_t> back(data.size());
    ASSERT_FALSE(dev->Read(0, back.data(), 96).Failed());
    EXPECT_EQ(back, data);
}

// Extents given directly, as the driver hands them over.
LdmVolumeExtent Ext(uint32_t disk, uint64_t start, uint64_t size, uint64_t offset,
                    uint32_t plex_index, uint32_t column = 0) {
    LdmVolumeExtent x;
    x.disk_id = disk;
    // The start counts from sector 0 of the disk, unlike the sub-disk starts in the records, which
    // count from the public region.
    x.start = start;
    x.size = size;
    x.offset = offset;
    x.plex_index = plex_index;
    x.column = column;
    x.disk_state = DT::kDynamic;
    return x;
}

TEST(LdmVolumeIo, ExtentsAreAssembledByPlexColumnAndOffset) {
    VolumeKit k;
    k.Disk(1);
    // Same plex index twice: one plex. Equal plex, column and offset: only
    // the first counts.
    LdmExtentMap extents{
        {0, Ext(101, 100, 10, 10, 3)}, {1, Ext(101, 0, 10, 0, 3)}, {2, Ext(101, 300, 10, 10, 3)}};
    DM::LdmSimpleDisk dev(extents, LdmLayout::kSpanned, 20, 0, k.Finder(), k.missing_map);
    // The extents are listed out of order: key 1 covers volume sectors 0 to 9 and key 0 sectors 10
    // to 19. Key 2 repeats the place of key 0 with another start, so nothing may be written at
    // sector 300.
    ASSERT_TRUE(dev.GetIO());
    EXPECT_EQ(dev.Mapper()->GetPlextor().GetPlexes().size(), 1u);
    std::vector<uint8_t> data = Pattern(20, 4);
    ASSERT_FALSE(dev.Write(0, data.data(), 20).Failed());
    EXPECT_EQ(0, std::memcmp(k.Mem(1).Sector(0), data.data(), 10 * 512));
    EXPECT_EQ(0, std::memcmp(k.Mem(1).Sector(100), data.data() + 10 * 512, 10 * 512));
    std::vector<uint8_t> zero(10 * 512, 0);
    EXPECT_EQ(0, std::memcmp(k.Mem(1).Sector(300), zero.data(), zero.size()));
}

TEST(LdmVolumeIo, VolumesThatCannotBeMappedRefuseIoAndTouchNoDisk) {
    struct Case {
        const char* what;
        LdmExtentMap extents;
        uint32_t layout;
        uint64_t size;
        uint64_t stripe;
    } cases[] = {
        {"unknown layout", {{0, Ext(101, 0, 10, 0, 1)}}, 9, 10, 0},
        {"invalid layout", {{0, Ext(101, 0, 10, 0, 1)}}, LdmLayout::kInvalid, 10, 0},
        {"no sectors", {{0, Ext(101, 0, 10, 0, 1)}}, LdmLayout::kSpanned, 0, 0},
        {"gap in a column",
         {{0, Ext(101, 0, 10, 0, 1)}, {1, Ext(101, 50, 10, 12, 1)}},
         LdmLayout::kSpanned,
         20,
         0},
        {"column not starting at 0", {{0, Ext(101, 0, 10, 4, 1)}}, LdmLayout::kSpanned, 10, 0},
        {"stripe of 0", {{0, Ext(101, 0, 10, 0, 1)}}, LdmLayout::kStriped, 10, 0},
        {"stripe beyond 32 bits",
         {{0, Ext(101, 0, 10, 0, 1)}},
         LdmLayout::kRaid5,
         10,
         uint64_t(1) << 32},
    };
    for (const Case& c : cases) {
        VolumeKit k;
        k.Disk(1);
        k.Mem(1).writes = 0;
        // These faults do not make the constructor throw. The device exists, answers requests with
        // kNotFound and can give the reason.
        DM::LdmSimpleDisk dev(c.extents, c.layout, c.size, c.stripe, k.Finder(), k.missing_map);
        uint8_t buf[512] = {1};
        EXPECT_EQ(dev.Write(0, buf, 1).Code(), LdmErr::kNotFound) << c.what;
        EXPECT_EQ(dev.Read(0, buf, 1).Code(), LdmErr::kNotFound) << c.what;
        EXPECT_EQ(k.Mem(1).writes, 0) << c.what;
        EXPECT_FALSE(dev.NoIoReason().empty()) << c.what;
    }
}

TEST(LdmVolumeIo, RequestsPastTheVolumeEndReachNoDisk) {
    VolumeKit k;
    BuildStriped(k);
    SharedPtr<SimpleDisk> dev = k.Device(*k.group->FindRecord(10));
    for (uint64_t rid : {1, 2, 3}) k.Mem(rid).writes = 0;
    std::vector<uint8_t> buf(2 * 512, 0xEE);
    // The volume has 120 sectors, so this request has one sector inside and one past the end. It
    // is refused whole, not shortened.
    EXPECT_EQ(dev->Write(119, buf.data(), 2).Code(), Err::BeyondDevice);
    EXPECT_EQ(dev->Write(120, buf.data(), 1).Code(), Err::BeyondDevice);
    // Start plus length wraps round to 0 here, and the request must still count as past the end.
    EXPECT_EQ(dev->Read(UINT64_MAX, buf.data(), 1).Code(), Err::BeyondDevice);
    for (uint64_t rid : {1, 2, 3}) EXPECT_EQ(k.Mem(rid).writes, 0);
    EXPECT_FALSE(dev->Write(119, buf.data(), 1).Failed());
}

TEST(LdmVolumeIo, ConstructionErrors) {
    VolumeKit k;
    k.Disk(1);
    // A disk the computer does not know.
    EXPECT_THROW(DM::LdmSimpleDisk(LdmExtentMap{{0, Ext(555, 0, 10, 0, 1)}}, LdmLayout::kSpanned,
                                   10, 0, k.Finder(), k.missing_map),
                 Fdisk::Error);
    // Plex names without a hyphen give plex index 0: no plex is made and
    // the extent has none to join.
    try {
        DM::LdmSimpleDisk(LdmExtentMap{{0, Ext(101, 0, 10, 0, 0)}}, LdmLayout::kSpanned, 10, 0,
                          k.Finder(), k.missing_map);
        ADD_FAILURE() << "built without a plex";
    } catch (const DM::Error& e) {
        // Unlike the layout faults in the test above, this one is thrown by the constructor.
        EXPECT_EQ(e.Code(), Err::NoSuchPlex);
    }
}

TEST(LdmVolumeIo, SimpleRestrictedVolumeIsAWindowOnItsDisk) {
    VolumeKit k;
    k.Disk(1);
    k.Volume(10, "Volume1", 5, 30);
    k.Plex(11, "Volume1-01", 10, 2);
    k.Subdisk(12, 11, 1, 40, 30);
    k.Link();
    SharedPtr<SimpleDisk> dev = k.Device(*k.group->FindRecord(10));
    // The cast gives null if the volume was mapped as any other kind of device.
    auto* window = dynamic_cast<ContiguousDisk*>(dev.get());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Start(), kPub + 40);
    EXPECT_EQ(window->Length(), 30u);
    std::vector<uint8_t> data = Pattern(1, 5);
    ASSERT_FALSE(dev->Write(29, data.data(), 1).Failed());
    // The last volume sector, 29, falls on 40 + 29 = 69 of the public region.
    EXPECT_EQ(0, std::memcmp(k.At(1, 69), data.data(), 512));

    // Over a placeholder the window refuses I/O; with neither disk nor
    // placeholder there is no device.
    VolumeKit gone;
    gone.Disk(1, DT::kMissing);
    LdmExtentMap extents{{0, Ext(101, 40, 30, 0, 1)}};
    SharedPtr<SimpleDisk> over_placeholder = Ldm::MakeVolumeDevice(
        extents, LdmLayout::kSimpleRestricted, 30, 0, gone.Finder(), gone.missing_map);
    ASSERT_TRUE(over_placeholder);
    EXPECT_EQ(over_placeholder->Read(0, data.data(), 1).Code(), Err::AccessRefused);
    // The same extents with an empty map of placeholders: the result is a null pointer, not an
    // exception.
    EXPECT_FALSE(Ldm::MakeVolumeDevice(extents, LdmLayout::kSimpleRestricted, 30, 0, gone.Finder(),
                                       Ldm::DiskMap()));
}

}  // namespace
