// The partition manager's disk over an older-model disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/old_disk.h"
#include "processor/trace.h"
#include "testkit/mem_disk.h"

namespace Fdisk {
namespace {

// Wraps an older-model disk, held in memory with fixed identity values, in Old::Disk and checks
// what comes out: id, geometry, bus address, one trace line and a sector device that forwards
// requests. The properties are filled from the older view when Old::Disk is constructed, so trace
// level and sink must be set before that. Device numbers come through an optional override that
// one subclass supplies.
struct Older : Old::OlderDiskView {
    explicit Older(uint64_t sectors) : disk(sectors) {}
    uint32_t DeviceKey() const override { return 0x801; }
    uint32_t Host() const override { return 2; }
    uint32_t Bus() const override { return 0; }
    uint32_t Target() const override { return 1; }
    HDInterfaceType InterfaceKind() const override { return HDInterfaceIde; }
    uint32_t DiskNumber() const override { return 7; }
    SimpleDisk& Sectors() override { return disk; }
    TestSupport::MemDisk disk;
};

struct Line {
    int32_t level;
    uint32_t module;
    std::string text;
};
// The sink is a plain function with no state of its own, so its lines land in a global that the
// test clears first.
std::vector<Line> g_lines;
void Sink(int32_t level, uint32_t module, uint32_t, const char16_t* text) {
    g_lines.push_back({level, module, Processor::String(text).ToUtf8()});
}

TEST(OldDiskTest, TakesIdentityGeometryAndAddressFromTheOlderDisk) {
    // Two full cylinders of 255 * 63 = 16065 sectors plus 10: the last sector is 32139, and 32139
    // / 16065 makes cylinder 2 the highest.
    Older older(2 * 16065 + 10);
    older.disk.SetGeometry(63, 254);
    g_lines.clear();
    // The level is shared by the whole process, so it is saved here and put back after
    // construction; the sink goes too, which limits the count to the constructor's lines.
    const int32_t level = Processor::Trace::getLevel();
    Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    Processor::Trace::addSink(&Sink, nullptr, nullptr);
    Old::Disk d(older);
    Processor::Trace::removeSink(&Sink);
    Processor::Trace::setLevel(level);

    EXPECT_EQ(d.GetId(), 0x801u);
    const auto& v = d.Properties();
    EXPECT_EQ(v.Get(Keys::SectorSize), 512u);
    AdvancedLocus locus = v.Get(Keys::AdvancedLocusKey);
    EXPECT_EQ(locus.sectors_per_track, 63);
    EXPECT_EQ(locus.max_head, 254);
    EXPECT_EQ(locus.max_cylinder, 2u);
    EXPECT_EQ(locus.last_sector, 2u * 16065 + 9);
    EXPECT_EQ(v.Get(Keys::HDInterfaceHost), 2u);
    EXPECT_EQ(v.Get(Keys::HDInterfaceTarget), 1u);
    EXPECT_EQ(v.Get(Keys::HDInterfaceTypeKey), HDInterfaceIde);
    EXPECT_EQ(v.Get(Keys::DiskNumber), 7u);
    EXPECT_EQ(v.Get(Keys::BiosNumber), 0);  // the base's defaults stay

    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].level, 1);
    EXPECT_EQ(g_lines[0].module, 16u);
    // 2049 is the device key 0x801 in decimal.
    EXPECT_EQ(g_lines[0].text, "Fdisk2: Use Disk 2049 host= 2 bus = 0 target = 1");
}

// A block device's numbers reach the disk's properties; a disk without them
// (an image) gets neither key.
struct BlockDevice : Older {
    using Older::Older;
    bool DeviceNumbers(int32_t* major, int32_t* minor) const override {
        *major = 7;
        *minor = 3;
        // True tells the caller that both numbers were filled in.
        return true;
    }
};

TEST(OldDiskTest, DeviceNumbersOfBlockDevicesOnly) {
    BlockDevice block(100);
    Old::Disk with(block);
    // The fallback -1 tells a missing key from a stored number.
    EXPECT_EQ(with.Properties().GetOr(Keys::Major, -1), 7);
    EXPECT_EQ(with.Properties().GetOr(Keys::Minor, -1), 3);
    Older image(100);
    Old::Disk without(image);
    EXPECT_EQ(without.Properties().GetOr(Keys::Major, -1), -1);
    EXPECT_EQ(without.Properties().GetOr(Keys::Minor, -1), -1);
}

TEST(OldDiskTest, SectorDevicePassesEveryRequestThrough) {
    Older older(100);
    Old::Disk d(older);
    SimpleDisk* dev = d.GetSimpleDisk();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->SectorSize(), 512u);
    EXPECT_EQ(dev->LastSector(), 99u);
    EXPECT_EQ(dev->GetGeometry(), older.disk.GetGeometry());
    std::vector<uint8_t> buf(512, 0xA5);
    ASSERT_FALSE(dev->Write(42, buf.data(), 1).Failed());
    // Looking in the older disk's own memory shows that the write arrived there and did not stop
    // in a copy.
    EXPECT_EQ(older.disk.Bytes(42)[0], 0xA5);
    // Drops what the write logged, so the next take holds the one IoOp.
    older.disk.TakeLog();
    std::vector<uint8_t> two(1024);
    // Sectors 98 and 99 are the last two of 100, so the request ends exactly at the device's
    // limit.
    EXPECT_EQ(dev->IoOp(7, 98, two.data(), 2).Code(), 0u);  // other operations pass on unchanged
    auto log = older.disk.TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, 7);
    EXPECT_EQ(log[0].first, 98u);
    EXPECT_EQ(log[0].count, 2u);
    EXPECT_FALSE(d.Lock().Failed());
    EXPECT_FALSE(d.Unlock().Failed());
}

}  // namespace
}  // namespace Fdisk
