// The file backup's snapshots over real partitions: a loop device with an
// ext2 partition the kernel mounted and a FAT partition only the built-in
// driver reads. MountSnapshotVolume opens each and tells the callback; a
// backup of a folder on the mounted partition finds its partition through
// "find_dir", reads it from the snapshot from the volume's top, applies an
// exclusion translated into the snapshot, and restores equal (diff -r).
// Root, losetup, addpart, sfdisk, mkfs.ext2, mkfs.fat, mcopy and diff.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "backup/file_writer/cd_archive_appender.h"
#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/backup/file_imager/tests/imager_fixture.h"
#include "processor/backup/snapshot_volume.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/trace.h"
#include "testkit/image_disk.h"

using namespace DaProcessor;
using namespace ImagerTest;
namespace fs = std::filesystem;
using Processor::String;

namespace {

// Sectors are 512 bytes, as the image size in SetUp shows. The ext2 partition covers sectors 2048
// to 34815, the FAT one starts at 34816, and each is 32768 * 512 bytes, or 16 MiB. SetUp later
// tells the partitions apart by these start sectors, so the two must differ.
constexpr uint64_t kExtStart = 2048, kExtSectors = 32768;
constexpr uint64_t kFatStart = kExtStart + kExtSectors, kFatSectors = 32768;

// Guards g_traces, which Collect fills from inside the trace while SetUp and Traced use it from
// the test.
std::mutex g_lock;
std::vector<std::u16string> g_traces;
// A null text is stored as an empty string, since building a u16string from a null pointer is
// undefined.
void Collect(int32_t, uint32_t, uint32_t, const char16_t* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_traces.push_back(text ? text : u"");
}

// The provider hands out a bare pointer, so the object is static: it stays valid however long the
// caller keeps it.
rio_dir* FileSystemRoot() {
    static posix_dir root("/");
    return &root;
}

// What the callback heard of the snapshots: +id before, -id after a mount.
class Recorder final : public CallbackDelegator {
public:
    // The sign carries the flag, which works because ids are not 0: SetUp asserts that. The order
    // of calls is kept, so a test can check that one mount ended before the next began.
    int32_t DiskFlagNotice(void* object, bool value) override {
        const auto id = int64_t(uintptr_t(object));
        told.push_back(value ? id : -id);
        return 0;
    }
    std::vector<int64_t> told;
};

// SetUp builds the disk from the outside in: image, table, loop device, kernel partitions, file
// systems, files. The disk layer is opened on the result last. Any step may end SetUp early, and
// TearDown still runs then, so the flags record what there is to undo.
class SnapshotIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        if (!TestSupport::RequireTools({"losetup", "sfdisk", "addpart", "delpart", "mkfs.ext2",
                                        "mkfs.fat", "mcopy", "diff", "blockdev"}))
            return;
        const std::string image = dir_.File("disk.img");
        // 2048 sectors are left free behind the FAT partition: 34816 + 32768 + 2048 = 69632
        // sectors, or 34 MiB.
        ASSERT_TRUE(TestSupport::MakeImageFile(image, (kFatStart + kFatSectors + 2048) * 512));
        Platform::RunOptions feed;
        const std::string layout =
            "label: dos\n" + std::to_string(kExtStart) + "," + std::to_string(kExtSectors) +
            ",83\n" + std::to_string(kFatStart) + "," + std::to_string(kFatSectors) + ",c\n";
        feed.input = &layout;
        ASSERT_EQ(Platform::Run({"sfdisk", "-q", image}, feed).status, 0);
        loop_ = std::make_unique<TestSupport::LoopDevice>(image);
        ASSERT_TRUE(loop_->Ok()) << loop_->Why();
        // The kernel may have read the table already when the loop device was attached, and
        // addpart fails on a number that is taken. The result is ignored, because there may be
        // nothing to remove.
        for (const char* n : {"2", "1"}) TestSupport::RunTool({"delpart", loop_->Device(), n});
        ext_ = AddPartition(1, kExtStart, kExtSectors);
        fat_ = AddPartition(2, kFatStart, kFatSectors);
        ASSERT_FALSE(ext_.empty() || fat_.empty()) << "the kernel shows no partitions";
        ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", ext_}).status, 0);
        ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", fat_}).status, 0);
        WriteFile(dir_.File("fat.txt"), "on the FAT volume\n");
        ASSERT_EQ(
            TestSupport::RunTool({"mcopy", "-i", fat_, dir_.File("fat.txt"), "::/fat.txt"}).status,
            0);
        mnt_ = dir_.File("mnt");
        fs::create_directories(mnt_);
        ASSERT_EQ(::mount(ext_.c_str(), mnt_.c_str(), "ext2", 0, nullptr), 0)
            << std::strerror(errno);
        // Set after the mount succeeded: a failed assertion above returns first, and TearDown then
        // leaves the folder alone.
        mounted_ = true;
        fs::create_directories(mnt_ + "/data/deep");
        fs::create_directories(mnt_ + "/data/private");
        WriteFile(mnt_ + "/data/readme.txt", "read me\n");
        WriteFile(mnt_ + "/data/deep/big.bin", Random(200000, 7));
        WriteFile(mnt_ + "/data/private/diary", "keep out");
        WriteFile(mnt_ + "/outside.txt", "not chosen");
        // Flushes the loop device's buffers before the disk layer opens the whole device, as the
        // file systems and files were written through the partitions' own nodes.
        TestSupport::RunTool({"blockdev", "--flushbufs", loop_->Device()});
        da_use_emulated_images({loop_->Device()});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(DaParam::kOpenEmulated, 0);
        ASSERT_EQ(da_get_param(DaParam::kError), 0u);
        da_set_param(DaParam::kDiskNum, 1);
        da_set_param(DaParam::kId, 0);
        // Each write of kNextDisk steps to the next holder, starting from id 0, and a zero kHolder
        // ends the list. The guard bounds the walk at 100 steps.
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(DaParam::kNextDisk, 0);
            if (!da_get_param(DaParam::kHolder)) break;
            if (!da_get_param(DaParam::kIsPartition)) continue;
            // The start sector identifies the partition, so the order in which the layer lists the
            // holders does not matter.
            const uint64_t begin = da_get_param(DaParam::kBegin);
            if (begin == kExtStart) extId_ = uint32_t(da_get_param(DaParam::kId));
            if (begin == kFatStart) fatId_ = uint32_t(da_get_param(DaParam::kId));
        }
        ASSERT_NE(extId_, 0u);
        ASSERT_NE(fatId_, 0u);
        level_ = Processor::Trace::setLevel(0);
        Processor::Trace::addSink(&Collect, nullptr, nullptr);
        tracing_ = true;
        // The list is global and still holds the lines of an earlier test in the same process;
        // without the clearing, Traced could find those.
        std::lock_guard<std::mutex> hold(g_lock);
        g_traces.clear();
    }
    void TearDown() override {
        if (tracing_) {
            Processor::Trace::removeSink(&Collect);
            Processor::Trace::setLevel(level_);
        }
        // The unmount comes before delpart, because the kernel refuses to remove a partition that
        // is in use.
        if (mounted_) ::umount(mnt_.c_str());
        if (da_is_initialized()) da_shutdown();
        if (loop_ && loop_->Ok())
            for (const char* n : {"2", "1"}) TestSupport::RunTool({"delpart", loop_->Device(), n});
    }
    // Returns the path of a block node made in the temporary folder, or an empty string on
    // failure, so the test does not depend on anything creating nodes under /dev. For loop3 and n
    // = 1 the kernel's name is loop3p1, and its sysfs file "dev" gives the numbers as
    // "major:minor".
    std::string AddPartition(int n, uint64_t start, uint64_t sectors) {
        if (TestSupport::RunTool({"addpart", loop_->Device(), std::to_string(n),
                                  std::to_string(start), std::to_string(sectors)})
                .status != 0)
            return "";
        const std::string name =
            fs::path(loop_->Device()).filename().string() + "p" + std::to_string(n);
        unsigned major = 0, minor = 0;
        char colon = 0;
        std::ifstream("/sys/class/block/" + name + "/dev") >> major >> colon >> minor;
        const std::string node = dir_.File(name);
        // A missing sysfs file leaves major at 0, which counts as failure here.
        if (major == 0 || ::mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0)
            return "";
        return node;
    }
    // Looks for a part of a line, in everything collected since SetUp cleared the list.
    static bool Traced(const std::u16string& text) {
        std::lock_guard<std::mutex> hold(g_lock);
        for (const auto& t : g_traces)
            if (t.find(text) != std::u16string::npos) return true;
        return false;
    }

    // Members are destroyed in reverse order, so loop_ goes before the folder that holds its
    // image.
    TestSupport::TempDir dir_;
    std::unique_ptr<TestSupport::LoopDevice> loop_;
    std::string ext_, fat_, mnt_;
    bool mounted_ = false, tracing_ = false;
    int32_t level_ = 0;
    uint32_t extId_ = 0, fatId_ = 0;
};

}  // namespace

TEST_F(SnapshotIntegration, EachPartitionIsMountedAndTheCallbackTold) {
    auto* recorder = new Recorder;
    SnapshotContext context;
    // The context's reference keeps the recorder alive while the test reads it through the bare
    // pointer.
    context.callback = Processor::AutoRef<CallbackHandler>(static_cast<CallbackHandler*>(recorder));
    // The mounted partition is read through the kernel's mount.
    i_dir* ext = MountSnapshotVolume(context, extId_, u"/anything", true);
    ASSERT_TRUE(ext);
    posix_dir top(mnt_);
    EXPECT_EQ(ext->CompareDirectory(&top), 0);
    // The other through the built-in driver.
    i_dir* fat = MountSnapshotVolume(context, fatId_, u"/anything", true);
    ASSERT_TRUE(fat);
    std::unique_ptr<i_dir::iterator> entry(fat->FindEntry(u"fat.txt"));
    EXPECT_TRUE(entry && entry->Succeeded());
    EXPECT_EQ(context.mounted.size(), 2u);
    // The exact order is checked: the FAT mount is announced after the ext2 mount has ended.
    const std::vector<int64_t> want = {extId_, -int64_t(extId_), fatId_, -int64_t(fatId_)};
    EXPECT_EQ(recorder->told, want);
    // A holder that does not exist: none, and the warning names it.
    EXPECT_EQ(MountSnapshotVolume(context, 0x7FFFFFF0u, u"/some/path", true), nullptr);
    EXPECT_TRUE(
        Traced(u"Failed to snapshot partition with ID: 2147483632 containing path "
               u"'/some/path'"));
    // Another path than in the call before, so that a line about this one could be told from the
    // warning already collected.
    EXPECT_EQ(MountSnapshotVolume(context, 0x7FFFFFF1u, u"/quiet", false), nullptr);
    EXPECT_FALSE(Traced(u"'/quiet'")) << "no report asked";
    // The top of the partition above a deep folder is the mount folder.
    posix_dir deep(mnt_ + "/data/deep");
    std::unique_ptr<i_dir> found(FindVolumeTop(&deep, extId_));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->CompareDirectory(&top), 0);
}

TEST_F(SnapshotIntegration, AFolderOfAMountedPartitionIsBackedUpFromItsSnapshot) {
    auto* recorder = new Recorder;
    Processor::AutoRef<CallbackHandler> callback(static_cast<CallbackHandler*>(recorder));
    const backupmedia::MountRootProvider old = backupmedia::SetMountRootProvider(&FileSystemRoot);
    // The provider is a global setting. The destructor puts the old one back even when an ASSERT
    // leaves the test early, and since back is declared before environment, it does so after the
    // environment is gone.
    struct Back {
        backupmedia::MountRootProvider old;
        ~Back() { backupmedia::SetMountRootProvider(old); }
    } back{old};
    std::unique_ptr<BackupEnvironment> environment = CreateBackupEnvironment(callback);
    EXPECT_EQ(environment->PartitionOf(std::make_unique<posix_dir>(mnt_ + "/data").get()), extId_);
    {
        // The inner block ends the process, the builder and the media before Reader opens the
        // archive.
        std::unique_ptr<rio_file> file = OpenArchive(dir_.Path(), u"archive.tib", true);
        ASSERT_TRUE(file);
        std::unique_ptr<o_file> media(file.release());
        auto builder = TheFileArchiveFactory().CreateBuilder(media, 0);
        ASSERT_TRUE(builder);
        FileBackupProcess process(*builder, *environment);
        auto path = [](const std::string& p) {
            return BackupPath{String(p.c_str()), String(), String()};
        };
        // These calls return an error that tests true on failure, so ASSERT_FALSE asks for
        // success. The exclusion is given as a path on the live mount.
        ASSERT_FALSE(process.Prepare({path(mnt_ + "/data")}, {path(mnt_ + "/data/private")},
                                     String(dir_.File("archive.tib").c_str())));
        ASSERT_FALSE(process.Run({}));
        ASSERT_FALSE(builder->Close());
    }
    // One pair of notices: the folder and everything below it share a single mount.
    EXPECT_EQ(recorder->told, (std::vector<int64_t>{extId_, -int64_t(extId_)}));
    // Every folder of the partition was put onto its snapshot.
    const std::u16string mounted(mnt_.begin(), mnt_.end());
    // The quote after the path is left open, so the search also matches any folder below the
    // mount.
    EXPECT_FALSE(Traced(u"Failed to determine corresponding partition for path '" + mounted));
    EXPECT_FALSE(Traced(u"containing path '" + mounted));

    auto reader = Reader(dir_.Path());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(Unlock(*reader, ""));
    reader->SelectPit(1);
    const std::string target = dir_.File("restored");
    fs::create_directories(target);
    posix_dir into(target);
    ASSERT_FALSE(reader->Restore(&into, {}, nullptr, nullptr, nullptr));
    // The pit holds the chosen folder below the volume's top.
    std::string restored;
    // The folder is found by its readme.txt, so the test does not assume how deep below the target
    // it was restored.
    for (const auto& e : fs::recursive_directory_iterator(target))
        if (e.path().filename() == "readme.txt") restored = e.path().parent_path().string();
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(fs::path(restored).filename(), "data");
    const std::string expected = dir_.File("expected");
    CopyTree(mnt_ + "/data", expected);
    // The expected tree lacks the excluded folder, so the comparison fails if private was restored
    // as well as if a file is missing.
    fs::remove_all(expected + "/private");
    ExpectNoDiff(expected, restored);
    // outside.txt lies beside data at the volume's top, so it would show up here if more than the
    // chosen folder had been stored.
    EXPECT_FALSE(fs::exists(fs::path(restored).parent_path() / "outside.txt"));
}
