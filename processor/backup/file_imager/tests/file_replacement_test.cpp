// A file the restore could write only under another name is replaced for
// real: the Reboot answer queues the replacement through the installed
// restore's queue into the administration layer's journal, and the commit
// carries it out on the partition's file system. Over a loop device with an
// ext2 partition the kernel mounted (root, losetup, addpart, sfdisk,
// mkfs.ext2 and e2fsck needed).
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "processor/backup/file_imager/file_restore_process.h"
#include "processor/backup/file_imager/tests/imager_fixture.h"
#include "processor/backup/file_imager/tests/pending_process.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "testkit/image_disk.h"

using namespace ImagerTest;
using namespace DaProcessor;

namespace {

// Counted in 512-byte sectors: the partition starts at 1 MiB (2048 * 512) and is 16 MiB long.
// sfdisk and addpart get the same two numbers, so the table on the disk and the kernel's view
// agree.
constexpr uint64_t kStart = 2048, kSectors = 32768;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program's queue and parameters; the operation is never cancelled.
class LayerEnvironment final : public RestoreEnvironment {
public:
    rio_dir* MountRoot() override { return &root_; }
    void SetParameter(uint32_t id, uint64_t value) override { da_set_param(id, value); }
    int QueueFileReplacement(const Processor::String& written,
                             const Processor::String& final_path) override {
        // An unset queue answers -1 instead of being called.
        const FileReplacementQueue& queue = GetFileReplacementQueue();
        return queue ? queue(written, final_path) : -1;
    }
    bool GoOn() override { return true; }

private:
    posix_dir root_{"/"};
};

}  // namespace

TEST(FileReplacementIntegration, ARebootReplacesTheFileAtTheCommit) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
    if (!TestSupport::RequireTools(
            {"losetup", "sfdisk", "addpart", "delpart", "mkfs.ext2", "e2fsck"}))
        return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("disk.img");
    // (2048 + 32768 + 2048) * 512 is 18 MiB, which leaves 1 MiB free behind the partition.
    ASSERT_TRUE(TestSupport::MakeImageFile(image, (kStart + kSectors + 2048) * 512));
    Platform::RunOptions feed;
    const std::string layout =
        "label: dos\n" + std::to_string(kStart) + "," + std::to_string(kSectors) + ",83\n";
    // The options hold a pointer, so the layout string has to outlive the call.
    feed.input = &layout;
    ASSERT_EQ(Platform::Run({"sfdisk", "-q", image}, feed).status, 0);
    TestSupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    // The kernel may already have added partition 1 by itself, and addpart fails on a number in
    // use. With nothing to delete the call fails harmlessly, so its status is not checked.
    TestSupport::RunTool({"delpart", loop.Device(), "1"});
    ASSERT_EQ(TestSupport::RunTool(
                  {"addpart", loop.Device(), "1", std::to_string(kStart), std::to_string(kSectors)})
                  .status,
              0);
    // Undoes the setup on every exit, including a failed ASSERT. The unmount comes first because a
    // mounted partition is busy and cannot be deleted. Declared after dir and loop, it is
    // destroyed before them, while the device and the mount point still exist.
    struct Cleanup {
        std::string device, mounted;
        ~Cleanup() {
            if (!mounted.empty()) ::umount(mounted.c_str());
            if (da_is_initialized()) da_shutdown();
            TestSupport::RunTool({"delpart", device, "1"});
        }
    } cleanup{loop.Device(), ""};
    // The partition's node from its numbers (no device manager runs here).
    const std::string name = fs::path(loop.Device()).filename().string() + "p1";
    const std::string node = dir.File(name);
    unsigned major = 0, minor = 0;
    char colon = 0;
    // The file holds text such as "259:3", read as 259, the colon and 3. If it is missing, major
    // stays 0 and the next check stops the test.
    std::ifstream("/sys/class/block/" + name + "/dev") >> major >> colon >> minor;
    ASSERT_NE(major, 0u) << "the kernel shows no partition";
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)), 0);
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", node}).status, 0);
    const std::string mnt = dir.File("mnt");
    fs::create_directories(mnt);
    ASSERT_EQ(::mount(node.c_str(), mnt.c_str(), "ext2", 0, nullptr), 0) << std::strerror(errno);
    // Set only once the mount has succeeded, so Cleanup never unmounts a folder that was not
    // mounted.
    cleanup.mounted = mnt;
    fs::create_directories(mnt + "/etc/app");
    const std::string final_path = mnt + "/etc/app/settings.db";
    const std::string written = final_path + "~0123ABCD";
    WriteFile(final_path, "in use: the old settings");
    WriteFile(written, "restored settings");

    da_use_emulated_images({loop.Device()});
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    da_set_param(DaParam::kOpenEmulated, 0);
    ASSERT_EQ(da_get_param(DaParam::kError), 0u);
    InstallFileRestore();

    LayerEnvironment env;
    PendingProcess process(env);
    // Stands in for what a restore would have left behind: the name written first, then the name
    // it should end up with.
    process.files = {{Processor::String(written.c_str()), Processor::String(final_path.c_str())}};
    Sink* sink = nullptr;
    ProgressRef ref = MakeSink(sink);
    auto* messenger = new ScriptedMessenger;
    Processor::AutoRef<Processor::Messenger> mref(messenger);
    ref->SetMessenger(mref);
    messenger->answers = {Processor::Answer::Reboot};
    ASSERT_FALSE(process.Run(ref));
    EXPECT_TRUE(process.RebootRequired());
    // Nothing changes before the next start.
    EXPECT_EQ(ReadAll(final_path), "in use: the old settings");
    EXPECT_TRUE(fs::exists(written));

    // The file system is still mounted here, and the results are read back through that same
    // mount.
    const CommitResult r = da_commit_journal(nullptr);
    EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    EXPECT_EQ(ReadAll(final_path), "restored settings");
    EXPECT_FALSE(fs::exists(written));
    // e2fsck needs the file system unmounted, so that everything is written back to the partition.
    // With -f it checks even a file system marked clean, with -n it changes nothing, and status 0
    // means no errors.
    ASSERT_EQ(::umount(mnt.c_str()), 0);
    // Keeps Cleanup from unmounting a second time.
    cleanup.mounted.clear();
    EXPECT_EQ(TestSupport::RunTool({"e2fsck", "-fn", node}).status, 0);
}
