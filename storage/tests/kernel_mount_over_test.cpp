// Which kernel mount lies over the bytes a driver is about to change,
// judged over a mountinfo and a sysfs laid out under a platform root as the
// kernel shows them: a loop device over an image file at an offset with a
// partition on it, a second loop device over the same file, a disk with
// two partitions, a mapped device and a loop device over those partitions,
// and a file system in user space over a plain file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/holder_of_device.h"
#include "storage/tests/kit/platform_root.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct Layout {
    TestSupport::PlatformRoot root{"kernel-mount-over"};
    int mknod_error = 0;  // why the block-device node could not be made

    Layout() {
        for (const char* image :
             {"/images/disk.img", "/images/other.img", "/images/fuse.img", "/images/copy/disk.img"})
            root.write(image, "image");
        // The same file by a second name.
        fs::create_hard_link(root.at("/images/disk.img"), root.at("/images/link.img"));
        fs::create_directories(root.at("/sys/dev/block"));
        // loop3 shows disk.img from 1 MiB on, 4 MiB of it; its partition
        // starts 1 MiB into it and is 2 MiB long.
        Loop("loop3", "7:3", 8192, "/images/disk.img", kMiB);
        Partition("loop3", "loop3p1", "259:7", 2048, 4096);
        // loop6 shows the same file from its start.
        Loop("loop6", "7:6", 16384, "/images/disk.img", 0);
        Loop("loop4", "7:4", 2048, "/images/other.img", 0);
        // A disk with two partitions.
        Disk("/sys/devices/pci0000:00/block/sdz", "8:0", 100000);
        Partition("/sys/devices/pci0000:00/block/sdz", "sdz1", "8:1", 2048, 20480, true);
        Partition("/sys/devices/pci0000:00/block/sdz", "sdz2", "8:2", 22528, 10240, true);
        // A mapped device over the first partition of the disk.
        Disk("/sys/devices/virtual/block/dm-0", "253:0", 8192);
        fs::create_directories(root.at("/sys/devices/virtual/block/dm-0/slaves"));
        fs::create_symlink("../../../../pci0000:00/block/sdz/sdz1",
                           root.at("/sys/devices/virtual/block/dm-0/slaves/sdz1"));
        // loop5 over the second partition's device node, 1 MiB into it.
        Loop("loop5", "7:5", 2048, "/dev/sdz2", kMiB);
        fs::create_directories(root.at("/dev"));
        if (::mknod(root.at("/dev/sdz2").c_str(), S_IFBLK | 0600, makedev(8, 2)) != 0)
            mknod_error = errno;
    }

    void Disk(const std::string& at, const std::string& numbers, uint64_t sectors) {
        root.write(at + "/dev", numbers + "\n");
        root.write(at + "/size", std::to_string(sectors) + "\n");
        fs::create_symlink("../.." + at.substr(4), root.at("/sys/dev/block/" + numbers));
    }
    void Loop(const std::string& name, const std::string& numbers, uint64_t sectors,
              const std::string& backing, uint64_t offset) {
        const std::string at = "/sys/devices/virtual/block/" + name;
        Disk(at, numbers, sectors);
        root.write(at + "/loop/backing_file", backing + "\n");
        root.write(at + "/loop/offset", std::to_string(offset) + "\n");
        root.write(at + "/loop/sizelimit", std::to_string(sectors * 512) + "\n");
    }
    void Partition(const std::string& disk, const std::string& name, const std::string& numbers,
                   uint64_t start, uint64_t sectors, bool full_path = false) {
        const std::string at =
            (full_path ? disk : "/sys/devices/virtual/block/" + disk) + "/" + name;
        Disk(at, numbers, sectors);
        root.write(at + "/partition", "1\n");
        root.write(at + "/start", std::to_string(start) + "\n");
    }

    Fdisk::KernelBacking File(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(::stat(root.at(path).c_str(), &st), 0) << path;
        Fdisk::KernelBacking b;
        b.kind = Fdisk::KernelBacking::Kind::File;
        b.device = uint64_t(st.st_dev);
        b.inode = uint64_t(st.st_ino);
        return b;
    }
};

Fdisk::KernelBacking Block(uint32_t major, uint32_t minor, uint64_t first_byte = 0) {
    Fdisk::KernelBacking b;
    b.kind = Fdisk::KernelBacking::Kind::BlockDevice;
    b.major = major;
    b.minor = minor;
    b.first_byte = first_byte;
    return b;
}

const char* const kAlways =
    "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "23 1 0:30 / /run rw - tmpfs tmpfs rw\n";

}  // namespace

TEST(KernelMountOver, FindsEveryMountOverTheSameBytes) {
    Layout f;
    const std::string p1 = "40 1 259:7 / /mnt/p1 rw shared:5 - vfat /dev/loop3p1 rw\n";
    const std::string sdz1 = "41 1 8:1 / /mnt/sdz\\0401 rw - ext2 /dev/sdz1 rw\n";
    const std::string l6 = "44 1 7:6 / /mnt/l6 rw - ext2 /dev/loop6 rw\n";
    const std::string dm = "45 1 253:0 / /mnt/mapped rw - ext2 /dev/mapper/x rw\n";
    const std::string fuse = "43 1 0:55 / /mnt/fuse rw - fuse /images/fuse.img rw\n";
    // The partition of loop3 lies at bytes [2 MiB, 4 MiB) of disk.img.
    const uint64_t p1_first = kMiB + 2048 * 512;
    const uint64_t p1_end = p1_first + 4096 * 512;
    struct Case {
        const char* what;
        std::string mounts;
        Fdisk::KernelBacking asked;
        uint64_t first, bytes;
        const char* want;
    };
    const Case cases[] = {
        {"the image file under a loop partition", p1, f.File("/images/disk.img"), p1_first, 512,
         "/mnt/p1"},
        {"its last sector", p1, f.File("/images/disk.img"), p1_end - 512, 512, "/mnt/p1"},
        {"a range around it", p1, f.File("/images/disk.img"), 0, 64 * kMiB, "/mnt/p1"},
        {"the file by a second name", p1, f.File("/images/link.img"), p1_first, 512, "/mnt/p1"},
        {"the backing's start before the loop's offset", p1, f.File("/images/disk.img"), 0, kMiB,
         ""},
        {"inside the loop device, before its partition", p1, f.File("/images/disk.img"), kMiB, kMiB,
         ""},
        {"just after the partition", p1, f.File("/images/disk.img"), p1_end, kMiB, ""},
        {"a file of the same name elsewhere", p1, f.File("/images/copy/disk.img"), p1_first, 512,
         ""},
        {"another image", p1, f.File("/images/other.img"), 0, 64 * kMiB, ""},
        {"the loop device itself", p1, Block(7, 3), kMiB, 512, "/mnt/p1"},
        {"the loop device before its partition", p1, Block(7, 3), 0, kMiB, ""},
        {"a second loop device over the same file", p1, Block(7, 6), p1_first, 512, "/mnt/p1"},
        {"the second loop device elsewhere", p1, Block(7, 6), 0, 2 * kMiB, ""},
        {"a backing's own start moves the bytes", p1, Block(7, 6, kMiB), kMiB, 512, "/mnt/p1"},
        {"the last bytes of a loop device, on its backing", l6, Block(7, 3), 4 * kMiB - 512, 512,
         "/mnt/l6"},
        {"bytes past a loop device's end lie on none of its backing", l6, Block(7, 3), 4 * kMiB,
         kMiB, ""},
        {"the disk under a mounted partition", sdz1, Block(8, 0), 2048 * 512, 512, "/mnt/sdz 1"},
        {"the disk's other partition", sdz1, Block(8, 0), 22528 * 512, 10240 * 512, ""},
        {"the other partition's device", sdz1, Block(8, 2), 0, 10240 * 512, ""},
        {"the partition's device itself", sdz1, Block(8, 1), 0, 512, "/mnt/sdz 1"},
        {"the partition under a mapped device", dm, Block(8, 1), 20480 * 512 - 512, 512,
         "/mnt/mapped"},
        {"the disk under a mapped device's partition", dm, Block(8, 0), 2048 * 512, 512,
         "/mnt/mapped"},
        {"the disk's partition no mapped device uses", dm, Block(8, 0), 22528 * 512, 512, ""},
        {"a file system in user space over a file", fuse, f.File("/images/fuse.img"), 0, 512,
         "/mnt/fuse"},
        {"nothing mounted", "", f.File("/images/disk.img"), 0, 64 * kMiB, ""},
        {"no bytes", p1, f.File("/images/disk.img"), p1_first, 0, ""},
        {"a device the kernel does not see", p1, Fdisk::KernelBacking{}, 0, 64 * kMiB, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.root.write("/proc/self/mountinfo", kAlways + c.mounts);
        EXPECT_EQ(kernel_mount_over_bytes(c.asked, c.first, c.bytes), c.want);
    }
}

// A loop device over a block device names its node; the node's numbers
// lead to the partition and on to its disk.
TEST(KernelMountOver, ALoopOverAPartitionNodeIsFoundThroughTheNode) {
    Layout f;
    if (f.mknod_error == EPERM)
        GTEST_SKIP() << "needs the privilege to make a block-device node (CAP_MKNOD)";
    ASSERT_EQ(f.mknod_error, 0) << std::strerror(f.mknod_error);
    f.root.write("/proc/self/mountinfo",
                 std::string(kAlways) + "42 1 7:5 / /mnt/l5 rw - ext2 /dev/loop5 rw\n");
    struct Case {
        const char* what;
        Fdisk::KernelBacking asked;
        uint64_t first, bytes;
        const char* want;
    };
    const Case cases[] = {
        {"the disk at the loop's first byte", Block(8, 0), 22528 * 512 + kMiB, 512, "/mnt/l5"},
        {"the partition at the loop's last byte", Block(8, 2), 2 * kMiB - 512, 512, "/mnt/l5"},
        {"the partition before the loop's offset", Block(8, 2), 0, kMiB, ""},
        {"the partition after the loop's end", Block(8, 2), 2 * kMiB, kMiB, ""},
        {"the other partition", Block(8, 1), 0, 20480 * 512, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kernel_mount_over_bytes(c.asked, c.first, c.bytes), c.want);
    }
}
