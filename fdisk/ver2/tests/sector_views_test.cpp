// Contiguous views of a device, compound disks over device mappers, and
// image files as sector devices.
#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/dm/compound_disk.h"
#include "fdisk/ver2/dm/tests/dm_fixture.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/profile.h"

namespace Fdisk {
namespace {

using TestSupport::MemDisk;

// Sector s of the view is sector 200 + s of the parent, and 0 to 99 are valid. A request must lie
// wholly inside; otherwise it is refused before the parent sees it.
TEST(ContiguousDiskTest, AViewOfAHundredSectors) {
    MemDisk parent(1000);
    parent.SetGeometry(63, 254);
    ContiguousDisk view(&parent, 200, 100);
    EXPECT_EQ(view.LastSector(), 99u);
    EXPECT_EQ(view.SectorSize(), 512u);
    EXPECT_EQ(view.GetGeometry(), parent.GetGeometry());

    std::vector<uint8_t> buf(2 * 512);
    struct Row {
        uint64_t sector, count;
        uint32_t code;
    };
    // The rows sit on the borders. 99 + 1 just fits, and an empty request is allowed at 100 but
    // not at 101. UINT64_MAX + 2 and 2 + UINT64_MAX both wrap round to 1, so a check on the plain
    // sum would let them in.
    for (Row r : {Row{99, 1, 0}, Row{99, 2, Err::BeyondDevice}, Row{0, 100, 0}, Row{100, 0, 0},
                  Row{101, 0, Err::BeyondDevice}, Row{UINT64_MAX, 2, Err::BeyondDevice},
                  Row{2, UINT64_MAX, Err::BeyondDevice}}) {
        // The extra byte keeps the buffer from being empty for a count of 0. The huge counts get
        // one byte, as no data may be moved for them.
        std::vector<uint8_t> big(r.count <= 100 ? r.count * 512 + 1 : 1);
        parent.TakeLog();
        EXPECT_EQ(view.IoOp(2, r.sector, big.data(), r.count).Code(), r.code)
            << r.sector << "+" << r.count;
        auto log = parent.TakeLog();
        if (r.code) {
            EXPECT_TRUE(log.empty()) << "a refused request reaches the parent";
        } else if (r.count) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].first, 200 + r.sector);
        }
    }
    // The rows above have left histogram records too. After the reset one read of 2 sectors must
    // give one record, whose value is the sector count.
    Profile::ResetAll();
    view.Read(0, buf.data(), 2);
    auto hist = Profile::HistogramCollector::Instance().Records();
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].value, 2u);
}

TEST(CompoundDiskTest, PassesRequestsToTheVolumeWithinItsSize) {
    TestSupport::VolumeShape shape;
    shape.type = DM::Striped;
    shape.columns = 2;
    auto v = TestSupport::MakeVolume(shape);
    // Watches the device mapper without keeping it alive, since the next statement hands ownership
    // to the disk.
    WeakPtr<DM::DeviceMapper> weak = v.dm;
    IntrusivePtr<CompoundDisk> disk(
        new CompoundDisk(std::move(v.dm), v.Capacity() - 1, 512, Geometry{63, 15, 7}));
    EXPECT_EQ(disk->GetGeometry().max_cylinder, 7u) << "copied, not recomputed";
    auto data = TestSupport::Pattern(v.Capacity(), 8);
    ASSERT_FALSE(disk->Write(0, data.data(), v.Capacity()).Failed());
    std::vector<uint8_t> back(data.size());
    ASSERT_FALSE(disk->Read(0, back.data(), v.Capacity()).Failed());
    EXPECT_EQ(back, data);
    // From here on only refused and empty requests follow, and none may reach a member.
    v.ClearLogs();
    // The first sector asked for exists and the second does not, so the request fails as a whole.
    EXPECT_EQ(disk->Read(v.Capacity() - 1, back.data(), 2).Code(), Err::BeyondDevice);
    EXPECT_EQ(disk->Read(v.Capacity() * 10, back.data(), 1).Code(), Err::BeyondDevice);
    EXPECT_FALSE(disk->Read(3, back.data(), 0).Failed());
    for (auto& m : v.members) EXPECT_TRUE(m->TakeLog().empty());

    // The last reference takes the device mapper with it, not the members.
    EXPECT_FALSE(weak.expired());
    disk.reset();
    EXPECT_TRUE(weak.expired());
    // The members are held by the fixture's volume and still answer after the device mapper has
    // gone.
    EXPECT_EQ(v.members[0]->SectorCount(), shape.column_sectors + 16);
}

TEST(ImageFileDiskTest, ReadsAndWritesAnImageFile) {
    TestSupport::TempDir dir;
    const std::string path = dir.File("disk.img");
    ImageFileDisk disk = ImageFileDisk::Create(path, 64);
    EXPECT_EQ(disk.LastSector(), 63u);
    auto data = TestSupport::Pattern(3, 1);
    // With 64 sectors, 61 to 63 are the last three. The same length from 62 would need sector 64
    // and is refused.
    ASSERT_FALSE(disk.Write(61, data.data(), 3).Failed());
    EXPECT_EQ(disk.Write(62, data.data(), 3).Code(), Err::BeyondDevice);
    // Opened by path while the first object still exists, so the data must already be readable
    // through the file.
    ImageFileDisk again(path);
    std::vector<uint8_t> back(data.size());
    ASSERT_FALSE(again.Read(61, back.data(), 3).Failed());
    EXPECT_EQ(back, data);
    EXPECT_THROW(ImageFileDisk(dir.File("absent.img")), Fdisk::Error);
    EXPECT_THROW(ImageFileDisk::Create(dir.File("empty.img"), 0), Fdisk::Error);
}

}  // namespace
}  // namespace Fdisk
