// Kernel mounts of the Linux volume handler over loop devices of images
// partitioned by sfdisk and formatted by mkfs.*: which volumes the kernel
// mounts and which a built-in driver serves, and that a mount leaves the
// disk's partitions as the kernel had them, is nosuid and nodev, names its
// node the kernel's way and leaves no directory behind. Root only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file/filesys/probe/driver_probe.h"
#include "file/filesys/tests/test_driver.h"
#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/tests/test_disks.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "storage/kernel_partitions.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"

namespace {

using MountTest::FileDisk;
using Mixed = LinuxMountManager::LinuxMixedVolHandler;
using TestSupport::RunTool;

// These tests build disk images, attach them to loop devices and open their volumes through
// handlers of a LinuxMountManager, then compare what the handler reports with what the kernel
// shows in sysfs and /proc. The fixture registers the recognisers and swaps in a test constructor
// for NTFS, which TearDown replaces with the saved one. Within a test, directories and files are
// closed first, then release() gives the handler back, and only then is the kernel's partition
// list checked for leftovers. Disk and loop device are declared before the manager, so they
// outlive it.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(char(*s));
    return out;
}

// first and count are in sectors of the disk, whatever their size, and the letter is passed as a
// character. The handler comes from the manager and is not the caller's to delete; the tests hand
// it back with release().
Mixed* Bind(LinuxMountManager& m, Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count,
            uint8_t letter) {
    auto* h = static_cast<Mixed*>(m.make_volume_handler());
    h->checked_bind(disk, 0, first, count, letter);
    return h;
}

// "number:start:size" of every partition sysfs shows.
std::set<std::string> KernelView(const std::string& device) {
    // Number, start and size are joined in one string, so a partition that was moved or resized
    // counts as a difference, just like one added or removed. The order of the list has no effect.
    std::set<std::string> s;
    for (const auto& p : KernelPartitions::List(device))
        s.insert(std::to_string(p.number) + ":" + std::to_string(p.start) + ":" +
                 std::to_string(p.size));
    return s;
}

// The mount options of the mount on dir ("" when none).
std::string MountOptions(const std::string& dir) {
    // The first six fields of a mountinfo line are mount id, parent id, device, root, mount point
    // and the options of that mount. For a line starting "36 35 7:0 / /mnt/x rw,nosuid,nodev" and
    // the directory /mnt/x, the result is "rw,nosuid,nodev".
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point, options;
        f >> id >> parent >> dev >> root >> point >> options;
        if (point == dir) return options;
    }
    return "";
}

// Lines hold an optional "nodev", a tab and the name. The name must end the line and follow a tab
// or start the line, so "fs" isn't found in a line for "jfs". A type is listed only once the
// kernel has it registered.
bool KernelHas(const std::string& fs) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line))
        if (line.size() >= fs.size() && line.compare(line.size() - fs.size(), fs.size(), fs) == 0 &&
            (line.size() == fs.size() || line[line.size() - fs.size() - 1] == '\t'))
            return true;
    return false;
}

// The directory must not be null. Names are sorted so that they can be compared with a fixed list.
std::vector<std::string> List(i_dir* d) {
    std::vector<std::string> names;
    std::unique_ptr<i_dir::iterator> it(d->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        const std::string n = Narrow(it->GetName());
        if (n != "." && n != "..") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Recognises the volume by the eight bytes at offset 3 of the sector it is given, where an NTFS
// boot sector holds its name. Any other volume, or a null sector, gets no driver.
FileSystemDriver* TestNtfs(Fdisk::SimpleDisk* d, uint64_t first, uint64_t length,
                           const uint8_t* sector) {
    if (!sector || std::memcmp(sector + 3, "NTFS    ", 8) != 0) return nullptr;
    return new FsTest::TestDriver(d, first, length);
}

// A recogniser that calls every ext2 volume ext3.
class CallsItExt3 : public resizer::Ext2fsProcessor {
public:
    // The base class fills in everything first and only the type is changed afterwards; the other
    // way round, the base call could overwrite the type.
    void GetVolumeInfo(resizer::VolumeInfo& d) override {
        resizer::Ext2fsProcessor::GetVolumeInfo(d);
        d.type = resizer::kFsExt3;
    }
};
std::unique_ptr<resizer::FSProcessor> MakeCallsItExt3() {
    return std::make_unique<CallsItExt3>();
}

class KernelMountIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "kernel mounts need root";
        if (!TestSupport::RequireTools({"sfdisk", "losetup", "mkfs.ext2"})) return;
        resizer::RegisterProcessors();
        resizer::RegisterLinuxProcessors();
        // The constructor in place is saved before it is replaced, as the setting is shared by the
        // whole process and would otherwise reach other tests.
        ntfs_before_ = FileSys::BuiltInDrivers().ntfs;
        FileSys::SetNtfsConstructor(&TestNtfs);
    }
    void TearDown() override { FileSys::SetNtfsConstructor(ntfs_before_); }

    // Formats the bytes of one partition through a loop device of its own.
    bool Format(const std::string& image, uint64_t start, uint64_t count,
                const std::vector<std::string>& mkfs, uint32_t unit = 512) {
        // The loop device covers only the partition's bytes, so mkfs sees a disk of just that size
        // and can't touch its neighbours. Start 2048 with a unit of 512 gives byte offset 1048576.
        // The device lasts until the function returns.
        TestSupport::LoopDevice part(image, start * unit, count * unit);
        if (!part.Ok()) return false;
        std::vector<std::string> argv = mkfs;
        argv.push_back(part.Device());
        const auto r = RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
        return r.status == 0;
    }

    TestSupport::TempDir tmp;
    FileSys::DriverConstructor ntfs_before_ = nullptr;
};

}  // namespace

TEST_F(KernelMountIntegration, EachFileSystemGoesWhereItCanBeRead) {
    struct Volume {
        const char* what;
        uint64_t sectors;
        std::vector<std::string> mkfs;
        bool kernel;  // mounted through the kernel
        bool served;  // mounted at all
    };
    // Nothing but the kernel serves these two types here, so the running kernel decides both
    // whether they are mounted through it and whether they are mounted at all.
    const bool jfs = KernelHas("jfs"), reiser = KernelHas("reiserfs");
    std::vector<Volume> volumes = {
        {"ext2", 32768, {"mkfs.ext2", "-q", "-F"}, true, true},
        {"ext3", 32768, {"mkfs.ext3", "-q", "-F"}, true, true},
        {"xfs", 700000, {"mkfs.xfs", "-q", "-f"}, true, true},
        {"fat", 32768, {"mkfs.fat", "-F", "16"}, false, true},
        {"ntfs", 32768, {"mkntfs", "-Q", "-F"}, false, true},
        {"jfs", 65536, {"mkfs.jfs", "-q"}, jfs, jfs},
        {"reiserfs", 81920, {"mkreiserfs", "-q", "-f", "-f"}, reiser, reiser},
        {"swap", 8192, {"mkswap"}, false, false},
    };
    // One missing tool ends the whole test, since the layout below needs every volume of the
    // table.
    for (const Volume& v : volumes)
        if (!TestSupport::RequireTool(v.mkfs[0])) return;

    const std::string image = tmp.File("disk.img");
    // Besides the volumes there are 2048 sectors in front and 2048 behind, which leaves room for
    // the GPT at the start and its backup copy at the end.
    uint64_t total = 2048 + 2048;
    for (const Volume& v : volumes) total += v.sectors;
    ASSERT_TRUE(TestSupport::MakeImageFile(image, total * 512));
    std::string layout = "label: gpt\n";
    std::vector<uint64_t> starts;
    uint64_t at = 2048;
    for (const Volume& v : volumes) {
        // The partitions follow each other without a gap: ext2 starts at 2048, ext3 at 34816, xfs
        // at 67584. A mount that is off by even one sector would therefore touch another volume.
        layout += std::to_string(at) + "," + std::to_string(v.sectors) + "\n";
        starts.push_back(at);
        at += v.sectors;
    }
    Platform::RunOptions feed;
    // The options keep only a pointer to the text, so layout has to exist until the run is over.
    feed.input = &layout;
    ASSERT_EQ(Platform::Run({"sfdisk", "-q", image}, feed).status, 0);
    for (size_t i = 0; i < volumes.size(); ++i)
        ASSERT_TRUE(Format(image, starts[i], volumes[i].sectors, volumes[i].mkfs))
            << volumes[i].what;

    TestSupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    // The kernel's own partition 1, as a running system would have it.
    ASSERT_EQ(RunTool({"addpart", loop.Device(), "1", std::to_string(starts[0]),
                       std::to_string(volumes[0].sectors)})
                  .status,
              0);
    const std::set<std::string> before = KernelView(loop.Device());
    // Only the first volume is known to the kernel at this point. The others have to get a
    // partition while they are mounted and lose it afterwards.
    ASSERT_EQ(before.size(), 1u);

    FileDisk disk(loop.Device());
    ASSERT_TRUE(disk.ok());
    LinuxMountManager m;
    // The kernel puts a "p" between a disk name that ends in a digit and the partition number, as
    // in /dev/loop0p2.
    const std::regex node_name("/dev/loop[0-9]+p[0-9]+");
    for (size_t i = 0; i < volumes.size(); ++i) {
        const Volume& v = volumes[i];
        SCOPED_TRACE(v.what);
        Mixed* h = Bind(m, &disk, starts[i], v.sectors, uint8_t('C' + i));
        std::unique_ptr<rio_dir> root(h->OpenPath(u"/"));
        EXPECT_EQ(h->Mounted(), v.served);
        EXPECT_EQ(h->KernelMounted(), v.kernel);
        // The NTFS volume counts as mounted, but its test driver gives no root directory to open.
        EXPECT_EQ(root != nullptr, v.served && v.what != std::string("ntfs"));
        if (h->KernelMounted()) {
            // The path is copied now because it is needed after the unmount, to check that the
            // directory is gone.
            const std::string dir = h->MountDirectory();
            EXPECT_EQ(dir.rfind("/mnt/volume_", 0), 0u) << dir;
            const std::string options = MountOptions(dir);
            EXPECT_NE(options.find("nosuid"), std::string::npos) << options;
            EXPECT_NE(options.find("nodev"), std::string::npos) << options;
            EXPECT_TRUE(std::regex_match(h->NodePath(), node_name)) << h->NodePath();
            std::set<std::string> during = KernelView(loop.Device());
            // While mounted, the list may hold one more partition but must still hold the earlier
            // one unchanged. For the first volume it must be exactly the same, since the kernel's
            // partition already covers it.
            for (const std::string& p : before) EXPECT_EQ(during.count(p), 1u) << p;
            if (i == 0) {
                EXPECT_EQ(during, before) << "the kernel's own partition was used";
            }
            // Read-write: a folder made through the mount is listed.
            root->MakeDirectory(u"made", nullptr);
            EXPECT_TRUE(root->Succeeded());
            const std::vector<std::string> names = List(root.get());
            EXPECT_NE(std::find(names.begin(), names.end(), "made"), names.end());
            std::unique_ptr<rio_dir> out(h->OpenPath(u"/.."));
            EXPECT_EQ(out, nullptr) << "'..' never leads out of the volume";
            // The open directory is closed before try_lock() asks for the volume, so that nothing
            // opened through the mount still uses it.
            root.reset();
            // Taking the volume away unmounts it.
            EXPECT_TRUE(h->try_lock());
            EXPECT_FALSE(h->KernelMounted());
            struct stat st {};
            EXPECT_NE(stat(dir.c_str(), &st), 0) << "the mount directory is gone";
        }
        // Volumes served by a built-in driver still have their directory open here and must close
        // it before release(). After a kernel mount the pointer is already empty and this does
        // nothing.
        root.reset();
        h->release();
        EXPECT_EQ(KernelView(loop.Device()), before) << "every partition added was removed";
    }
    m.unmount_all();
    // The partition made with addpart is still there, yet the list is empty: it holds only
    // partitions added through KernelPartitions.
    EXPECT_TRUE(KernelPartitions::AddedNumbers(loop.Device()).empty());
}

// A file read through the kernel mount of a disk of 4096-byte sectors is
// the file debugfs dumps: the partition covers the volume's own bytes.
TEST_F(KernelMountIntegration, LargeSectorDiskReadsTheVolumesBytes) {
    if (!TestSupport::RequireTools({"debugfs", "sfdisk"})) return;
    const std::string image = tmp.File("disk4k.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 64ull << 20));
    TestSupport::LoopOptions o;
    o.sector_size = 4096;
    std::string data;
    // Every line is different and the text is 48890 bytes long, spread over twelve blocks of 4096
    // bytes, so data read from a wrong offset can't look right.
    for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i) + "\n";
    tmp.Write("src.txt", data);
    uint64_t start = 0, count = 0;
    {
        TestSupport::LoopDevice big(image, o);
        ASSERT_TRUE(big.Ok()) << big.Why();
        // sfdisk counts in the sectors of the device, here 4096 bytes. Start 256 is byte 1048576
        // and 8192 sectors are 32 MiB; taken as 512-byte sectors, the start would be byte 131072.
        std::string layout = "label: dos\n256,8192,83\n";
        Platform::RunOptions feed;
        feed.input = &layout;
        ASSERT_EQ(Platform::Run({"sfdisk", "-q", big.Device()}, feed).status, 0);
        start = 256;
        count = 8192;
    }
    // The block size is set to 4096 because ext2 can't be mounted with blocks smaller than the
    // sectors of its disk.
    ASSERT_TRUE(Format(image, start, count, {"mkfs.ext2", "-q", "-F", "-b", "4096"}, 4096));
    {
        TestSupport::LoopDevice part(image, start * 4096, count * 4096);
        ASSERT_TRUE(part.Ok());
        // debugfs puts the file into the unmounted file system, so the content doesn't depend on
        // the kernel mount under test.
        ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "write " + tmp.File("src.txt") + " f.txt",
                           part.Device()})
                      .status,
                  0);
    }
    std::string dumped;
    {
        TestSupport::LoopDevice part(image, start * 4096, count * 4096);
        ASSERT_EQ(
            RunTool({"debugfs", "-R", "dump /f.txt " + tmp.File("dump.txt"), part.Device()}).status,
            0);
        std::ifstream in(tmp.File("dump.txt"), std::ios::binary);
        dumped.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Makes sure the reference itself is right before the mounted volume is compared with it.
    ASSERT_EQ(dumped, data);

    TestSupport::LoopDevice loop(image, o);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    FileDisk disk(loop.Device());
    ASSERT_EQ(disk.SectorSize(), 4096u);
    const std::set<std::string> before = KernelView(loop.Device());
    LinuxMountManager m;
    Mixed* h = Bind(m, &disk, start, count, 'K');
    std::unique_ptr<rio_dir> root(h->OpenPath(u"/"));
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(h->KernelMounted());
    std::unique_ptr<ri_file> f(root->OpenFile(u"f.txt", false));
    ASSERT_NE(f, nullptr);
    // The 16 spare bytes let a file that reads too long show up in the comparison. Reading goes on
    // until a call returns nothing or the buffer is full, as one call may return less than was
    // asked for.
    std::string read(data.size() + 16, '\0');
    uint32_t got = 0, total = 0;
    do {
        f->Read(read.data() + total, uint32_t(read.size() - total), got);
        total += got;
    } while (got && total < read.size());
    read.resize(total);
    EXPECT_EQ(read, dumped);
    f.reset();
    root.reset();
    h->release();
    m.unmount_all();
    EXPECT_EQ(KernelView(loop.Device()), before);
}

// An ext2 volume that the recogniser takes for ext3: the kernel refuses it
// as ext3, and the built-in ext2 driver serves it.
TEST_F(KernelMountIntegration, Ext3ThatTheKernelRefusesIsServedByTheDriver) {
    const std::string image = tmp.File("ext2.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 32ull << 20));
    ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", image}).status, 0);
    TestSupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    FileDisk disk(loop.Device());

    std::vector<resizer::ProcessorFactory> kept;
    // Set returns the previous entry, so this loop saves and empties the table in one go. With
    // ext3 as the only entry left, no other recogniser can claim the volume.
    for (uint32_t t = 1; t < resizer::kFsTypeCount; ++t)
        kept.push_back(resizer::ResizerFactoryTable::Set(t, nullptr));
    resizer::ResizerFactoryTable::Set(resizer::kFsExt3, &MakeCallsItExt3);
    {
        LinuxMountManager m;
        Mixed* h = Bind(m, &disk, 0, disk.SectorCount(), 'E');
        std::unique_ptr<rio_dir> root(h->OpenPath(u"/"));
        // The type stays the one the recogniser gave, even though the ext2 driver ends up serving
        // the volume.
        EXPECT_EQ(h->FileSystemType(), uint32_t(resizer::kFsExt3));
        EXPECT_TRUE(h->Mounted());
        EXPECT_FALSE(h->KernelMounted());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(List(root.get()), std::vector<std::string>{"lost+found"});
        root.reset();
        h->release();
    }
    // Types start at 1 and the saved entries at 0, hence t - 1. The table is put back after the
    // manager is gone, so it can't change under a live handler.
    for (uint32_t t = 1; t < resizer::kFsTypeCount; ++t)
        resizer::ResizerFactoryTable::Set(t, kept[t - 1]);
    EXPECT_TRUE(KernelView(loop.Device()).empty());
}
