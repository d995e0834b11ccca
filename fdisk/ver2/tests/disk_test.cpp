// Default properties of disks and volumes.
#include <gtest/gtest.h>

#include "fdisk/ver2/disk.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk {
namespace {

// The empty stubs only make the abstract base constructible, so whatever the tests read from a
// PlainDisk was put there by Disk itself.
struct PlainDisk : Disk {
    void Accept(DiskVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return nullptr; }
    Common::Error Lock() override { return {}; }
    Common::Error Unlock() override { return {}; }
};

// The inherited constructor passes its four arguments straight to Volume, and the stubs add no
// state of their own.
struct PlainVolume : Volume {
    using Volume::Volume;
    void Accept(VolumeVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return nullptr; }
    FileSystem* GetFileSystem() override { return nullptr; }
};

TEST(DiskTest, NewDiskCarriesTheDefaults) {
    PlainDisk d;
    const auto& v = d.Properties();
    EXPECT_EQ(v.Get(Keys::SectorSize), 0u);
    EXPECT_EQ(v.Get(Keys::BiosNumber), 0);
    EXPECT_EQ(v.Get(Keys::AdvancedLocusKey), AdvancedLocus());
    EXPECT_EQ(v.Get(Keys::HDInterfaceTypeKey), HDInterfaceNone);
    EXPECT_EQ(v.Get(Keys::HDInterfaceHost), 0u);
    EXPECT_EQ(v.Get(Keys::HDInterfaceBus), 0u);
    EXPECT_EQ(v.Get(Keys::HDInterfaceTarget), 0u);
    EXPECT_EQ(v.Get(Keys::Model), "");
    EXPECT_TRUE(v.Get(Keys::PhysicalName).isEmpty());
    EXPECT_TRUE(v.Get(Keys::HWSerialNumber).isEmpty());
    EXPECT_EQ(v.Get(Keys::NtSerial), 0u);
    EXPECT_EQ(v.Get(Keys::Ordinal), 0u);
    // The twelve keys read above are the whole set, so a default added to the base class must be
    // listed here and counted too.
    EXPECT_EQ(v.Count(), 12u);
    EXPECT_FALSE(d.Invalidate().Failed());
}

TEST(DiskTest, NewVolumeCarriesItsIdsAndSizeZero) {
    // The arguments are, in order, the stage, computer and portion ids and the first attribute.
    // Size and second attribute are not passed and start at zero.
    PlainVolume vol(3, 4, 5, 1);
    const auto& v = vol.Properties();
    EXPECT_EQ(v.Get(Keys::StageID), 3u);
    EXPECT_EQ(v.Get(Keys::ComputerID), 4u);
    EXPECT_EQ(v.Get(Keys::PortionID), 5u);
    EXPECT_EQ(v.Get(Keys::Size), 0u);
    EXPECT_EQ(vol.FirstAttribute(), 1u);
    EXPECT_EQ(vol.SecondAttribute(), 0u);
    EXPECT_FALSE(vol.SetSecondAttribute(9).Failed());
    EXPECT_EQ(vol.SecondAttribute(), 9u);
    // The same arguments give a different id, so the id cannot be derived from them.
    PlainVolume other(3, 4, 5, 1);
    EXPECT_NE(other.GetId(), vol.GetId());
}

}  // namespace
}  // namespace Fdisk
