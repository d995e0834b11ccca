/*
 * Checks that a file-system driver refuses to change a volume the kernel has mounted, and still
 * writes one that is not. JudgeKernelMounts builds a disk image with two copies of a volume,
 * mounts one through the judge's callbacks and runs the driver over the same bytes by other
 * routes. It then unmounts and compares the image with a copy taken beforehand. The remaining
 * helpers prepare images, hold mounts with their cleanup, or lay out a mount table for a mount
 * that is not really made.
 */
#include "storage/tests/kit/kernel_mount_kit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "processor/errors_runtime.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace fs = std::filesystem;

namespace TestSupport {

bool MakeTwoVolumeDisk(const std::string& volume, const std::string& disk) {
    // The limit is 32768 * 512 bytes, or 16 MiB. The first partition ends at 2048 + 32768 = 34816,
    // exactly where the second starts, so a larger volume would spill into its neighbour.
    if (fs::file_size(volume) > kVolumeRoom * 512) {
        ADD_FAILURE() << "the volume image is larger than a partition";
        return false;
    }
    if (!MakeImageFile(disk, 64ull << 20)) {
        ADD_FAILURE() << "no disk image " << disk;
        return false;
    }
    const std::string layout = "label: dos\nstart=" + std::to_string(kFirstVolume) +
                               ", size=" + std::to_string(kVolumeRoom) +
                               ", type=83\nstart=" + std::to_string(kSecondVolume) +
                               ", size=" + std::to_string(kVolumeRoom) + ", type=83\n";
    const auto table = RunTool({"sfdisk", "-q", disk}, layout);
    if (table.status != 0) {
        ADD_FAILURE() << "sfdisk: " << table.err;
        return false;
    }
    for (uint64_t at : {kFirstVolume, kSecondVolume}) {
        // The seek counts blocks of bs=512, hence sectors. Without notrunc dd would cut the disk
        // image at the seek point and lose what follows; fsync makes dd flush the data before it
        // exits.
        const auto copied =
            RunTool({"dd", "if=" + volume, "of=" + disk, "bs=512", "seek=" + std::to_string(at),
                     "conv=notrunc,fsync", "status=none"});
        if (copied.status != 0) {
            ADD_FAILURE() << "dd: " << copied.err;
            return false;
        }
    }
    return true;
}

void ExtractBytes(const std::string& from, uint64_t offset, uint64_t n, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    in.seekg(std::streamoff(offset));
    // The buffer starts as zeros, so a short read records a failure but still writes n bytes, the
    // missing ones as zeros.
    std::vector<char> bytes(n);
    in.read(bytes.data(), std::streamsize(n));
    EXPECT_EQ(uint64_t(in.gcount()), n) << from;
    std::ofstream(to, std::ios::binary).write(bytes.data(), std::streamsize(n));
}

std::string KernelLacks(const std::string& type) {
    std::ifstream in("/proc/filesystems");
    const std::string known((std::istreambuf_iterator<char>(in)), {});
    // The tab and newline force a match of the whole name: "fat" is not found in the line for
    // vfat. Lines starting with nodev match as well, since a tab precedes their name too.
    if (known.find("\t" + type + "\n") != std::string::npos) return "";
    return "this kernel does not mount " + type + " (not in /proc/filesystems)";
}

KernelMount::KernelMount(const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    std::error_code ec;
    // The folder must exist before canonical can resolve it. Links are resolved because the
    // kernel's mount table holds the resolved path.
    fs::create_directories(argv.back(), ec);
    point_ = fs::canonical(argv.back(), ec).string();
    const auto r = RunTool(argv);
    ok_ = r.status == 0;
    if (!ok_) why_ = argv.front() + ": " + r.out + r.err;
}

KernelMount::~KernelMount() {
    if (ok_) Unmount();
}

std::string KernelMount::Unmount() {
    if (!ok_) return "";
    // Cleared before the attempt, so the destructor does not unmount a second time, even when this
    // attempt fails.
    ok_ = false;
    return UnmountFolder(point_);
}

LaidOutMount::LaidOutMount(const std::string& name, const std::vector<std::string>& images,
                           int32_t major, int32_t minor, const std::string& point)
    : root_(name), point_(point) {
    fs::create_symlink("/sys", root_.at("/sys"));
    // The kernel names a loop device's backing file by its full path.
    for (const std::string& image : images) {
        const std::string real = fs::canonical(image).string();
        // Each image's full path is repeated under the root as a link to the real file, so a
        // redirected lookup reaches the same inode. The parent folders come first because
        // create_symlink does not make them.
        fs::create_directories(fs::path(root_.at(real)).parent_path());
        fs::create_symlink(real, root_.at(real));
    }
    // For 7:3 at /mnt the second line reads "40 1 7:3 / /mnt ro,relatime - vfat /dev/loop ro".
    // Only the device numbers and the mount point vary.
    root_.write("/proc/self/mountinfo", "22 1 0:21 / /proc rw,nosuid - proc proc rw\n40 1 " +
                                            std::to_string(major) + ":" + std::to_string(minor) +
                                            " / " + point + " ro,relatime - vfat /dev/loop ro\n");
}

}  // namespace TestSupport

namespace TestSupport {

// ExpectRefused searches the driver's message for this text, so a change of wording here must be
// matched in the drivers.
std::string KernelMountRefusal(const std::string& point) {
    return "volume mounted by the kernel at " + point + "; it is changed only through the kernel";
}

namespace {

// The driver over a device, refused: the refusal, and no write reached it.
void ExpectRefused(const KernelMountJudge& judge, const std::string& device, uint64_t first,
                   uint64_t count, const std::string& point) {
    SCOPED_TRACE("our driver over " + device);
    ImageDisk disk = ImageDisk::Open(device);
    std::string why;
    const uint32_t code = judge.change(disk, first, count, &why);
    EXPECT_EQ(code, Processor::Err::ReadOnly) << why;
    EXPECT_NE(why.find(KernelMountRefusal(point)), std::string::npos) << why;
    // The error code alone would not show a driver that wrote some sectors before it refused.
    EXPECT_TRUE(disk.Written().empty()) << disk.Written().size() << " sectors written";
}

// The counterpart of ExpectRefused: a driver that reports success without writing a sector fails
// here, so refusing or ignoring everything cannot pass.
void ExpectWritten(const KernelMountJudge& judge, const std::string& device, uint64_t first,
                   uint64_t count) {
    SCOPED_TRACE("our driver over " + device + " at sector " + std::to_string(first));
    ImageDisk disk = ImageDisk::Open(device);
    std::string why;
    EXPECT_EQ(judge.change(disk, first, count, &why), 0u) << why;
    EXPECT_FALSE(disk.Written().empty());
}

}  // namespace

void JudgeKernelMounts(const KernelMountJudge& judge) {
    if (!IsRoot()) return Skip("loop devices and mounts need root");
    if (!RequireTools({"sfdisk", "dd", "cmp", "losetup", "umount"}) || !RequireLoopDevices())
        return;
    TempDir dir;
    const std::string disk = dir.File("disk.img");
    ASSERT_TRUE(MakeTwoVolumeDisk(judge.volume, disk));
    // The volume's own length, which may be shorter than the kVolumeRoom sectors of its partition.
    const uint64_t sectors = fs::file_size(judge.volume) / 512;
    const std::string folder = dir.File("mnt");

    struct Case {
        const char* what;
        std::string image;
        uint64_t first;  // the volume's sector in the image
        bool as_file;    // mounted from the image file, no loop device
    };
    std::vector<Case> cases = {
        {"a volume image under a loop device", judge.volume, 0, false},
        {"a partition of a disk image under a loop device at its offset", disk, kFirstVolume,
         false},
    };
    if (judge.mount_file)
        cases.push_back({"a volume image mounted as a file", judge.volume, 0, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = dir.File("before.img");
        // copy_file fails on an existing target, and an earlier case leaves its copy under this
        // name.
        fs::remove(before);
        fs::copy_file(c.image, before);
        {
            // Locals are destroyed in reverse order, so m lets go of the mount before loop
            // detaches the device beneath it. This also holds on the early returns; keep this
            // order of declaration.
            std::unique_ptr<LoopDevice> loop;
            Mounted m;
            if (c.as_file) {
                m = judge.mount_file(c.image, folder);
            } else {
                // A nonzero first sector marks the partition case: the device then starts at byte
                // 2048 * 512 = 1048576 and covers 16 MiB. Otherwise it covers the whole image.
                loop = c.first
                           ? std::make_unique<LoopDevice>(c.image, c.first * 512, kVolumeRoom * 512)
                           : std::make_unique<LoopDevice>(c.image);
                if (!loop->Ok()) return Skip("no loop device: " + loop->Why());
                m = judge.mount_device(loop->Device(), loop->Major(), loop->Minor(), c.image,
                                       folder);
            }
            if (!m.why.empty()) {
                ADD_FAILURE() << "not mounted: " << m.why;
                m.keep.reset();
                continue;
            }
            // The image itself, and the same bytes through another loop
            // device over the whole image.
            ExpectRefused(judge, c.image, c.first, sectors, m.point);
            // This device has no offset, so the mounted volume lies at c.first on it, as it does
            // in the image file.
            LoopDevice whole(c.image);
            ASSERT_TRUE(whole.Ok()) << whole.Why();
            ExpectRefused(judge, whole.Device(), c.first, sectors, m.point);
            EXPECT_EQ(whole.Detach(), "");
            // The partition beside the mounted one is nobody's.
            if (c.first) ExpectWritten(judge, c.image, kSecondVolume, sectors);
            // The mount is released before the image is compared, so changes made by unmounting
            // would show up too.
            m.keep.reset();
        }
        // A volume image must be unchanged to the byte. In the disk image the second partition was
        // written on purpose, so bytes 17825792 up to 34603008 are exempt and its volume goes to
        // the checker instead.
        if (!c.first) {
            const auto same = RunTool({"cmp", c.image, before});
            EXPECT_EQ(same.status, 0) << same.out << same.err;
        } else {
            std::string why;
            EXPECT_TRUE(SameOutside(c.image, before,
                                    {{kSecondVolume * 512, (kSecondVolume + kVolumeRoom) * 512}},
                                    &why))
                << why;
            const std::string second = dir.File("second.img");
            ExtractBytes(c.image, kSecondVolume * 512, sectors * 512, second);
            EXPECT_EQ(judge.check(second), "");
        }
    }
    // Nobody's: written, and sound.
    SCOPED_TRACE("the volume image unmounted");
    // This comes last because it changes judge.volume, which the cases above need as it was.
    ExpectWritten(judge, judge.volume, 0, sectors);
    EXPECT_EQ(judge.check(judge.volume), "");
}

}  // namespace TestSupport
