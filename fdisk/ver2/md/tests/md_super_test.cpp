/*
 * Checks how MD superblocks are placed, checksummed, validated, built, compared and found again,
 * for the 0.90 and 1.x formats. The block tests describe a member with DescribeMember, turn it
 * into a 4 KiB block with Serialized, change bytes in it and hand it to a fresh image, which holds
 * nothing from the build. A changed field needs a Resum afterwards, or the stale checksum alone
 * could refuse the block. The probe tests work on image files in a temporary directory, where
 * LayMember writes at the place the version's rule gives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fdisk/ver2/md/errors.h"
#include "fdisk/ver2/md/md_super_probe.h"
#include "fdisk/ver2/md/tests/member_builder.h"
#include "processor/byte_order.h"
#include "testkit/image_disk.h"

using namespace Processor::Bytes;

namespace {

using namespace Fdisk::MD;
using namespace TestSupport;

// On this size the 0.90 superblock lands at sector 32640, the 1.0 one at 32752 and the 1.2 one at
// 8; the limits tried below depend on it.
constexpr uint64_t kMember = 32768;  // 16 MiB members

// Build has to come first, as Serialize copies out the image it filled. Unlike MemberBlock, this
// adds no other members with SetMember.
std::vector<uint8_t> Serialized(const MDVersion& v, const MDArrayDescription& d) {
    MDSuperProbe probe = v.factory();
    probe.Image().Build(d);
    std::vector<uint8_t> block(kBlockBytes);
    probe.Image().Serialize(block.data());
    return block;
}

TEST(MDSuperPlace, FirstSectorOfEveryRule) {
    struct Case {
        const char* rule;
        std::unique_ptr<MDSuperPlaceWrapper> place;
        uint64_t sectors;
        std::optional<uint64_t> first;
    };
    // 0.90 rounds the size down to 128 sectors and steps back 128: 1000 becomes 896, then 768. 1.0
    // steps back 16 sectors and rounds down to 8: 1003 gives 987, then 984. 1.2 sits at sector 8
    // and needs 8 sectors for its block, so 16 is the least and 15 gives nothing. The case past
    // 2^32 would show a sector count cut to 32 bits.
    Case cases[] = {
        {"0.90 exact 64K multiple", std::make_unique<MDSuperPlace90Wrapper>(), 1024, 896},
        {"0.90 partial last block", std::make_unique<MDSuperPlace90Wrapper>(), 1000, 768},
        {"0.90 one block", std::make_unique<MDSuperPlace90Wrapper>(), 128, 0},
        {"0.90 too small", std::make_unique<MDSuperPlace90Wrapper>(), 100, std::nullopt},
        {"0.90 beyond 2^32", std::make_unique<MDSuperPlace90Wrapper>(), (1ull << 33) + 5,
         (1ull << 33) - 128},
        {"1.0", std::make_unique<MDSuperPlace100Wrapper>(), 1000, 984},
        {"1.0 unaligned end", std::make_unique<MDSuperPlace100Wrapper>(), 1003, 984},
        {"1.0 smallest", std::make_unique<MDSuperPlace100Wrapper>(), 16, 0},
        {"1.0 too small", std::make_unique<MDSuperPlace100Wrapper>(), 15, std::nullopt},
        {"1.1", std::make_unique<MDSuperPlace110Wrapper>(), 1000, 0},
        {"1.2", std::make_unique<MDSuperPlace120Wrapper>(), 1000, 8},
        {"1.2 no room for the block", std::make_unique<MDSuperPlace120Wrapper>(), 15, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(c.place->Locate(c.sectors), c.first);
        // A clone made through the base class must keep the rule of the type it came from.
        EXPECT_EQ(c.place->Clone()->Locate(c.sectors), c.first);
    }
}

TEST(MDSuperPlace, CountsIn512ByteSectorsWhateverTheSectorSize) {
    TempDir dir;
    // 250 sectors of 4 KiB are 2000 sectors of 512 bytes.
    auto disk = ImageDisk::Create(dir.File("4k.img"), 250, 4096);
    // 2000 rounds down to 1920, and the superblock takes the last 128 sectors of that, from 1792.
    EXPECT_EQ(MDSuperPlace90Wrapper().Locate(disk), 1920u - 128u);
    EXPECT_EQ(MDSuperPlace100Wrapper().Locate(disk), 1984u);
    // A sector size that does not divide 4 KiB gives no place at all.
    auto odd = ImageDisk::Create(dir.File("odd.img"), 100, 520);
    EXPECT_EQ(MDSuperPlace120Wrapper().Locate(odd), std::nullopt);
}

TEST(MDSuper90, ChecksumAcceptsWordSumAndHalfWordSum) {
    auto block = Serialized(Version90(), DescribeMember(Version90(), kMember, 5, 3, 0));
    MDSuper90Wrapper image;
    ASSERT_TRUE(image.Check(block.data()));  // the 32-bit word sum written

    PutLe32(block.data() + MDSuper90Wrapper::kOffChecksum,
            MDSuper90Wrapper::HalfWordSum(block.data()));
    EXPECT_TRUE(MDSuper90Wrapper().Check(block.data())) << "16-bit ones'-complement sum";

    // The stored sum is left as it is, so neither way of summing may match any more.
    block[1000] ^= 0x40;
    EXPECT_FALSE(MDSuper90Wrapper().Check(block.data())) << "a changed byte anywhere";
}

TEST(MDSuper1, ChecksumCoversFixedFieldsAndRolesOnly) {
    // One disk gives a roles table of one entry, which ends the summed range at 256 + 2 * 1 = 258.
    auto d = DescribeMember(Version12(), kMember, 1, 1, 0);
    auto block = Serialized(Version12(), d);
    ASSERT_EQ(GetLe32(block.data() + MDSuper1Wrapper::kOffRolesCount), 1u);

    // One role: 258 bytes summed, the last two as a 16-bit value.
    auto changed = block;
    changed[257] ^= 1;
    EXPECT_NE(MDSuper1Wrapper::Checksum(changed.data()), MDSuper1Wrapper::Checksum(block.data()));
    changed = block;
    changed[258] ^= 1;
    EXPECT_EQ(MDSuper1Wrapper::Checksum(changed.data()), MDSuper1Wrapper::Checksum(block.data()));

    // No roles: exactly the 256 fixed bytes.
    PutLe32(block.data() + MDSuper1Wrapper::kOffRolesCount, 0);
    // The count lies in the summed bytes itself, so the comparison starts from a copy taken after
    // it changed.
    changed = block;
    changed[256] ^= 1;
    EXPECT_EQ(MDSuper1Wrapper::Checksum(changed.data()), MDSuper1Wrapper::Checksum(block.data()));
    // Byte 256 is still flipped from the step before but is not counted, so the difference comes
    // from byte 255, the last fixed one.
    changed[255] ^= 1;
    EXPECT_NE(MDSuper1Wrapper::Checksum(changed.data()), MDSuper1Wrapper::Checksum(block.data()));
}

// Every field the check reads, corrupted one at a time on an otherwise valid
// member of a 3-disk RAID-5 (RAID-1 where the level matters).
struct Corruption {
    const char* what;
    const MDVersion* version;
    int32_t level;
    std::function<void(uint8_t*)> change;
    // False for the checksum cases, where a new sum would repair the damage. The cases that damage
    // another field set it, so that the refusal comes from that field and not from a stale sum.
    bool resum;  // recompute the checksum after the change
    bool valid;
};

// A roles table of 1920 two-byte entries after 256 fixed bytes fills the 4096-byte block exactly,
// so 1921 would reach past its end. Chunk size 0 is tried on two levels because RAID-1 does not
// stripe and may leave it at 0, while RAID-5 needs a chunk of whole sectors.
std::vector<Corruption> Corruptions() {
    using S90 = MDSuper90Wrapper;
    using S1 = MDSuper1Wrapper;
    // The limits follow from the 32768-sector member. For 1.2 the data starts at 2048 and runs
    // 30720 sectors; a size of 30721 ends at 32769, one past the member. An offset of 2^64 - 101
    // plus 30720 wraps to 30619, which looks in range unless the overflow is noticed. For 1.0 a
    // data size of 32760 runs into the superblock at 32752. For 0.90 the size counts KiB, so 16384
    // is 32768 sectors and covers the superblock at 32640.
    return {
        {"0.90 intact", &Version90(), 5, [](uint8_t*) {}, false, true},
        {"0.90 magic", &Version90(), 5, [](uint8_t* b) { b[S90::kOffMagic] ^= 1; }, true, false},
        {"0.90 major 1", &Version90(), 5, [](uint8_t* b) { PutLe32(b + S90::kOffMajor, 1); }, true,
         false},
        {"0.90 minor 91", &Version90(), 5, [](uint8_t* b) { PutLe32(b + S90::kOffMinor, 91); },
         true, false},
        {"0.90 checksum", &Version90(), 5, [](uint8_t* b) { b[S90::kOffChecksum] ^= 1; }, false,
         false},
        {"0.90 chunk 0 on RAID-5", &Version90(), 5,
         [](uint8_t* b) { PutLe32(b + S90::kOffChunkSize, 0); }, true, false},
        {"0.90 chunk not whole sectors", &Version90(), 5,
         [](uint8_t* b) { PutLe32(b + S90::kOffChunkSize, 1000); }, true, false},
        {"0.90 chunk 0 on RAID-1", &Version90(), 1,
         [](uint8_t* b) { PutLe32(b + S90::kOffChunkSize, 0); }, true, true},
        {"0.90 size into the superblock", &Version90(), 5,
         [](uint8_t* b) { PutLe32(b + S90::kOffSize, 16384); }, true, false},
        {"1.2 intact", &Version12(), 5, [](uint8_t*) {}, false, true},
        {"1.2 magic", &Version12(), 5, [](uint8_t* b) { b[S1::kOffMagic + 3] ^= 1; }, true, false},
        {"1.2 major 2", &Version12(), 5, [](uint8_t* b) { PutLe32(b + S1::kOffMajor, 2); }, true,
         false},
        {"1.2 roles count 1921", &Version12(), 5,
         [](uint8_t* b) { PutLe32(b + S1::kOffRolesCount, 1921); }, true, false},
        {"1.2 roles count 1920", &Version12(), 5,
         [](uint8_t* b) { PutLe32(b + S1::kOffRolesCount, 1920); }, true, true},
        {"1.2 reshape in progress", &Version12(), 5,
         [](uint8_t* b) { PutLe32(b + S1::kOffFeatureMap, S1::kFeatureReshapeActive); }, true,
         false},
        {"1.2 unknown feature", &Version12(), 5,
         [](uint8_t* b) { PutLe32(b + S1::kOffFeatureMap, 0x10000); }, true, false},
        {"1.2 bitmap feature", &Version12(), 5,
         [](uint8_t* b) { PutLe32(b + S1::kOffFeatureMap, S1::kFeatureBitmapOffset); }, true, true},
        {"1.2 data size 9", &Version12(), 5, [](uint8_t* b) { PutLe64(b + S1::kOffDataSize, 9); },
         true, false},
        {"1.2 checksum", &Version12(), 5, [](uint8_t* b) { b[S1::kOffChecksum] ^= 1; }, false,
         false},
        {"1.2 chunk 0 on RAID-5", &Version12(), 5,
         [](uint8_t* b) { PutLe32(b + S1::kOffChunkSize, 0); }, true, false},
        {"1.2 chunk 0 on RAID-1", &Version12(), 1,
         [](uint8_t* b) { PutLe32(b + S1::kOffChunkSize, 0); }, true, true},
        {"1.2 superblock offset", &Version12(), 5,
         [](uint8_t* b) { PutLe64(b + S1::kOffSuperOffset, 16); }, true, false},
        {"1.2 data beyond the member", &Version12(), 5,
         [](uint8_t* b) { PutLe64(b + S1::kOffDataSize, kMember - 2047); }, true, false},
        {"1.2 data over the superblock", &Version12(), 5,
         [](uint8_t* b) { PutLe64(b + S1::kOffDataOffset, 8); }, true, false},
        {"1.2 data offset wraps", &Version12(), 5,
         [](uint8_t* b) { PutLe64(b + S1::kOffDataOffset, ~uint64_t(0) - 100); }, true, false},
        {"1.2 used size beyond data size", &Version12(), 5,
         [](uint8_t* b) { PutLe64(b + S1::kOffSize, kMember - 2047); }, true, false},
        {"1.0 data over the superblock", &Version10(), 5,
         [](uint8_t* b) { PutLe64(b + S1::kOffDataSize, kMember - 8); }, true, false},
        {"1.0 superblock offset of 1.2", &Version10(), 5,
         [](uint8_t* b) { PutLe64(b + S1::kOffSuperOffset, 8); }, true, false},
    };
}

TEST(MDSuper, CorruptedFieldsAreRefusedAndLeaveTheImageAlone) {
    for (const auto& c : Corruptions()) {
        SCOPED_TRACE(c.what);
        auto block = Serialized(*c.version, DescribeMember(*c.version, kMember, c.level, 3, 1));
        c.change(block.data());
        if (c.resum) Resum(*c.version, block.data());
        MDSuperProbe probe = c.version->factory();
        const auto at = probe.Place().Locate(kMember);
        ASSERT_TRUE(at);
        // Snapshot of the untouched image, to catch a block that was copied in before its check
        // failed.
        const std::vector<uint8_t> before(probe.Image().Bytes(),
                                          probe.Image().Bytes() + kBlockBytes);
        EXPECT_EQ(probe.Image().CheckOnMember(block.data(), kMember, *at), c.valid);
        // An accepted block must be taken over in full, and a refused one must not leave even a
        // part of itself behind.
        if (c.valid)
            EXPECT_EQ(std::memcmp(probe.Image().Bytes(), block.data(), kBlockBytes), 0);
        else
            EXPECT_EQ(std::memcmp(probe.Image().Bytes(), before.data(), kBlockBytes), 0);
    }
}

TEST(MDSuper, MemberStateDecidesWhoCarriesData) {
    struct Case {
        const char* what;
        const MDVersion* version;
        std::function<void(uint8_t*)> change;
        uint32_t role;
        uint32_t state;
        bool carries_data;
    };
    using S90 = MDSuper90Wrapper;
    using S1 = MDSuper1Wrapper;
    const uint32_t self90 = S90::kOffThisDisk;
    // Device number 3 selects entry 3 of the roles table; entries are two bytes wide, so it starts
    // 6 bytes in.
    const uint32_t role3 = S1::kOffRoles + 2 * 3;
    // In the 0.90 state word 1 is faulty, 2 active, 4 in sync and 8 removed, so 6 carries data and
    // 9 does not; bit 9 on top of 6 leaves that answer alone. The state is not enough by itself:
    // role 4 in a 4-disk array keeps state 6, yet positions run from 0 to 3. For 1.x the state is
    // derived from the role entry and the feature map: a recovery offset turns 6 into 2 although
    // the role is still 3.
    Case cases[] = {
        {"0.90 active sync", &Version90(), [](uint8_t*) {}, 3, 6, true},
        {"0.90 faulty removed", &Version90(),
         [=](uint8_t* b) { PutLe32(b + (self90 + S90::kDescState), 9); }, 3, 9, false},
        {"0.90 spare", &Version90(),
         [=](uint8_t* b) { PutLe32(b + (self90 + S90::kDescState), 0); }, 3, 0, false},
        {"0.90 active, not in sync", &Version90(),
         [=](uint8_t* b) { PutLe32(b + (self90 + S90::kDescState), 2); }, 3, 2, false},
        {"0.90 write-mostly in sync", &Version90(),
         [=](uint8_t* b) { PutLe32(b + (self90 + S90::kDescState), 6 | (1u << 9)); }, 3,
         6 | (1u << 9), true},
        {"0.90 role beyond the array", &Version90(),
         [=](uint8_t* b) { PutLe32(b + (self90 + S90::kDescRole), 4); }, 4, 6, false},
        {"1.x active", &Version12(), [](uint8_t*) {}, 3, 6, true},
        {"1.x role 2", &Version12(), [=](uint8_t* b) { PutLe16(b + role3, 2); }, 2, 6, true},
        {"1.x faulty", &Version12(), [=](uint8_t* b) { PutLe16(b + role3, Role1::kFaulty); },
         Role1::kFaulty, 1, false},
        {"1.x spare", &Version12(), [=](uint8_t* b) { PutLe16(b + role3, Role1::kSpare); },
         Role1::kSpare, 2, false},
        {"1.x journal", &Version12(), [=](uint8_t* b) { PutLe16(b + role3, Role1::kJournal); },
         Role1::kJournal, 2, false},
        {"1.x being rebuilt", &Version12(),
         [](uint8_t* b) { PutLe32(b + S1::kOffFeatureMap, S1::kFeatureRecoveryOffset); }, 3, 2,
         false},
        {"1.x device number beyond the table", &Version12(),
         [](uint8_t* b) { PutLe32(b + S1::kOffDevNumber, 40); }, Role1::kSpare, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = DescribeMember(*c.version, kMember, 5, 4, 3);
        auto block = Serialized(*c.version, d);
        c.change(block.data());
        // Check refuses a stale sum, and the answers below would then not come from this block.
        Resum(*c.version, block.data());
        MDSuperProbe probe = c.version->factory();
        ASSERT_TRUE(probe.Image().Check(block.data()));
        EXPECT_EQ(probe.Image().Role(), c.role);
        EXPECT_EQ(probe.Image().MemberState(), c.state);
        EXPECT_EQ(probe.Image().IsActiveInSync(), c.carries_data);
    }
}

TEST(MDSuper, SameArrayNeedsSameFormatAndIdentity) {
    auto image = [](const MDVersion& v, uint32_t layout, int32_t level, uint8_t uuid0) {
        auto d = DescribeMember(v, kMember, level, 3, 0);
        // Set after DescribeMember, which picks the layout from the level, so that the two can
        // vary independently.
        d.layout = layout;
        d.uuid[0] = uuid0;
        MDSuperProbe p = v.factory();
        p.Image().Build(d);
        return p;
    };
    auto a90 = image(Version90(), 2, 5, 1);
    EXPECT_TRUE(a90.Image().IsSameArray(image(Version90(), 2, 5, 1).Image()));
    EXPECT_FALSE(a90.Image().IsSameArray(image(Version90(), 0, 5, 1).Image())) << "layout";
    EXPECT_FALSE(a90.Image().IsSameArray(image(Version90(), 2, 4, 1).Image())) << "level";
    EXPECT_FALSE(a90.Image().IsSameArray(image(Version90(), 2, 5, 2).Image())) << "uuid";

    auto a1 = image(Version12(), 2, 5, 1);
    EXPECT_TRUE(a1.Image().IsSameArray(image(Version10(), 0, 6, 1).Image()))
        << "1.x compares identity only";
    EXPECT_FALSE(a1.Image().IsSameArray(image(Version12(), 2, 5, 2).Image()));

    // Same UUID bytes, different formats.
    ASSERT_EQ(a90.Image().ArrayUuid(), a1.Image().ArrayUuid());
    // With UUID, level and layout equal, the refusal has to come from the format, whichever side
    // asks.
    EXPECT_FALSE(a90.Image().IsSameArray(a1.Image()));
    EXPECT_FALSE(a1.Image().IsSameArray(a90.Image()));
}

TEST(MDSuper, ReadBackAnswersWhatWasBuilt) {
    for (auto v = AllVersions(); *v; ++v) {
        SCOPED_TRACE((*v)->name);
        auto d = DescribeMember(**v, kMember, 5, 3, 2);
        auto block = Serialized(**v, d);
        MDSuperProbe probe = (*v)->factory();
        ASSERT_TRUE(
            probe.Image().CheckOnMember(block.data(), kMember, *probe.Place().Locate(kMember)));
        const MDSuperWrapper& s = probe.Image();
        EXPECT_EQ(s.Level(), 5);
        EXPECT_EQ(s.Layout(), 2u);
        EXPECT_EQ(s.RaidDisks(), 3u);
        EXPECT_EQ(s.Role(), 2u);
        EXPECT_EQ(s.MemberNumber(), 2u);
        EXPECT_EQ(s.ChunkSize(), 65536u);
        EXPECT_EQ(s.ChunkSectors(), 128u);
        EXPECT_EQ(s.ArrayUuid(), d.uuid);
        EXPECT_EQ(s.EventCount(), d.events);
        EXPECT_EQ(s.DataOffset(), d.data_offset);
        EXPECT_EQ(s.DataSize(), d.data_size);
        // 0.90 answers its data size here. On 1.0 the two sizes differ: 32752 sectors of data, of
        // which 32640 make whole 64 KiB chunks.
        EXPECT_EQ(s.UsedSize(), (*v)->is90 ? d.data_size : d.used_size);
        EXPECT_EQ(s.ImageSize(), (*v)->is90 ? 4096u : 256u);
        EXPECT_TRUE(s.IsActiveInSync());
        auto clone = s.Clone();
        EXPECT_TRUE(clone->IsSameArray(s));
        // Compared beyond the 256 bytes of a 1.x ImageSize, so the clone must carry the roles as
        // well.
        EXPECT_EQ(std::memcmp(clone->Bytes(), s.Bytes(), kBlockBytes), 0);
    }
    // The 1.2 data area starts at byte 128's offset, not at the member start.
    auto d = DescribeMember(Version12(), kMember, 1, 2, 0);
    EXPECT_EQ(d.data_offset, 2048u);
}

TEST(MDSuper, BuildRefusesValuesThatDoNotFitTheirField) {
    struct Case {
        const char* what;
        const MDVersion* version;
        std::function<void(MDArrayDescription&)> change;
    };
    // 0.90 stores its size as a 32-bit count of KiB: 2^33 sectors are 2^32 KiB, one more than
    // fits, and 1001 sectors are not whole KiB. It has 27 disk slots, numbered 0 to 26. For 1.x,
    // 1921 roles overrun the 4 KiB block, a name has 32 bytes, and the chunk is stored in sectors,
    // so 256 bytes cannot be expressed.
    Case cases[] = {
        {"0.90 size of 4 TiB", &Version90(), [](auto& d) { d.data_size = 1ull << 33; }},
        {"0.90 odd size", &Version90(), [](auto& d) { d.data_size = 1001; }},
        {"0.90 28 disks", &Version90(), [](auto& d) { d.raid_disks = 28; }},
        {"0.90 member slot 27", &Version90(), [](auto& d) { d.self.number = 27; }},
        {"0.90 time beyond 32 bits", &Version90(), [](auto& d) { d.ctime = 1ull << 32; }},
        {"1.x 1921 devices", &Version12(), [](auto& d) { d.raid_disks = 1921; }},
        {"1.x name of 33 bytes", &Version12(), [](auto& d) { d.name = std::string(33, 'n'); }},
        {"1.x chunk of half a sector", &Version12(), [](auto& d) { d.chunk_bytes = 256; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto good = DescribeMember(*c.version, kMember, 5, 3, 0);
        MDSuperProbe probe = c.version->factory();
        // A valid build comes first, so that a failed one has real contents to damage.
        probe.Image().Build(good);
        const std::vector<uint8_t> before(probe.Image().Bytes(),
                                          probe.Image().Bytes() + kBlockBytes);
        auto bad = good;
        c.change(bad);
        try {
            probe.Image().Build(bad);
            ADD_FAILURE() << "accepted";
        } catch (const Fdisk::Error& e) {
            EXPECT_EQ(e.Code(), Err::ValueDoesNotFit);
        }
        // A refused Build must leave the earlier image whole, with no field of the bad description
        // written into it.
        EXPECT_EQ(std::memcmp(probe.Image().Bytes(), before.data(), kBlockBytes), 0);
    }
}

TEST(MDSuperProbe, TriesVersionsInOrderAndSkipsUnreadablePlaces) {
    TempDir dir;
    auto lay = [&](const char* name, std::vector<const MDVersion*> versions) {
        auto disk = ImageDisk::Create(dir.File(name), kMember);
        for (const MDVersion* v : versions) {
            auto d = DescribeMember(*v, kMember, 1, 2, 0);
            // Small data areas, so that each superblock is valid on its own.
            d.data_size = 2048;
            // Lowered along with the data size, as a 1.x used size above it is refused. The 1.2
            // data then ends at sector 4096, clear of the 0.90 superblock at 32640.
            d.used_size = 2048;
            LayMember(disk, *v, d);
        }
        return disk;
    };
    {
        // 1.2 is written first, so finding 0.90 shows the order of probing and not of writing.
        auto disk = lay("both.img", {&Version12(), &Version90()});
        auto found = ProbeMember(disk);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->Locate(disk), 32640u) << "0.90 is tried first";
        EXPECT_EQ(found->Image().ImageSize(), 4096u);

        disk.FailAt(32640);  // the 0.90 place cannot be read
        // A read error at one place must move the probe on to the next version, not end the
        // search.
        found = ProbeMember(disk);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->Locate(disk), 8u);
    }
    {
        auto disk = lay("one0.img", {&Version10()});
        auto found = ProbeMember(disk);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->Locate(disk), (kMember - 16) & ~7ull);
    }
    {
        auto disk = ImageDisk::Create(dir.File("none.img"), kMember);
        EXPECT_FALSE(ProbeMember(disk));
        // Twelve sectors are too few for the 0.90, 1.0 and 1.2 rules, so a version without a place
        // must be passed over like one without a superblock.
        auto tiny = ImageDisk::Create(dir.File("tiny.img"), 12);
        EXPECT_FALSE(ProbeMember(tiny));
    }
}

TEST(MDSuperProbe, MetadataIsTheWholeSuperblockAndCopiesAreDeep) {
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("m.img"), 1024);
    MDSuperProbe probe = MDFactory90::Create();
    // 4096 bytes are eight 512-byte sectors, counted from 1024 - 128 = 896. Nothing has been built
    // yet, so the list depends on the place and not on the contents.
    EXPECT_EQ(probe.MetadataSectors(disk),
              (std::vector<uint64_t>{896, 897, 898, 899, 900, 901, 902, 903}));

    probe.Image().Build(DescribeMember(Version90(), 1024, 1, 2, 0));
    // Copied before MarkFaulty: a copy that shared the image would turn faulty with the original.
    MDSuperProbe copy = probe;
    probe.Image().MarkFaulty(0);
    EXPECT_TRUE(copy.Image().IsActiveInSync());
    EXPECT_FALSE(probe.Image().IsActiveInSync());
    EXPECT_EQ(copy.Locate(disk), 896u);
}

}  // namespace
