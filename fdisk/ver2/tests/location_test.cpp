// Scheme locations: the first-sector kinds of the raw location, what copies
// share, the Apple type name, and the visitors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md_live_location.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/unsupported_location.h"
#include "testkit/mem_disk.h"

namespace Fdisk {
namespace {

using TestSupport::MemDisk;

// Builds locations of several schemes over in-memory disks and checks what they report. Synthetic
// sectors go from MakeSector into ClassifyFirstSector, and the raw location is then shown to take
// its kind from sector 0 of its disk. Locations get a plain pointer to the disk, so a test
// declares its MemDisk before the locations over it. The copy tests read and write through a
// location's window, where sector numbers count from the partition start. The visitor tests hold
// different locations through their base class and tell them apart by Accept.
struct SectorCase {
    const char* name;
    bool boot_signature;
    std::vector<uint8_t> types;  // of entries 1..4
    bool apple_signature;
    FirstSectorKind kind;
};

std::vector<uint8_t> MakeSector(const SectorCase& c) {
    std::vector<uint8_t> s(512, 0);
    // The two signatures lie at opposite ends of the sector, bytes 0-1 and 510-511, so a case can
    // ask for both at once.
    if (c.apple_signature) {
        s[0] = 'E';
        s[1] = 'R';
    }
    // The type is byte 4 of a 16-byte entry in the table at 446: index 3 gives 446 + 48 + 4 = 498.
    // Four types is the limit, since index 4 would give 514, past the 512 bytes.
    for (size_t i = 0; i < c.types.size(); ++i) s[446 + 16 * i + 4] = c.types[i];
    if (c.boot_signature) {
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    return s;
}

TEST(ClassifyFirstSectorTest, KindsByTypeByteAndSignature) {
    // Entries not listed stay 0. An ordinary type such as 0x07 does not end the search, so 0xEE in
    // entry 2 still counts, while {0xEE, 0x00, 0x42} is protective because 0xEE comes before 0x42.
    // Without the boot signature the type bytes have no effect.
    const SectorCase cases[] = {
        {"zeros", false, {}, false, FirstSectorPlain},
        {"plain MBR", true, {0x07, 0x83}, false, FirstSectorPlain},
        {"dynamic", true, {0x42}, false, FirstSectorDynamic},
        {"0x44", true, {0x44}, false, FirstSector44},
        {"0x54", true, {0x54}, false, FirstSector54},
        {"0x55", true, {0x55}, false, FirstSector55},
        {"protective in entry 2", true, {0x07, 0xEE}, false, FirstSectorProtective},
        {"first listed entry wins", true, {0xEE, 0x00, 0x42}, false, FirstSectorProtective},
        {"later entry found", true, {0x00, 0x00, 0x00, 0x42}, false, FirstSectorDynamic},
        {"MBR test first: ER with 0xAA55", true, {}, true, FirstSectorPlain},
        {"Apple descriptor", false, {}, true, FirstSectorApple},
        {"types without signature", false, {0xEE}, false, FirstSectorPlain},
    };
    for (const SectorCase& c : cases) {
        std::vector<uint8_t> s = MakeSector(c);
        EXPECT_EQ(ClassifyFirstSector(s.data(), s.size()), c.kind) << c.name;
    }
}

TEST(RawLocationTest, ReadsSectorZeroOfItsDisk) {
    MemDisk disk(1000000 / 8);
    disk.Bytes()[0] = 'E';
    disk.Bytes()[1] = 'R';
    RawLocation raw(4, &disk);
    EXPECT_EQ(raw.GetKind(), uint32_t(FirstSectorApple));
    EXPECT_EQ(raw.GetDiskId(), 4u);
    EXPECT_EQ(raw.GetSize(), 125000u);
    EXPECT_EQ(raw.GetDisk(), &disk);
    // One entry covers the construction and the getters above: sector 0 was read once, and asking
    // for kind or size read nothing more.
    auto log = disk.TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, 0u);
    EXPECT_EQ(log[0].count, 1u);
    // The size is read from the device at each call.
    disk.SetLastSector(1999);
    // SetLastSector takes an address, not a count: last sector 1999 means 2000 sectors.
    EXPECT_EQ(raw.GetSize(), 2000u);
}

TEST(RawLocationTest, AnUnreadableSectorZeroIsTheDevicesOwnError) {
    MemDisk disk(16);
    disk.FailSector(0);
    try {
        // The constructor itself reads sector 0, so the failure comes out as a throw here and no
        // object is made.
        RawLocation raw(1, &disk);
        FAIL() << "made over an unreadable disk";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Processor::Err::ReadError);
    }
}

TEST(LocationCopiesTest, MbrAndGptShareTheirWindowAppleMakesItsOwn) {
    MemDisk disk(4096);
    MbrLocation mbr(1, 63, 100, 100, 63, 0x07, &disk);
    auto mbr_a = mbr.Clone();
    auto mbr_b = mbr_a->Clone();
    // A copy of a copy still has the same device pointer as the original.
    EXPECT_EQ(mbr_a->GetDisk(), mbr_b->GetDisk());
    EXPECT_EQ(mbr.GetDisk(), mbr_a->GetDisk());

    Guid part, type;
    part.bytes[0] = 1;
    type.bytes[0] = 2;
    GptLocation gpt(1, 2048, 1024, part, type, &disk);
    EXPECT_EQ(gpt.Clone()->GetDisk(), gpt.GetDisk());
    EXPECT_EQ(gpt.GetPartitionGuid(), part);
    EXPECT_EQ(gpt.GetTypeGuid(), type);

    ApplePTLocation apple(1, 64, 200, "Apple_HFS", &disk);
    auto copy = apple.Clone();
    ASSERT_NE(copy->GetDisk(), apple.GetDisk());
    // Both windows reach the same sectors.
    std::vector<uint8_t> buf(512, 0x5A), back(512, 0);
    ASSERT_FALSE(apple.GetDisk()->Write(3, buf.data(), 1).Failed());
    ASSERT_FALSE(copy->GetDisk()->Read(3, back.data(), 1).Failed());
    EXPECT_EQ(back, buf);
    // Sector 3 of a window that starts at 64 is sector 67 of the disk.
    EXPECT_EQ(disk.Bytes(67)[0], 0x5A);
    EXPECT_EQ(copy->GetDisk()->SectorCount(), 200u);
}

TEST(LocationCopiesTest, SettersChangeNumbersButNotTheWindow) {
    MemDisk disk(4096);
    MbrLocation mbr(1, 63, 100, 90, 63, 0x07, &disk);
    mbr.SetSize(500);
    // Made with 100 and 90, the location gives 500 for both sizes after the one call.
    EXPECT_EQ(mbr.GetSize(), 500u);
    EXPECT_EQ(mbr.GetRecordedSize(), 500u);
    EXPECT_EQ(mbr.GetDisk()->SectorCount(), 100u);
    std::vector<uint8_t> buf(512);
    // The window still has sectors 0 to 99, so 100 is the first one outside. The disk behind it
    // has 4096 sectors, so the refusal comes from the window's bound.
    EXPECT_TRUE(mbr.GetDisk()->Read(100, buf.data(), 1).Failed());
}

TEST(AppleLocationTest, TypeNameIsCutToThirtyTwoBytesWithoutTerminator) {
    MemDisk disk(64);
    const char exact[] = "0123456789abcdef0123456789ABCDEF";  // 32 characters
    ApplePTLocation a(1, 0, 8, exact, &disk);
    // Compared with memcmp because 32 characters fill the field and leave no room for a
    // terminating zero.
    EXPECT_EQ(std::memcmp(a.GetTypeName().data(), exact, 32), 0);
    ApplePTLocation longer(1, 0, 8, "0123456789abcdef0123456789ABCDEFxyz", &disk);
    EXPECT_EQ(longer.GetTypeName(), a.GetTypeName());
    ApplePTLocation shortName(1, 0, 8, "Apple_Free", &disk);
    // The zeros matter: after the 10 characters of "Apple_Free" the other 22 bytes must be 0 for
    // the arrays to be equal.
    ApplePTLocation::TypeName expected{};
    std::memcpy(expected.data(), "Apple_Free", 10);
    EXPECT_EQ(shortName.GetTypeName(), expected);
}

// Records which kinds it was shown.
struct KindRecorder : LocationVisitor {
    using LocationVisitor::Visit;
    // An override of one Visit hides the base overloads, which is why the using-declaration stands
    // above. Other kinds go to the base versions and leave no entry in seen.
    void Visit(RawLocation&) override { seen.push_back("raw"); }
    std::vector<const char*> seen;
};

TEST(LocationVisitorTest, EachLocationCallsTheVisitOfItsOwnClass) {
    MemDisk disk(64);
    std::vector<std::unique_ptr<PSPortion::Location>> all;
    all.push_back(std::make_unique<MbrLocation>(1, 0, 8, 8, 0, 7, &disk));
    all.push_back(std::make_unique<GptLocation>(1, 0, 8, Guid(), Guid(), &disk));
    all.push_back(std::make_unique<LdmLocation>(LdmExtentMap{}, nullptr));
    all.push_back(std::make_unique<SFLocation>(1, &disk));
    all.push_back(std::make_unique<ApplePTLocation>(1, 0, 8, "x", &disk));
    all.push_back(std::make_unique<MDLiveLocation>(2, 100, 64, 1, 512, 0, 9, 0));
    all.push_back(std::make_unique<UnsupportedLocation>(1, std::vector<UnsupportedExtent>{}));
    all.push_back(std::make_unique<RawLocation>(1, &disk));
    KindRecorder only_raw;
    GetRawLocationVisitor raw_info;
    for (size_t i = 0; i < all.size(); ++i) {
        all[i]->Accept(only_raw);
        all[i]->Accept(raw_info);
        // One visitor goes through the whole list, so the raw location has to stay last: found
        // must be false for the first seven and turn true at the eighth.
        EXPECT_EQ(raw_info.found, i + 1 == all.size()) << "location " << i;
    }
    EXPECT_EQ(only_raw.seen.size(), 1u);
    EXPECT_TRUE(raw_info.found);
    EXPECT_EQ(raw_info.disk_id, 1u);
    EXPECT_EQ(raw_info.size, 64u);
}

TEST(LocationVisitorTest, RawInfoStaysUnfoundOnAnMbrLocation) {
    MemDisk disk(64);
    MbrLocation mbr(3, 0, 8, 8, 0, 7, &disk);
    GetRawLocationVisitor v;
    mbr.Accept(v);
    EXPECT_FALSE(v.found);
}

TEST(LocationDevicesTest, LiveMdUnsupportedAndEmptyLdmGiveNoDevice) {
    MDLiveLocation live(2, 100, 64, 1, 512, 0, 9, 3);
    EXPECT_EQ(live.GetDisk(), nullptr);
    EXPECT_EQ(live.GetMajor(), 9u);
    EXPECT_EQ(live.GetMinor(), 3u);
    UnsupportedLocation u(5, {{5, 1, 2, 3, 4}});
    EXPECT_EQ(u.GetDisk(), nullptr);
    auto copy = u.Clone();
    // Clone returns the base type, so the cast is needed to reach the extents, which are compared
    // by value.
    EXPECT_EQ(static_cast<UnsupportedLocation&>(*copy).GetExtents(), u.GetExtents());
    // The map has an extent here; it is the null second argument that goes with a null device.
    LdmLocation ldm({{0, LdmVolumeExtent{7, 100, 50, 0, 0, 0, 0, 3}}}, nullptr);
    EXPECT_EQ(ldm.GetDisk(), nullptr);
    auto ldm_copy = ldm.Clone();
    EXPECT_EQ(static_cast<LdmLocation&>(*ldm_copy).GetExtents(), ldm.GetExtents());
}

}  // namespace
}  // namespace Fdisk
