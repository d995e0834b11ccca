// 57 "find_dir" and the replacement of files at the commit, over a loop
// device with an ext2 and a FAT partition: one mounted by the kernel (a
// local folder knows only its device), the other opened by the built-in
// driver (its folders know the holder they read). Root, losetup, mount,
// sfdisk, mkfs.ext2, mkfs.fat and the file-system checkers are needed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "file/filesys/probe/driver_probe.h"
#include "file/posix_dir.h"
#include "processor/diskadm/da_file_replacement.h"
#include "processor/diskadm/da_find_dir.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/volume_local_dir.h"
#include "testkit/image_disk.h"

using namespace TestSupport;
using namespace DaProcessor;
namespace P = DaParam;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kExtStart = 2048, kExtSectors = 32768;
constexpr uint64_t kFatStart = kExtStart + kExtSectors, kFatSectors = 32768;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole stream at once: a byte-wise copy is slow in the unoptimised
    // test build.
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

class FindDirIntegration : public LayerTest {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        if (!TestSupport::RequireTools({"losetup", "sfdisk", "mkfs.ext2", "mkfs.fat", "e2fsck",
                                        "fsck.vfat", "mmd", "mcopy", "mtype", "blockdev",
                                        "addpart"}))
            return;
        image_ = MakeImage("find_dir.img", (kFatStart + kFatSectors + 2048) * 512);
        ASSERT_TRUE(Sfdisk(image_, "label: dos\n" + std::to_string(kExtStart) + "," +
                                       std::to_string(kExtSectors) + ",83\n" +
                                       std::to_string(kFatStart) + "," +
                                       std::to_string(kFatSectors) + ",c\n"));
        loop_ = std::make_unique<TestSupport::LoopDevice>(image_);
        ASSERT_TRUE(loop_->Ok()) << loop_->Why();
        // The kernel's own partitions, as a running system has them (none
        // left from an earlier user of the device).
        for (const char* n : {"2", "1"}) TestSupport::RunTool({"delpart", loop_->Device(), n});
        ASSERT_EQ(TestSupport::RunTool({"addpart", loop_->Device(), "1", std::to_string(kExtStart),
                                        std::to_string(kExtSectors)})
                      .status,
                  0);
        ASSERT_EQ(TestSupport::RunTool({"addpart", loop_->Device(), "2", std::to_string(kFatStart),
                                        std::to_string(kFatSectors)})
                      .status,
                  0);
        ext_ = PartitionNode(1);
        fat_ = PartitionNode(2);
        ASSERT_FALSE(ext_.empty() || fat_.empty()) << "the kernel shows no partitions";
        ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", ext_}).status, 0);
        ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", fat_}).status, 0);
        ASSERT_EQ(TestSupport::RunTool({"mmd", "-i", fat_, "::/dir"}).status, 0);
        WriteAll(dir_.File("old.txt"), "the old content\n");
        WriteAll(dir_.File("new.txt"), "the restored content\n");
        ASSERT_EQ(
            TestSupport::RunTool({"mcopy", "-i", fat_, dir_.File("old.txt"), "::/dir/file.txt"})
                .status,
            0);
        ASSERT_EQ(
            TestSupport::RunTool({"mcopy", "-i", fat_, dir_.File("new.txt"), "::/dir/file.txt.new"})
                .status,
            0);
        mount_ = dir_.File("ext");
        fs::create_directories(mount_);
        ASSERT_EQ(::mount(ext_.c_str(), mount_.c_str(), "ext2", 0, nullptr), 0)
            << std::strerror(errno);
        mounted_ = true;
        fs::create_directories(mount_ + "/a/b");
        // The layer reads the whole device, the tools wrote the partitions.
        TestSupport::RunTool({"blockdev", "--flushbufs", loop_->Device()});
        ASSERT_TRUE(Open({loop_->Device()}));
        ASSERT_TRUE(SelectDisk(1));
        const std::vector<uint32_t> ids = PartitionIds();
        ASSERT_EQ(ids.size(), 2u);
        extId_ = ids[0];
        fatId_ = ids[1];
    }
    void TearDown() override {
        Unmount();
        LayerTest::TearDown();
        // The partitions added go before the device does.
        if (loop_ && loop_->Ok())
            for (const char* n : {"2", "1"}) TestSupport::RunTool({"delpart", loop_->Device(), n});
        loop_.reset();
    }
    void Unmount() {
        if (mounted_) {
            EXPECT_EQ(::umount(mount_.c_str()), 0) << std::strerror(errno);
        }
        mounted_ = false;
    }

    // The node of the kernel's partition n of the loop device, made here
    // from its numbers in sysfs (no device manager runs).
    std::string PartitionNode(int n) {
        const std::string name =
            fs::path(loop_->Device()).filename().string() + "p" + std::to_string(n);
        const std::string node = dir_.File(name);
        for (int i = 0; i < 100; ++i) {
            std::ifstream in("/sys/class/block/" + name + "/dev");
            unsigned major = 0, minor = 0;
            char colon = 0;
            if (in >> major >> colon >> minor) {
                if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) return "";
                return node;
            }
            ::usleep(20000);
        }
        return "";
    }

    // find_dir with the directory, then the id read back.
    static uint32_t FindDir(i_dir* directory) {
        da_set_param(P::kFindDir, reinterpret_cast<uintptr_t>(directory));
        return uint32_t(da_get_param(P::kId));
    }

    TestSupport::TempDir dir_;
    std::string image_, ext_, fat_, mount_;
    std::unique_ptr<TestSupport::LoopDevice> loop_;
    bool mounted_ = false;
    uint32_t extId_ = 0, fatId_ = 0;
};

}  // namespace

TEST_F(FindDirIntegration, SelectsTheHolderOfLocalAndDriverFolders) {
    // Folders the kernel mounted, at the top and below it.
    posix_dir top(mount_);
    posix_dir deep(mount_ + "/a/b");
    EXPECT_EQ(FindDir(&top), extId_);
    EXPECT_EQ(da_get_param(P::kBegin), kExtStart) << "the holder itself is selected";
    EXPECT_EQ(FindDir(&deep), extId_);
    // A folder of this machine's own disk lies on no holder of the model.
    posix_dir elsewhere(dir_.Path());
    EXPECT_EQ(FindDir(&elsewhere), 0u);
    EXPECT_EQ(da_get_param(P::kHolder), 0u) << "nothing stays selected";
    EXPECT_EQ(FindDir(nullptr), 0u);
    // The top of the mounted volume is its mount folder, from any depth.
    std::unique_ptr<i_dir> found(DaProcessor::FindVolumeTop(&deep, extId_));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->CompareDirectory(&top), 0);
    std::unique_ptr<i_dir> same(DaProcessor::FindVolumeTop(&elsewhere, extId_));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->CompareDirectory(&elsewhere), 0) << "not on the holder: the folder itself";

    // A folder the built-in driver opened over the FAT holder.
    std::unique_ptr<i_dir> root(GetVolumeLocalDir(FileSys::kAnyDriverOpener, fatId_, false));
    ASSERT_TRUE(root);
    std::unique_ptr<i_dir> sub(root->OpenDirectory(u"dir"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(FindDir(sub.get()), fatId_);
    EXPECT_EQ(da_get_param(P::kBegin), kFatStart);

    // Saved and restored by the parameter stack: the holder comes back.
    da_set_param(P::kPush, P::kFindDir);
    EXPECT_EQ(FindDir(&top), extId_);
    da_set_param(P::kPop, P::kFindDir);
    EXPECT_EQ(da_get_param(P::kId), fatId_);

    // Journaled by the holder's id, never by the directory's address.
    da_set_param(P::kFindDir, reinterpret_cast<uintptr_t>(&deep));
    ASSERT_NE(Journal::Tail(), nullptr);
    EXPECT_EQ(Journal::Tail()->id, uint32_t(P::kId));
    EXPECT_EQ(Journal::Tail()->value, extId_);
}

TEST_F(FindDirIntegration, AReplacementIsCarriedOutByTheCommitOnly) {
    const std::string folder = mount_ + "/a/b";
    WriteAll(folder + "/in use.dat", "old");
    WriteAll(folder + "/in use.dat.tmp", "new content");
    WriteAll(dir_.File("outside.tmp"), "x");
    posix_dir local("/");
    const uint32_t before = Journal::Length();
    // Refused: a written file that is missing, two folders, a folder on no
    // holder, an empty path.
    const std::u16string base = Wide(folder);
    EXPECT_EQ(da_queue_file_replacement(&local, base + u"/missing", base + u"/in use.dat"), 0);
    EXPECT_EQ(da_queue_file_replacement(&local, base + u"/in use.dat.tmp",
                                        Wide(mount_) + u"/a/in use.dat"),
              0);
    EXPECT_EQ(da_queue_file_replacement(&local, Wide(dir_.File("outside.tmp")),
                                        Wide(dir_.File("outside"))),
              0);
    EXPECT_EQ(da_queue_file_replacement(&local, u"", base + u"/in use.dat"), 0);
    EXPECT_EQ(Journal::Length(), before) << "nothing refused is journaled";

    EXPECT_EQ(da_queue_file_replacement(&local, base + u"/in use.dat.tmp", base + u"/in use.dat"),
              1);
    // The texts are relative to the volume's top.
    std::vector<std::pair<uint32_t, std::u16string>> texts;
    for (JournalNode* n = Journal::Head(); n; n = n->next)
        if (n->id == P::kFileDelete || n->id == P::kFileRename)
            texts.emplace_back(n->id, da_text(n->value));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              std::make_pair(uint32_t(P::kFileDelete), std::u16string(u"a/b/in use.dat")));
    EXPECT_EQ(texts[1], std::make_pair(uint32_t(P::kFileRename),
                                       std::u16string(u"a/b/in use.dat.tmp|in use.dat")));
    da_set_param(P::kFileStart, 0);
    // Rebuilding the planned view replays the commands and touches nothing.
    da_move_journal_cursor(false, true, 0);
    da_move_journal_cursor(true, true, 0);
    Journal::Rebuild(1);
    EXPECT_EQ(State().file_operations.size(), 2u) << "listed once, however often replayed";
    EXPECT_EQ(ReadAll(folder + "/in use.dat"), "old");
    EXPECT_TRUE(fs::exists(folder + "/in use.dat.tmp"));

    const CommitResult r = da_commit_journal(nullptr);
    EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    EXPECT_EQ(ReadAll(folder + "/in use.dat"), "new content");
    EXPECT_FALSE(fs::exists(folder + "/in use.dat.tmp"));
    Unmount();
    EXPECT_EQ(TestSupport::RunTool({"e2fsck", "-fn", ext_}).status, 0);
}

TEST_F(FindDirIntegration, AReplacementOnADriverVolumeIsWrittenBack) {
    std::unique_ptr<i_dir> top(GetVolumeLocalDir(FileSys::kAnyDriverOpener, fatId_, false));
    ASSERT_TRUE(top);
    std::unique_ptr<rio_dir> root(top->OpenWritable());
    ASSERT_TRUE(root);
    EXPECT_EQ(da_queue_file_replacement(root.get(), u"dir/file.txt.new", u"dir/file.txt"), 1);
    da_set_param(P::kFileStart, 0);
    const CommitResult r = da_commit_journal(nullptr);
    EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    std::unique_ptr<i_dir> after(root->OpenDirectory(u"dir"));
    ASSERT_TRUE(after);
    std::unique_ptr<i_dir::iterator> gone(after->FindEntry(u"file.txt.new"));
    EXPECT_FALSE(gone && gone->Succeeded()) << "the driver's own view";
    // Judged by the outside tools on the partition's own node, whose
    // cache still holds what mcopy wrote before.
    TestSupport::RunTool({"blockdev", "--flushbufs", loop_->Device()});
    TestSupport::RunTool({"blockdev", "--flushbufs", fat_});
    const Platform::RunResult shown =
        TestSupport::RunTool({"mtype", "-i", fat_, "::/dir/file.txt"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "the restored content\n");
    EXPECT_NE(TestSupport::RunTool({"mtype", "-i", fat_, "::/dir/file.txt.new"}).status, 0);
    EXPECT_EQ(TestSupport::RunTool({"fsck.vfat", "-n", fat_}).status, 0);
}
