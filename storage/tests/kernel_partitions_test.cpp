// The kernel's partitions of a disk as sysfs shows them, under a platform
// root that stands for /sys, and the kernel's names of partition nodes.
#include "storage/kernel_partitions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/tests/kit/platform_root.h"

using KernelPartitions::List;
using KernelPartitions::PartitionName;

// A "p" separates disk name and number when the name ends in a digit, so loop0 gives loop0p1 while
// sda gives sda1. An empty name yields the bare number.
TEST(KernelPartitions, NamesFollowTheKernel) {
    struct Case {
        const char* disk;
        uint32_t number;
        const char* name;
    } cases[] = {
        {"sda", 1, "sda1"},          {"loop0", 1, "loop0p1"}, {"nvme0n1", 12, "nvme0n1p12"},
        {"mmcblk0", 2, "mmcblk0p2"}, {"hdb", 5, "hdb5"},      {"", 3, "3"}};
    for (const Case& c : cases) EXPECT_EQ(PartitionName(c.disk, c.number), c.name) << c.disk;
}

TEST(KernelPartitions, ListReadsSysfsAndSkipsWhatIsNoPartition) {
    TestSupport::PlatformRoot root("kernel-parts");
    std::filesystem::create_directories(root.at("/dev"));
    std::ofstream(root.at("/dev/loop9")).put('x');
    const std::string base = "/sys/class/block/loop9";
    // Lays out one sysfs entry below the disk's folder. An empty number leaves out the partition
    // file, which is how the queue entry differs from a partition.
    auto part = [&](const std::string& name, const std::string& number, const std::string& start,
                    const std::string& size) {
        std::filesystem::create_directories(root.at(base + "/" + name));
        if (!number.empty()) root.write(base + "/" + name + "/partition", number + "\n");
        root.write(base + "/" + name + "/start", start + "\n");
        root.write(base + "/" + name + "/size", size + "\n");
    };
    // Partition 2 is made before partition 1, yet the checks below expect number 1 first, so List
    // has to order its result by number.
    part("loop9p2", "2", "4096", "8192");
    part("loop9p1", "1", "2048", "2048");
    part("queue", "", "0", "0");                        // no partition file
    part("loop9p7", "7", "x", "1");                     // unreadable start
    // The start is 2^34, whose low 32 bits are all zero, so a value cut to 32 bits would read as 0
    // and fail the check on parts[2].
    part("loop9p9", "9", "17179869184", "8589934592");  // beyond 2^32 units
    const auto parts = List("/dev/loop9");
    // Five entries were made; queue and loop9p7 drop out, leaving 1, 2 and 9.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].number, 1u);
    EXPECT_EQ(parts[0].name, "loop9p1");
    EXPECT_EQ(parts[1].start, 4096u);
    EXPECT_EQ(parts[1].size, 8192u);
    EXPECT_EQ(parts[2].start, 17179869184ull);
    EXPECT_TRUE(List("/dev/absent").empty());

    KernelPartitions::Lease lease;
    std::string why;
    // Acquire takes bytes while sysfs counts 512-byte sectors. The offset is that of partition 2,
    // but the length is 4096 sectors against its 8192, so a matching start alone is not enough.
    EXPECT_FALSE(KernelPartitions::Acquire("/dev/loop9", 4096 * 512, 4096 * 512, &lease, &why))
        << "no partition matches and a plain file takes none";
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(KernelPartitions::Acquire("/dev/loop9", 4096 * 512, 8192 * 512, &lease, &why))
        << why;
    EXPECT_EQ(lease.number, 2u);
    EXPECT_FALSE(lease.added) << "the kernel's own partition is used as it is";
    EXPECT_TRUE(KernelPartitions::Return(&lease));
    EXPECT_TRUE(KernelPartitions::AddedNumbers("/dev/loop9").empty());
}
