// The lock commands over the local computer: a loop disk partitioned by
// sfdisk, its partitions shown by the kernel, the volumes served by the
// volume mount manager's handlers. A lock must keep the kernel (and every
// other program) off the partition while it is held, and must be refused
// while the kernel has the partition mounted. Root and losetup needed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "file/mount/volume/volume_mount_manager.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/disk_hooks.h"
#include "storage/smart_op_disk.h"
#include "storage/snapshot_pipe.h"
#include "storage/stddisk.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

using namespace TestSupport;
namespace P = DaParam;

namespace {

// Whether another process can open the node exclusively (as mount and
// mkfs do).
bool OthersCanClaim(const std::string& node) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Mounted(const std::string& point) {
    std::ifstream in("/proc/mounts");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + point + " ") != std::string::npos) return true;
    return false;
}

// A lock command, which must never enter the journal; the last error is
// kept for the caller to read.
da_value Command(uint32_t id, da_value v) {
    const da_value before = da_get_param(P::kHistoryLen);
    const da_value r = da_set_param(id, v);
    const da_value error = da_get_param(P::kError);
    EXPECT_EQ(da_get_param(P::kHistoryLen), before) << "id " << id << " was journaled";
    da_set_param(P::kError, error);
    return r;
}

class LockCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireLoopDevices()) return;
        if (!TestSupport::RequireTools({"sfdisk", "partx", "mkfs.ext2", "mount", "umount"})) return;
        img_ = MakeImage("locks.img", 32ull << 20);
        ASSERT_TRUE(Sfdisk(img_, "label: dos\n2048,20480,83\n22528,20480,83\n"));
        loop_ = std::make_unique<TestSupport::LoopDevice>(
            img_, TestSupport::LoopOptions{.partscan = true});
        ASSERT_TRUE(loop_->Ok()) << loop_->Why();
        // The kernel's view of the partitions, as a boot-time scan gives it
        // (added from the table when this kernel does not read it itself).
        if (TestSupport::LoopPartitions(loop_->Device()).size() < 2)
            TestSupport::RunTool({"partx", "-a", loop_->Device()});
        ASSERT_EQ(TestSupport::LoopPartitions(loop_->Device()).size(), 2u);
        for (int n = 1; n <= 2; ++n) nodes_.push_back(loop_->Device() + "p" + std::to_string(n));
        for (int i = 0; i < 100; ++i) {
            struct stat st {};
            if (stat(nodes_[0].c_str(), &st) == 0 && stat(nodes_[1].c_str(), &st) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", nodes_[1]}).status, 0);
        point_ = SharedTempDir() + "/locks-mnt";
        std::filesystem::create_directories(point_);

        root_ = std::make_unique<TestSupport::PlatformRoot>("da-locks");
        root_->show_devices({loop_->Device()});
        manager_ = std::make_unique<VolumeMountManager>();
        da_init(DaInit::kJournal);
        ASSERT_EQ(da_get_param(P::kComputerLocal), 1u);
        da_set_param(P::kDiskNum, 1);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (da_get_param(P::kIsPartition)) ids_.push_back(uint32_t(da_get_param(P::kId)));
        }
        ASSERT_EQ(ids_.size(), 2u);
        ready_ = true;
    }
    void TearDown() override {
        if (ready_ || manager_) {
            da_shutdown();
            DaHooks::ResetAll();
            SnapshotPipe::Close();
        }
        manager_.reset();
        if (mounted_) TestSupport::RunTool({"umount", point_});
        root_.reset();
        loop_.reset();
    }
    void MountSecond() {
        ASSERT_EQ(TestSupport::RunTool({"mount", "-t", "ext2", nodes_[1], point_}).status, 0);
        mounted_ = true;
    }
    void Select(size_t n) {
        da_set_param(P::kId, ids_[n]);
        ASSERT_EQ(da_get_param(P::kError), 0u);
    }
    da_value LockState(size_t n) {
        da_set_param(P::kId, ids_[n]);
        return da_get_param(P::kLock);
    }

    std::string img_, point_;
    std::vector<std::string> nodes_;
    std::unique_ptr<TestSupport::LoopDevice> loop_;
    std::unique_ptr<TestSupport::PlatformRoot> root_;
    std::unique_ptr<VolumeMountManager> manager_;
    std::vector<uint32_t> ids_;
    bool ready_ = false;
    bool mounted_ = false;
};

TEST_F(LockCommands, APartitionLockKeepsOthersOffItsDeviceUntilUnlocked) {
    ASSERT_EQ(LockState(0), 0u);
    ASSERT_TRUE(OthersCanClaim(nodes_[0])) << "nobody holds the partition yet";
    Select(0);
    EXPECT_EQ(Command(P::kLock, 1), 1u);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(LockState(0), da_value(kLockShared));
    EXPECT_FALSE(OthersCanClaim(nodes_[0])) << "the lock holds the kernel's partition";
    EXPECT_TRUE(OthersCanClaim(nodes_[1])) << "only the locked partition";
    EXPECT_NE(TestSupport::RunTool({"mount", "-t", "ext2", nodes_[0], point_}).status, 0)
        << "the kernel mounts nothing under a lock";
    Select(0);
    EXPECT_EQ(Command(P::kLock, 0), 1u);
    EXPECT_EQ(LockState(0), 0u);
    EXPECT_TRUE(OthersCanClaim(nodes_[0])) << "the unlock gives the partition back";
}

TEST_F(LockCommands, AKernelMountedPartitionIsRefusedAndLeftAsItWas) {
    MountSecond();
    Select(1);
    EXPECT_EQ(Command(P::kLock, 1), 0u) << "no callback: the in-use question is refused";
    EXPECT_EQ(LockState(1), 0u);
    EXPECT_EQ(IgnoredLockCount(), 0u);
    EXPECT_TRUE(Mounted(point_)) << "the mount stays";
    EXPECT_EQ(TestSupport::RunTool({"umount", point_}).status, 0) << "and can be undone";
    mounted_ = false;
    Select(1);
    EXPECT_EQ(Command(P::kLock, 1), 1u) << "unmounted, the partition can be locked";
    EXPECT_FALSE(OthersCanClaim(nodes_[1]));
}

// The whole disk: every partition or none, and the variant that leaves the
// current partition alone.
TEST_F(LockCommands, ADiskLocksAllItsPartitionsOrNone) {
    struct Case {
        const char* name;
        bool mount_second;
        uint32_t id;
        size_t current;  // the partition selected before the lock
        da_value result;
        std::vector<da_value> states;  // of both partitions after the lock
    };
    const Case cases[] = {
        {"idle disk", false, P::kDiskLock, 0, 1, {kLockShared, kLockShared}},
        {"one partition mounted", true, P::kDiskLock, 0, 0, {0, 0}},
        {"the mounted partition skipped", true, P::kDiskLockSkip, 1, 1, {kLockShared, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mount_second && !mounted_) MountSecond();
        if (!c.mount_second && mounted_) {
            ASSERT_EQ(TestSupport::RunTool({"umount", point_}).status, 0);
            mounted_ = false;
        }
        Select(c.current);
        EXPECT_EQ(da_get_param(P::kDiskLock), 1u) << "no lock owner before";
        EXPECT_EQ(Command(c.id, 1), c.result);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        EXPECT_EQ(da_get_param(P::kDiskLock), c.result == 1 && c.states[1] ? 0u : 1u);
        for (size_t n = 0; n < 2; ++n) {
            EXPECT_EQ(LockState(n), c.states[n]) << "partition " << n + 1;
            if (!(c.mount_second && n == 1)) {
                EXPECT_EQ(OthersCanClaim(nodes_[n]), c.states[n] == 0) << "partition " << n + 1;
            }
        }
        Select(c.current);
        EXPECT_EQ(Command(c.id, 0), 1u);
        for (size_t n = 0; n < 2; ++n) EXPECT_EQ(LockState(n), 0u) << "unlocked " << n + 1;
        EXPECT_TRUE(OthersCanClaim(nodes_[0]));
    }
}

// The user is asked about the mounted partition; meanwhile the cancel flag
// is raised (as the progress window's other thread does) and the answer is
// to go on without that partition's lock, which alone would let the pass
// succeed.
class CancelWhileAsked : public DaProcessor::CallbackDelegator {
public:
    int32_t PartitionBusy(uintptr_t, uint32_t, const Processor::String&) override {
        ++asked;
        da_set_param(P::kCancelFlag, 1);
        return DiskHooks::kVolumeLockGoOnUnlocked;
    }
    int asked = 0;
};

TEST_F(LockCommands, ACancelDuringTheDiskLockEndsItWithNothingHeld) {
    MountSecond();
    Processor::AutoRef<CancelWhileAsked> cancel(new CancelWhileAsked);
    cancel->Activate();
    Select(0);
    const da_value r = Command(P::kDiskLock, 1);
    cancel->Deactivate();
    EXPECT_EQ(cancel->asked, 1);
    EXPECT_EQ(r, 0u) << "cancelled";
    EXPECT_EQ(LockState(0), 0u) << "the partition locked before is given back";
    EXPECT_TRUE(OthersCanClaim(nodes_[0]));
}

// The kernel will not re-read the table of a disk one of whose partitions
// is open: a lock held across the re-read must not turn every change of
// the table into one that needs a restart.
TEST_F(LockCommands, ATableReReadIsNotRefusedForALockedPartition) {
    Select(0);
    ASSERT_EQ(Command(P::kLock, 1), 1u);
    ASSERT_FALSE(OthersCanClaim(nodes_[0]));
    auto* disk = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
    ASSERT_NE(disk, nullptr);
    EXPECT_FALSE(disk->IoOp(smart_op_disk::kReread, 0, nullptr, 0).Failed());
    EXPECT_EQ(da_get_param(P::kNeedRebootAfter), 0u) << "the kernel took the new table";
    // A kernel that reads the table shows the partition again, and the lock
    // holds it again; one that does not has dropped it.
    if (TestSupport::LoopPartitions(loop_->Device()).empty()) return;
    EXPECT_FALSE(OthersCanClaim(nodes_[0])) << "the claim is taken again";
}

TEST_F(LockCommands, TheLocalDisksLockedWithAForcedRestart) {
    EXPECT_EQ(da_get_param(P::kNeedRebootAfter), 0u);
    EXPECT_EQ(Command(P::kLockForceReboot, 0), 1u);
    EXPECT_EQ(da_get_param(P::kNeedRebootAfter), 0u) << "no restart asked";
    EXPECT_EQ(Command(P::kLockForceReboot, 1), 1u);
    EXPECT_EQ(da_get_param(P::kNeedRebootAfter), 1u);
}

// Without the selection a command needs, it fails with the selection's
// error and takes no lock.
class LockCommandSelection : public LayerTest {};

TEST_F(LockCommandSelection, MissingSelectionsFailWithTheirErrors) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const std::string img = MakeImage("lock-sel.img", 16ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,8192,83\n"));
    ASSERT_TRUE(Open({img}));
    struct Case {
        uint32_t id;
        bool disk;  // a disk selected (without a holder)
        uint32_t error;
    };
    const Case cases[] = {
        {P::kLock, true, DaErr::kNoHolder},         {P::kLock, false, DaErr::kNoHolder},
        {P::kDiskLock, false, DaErr::kNoDisk},      {P::kDiskLockSkip, false, DaErr::kNoDisk},
        {P::kLockPartStruc, false, DaErr::kNoDisk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (da_value v : {da_value(0), da_value(1)}) {
            if (c.disk) {
                ASSERT_TRUE(SelectDisk(1));
                da_set_param(P::kId, 0);
            } else {
                da_set_param(P::kCurDisk, 0);
            }
            EXPECT_EQ(Command(c.id, v), 0u);
            EXPECT_EQ(da_get_param(P::kError), c.error);
        }
    }
    // Images have no volume handlers: a lock of their partitions and of
    // their structure has nothing to refuse.
    ASSERT_TRUE(SelectDisk(1));
    EXPECT_EQ(Command(P::kLockPartStruc, 1), 1u);
    EXPECT_EQ(Command(P::kDiskLock, 1), 1u);
}

}  // namespace
