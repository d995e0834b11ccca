// The holder of a kernel block device, judged over a sysfs tree laid out
// under a platform root as the kernel shows a loop disk with two
// partitions: the links of /sys/dev/block lead into the device folders,
// where a partition lies inside its disk's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/holder_of_device.h"
#include "storage/stddisk.h"
#include "storage/tests/kit/platform_root.h"

namespace fs = std::filesystem;

namespace {

// A disk reading the whole block device 7:9.
class device_disk : public stddisk {
public:
    device_disk(da_computer* c, uint32_t sector_size) : stddisk(c) { set_sector_size(sector_size); }
    bool block_device(uint32_t* major, uint32_t* minor) const override {
        *major = 7;
        *minor = 9;
        return true;
    }
};

struct Fixture {
    TestSupport::PlatformRoot root{"holder-of-device"};
    da_computer* c = new plain_computer;
    device_disk* d;
    explicit Fixture(uint32_t sector_size) : d(new device_disk(c, sector_size)) {
        c->disks.push_back(d);
        register_computer(c);
        const std::string disk = "/sys/devices/virtual/block/loop9";
        root.write(disk + "/dev", "7:9\n");
        root.write(disk + "/size", "65536\n");
        Partition(disk + "/loop9p1", "259:3", 1, 2048, 20480);
        Partition(disk + "/loop9p2", "259:4", 2, 22528, 10240);
        // A partition of another disk, which no disk of the model reads.
        root.write("/sys/devices/virtual/block/loop8/dev", "7:8\n");
        root.write("/sys/devices/virtual/block/loop8/size", "65536\n");
        Partition("/sys/devices/virtual/block/loop8/loop8p1", "259:5", 1, 2048, 20480);
        fs::create_directories(root.at("/sys/dev/block"));
        Link("7:9", "../../devices/virtual/block/loop9");
        Link("259:3", "../../devices/virtual/block/loop9/loop9p1");
        Link("259:4", "../../devices/virtual/block/loop9/loop9p2");
        Link("7:8", "../../devices/virtual/block/loop8");
        Link("259:5", "../../devices/virtual/block/loop8/loop8p1");
    }
    ~Fixture() {
        Unlink(Computers(), c);
        c->release();
    }
    void Partition(const std::string& at, const std::string& numbers, int n, uint64_t start,
                   uint64_t size) {
        root.write(at + "/dev", numbers + "\n");
        root.write(at + "/partition", std::to_string(n) + "\n");
        root.write(at + "/start", std::to_string(start) + "\n");
        root.write(at + "/size", std::to_string(size) + "\n");
    }
    void Link(const std::string& numbers, const std::string& target) {
        fs::create_symlink(target, root.at("/sys/dev/block/" + numbers));
    }
    partition_holder* add(uint32_t id, uint64_t start, uint64_t size) {
        auto* h = new partition_holder(d, start, size, nullptr, 0, id);
        d->holders.push_back(h);
        return h;
    }
};

}  // namespace

TEST(HolderOfDevice, APartitionIsTheHolderCoveringItsBytes) {
    struct Case {
        const char* what;
        uint32_t sector_size;
        uint32_t major, minor;
        int want;  // index of the holder added below, -1 none
    };
    const Case cases[] = {
        {"first partition", 512, 259, 3, 0},
        {"second partition", 512, 259, 4, 1},
        {"the whole disk", 512, 7, 9, 2},
        {"4096-byte sectors: positions in bytes", 4096, 259, 4, 3},
        {"a partition of a disk the model does not read", 512, 259, 5, -1},
        {"a device the kernel does not show", 512, 8, 1, -1},
        {"no device", 512, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.sector_size);
        const uint64_t per = c.sector_size / 512;
        std::vector<holder*> added = {
            f.add(11, 2048 / per, 20480 / per),
            f.add(12, 22528 / per, 10240 / per),
            f.add(13, 0, 65536 / per),
        };
        // A holder starting where the partition starts but shorter is not it.
        f.add(14, 22528 / per, 10240 / per - 1);
        added.push_back(added[1]);
        holder* found = find_holder_of_block_device(c.major, c.minor);
        EXPECT_EQ(found, c.want < 0 ? nullptr : added[size_t(c.want)]);
    }
}

TEST(HolderOfDevice, AHolderKnowsItsPartitionDevice) {
    Fixture f(512);
    holder* first = f.add(11, 2048, 20480);
    holder* whole = f.add(13, 0, 65536);
    holder* none = f.add(15, 4096, 100);
    uint32_t major = 0, minor = 0;
    ASSERT_TRUE(block_device_of_holder(first, &major, &minor));
    EXPECT_EQ(major, 259u);
    EXPECT_EQ(minor, 3u);
    ASSERT_TRUE(block_device_of_holder(whole, &major, &minor));
    EXPECT_EQ(major, 7u);
    EXPECT_EQ(minor, 9u);
    EXPECT_FALSE(block_device_of_holder(none, &major, &minor));
    // Mounted: the first mount of the file system's root counts; a bind
    // mount of a folder inside it does not.
    f.root.write("/proc/self/mountinfo",
                 "30 1 259:3 /sub /mnt/bind rw - ext2 /dev/loop9p1 rw\n"
                 "31 1 259:3 / /mnt/with\\040space rw - ext2 /dev/loop9p1 rw\n"
                 "32 1 259:3 / /mnt/again rw - ext2 /dev/loop9p1 rw\n");
    EXPECT_EQ(kernel_mount_point_of_holder(first), "/mnt/with space");
    EXPECT_EQ(kernel_mount_point_of_holder(whole), "");
    EXPECT_EQ(kernel_mount_point_of_holder(none), "");
}
