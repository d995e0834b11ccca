// Running arrays: the kernel's partition list, the array and member queries
// answered by the stand-in kernel from a fixture, member positions from a
// sysfs fixture or the snapshot driver, and the whole-disk numbers of
// partitions on IDE, SCSI, virtio, NVMe and loop disks.
#include <gtest/gtest.h>

#include <errno.h>

#include <filesystem>
#include <fstream>

#include "fdisk/ver2/md/errors.h"
#include "fdisk/ver2/md/md_array_size.h"
#include "fdisk/ver2/md/md_live.h"
#include "fdisk/ver2/md/standin/md_kernel_standin.h"
#include "fdisk/ver2/md/tests/fixture_root.h"
#include "processor/platform.h"

namespace Fdisk::MD {
namespace {

namespace fs = std::filesystem;
using TestSupport::FixtureRoot;

// Sizes are in 1 KiB blocks. Some rows defeat simple arithmetic: loop0p1 has major 259 while its
// disk has major 7, and nvme0n1p2 has minor 3. For these the name has to lead to the disk. cciss5
// stands without a disk of its own in the list.
const char* kPartitions =
    "major minor  #blocks  name\n"
    "\n"
    "   8       16    1048576 sdb\n"
    "   8       17     204800 sdb1\n"
    "   8       32    1048576 sdc\n"
    "   8       33     204800 sdc1\n"
    "   3       64    1048576 hdb\n"
    "   3       65     204800 hdb1\n"
    " 259        0    1048576 nvme0n1\n"
    " 259        3     204800 nvme0n1p2\n"
    " 252        0    1048576 vda\n"
    " 252        2     204800 vda2\n"
    "   7        0    1048576 loop0\n"
    " 259        7     204800 loop0p1\n"
    " 202        0    1048576 xvda\n"
    " 202        1     204800 xvda1\n"
    " 104        5     204800 cciss5\n"
    "   9        0       2000 md0\n";

TEST(MDLiveTest, PartitionListLines) {
    const PartitionLine p = ParsePartitionLine("   8       17     204800 sdb1");
    EXPECT_EQ(p.major, 8);
    EXPECT_EQ(p.minor, 17);
    EXPECT_EQ(p.blocks, 204800u);
    EXPECT_EQ(p.name, "sdb1");
    // In order: the header, an empty line, a missing name, a minor that is no number, and a
    // negative size, which must not wrap into a huge unsigned one.
    for (const char* bad :
         {"major minor  #blocks  name", "", "8 17 204800", "8 x 1 sda", "8 1 -5 sda"})
        EXPECT_THROW(ParsePartitionLine(bad), IoException) << bad;
}

TEST(MDLiveTest, ArraySizesInSectors) {
    // Member, chunk and result are in sectors. A result of 0 means the size cannot be worked out
    // from these numbers, so callers must not read it as an empty array.
    struct Case {
        const char* what;
        int32_t level;
        uint64_t member;
        uint32_t disks;
        uint64_t chunk;
        uint32_t layout;
        uint64_t size;
    };
    // A member of 2000 sectors holds 15 whole chunks of 128, or 1920 sectors, and RAID-5 over
    // three has two members' worth of data. The RAID-10 layout keeps near copies in the low byte
    // and far copies in the next: 0x102 means 2 x 1 copies, so four members of 2048 give 4 x 2048
    // / 2 = 4096. In the last row 2^62 x 8 is 2^65, which does not fit.
    const Case cases[] = {
        {"raid5 of 3, whole chunks of each member", 5, 2000, 3, 128, 2, 2 * 1920},
        {"raid4 of 3", 4, 2048, 3, 128, 0, 2 * 2048},
        {"raid1 of 2", 1, 2000, 2, 0, 0, 2000},
        {"raid0 of 2", 0, 2000, 2, 128, 0, 2 * 1920},
        {"raid6 of 4", 6, 2048, 4, 128, 2, 2 * 2048},
        {"raid10 near 2 of 4", 10, 2048, 4, 128, 0x102, 2 * 2048},
        {"raid10 far 2 of 2", 10, 2048, 2, 128, 0x201, 2048},
        {"raid10 near 3 of 3", 10, 2048, 3, 128, 0x103, 2048},
        {"linear: not from these numbers", -1, 2000, 2, 0, 0, 0},
        {"raid5 without a chunk", 5, 2000, 3, 0, 2, 0},
        {"raid5 of one member", 5, 2000, 1, 128, 2, 0},
        {"raid6 of two", 6, 2048, 2, 128, 2, 0},
        {"raid10 without copies", 10, 2048, 4, 128, 0, 0},
        {"raid0 beyond 64 bits", 0, uint64_t(1) << 62, 8, 128, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArraySectors(c.level, c.member, c.disks, c.chunk, c.layout), c.size) << c.what;
}

TEST(MDLiveTest, WholeDiskByNameByMajorAndBySysfs) {
    FixtureRoot root;
    root.Write("/proc/partitions", kPartitions);
    const auto list = ReadPartitionList();
    struct Case {
        DeviceNumber device;
        DeviceNumber disk;
    };
    // Listed partitions are resolved by name, so 259:7 goes through loop0p1 to loop0 and 7:0.
    // Unlisted ones fall back on the minors reserved for a disk: 64 for IDE, where 66 rounds down
    // to 64, and 16 for SCSI, where 40 rounds down to 32. A number that fits neither way stands
    // for itself.
    const Case cases[] = {
        {{8, 17}, {8, 16}},     {{3, 65}, {3, 64}},   {{259, 3}, {259, 0}}, {{252, 2}, {252, 0}},
        {{259, 7}, {7, 0}},     {{202, 1}, {202, 0}}, {{8, 16}, {8, 16}},   {{104, 5}, {104, 5}},
        {{3, 66}, {3, 64}},      // not listed: the IDE range
        {{8, 40}, {8, 32}},      // not listed: the SCSI range
        {{259, 40}, {259, 40}},  // not listed, no fixed range
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WholeDisk(c.device, list), c.disk) << c.device.major << ":" << c.device.minor;
    }
    // Sysfs knows better than the name: here 259:40 is a partition of 259:0.
    root.SysfsDevice("pci0/nvme/nvme0n1", "259:0", 2097152);
    // The last two numbers are the length and the first sector. The partition's directory lies
    // inside its disk's directory, and that nesting is what links the two.
    root.SysfsDevice("pci0/nvme/nvme0n1/nvme0n1p9", "259:40", 4096, 10240);
    // The list is unchanged since 259:40 resolved to itself above, so the new answer can come only
    // from sysfs.
    EXPECT_EQ(WholeDisk({259, 40}, list), (DeviceNumber{259, 0}));
    EXPECT_EQ(WholeDisk({259, 0}, list), (DeviceNumber{259, 0}));
    const auto m = MemberFromSysfs({259, 40});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first_sector, 10240u);
    EXPECT_EQ(m->sector_count, 4096u);
    EXPECT_EQ(m->disk_major, 259u);
    EXPECT_EQ(m->disk_minor, 0u);
    // A device without a sysfs entry gives no value, which lets a caller tell it from a partition
    // at sector 0.
    EXPECT_FALSE(MemberFromSysfs({8, 99}));
}

TEST(MDLiveTest, DiskNames) {
    struct Case {
        const char* name;
        const char* disk;  // null: no partition
    };
    const Case cases[] = {
        {"sdb1", "sdb"},   {"sdaa12", "sdaa"},       {"hdb1", "hdb"},          {"vda2", "vda"},
        {"xvda1", "xvda"}, {"nvme0n1p2", "nvme0n1"}, {"mmcblk0p1", "mmcblk0"}, {"loop0p1", "loop0"},
        {"sdb", nullptr},  {"nvme0n1", nullptr},     {"loop0", nullptr},       {"md0", nullptr},
        {"dm-0", nullptr}, {"vda", nullptr},
    };
    // A disk name that ends in a digit needs a p before the partition number. That is why loop0p1
    // has a disk, while loop0, md0 and nvme0n1 are not partitions despite their final digits.
    for (const Case& c : cases) {
        const auto got = DiskNameOf(c.name);
        if (c.disk)
            EXPECT_EQ(got.value_or("(none)"), c.disk) << c.name;
        else
            EXPECT_FALSE(got) << c.name << " -> " << *got;
    }
}

// md0: RAID-5 of three members found through the snapshot driver; md1:
// RAID-1 whose members sysfs places; md2: its member query fails; md3:
// RAID-6; md4: RAID-10 near 2.
void WriteArrays(const FixtureRoot& root, const std::string& dev_dir) {
    // The directory must end in a slash, since the array names are appended directly. In the array
    // files size is in KiB and chunk_size in bytes, while the results are in sectors: 1000 becomes
    // 2000 and 65536 becomes 128.
    root.Write("/proc/partitions", std::string(kPartitions) +
                                       "   9        1     1000 md1\n   9        2     1000 md2\n"
                                       "   9        3     4096 md3\n   9        4     4096 md4\n");
    root.Write(dev_dir + "md0",
               "level 5\nsize 1000\nraid_disks 3\nnr_disks 3\nmd_minor 0\nlayout 2\n"
               "chunk_size 65536\ndisk 0 8 17 0 6\ndisk 1 8 33 1 6\ndisk 2 3 65 2 6\n");
    // Disk numbers 0, 4 and 5 leave a gap, so asking for just the first nr_disks numbers would
    // miss two members. The disk with role -1 is the spare.
    root.Write(dev_dir + "md1",
               "level 1\nsize 1000\nraid_disks 2\nnr_disks 3\nmd_minor 1\n"
               "disk 0 259 3 0 6\ndisk 4 252 2 1 6\ndisk 5 259 7 -1 0\n");
    // The array query itself can succeed; asking for a member then fails with error number 5.
    root.Write(dev_dir + "md2",
               "level 1\nsize 1000\nraid_disks 2\nnr_disks 2\nmd_minor 2\nfail disk 5\n");
    // With no member disks listed, this array and the next serve to check sizes and levels.
    root.Write(dev_dir + "md3",
               "level 6\nsize 2048\nraid_disks 4\nnr_disks 0\nmd_minor 3\nlayout 2\n"
               "chunk_size 65536\n");
    // Layout 258 is 0x102, two near copies.
    root.Write(dev_dir + "md4",
               "level 10\nsize 2048\nraid_disks 4\nnr_disks 0\nmd_minor 4\nlayout 258\n"
               "chunk_size 65536\n");
    // A line gives the member's device number, here twice, then its first sector and length. No
    // whole-disk number appears, so the 8:16 expected for 8:17 has to be worked out separately.
    root.Write(
        "/dev/snapctl",
        "member 8 17 8 17 2048 2000\nmember 8 33 8 33 4096 2000\nmember 3 65 3 65 63 2000\n");
    // These entries place md1's members. md0's members have none, so for them the snapshot driver
    // is the one source of positions.
    root.SysfsDevice("pci0/nvme/nvme0n1", "259:0", 2097152);
    root.SysfsDevice("pci0/nvme/nvme0n1/nvme0n1p2", "259:3", 2000, 8192);
    root.SysfsDevice("virtual/virtio1/vda", "252:0", 2097152);
    root.SysfsDevice("virtual/virtio1/vda/vda2", "252:2", 2000, 2048);
    root.SysfsDevice("virtual/block/loop0", "7:0", 2097152);
    root.SysfsDevice("virtual/block/loop0/loop0p1", "259:7", 2000, 34);
}

TEST(MDLiveTest, RunningArraysFromTheStandInKernel) {
    FixtureRoot root;
    WriteArrays(root, "/dev/");
    StandIn::KernelStandIn kernel;
    std::vector<MDLiveArray> arrays;
    ListRunningArrays(arrays, kernel);
    // Five arrays are in the partition list, but md2's member query fails and drops it. The later
    // arrays move up, so index 2 holds md3.
    ASSERT_EQ(arrays.size(), 4u);
    // Device handles must be closed again on the failing path of md2 as well.
    EXPECT_EQ(kernel.OpenCount(), 0u);

    const MDLiveArray& r5 = arrays[0];
    EXPECT_EQ(r5.minor, 0u);
    EXPECT_EQ(r5.level, 5);
    EXPECT_EQ(r5.size, 2u * 1920);  // 1000 KiB a member, whole 64 KiB chunks, two data members
    EXPECT_EQ(r5.chunk, 128u);      // sectors
    EXPECT_EQ(r5.disks, 3u);
    EXPECT_EQ(r5.layout, 2u);
    EXPECT_EQ(r5.major, 9u);
    EXPECT_EQ(r5.sector_size, 512u);
    struct M {
        uint64_t first, count;
        uint32_t major, minor, number;
    };
    // The size assertion returns from the lambda alone, which keeps the loop from reading past a
    // short member list; the test then goes on with the other arrays.
    auto check = [](const MDLiveArray& a, const std::vector<M>& want) {
        ASSERT_EQ(a.members.size(), want.size()) << "md" << a.minor;
        for (size_t i = 0; i < want.size(); ++i) {
            const MDLiveMember& m = a.members[i];
            SCOPED_TRACE("md" + std::to_string(a.minor) + " member " + std::to_string(i));
            EXPECT_EQ(m.first_sector, want[i].first);
            EXPECT_EQ(m.sector_count, want[i].count);
            EXPECT_EQ(m.disk_major, want[i].major);
            EXPECT_EQ(m.disk_minor, want[i].minor);
            EXPECT_EQ(m.number, want[i].number);
        }
    };
    check(r5, {{2048, 2000, 8, 16, 0}, {4096, 2000, 8, 32, 1}, {63, 2000, 3, 64, 2}});

    const MDLiveArray& r1 = arrays[1];
    // A mirror has the size of one member, 1000 KiB or 2000 sectors, with no rounding to chunks
    // and no share for the spare.
    EXPECT_EQ(r1.size, 2000u);
    // The spare is a member too.
    check(r1, {{8192, 2000, 259, 0, 0}, {2048, 2000, 252, 0, 4}, {34, 2000, 7, 0, 5}});
    EXPECT_EQ(arrays[2].minor, 3u);
    EXPECT_EQ(arrays[2].size, 2u * 4096);  // RAID-6 of four
    EXPECT_EQ(arrays[3].minor, 4u);
    EXPECT_EQ(arrays[3].size, 2u * 4096);  // RAID-10, two copies over four
}

TEST(MDLiveTest, FailingQueriesDropOnlyTheirArray) {
    FixtureRoot root;
    WriteArrays(root, "/dev/");
    StandIn::KernelStandIn kernel;
    const auto list = ReadPartitionList();
    struct Case {
        const char* name;
        int error_number;
    };
    // md2 fails in a member query and md9 has no device file to open. Both must give the same
    // outer error, with the system's error number kept in its cause.
    for (Case c : {Case{"md2", 5}, Case{"md9", ENOENT}}) {
        std::vector<MDLiveArray> arrays;
        // Both cases pass minor 9, so it is the name that picks the device file.
        const Common::Error e = ReadArray(arrays, {9, 9, 0, c.name}, kernel, "/dev/", list);
        EXPECT_EQ(e.Code(), Err::RunningArrayQuery) << c.name;
        EXPECT_EQ(e.GetCause().IntegerArgument("code"), c.error_number) << c.name;
        // A failed query must leave no half-filled array behind, because the caller's list is
        // shared by the arrays read before and after.
        EXPECT_TRUE(arrays.empty()) << c.name;
    }
    // Without the snapshot driver and without sysfs entries md0's members
    // cannot be placed.
    fs::remove(Platform::Path("/dev/snapctl"));
    std::vector<MDLiveArray> arrays;
    // Here the array and member queries still have their fixture file; what fails is finding the
    // members' sectors, and that too refuses the array as a whole.
    const Common::Error e = ReadArray(arrays, {9, 0, 0, "md0"}, kernel, "/dev/", list);
    EXPECT_EQ(e.Code(), Err::RunningArrayQuery);
    EXPECT_TRUE(arrays.empty());
    EXPECT_EQ(kernel.OpenCount(), 0u);
}

TEST(MDLiveTest, DevfsDirectory) {
    FixtureRoot root;
    // Only the array files move to this directory; the snapshot driver's file stays under /dev/.
    WriteArrays(root, "/devfs/");
    StandIn::KernelStandIn kernel;
    std::vector<MDLiveArray> arrays;
    ListRunningArrays(arrays, kernel, "/devfs/");
    ASSERT_FALSE(arrays.empty());
    EXPECT_EQ(arrays[0].minor, 0u);
    std::vector<MDLiveArray> none;
    // The partition list still names the arrays, but their files are not in this directory, so
    // each one fails to open and the result is empty instead of an error.
    ListRunningArrays(none, kernel, "/dev/");
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace Fdisk::MD

namespace Fdisk::MD {
namespace {

TEST(MDLiveTest, TheKernelPortAsksTheRealDevice) {
    // A plain file where the array device should be: the md driver's query
    // is refused by the kernel, and the array is not listed.
    TestSupport::FixtureRoot root;
    root.Write("/proc/partitions", "major minor  #blocks  name\n\n   9        0       2000 md0\n");
    root.Write("/dev/md0", "not a device\n");
    LinuxKernelPort port;
    std::vector<MDLiveArray> arrays;
    // An empty partition list is enough, because the query fails before any member would have to
    // be placed. ENOTTY is what the kernel answers to an ioctl that a plain file does not support.
    const Common::Error e = ReadArray(arrays, {9, 0, 2000, "md0"}, port, "/dev/", {});
    EXPECT_EQ(e.Code(), Err::RunningArrayQuery);
    EXPECT_EQ(e.GetCause().IntegerArgument("code"), ENOTTY);
    // With no file at this path the open itself fails, so the cause differs from the refused query
    // above.
    const Common::Error missing = ReadArray(arrays, {9, 1, 2000, "md1"}, port, "/dev/", {});
    EXPECT_EQ(missing.GetCause().IntegerArgument("code"), ENOENT);
    // Listing swallows the failure that the direct call reported: md0 is in the partition list,
    // yet the vector stays empty.
    ListRunningArrays(arrays, CurrentKernelPort());
    EXPECT_TRUE(arrays.empty());
}

}  // namespace
}  // namespace Fdisk::MD
