// The software-RAID location: which members become columns and plexes, and
// that a degraded array still reads its data where it lies.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/md_location.h"
#include "testkit/mem_disk.h"

namespace Fdisk {
namespace {

using TestSupport::MemDisk;

// Makes software-RAID locations of levels 0, 1, 4 and 5 over small in-memory members and checks
// both the mapping and the data that passes through it. Array keeps the disks, the map from key to
// disk and a message counter, and each Make builds a new location over those same disks. A test
// can therefore write through a whole array, drop that location and read the members again through
// a degraded one. ShapeOf looks below the compound disk at the plexes, where a missing member can
// show as a failed column.
constexpr uint64_t kMemberSectors = 96;
// A member holds 96 / 8 = 12 whole chunks, so no test array ends in a partial chunk.
constexpr uint32_t kChunk = 8;

struct Receiver : MDLocation::MessageReceiver {
    void Receive(DM::Message*) override { ++messages; }
    void Other() override {}
    int messages = 0;
};

// Members with keys 100 + i, each on its own disk in memory.
struct Array {
    // Key and disk follow the position in the list, not the role: with roles {2, 0, 1}, the member
    // of role 2 has key 100 and lies on disks[0].
    explicit Array(const std::vector<int32_t>& roles) {
        for (size_t i = 0; i < roles.size(); ++i) {
            auto disk = std::make_shared<MemDisk>(kMemberSectors);
            disks.push_back(disk);
            const uint32_t key = 100 + uint32_t(i);
            member_disks[key] = disk;
            members.push_back(MDMember{roles[i], key, 0, kMemberSectors, 1 + uint32_t(i)});
        }
    }
    // An empty `only` means all members, so an array without members cannot be asked for. The
    // default layout 2 is left-symmetric. The disks are shared between calls, so data written
    // through one location is there for the next.
    std::unique_ptr<MDLocation> Make(uint32_t level, uint32_t count, uint64_t size,
                                     uint32_t layout = 2, std::vector<MDMember> only = {}) {
        return std::make_unique<MDLocation>(count, size, Guid(), level, member_disks,
                                            only.empty() ? members : only, kChunk, 0, 512, layout,
                                            receiver);
    }
    std::vector<std::shared_ptr<MemDisk>> disks;
    MDMemberDisks member_disks;
    std::vector<MDMember> members;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

// The cast is unchecked: use this just for locations whose GetDisk gives a compound disk, and keep
// the location alive while the result is in use.
const DM::Plexes& PlexesOf(MDLocation& l) {
    return static_cast<CompoundDisk*>(l.GetDisk())->Mapper().GetPlextor().GetPlexes();
}

// Per plex: its column numbers, and which columns are failed from the start.
struct Shape {
    std::vector<uint32_t> columns;
    std::vector<uint32_t> failed;
};
std::vector<Shape> ShapeOf(MDLocation& l) {
    std::vector<Shape> out;
    for (const auto& [id, plex] : PlexesOf(l)) {
        Shape s;
        for (const auto& r : static_cast<DM::SimplePlex&>(*plex).Records()) {
            s.columns.push_back(r.column);
            if (r.failed) s.failed.push_back(r.column);
        }
        out.push_back(s);
    }
    return out;
}

TEST(MDLocationTest, ColumnsAndPlexesByRoleAndLevel) {
    using V = std::vector<uint32_t>;
    struct Case {
        const char* name;
        uint32_t level;
        uint32_t count;
        std::vector<int32_t> roles;
        std::vector<Shape> shape;
    };
    // Levels 0, 4 and 5 give one plex with a column per slot, and a slot without a member becomes
    // a failed column: roles {0, 2} of 3 give columns 0, 1, 2 with 1 failed. A mirror gives one
    // plex of a single column 0 per member in a slot, and an empty slot gets no placeholder: roles
    // {0, 2} of 2 give one plex.
    const Case cases[] = {
        {"raid5 whole", 5, 3, {2, 0, 1}, {{V{0, 1, 2}, V{}}}},
        {"raid5 spare is no column", 5, 2, {1, 0, -1}, {{V{0, 1}, V{}}}},
        {"raid5 member 1 missing: placeholder", 5, 3, {0, 2}, {{V{0, 1, 2}, V{1}}}},
        {"raid4 member 0 missing", 4, 3, {1, 2}, {{V{0, 1, 2}, V{0}}}},
        {"raid0 roles outside the slots", 0, 2, {3, 5}, {{V{0, 1}, V{0, 1}}}},
        {"raid0 whole", 0, 2, {1, 0}, {{V{0, 1}, V{}}}},
        {"mirror of three", 1, 3, {0, 1, 2}, {{V{0}, V{}}, {V{0}, V{}}, {V{0}, V{}}}},
        {"mirror: spare gets no plex", 1, 2, {-1, 0, 1}, {{V{0}, V{}}, {V{0}, V{}}}},
        {"mirror: a member beyond the slots is a spare", 1, 2, {0, 2}, {{V{0}, V{}}}},
    };
    for (const Case& c : cases) {
        Array a(c.roles);
        auto l = a.Make(c.level, c.count, kMemberSectors);
        std::vector<Shape> got = ShapeOf(*l);
        // Must stop the test on a mismatch, because the loop below indexes c.shape by the size of
        // got.
        ASSERT_EQ(got.size(), c.shape.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].columns, c.shape[i].columns) << c.name << ", plex " << i;
            EXPECT_EQ(got[i].failed, c.shape[i].failed) << c.name << ", plex " << i;
        }
        // Members are kept sorted by role, the spare first.
        std::vector<int32_t> sorted = c.roles;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int32_t> kept;
        // Members without a column are kept too: roles {3, 5} in an array of two come back as 3,
        // 5.
        for (const MDMember& m : l->GetMembers()) kept.push_back(m.role);
        EXPECT_EQ(kept, sorted) << c.name;
    }
}

TEST(MDLocationTest, PropertiesGeometryAndLayoutNumbers) {
    struct Case {
        uint32_t md_layout;
        DM::LayoutType layout;
    };
    for (Case c : {Case{0, DM::LeftAsymmetric}, Case{1, DM::RightAsymmetric},
                   Case{2, DM::LeftSymmetric}, Case{3, DM::RightSymmetric}}) {
        Array a({0, 1, 2});
        // Three RAID-5 members carry the data of two, the third part being parity: 2 * 96 = 192
        // sectors.
        auto l = a.Make(5, 3, 2 * kMemberSectors, c.md_layout);
        EXPECT_EQ(l->GetProperties().Get(Keys::LayoutName), c.layout) << c.md_layout;
        EXPECT_EQ(l->GetProperties().Get(Keys::PlexTypeName), DM::Raid5);
        EXPECT_EQ(l->GetProperties().Get(Keys::ChunkSize), kChunk);
        EXPECT_EQ(l->GetGeometry().sectors_per_track, 4);
        EXPECT_EQ(l->GetGeometry().max_head, 2);
        // The product is taken before the shift: 192 >> 3 is 24, so the highest cylinder is 23.
        EXPECT_EQ(l->GetGeometry().max_cylinder, (2 * kMemberSectors >> 3) - 1);
        EXPECT_EQ(l->GetDisk()->SectorCount(), 2 * kMemberSectors);
    }
}

TEST(MDLocationTest, RefusesWhatItCannotMap) {
    Array a({0, 1, 2});
    try {
        // Layout 4 is the first number past the four that map to a parity layout, and the error
        // comes while the location is being made.
        a.Make(5, 3, 2 * kMemberSectors, 4);
        FAIL() << "a RAID-5 layout without a parity layout was mapped";
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Err::BadLayout);
    }
    // Layouts mean nothing to stripes and mirrors.
    EXPECT_NO_THROW(a.Make(0, 3, 3 * kMemberSectors, 4));
    std::vector<MDMember> unknown = a.members;
    // The keys in the map are 100 to 102, so 999 finds no disk. Layout 2 is valid, which leaves
    // the member as the one cause of the error.
    unknown[1].member_disk_key = 999;
    try {
        a.Make(5, 3, 2 * kMemberSectors, 2, unknown);
        FAIL() << "a member without a device was accepted";
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Err::MemberNotInMap);
    }
}

std::vector<uint8_t> Pattern(uint64_t sectors) {
    std::vector<uint8_t> v(sectors * 512);
    // Depends on nothing but the position, so a test can compute the expected data again. Byte 0
    // is 0 and byte 512, the first of sector 1, is 7 + 512 % 251 = 17, so swapped neighbouring
    // sectors show up.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i / 512) * 7 + i % 251);
    return v;
}

TEST(MDLocationTest, ADegradedRaid5ReadsTheDataWhereItLies) {
    Array a({0, 1, 2});
    const uint64_t size = 2 * kMemberSectors;
    {
        auto whole = a.Make(5, 3, size);
        std::vector<uint8_t> data = Pattern(size);
        // Writing the full size puts parity into every stripe, which the degraded read below needs
        // to rebuild the lost column.
        ASSERT_FALSE(whole->GetDisk()->Write(0, data.data(), size).Failed());
    }
    // Member of role 1 gone: its column is rebuilt from the others.
    std::vector<MDMember> present = {a.members[0], a.members[2]};
    // The count stays 3 with two members given, so that slot 1 becomes a failed column. The layout
    // must be the one used for writing, or data and parity would be looked for in the wrong
    // places.
    auto degraded = a.Make(5, 3, size, 2, present);
    std::vector<uint8_t> back(size * 512, 0);
    ASSERT_FALSE(degraded->GetDisk()->Read(0, back.data(), size).Failed());
    EXPECT_TRUE(back == Pattern(size)) << "degraded read differs from what was written";
}

TEST(MDLocationTest, AStripeWithAMissingMemberFailsItsChunksAndKeepsTheOthers) {
    Array a({0, 1});
    const uint64_t size = 2 * kMemberSectors;
    {
        auto whole = a.Make(0, 2, size);
        std::vector<uint8_t> data = Pattern(size);
        ASSERT_FALSE(whole->GetDisk()->Write(0, data.data(), size).Failed());
    }
    auto degraded = a.Make(0, 2, size, 0, {a.members[0]});
    std::vector<uint8_t> chunk(kChunk * 512);
    // Chunk 0 lies on member 0, chunk 1 on the missing member 1.
    ASSERT_FALSE(degraded->GetDisk()->Read(0, chunk.data(), kChunk).Failed());
    std::vector<uint8_t> expected = Pattern(size);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), expected.begin()));
    // Sector 8 starts chunk 1, and the read stays within it. A stripe has no second copy and no
    // parity, so it has to fail.
    EXPECT_TRUE(degraded->GetDisk()->Read(kChunk, chunk.data(), kChunk).Failed());
}

TEST(MDLocationTest, AMirrorReadsAndWritesItsMembersNotItsSpare) {
    Array a({-1, 0, 1});
    std::memset(a.disks[0]->Bytes(), 0x55, kMemberSectors * 512);  // spare
    // Both mirrors get the same byte, so the read gives 0xAA whichever of them serves it.
    std::memset(a.disks[1]->Bytes(), 0xAA, kMemberSectors * 512);
    std::memset(a.disks[2]->Bytes(), 0xAA, kMemberSectors * 512);
    auto l = a.Make(1, 2, kMemberSectors);
    std::vector<uint8_t> buf(512, 0);
    ASSERT_FALSE(l->GetDisk()->Read(10, buf.data(), 1).Failed());
    EXPECT_EQ(buf[0], 0xAA);
    std::vector<uint8_t> fresh(512, 0x11);
    ASSERT_FALSE(l->GetDisk()->Write(10, fresh.data(), 1).Failed());
    EXPECT_EQ(a.disks[1]->Bytes(10)[0], 0x11);
    EXPECT_EQ(a.disks[2]->Bytes(10)[0], 0x11);
    EXPECT_EQ(a.disks[0]->Bytes(10)[0], 0x55) << "the spare was written";
}

TEST(MDLocationTest, TheDriversReceiverHearsOfAFailingMemberAlsoThroughACopy) {
    Array a({0, 1});
    auto original = a.Make(1, 2, kMemberSectors);
    auto copy = original->Clone();
    // With the original gone, the message can reach the receiver only through what the copy holds.
    original.reset();
    EXPECT_EQ(copy->GetDisk()->SectorCount(), kMemberSectors);
    a.disks[0]->FailAll();
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(copy->GetDisk()->Read(0, buf.data(), 1).Failed()) << "the other mirror serves";
    // A lower bound, so more than one message for the same failure also passes.
    EXPECT_GE(a.receiver->messages, 1);
}

}  // namespace
}  // namespace Fdisk
