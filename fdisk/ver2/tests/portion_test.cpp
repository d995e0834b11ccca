// Portions: copies keep the id and clone the location, views keep the access
// mode, a portion without a location cannot be made.
#include <gtest/gtest.h>

#include <vector>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/md_live_location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/raw_location.h"
#include "testkit/mem_disk.h"

namespace Fdisk {
namespace {

using TestSupport::MemDisk;

// Builds portions over disks in memory and checks ownership and access. A portion owns its
// location and a view of the location's device; copying and assigning make new ones of both but
// keep the id. The view applies the access mode when a read comes in, so a refusal shows up there
// and not at construction. The memory disk is only borrowed and must outlive the portions.
TEST(PortionTest, ACopyKeepsTheIdAndOutlivesItsSource) {
    MemDisk disk(128);
    disk.Bytes(5)[0] = 0x77;
    auto source = std::make_unique<PSPortion>(9, std::make_unique<RawLocation>(1, &disk), false, 0);
    PSPortion copy(*source);
    EXPECT_EQ(copy.GetId(), source->GetId());
    EXPECT_EQ(copy.GetDriverId(), 9u);
    EXPECT_FALSE(copy.IsEmpty());
    EXPECT_NE(&copy.GetLocation(), &source->GetLocation());
    EXPECT_NE(copy.GetDisk(), source->GetDisk());
    // With the source gone, a copy that still pointed into its location or view would fail in the
    // read below.
    source.reset();
    std::vector<uint8_t> buf(512);
    ASSERT_FALSE(copy.GetDisk()->Read(5, buf.data(), 1).Failed());
    EXPECT_EQ(buf[0], 0x77);
    EXPECT_EQ(copy.GetDisk()->SectorCount(), 128u);
}

TEST(PortionTest, SelfAssignmentMakesNewLocationAndViewWithTheSameId) {
    MemDisk disk(16);
    PSPortion p(1, std::make_unique<RawLocation>(1, &disk), true, 2);
    const uint32_t id = p.GetId();
    const PSPortion::Location* location = &p.GetLocation();
    PSPortion& self = p;
    // Source and target are one object, so the new location must be cloned before the old one is
    // let go. That also guarantees the different address checked below.
    p = self;
    EXPECT_EQ(p.GetId(), id);
    EXPECT_NE(&p.GetLocation(), location);
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_EQ(p.GetAccessMode(), 2u);
}

TEST(PortionTest, TheViewAnswersByAccessMode) {
    MemDisk disk(16);
    std::vector<uint8_t> buf(512);
    struct Case {
        uint32_t mode;
        uint32_t number;  // 0: passes
    };
    for (Case c :
         {Case{0, 0}, Case{1, 0}, Case{2, Err::AccessRefused}, Case{3, Err::NotSupported}}) {
        PSPortion p(1, std::make_unique<RawLocation>(1, &disk), false, c.mode);
        EXPECT_EQ(p.GetDisk()->Read(0, buf.data(), 1).Code(), c.number) << "mode " << c.mode;
        // The copy gets a new view, which must take the mode along.
        PSPortion copy(p);
        EXPECT_EQ(copy.GetDisk()->Read(0, buf.data(), 1).Code(), c.number)
            << "copy, mode " << c.mode;
    }
}

TEST(PortionTest, ALocationWithoutDeviceStillGetsARefusingView) {
    // Mode 2 refuses before any device is needed, so the missing one does not matter.
    PSPortion refusing(1, std::make_unique<MDLiveLocation>(2, 100, 64, 1, 512, 0, 9, 0), false, 2);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(refusing.GetDisk()->Read(0, buf.data(), 1).Code(), Err::AccessRefused);
    // Mode 0 with nothing under it is broken structure: thrown.
    PSPortion passing(1, std::make_unique<MDLiveLocation>(2, 100, 64, 1, 512, 0, 9, 0), false, 0);
    EXPECT_THROW(passing.GetDisk()->Read(0, buf.data(), 1), Fdisk::Error);
}

TEST(PortionTest, NoPortionWithoutALocationAndNoEntryOnAMissingId) {
    try {
        PSPortion p;
        FAIL() << "a portion without location was made";
    } catch (const Fdisk::Error& e) {
        EXPECT_EQ(e.Code(), Err::NotSupported);
    }
    PortionMap map;
    MemDisk disk(16);
    InsertPortion(map, PSPortion(1, std::make_unique<RawLocation>(1, &disk), false, 0));
    const uint32_t missing = map.begin()->first + 1000;
    // operator[] default-constructs the missing value, which throws, so no entry is left behind
    // and the size stays 1.
    EXPECT_THROW(map[missing], Fdisk::Error);
    EXPECT_EQ(map.size(), 1u);
    DummyLocation dummy;
    EXPECT_THROW(dummy.GetDisk(), Fdisk::Error);
}

}  // namespace
}  // namespace Fdisk
