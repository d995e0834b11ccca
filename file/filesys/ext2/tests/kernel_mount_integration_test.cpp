// A volume the kernel holds mounted is read through the volume but never
// written: judged with a mountinfo and sysfs laid out under a platform root
// (the kernel's view of a loop disk with two partitions), and with a loop
// disk whose first partition the kernel has really mounted. Volumes are
// made by mke2fs and judged by e2fsck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "file/filesys/ext2/volume.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "storage/stddisk.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::RunTool;

// A disk of the model over an image file that reads the kernel's block
// device major:minor; every write is counted.
class DeviceImageDisk final : public plain_disk {
public:
    DeviceImageDisk(const std::string& path, uint32_t major, uint32_t minor)
        : plain_disk(nullptr), major_(major), minor_(minor) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        const uint64_t sectors = fs::file_size(path) / 512;
        SetUp(512, sectors - 1, Fdisk::Geometry{});
        present = 1;
    }
    ~DeviceImageDisk() override {
        if (fd_ >= 0) ::close(fd_);
    }
    uint32_t platform_number() const override { return 0; }
    bool block_device(uint32_t* major, uint32_t* minor) const override {
        *major = major_;
        *minor = minor_;
        return true;
    }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override {
        if (kind != kRead && kind != kWrite)
            return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
        const size_t bytes = size_t(count * 512);
        const off_t at = off_t(first * 512);
        if (kind == kWrite) ++writes;
        const ssize_t done =
            kind == kRead ? ::pread(fd_, buffer, bytes, at) : ::pwrite(fd_, buffer, bytes, at);
        return done == ssize_t(bytes) ? Common::Error()
                                      : Common::Error(COMMON_HERE, Processor::Err::ReadError);
    }
    uint64_t writes = 0;

private:
    int fd_ = -1;
    uint32_t major_, minor_;
};

uint32_t ErrorOf(const std::function<void()>& f, std::string* text = nullptr) {
    try {
        f();
    } catch (const Common::Error& e) {
        if (text) e.Describe().toUTF8String(*text);
        return e.Code();
    }
    return 0;
}

// A change of the root folder's times, then the write-back.
void TouchRoot(ext2::Volume& v) {
    ext2::Inode root = v.ReadInode(ext2::kRootInode);
    v.SetTimes(root, 1700000000000, 1700000000000, 1700000000000);
    v.StoreInode(root);
}

// Bytes [offset, offset + n) of a file into a file of their own.
void Extract(const std::string& from, uint64_t offset, uint64_t n, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<char> bytes(n);
    in.read(bytes.data(), std::streamsize(n));
    std::ofstream(to, std::ios::binary).write(bytes.data(), std::streamsize(n));
}

std::string E2fsck(const std::string& image) {
    auto r = RunTool({"e2fsck", "-fn", image});
    return r.started && r.status == 0 ? "" : r.out + r.err;
}

// Two ext2 volumes on a 32 MiB disk image, at the sectors the partitions
// below give them.
constexpr uint64_t kFirst = 2048, kSecond = 22528, kSize = 20480;

std::string MakeDisk(const TestSupport::TempDir& dir) {
    const std::string image = dir.File("disk.img");
    EXPECT_TRUE(TestSupport::MakeImageFile(image, 65536 * 512));
    {
        const std::string script = "label: dos\nstart=" + std::to_string(kFirst) +
                                   ", size=" + std::to_string(kSize) +
                                   ", type=83\nstart=" + std::to_string(kSecond) +
                                   ", size=" + std::to_string(kSize) + ", type=83\n";
        Platform::RunOptions o;
        o.input = &script;
        auto r = Platform::Run({"sfdisk", "-q", image}, o);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    for (uint64_t start : {kFirst, kSecond}) {
        auto r =
            RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E",
                     "offset=" + std::to_string(start * 512), image, std::to_string(kSize / 2)});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    return image;
}

// The kernel's view under a platform root, restored on destruction.
struct PlatformRoot {
    TestSupport::TempDir dir;
    std::string old = Platform::Root();
    PlatformRoot() { Platform::SetRoot(dir.Path()); }
    ~PlatformRoot() { Platform::SetRoot(old); }
    void Write(const std::string& host_path, const std::string& text) const {
        fs::create_directories(fs::path(dir.Path() + host_path).parent_path());
        std::ofstream(dir.Path() + host_path) << text;
    }
    // Disk 7:9 with partitions 259:3 and 259:4, disk 7:8 with 259:5.
    void LoopDisks() const {
        for (const char* d : {"loop9", "loop8"}) {
            const std::string at = std::string("/sys/devices/virtual/block/") + d;
            Write(at + "/dev", d == std::string("loop9") ? "7:9\n" : "7:8\n");
            Write(at + "/size", "65536\n");
        }
        Partition("/sys/devices/virtual/block/loop9/loop9p1", "259:3", 1, kFirst);
        Partition("/sys/devices/virtual/block/loop9/loop9p2", "259:4", 2, kSecond);
        Partition("/sys/devices/virtual/block/loop8/loop8p1", "259:5", 1, kFirst);
        fs::create_directories(dir.Path() + "/sys/dev/block");
        for (auto [numbers, target] :
             std::vector<std::pair<std::string, std::string>>{{"7:9", "loop9"},
                                                              {"259:3", "loop9/loop9p1"},
                                                              {"259:4", "loop9/loop9p2"},
                                                              {"7:8", "loop8"},
                                                              {"259:5", "loop8/loop8p1"}})
            fs::create_symlink("../../devices/virtual/block/" + target,
                               dir.Path() + "/sys/dev/block/" + numbers);
    }
    void Partition(const std::string& at, const std::string& numbers, int n, uint64_t start) const {
        Write(at + "/dev", numbers + "\n");
        Write(at + "/partition", std::to_string(n) + "\n");
        Write(at + "/start", std::to_string(start) + "\n");
        Write(at + "/size", std::to_string(kSize) + "\n");
    }
    void Mounts(const std::string& lines) const { Write("/proc/self/mountinfo", lines); }
};

const char* const kProc = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n";

TEST(Ext2KernelMountIntegration, AVolumeTheKernelHoldsIsReadButNeverWritten) {
    if (!TestSupport::RequireTools({"mke2fs", "sfdisk", "e2fsck", "cmp"})) return;
    struct Case {
        const char* what;
        std::string mountinfo;
        std::string refusal;  // the mount point the refusal names; empty: written
    };
    const std::vector<Case> cases = {
        {"its partition mounted",
         std::string(kProc) + "36 25 259:3 / /mnt/with\\040space rw - ext2 /dev/loop9p1 rw\n",
         "/mnt/with space"},
        {"a folder of it mounted elsewhere",
         std::string(kProc) + "37 25 259:3 /sub /srv/sub rw - ext2 /dev/loop9p1 rw\n", "/srv/sub"},
        {"the whole disk mounted", std::string(kProc) + "38 25 7:9 / /media/disk rw - ext2 x rw\n",
         "/media/disk"},
        {"the other partition mounted",
         std::string(kProc) + "39 25 259:4 / /mnt/two rw - ext2 /dev/loop9p2 rw\n", ""},
        {"a partition of another disk mounted",
         std::string(kProc) + "40 25 259:5 / /mnt/other rw - ext2 /dev/loop8p1 rw\n", ""},
        {"nothing but proc", kProc, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        const std::string image = MakeDisk(dir);
        const std::string before = dir.File("before.img");
        fs::copy_file(image, before);
        PlatformRoot root;
        root.LoopDisks();
        root.Mounts(c.mountinfo);
        DeviceImageDisk disk(image, 7, 9);
        {
            ext2::Volume v(&disk, kFirst, kSize);
            std::string why;
            const uint32_t code = ErrorOf(
                [&] {
                    TouchRoot(v);
                    v.Flush();
                },
                &why);
            // Reading stays allowed either way.
            EXPECT_EQ(v.ReadInode(ext2::kRootInode).Type(), ext2::kTypeDirectory);
            if (!c.refusal.empty()) {
                EXPECT_EQ(code, Processor::Err::ReadOnly);
                EXPECT_NE(why.find("mounted by the kernel at " + c.refusal), std::string::npos)
                    << why;
                EXPECT_EQ(ErrorOf([&] { v.Flush(); }), 0u);  // nothing to write
                EXPECT_EQ(disk.writes, 0u);
            } else {
                EXPECT_EQ(code, 0u) << why;
                EXPECT_GT(disk.writes, 0u);
            }
        }
        if (!c.refusal.empty()) {
            EXPECT_EQ(RunTool({"cmp", image, before}).status, 0);
        } else {
            Extract(image, kFirst * 512, kSize * 512, dir.File("first.img"));
            EXPECT_EQ(E2fsck(dir.File("first.img")), "");
        }
    }
}

TEST(Ext2KernelMountIntegration, AMountSeenAtTheWriteBackRefusesTheVolumeForGood) {
    if (!TestSupport::RequireTools({"mke2fs", "sfdisk", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string image = MakeDisk(dir);
    const std::string before = dir.File("before.img");
    fs::copy_file(image, before);
    PlatformRoot root;
    root.LoopDisks();
    root.Mounts(kProc);
    DeviceImageDisk disk(image, 7, 9);
    ext2::Volume v(&disk, kFirst, kSize);
    // Changed while nobody held it; the kernel mounts it before the
    // write-back.
    TouchRoot(v);
    root.Mounts(std::string(kProc) + "36 25 259:3 / /mnt/a rw - ext2 /dev/loop9p1 rw\n");
    std::string why;
    EXPECT_EQ(ErrorOf([&] { v.Flush(); }, &why), Processor::Err::ReadOnly);
    EXPECT_NE(why.find("/mnt/a"), std::string::npos) << why;
    // Unmounted again: what this volume cached beside the kernel may be
    // stale, so it stays refused.
    root.Mounts(kProc);
    EXPECT_EQ(ErrorOf([&] { v.Flush(); }), Processor::Err::ReadOnly);
    EXPECT_EQ(ErrorOf([&] { TouchRoot(v); }), Processor::Err::ReadOnly);
    EXPECT_EQ(disk.writes, 0u);
    EXPECT_EQ(RunTool({"cmp", image, before}).status, 0);
}

TEST(Ext2KernelMountIntegration, ALoopPartitionTheKernelMountedIsRefused) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting needs root");
    if (!TestSupport::RequireTools(
            {"mke2fs", "e2fsck", "sfdisk", "losetup", "partx", "mount", "umount", "cmp"}))
        return;
    TestSupport::TempDir dir;
    const std::string image = MakeDisk(dir);
    TestSupport::LoopOptions options;
    options.partscan = true;
    TestSupport::LoopDevice loop(image, options);
    if (!loop.Ok()) return TestSupport::Skip("no loop device: " + loop.Why());
    struct stat st;
    ASSERT_EQ(::stat(loop.Device().c_str(), &st), 0);
    const std::string mnt = dir.File("mnt");
    fs::create_directories(mnt);
    // The partitions told to the kernel (where it does not read the table
    // itself), and a node of our own for the first (no device manager may
    // make one here), once the kernel shows it.
    const std::string sys = "/sys/class/block/" + loop.Device().substr(5) + "p1";
    if (!fs::exists(sys)) {
        EXPECT_EQ(RunTool({"partx", "-a", loop.Device()}).status, 0);
    }
    const std::string part = dir.File("p1");
    for (int i = 0; i < 100 && !fs::exists(part); ++i) {
        std::ifstream in(sys + "/dev");
        unsigned a = 0, b = 0;
        char colon = 0;
        if (in >> a >> colon >> b)
            ASSERT_EQ(::mknod(part.c_str(), S_IFBLK | 0600, makedev(a, b)), 0);
        else
            ::usleep(20000);
    }
    if (!fs::exists(part)) return TestSupport::Skip("the kernel shows no loop partitions");
    {
        std::ifstream kinds("/proc/filesystems");
        const std::string known((std::istreambuf_iterator<char>(kinds)), {});
        if (known.find("\text2\n") == std::string::npos)
            return TestSupport::Skip("the kernel does not mount ext2");
    }
    DeviceImageDisk disk(image, major(st.st_rdev), minor(st.st_rdev));
    // Opened while nobody held it; the kernel then mounts it. A read-only
    // mount leaves the volume looking clean (a writable one marks it in use,
    // which the volume refuses to open at all).
    ext2::Volume before(&disk, kFirst, kSize);
    const Platform::RunResult mounted = RunTool({"mount", "-t", "ext2", "-o", "ro", part, mnt});
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    // Undone before the loop device goes, whatever fails below.
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (!at.empty()) RunTool({"umount", at});
        }
    } unmount{mnt};
    std::string why;
    EXPECT_EQ(ErrorOf([&] { TouchRoot(before); }, &why), Processor::Err::ReadOnly);
    EXPECT_NE(why.find("mounted by the kernel at " + mnt), std::string::npos) << why;
    {
        ext2::Volume v(&disk, kFirst, kSize);
        EXPECT_EQ(v.ReadInode(ext2::kRootInode).Type(), ext2::kTypeDirectory);
        EXPECT_EQ(ErrorOf([&] {
                      TouchRoot(v);
                      v.Flush();
                  }),
                  Processor::Err::ReadOnly);
    }
    EXPECT_EQ(ErrorOf([&] { before.Flush(); }), 0u);  // nothing to write
    EXPECT_EQ(disk.writes, 0u);
    // The second partition is nobody's: it is written.
    {
        ext2::Volume v(&disk, kSecond, kSize);
        EXPECT_EQ(ErrorOf([&] {
                      TouchRoot(v);
                      v.Flush();
                  }),
                  0u);
    }
    EXPECT_GT(disk.writes, 0u);
    EXPECT_EQ(RunTool({"umount", mnt}).status, 0);
    unmount.at.clear();
    EXPECT_EQ(loop.Detach(), "");
    Extract(image, kFirst * 512, kSize * 512, dir.File("first.img"));
    Extract(image, kSecond * 512, kSize * 512, dir.File("second.img"));
    EXPECT_EQ(E2fsck(dir.File("first.img")), "");
    EXPECT_EQ(E2fsck(dir.File("second.img")), "");
}

}  // namespace
