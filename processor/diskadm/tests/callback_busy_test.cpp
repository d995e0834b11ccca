// The partition-in-use question with partitions of a loop disk that the
// test mounts (root): "ignore all" answered once covers the other
// partitions of the operation and ends with it; "close the users" releases
// once and asks again with the forced mark when the partition stays busy.
// A volume is in use while the kernel's mount table lists its device, and
// it is locked by opening the device exclusively, which the kernel refuses
// while the volume is mounted.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/platform.h"
#include "storage/disk_hooks.h"
#include "storage/vol_handler.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;
using Processor::AutoRef;
using TestSupport::RunTool;

namespace {

class MountedVolume : public vol_handler {
public:
    MountedVolume(std::string device, std::string dir)
        : vol_handler(0), device_(std::move(device)), dir_(std::move(dir)) {}
    ~MountedVolume() override {
        if (fd_ >= 0) ::close(fd_);
    }
    uint64_t in_use_count() const override { return Mounted() ? 1 : 0; }
    bool try_lock() override {
        const int fd = ::open(device_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) return false;
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        return true;
    }
    uint32_t close_users() override {
        ++closed;
        return RunTool({"umount", dir_}).status == 0 ? 1 : 0;
    }
    bool Mounted() const {
        std::ifstream in("/proc/self/mounts");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(device_ + " ", 0) == 0) return true;
        return false;
    }
    int closed = 0;

private:
    std::string device_;
    std::string dir_;
    int fd_ = -1;
};

// Answers the in-use questions from a list (then "cancel") and records the
// reason words.
class BusyAnswers : public CallbackDelegator {
public:
    explicit BusyAnswers(std::vector<int32_t> answers) : answers_(std::move(answers)) {}
    int32_t PartitionBusy(uintptr_t, uint32_t reason, const Processor::String&) override {
        reasons.push_back(reason);
        if (next_ >= answers_.size()) return DiskHooks::kVolumeLockCancel;
        return answers_[next_++];
    }
    std::vector<uint32_t> reasons;

private:
    std::vector<int32_t> answers_;
    size_t next_ = 0;
};

class PartitionBusyIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "mounting needs root";
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mount", "umount", "losetup"}))
            return;
        Callbacks::Shutdown();
        image_ = dir_.File("busy.img");
        TestSupport::MakeImageFile(image_, 32ull << 20);
        const std::string layout =
            "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=20480, type=83\n";
        Platform::RunOptions o;
        o.input = &layout;
        ASSERT_EQ(Platform::Run({"sfdisk", "-q", image_}, o).status, 0);
        const uint64_t starts[2] = {2048, 22528};
        for (int i = 0; i < 2; ++i) {
            loops_[i] =
                std::make_unique<TestSupport::LoopDevice>(image_, starts[i] * 512, 20480ull * 512);
            if (!loops_[i]->Ok()) GTEST_SKIP() << loops_[i]->Why();
            ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", loops_[i]->Device()}).status, 0);
            dirs_[i] = dir_.File("m" + std::to_string(i));
            ASSERT_EQ(RunTool({"mkdir", "-p", dirs_[i]}).status, 0);
            const auto r = RunTool({"mount", "-t", "ext2", loops_[i]->Device(), dirs_[i]});
            if (r.status != 0) GTEST_SKIP() << "mount refused: " << r.err;
            mounted_[i] = true;
            volumes_[i].reset(new MountedVolume(loops_[i]->Device(), dirs_[i]));
        }
    }
    void TearDown() override {
        Callbacks::Shutdown();
        DaHooks::ResetAll();
        ResetIgnoredLockCounts();
        for (int i = 0; i < 2; ++i) {
            if (volumes_[i]) {
                volumes_[i]->unlock_volume(kLockShared | kLockIgnored);
                volumes_[i].reset();
            }
            if (mounted_[i]) {
                const std::string why = TestSupport::UnmountFolder(dirs_[i]);
                if (!why.empty()) ADD_FAILURE() << why;
            }
            loops_[i].reset();
        }
    }

    TestSupport::TempDir dir_;
    std::string image_;
    std::unique_ptr<TestSupport::LoopDevice> loops_[2];
    std::string dirs_[2];
    bool mounted_[2] = {false, false};
    // Handlers are counted; the test holds its own reference of each.
    struct Release {
        void operator()(MountedVolume* v) const { v->release(); }
    };
    std::unique_ptr<MountedVolume, Release> volumes_[2];
};

TEST_F(PartitionBusyIntegration, IgnoreAllCoversTheOperationOnly) {
    ASSERT_TRUE(volumes_[0]->in_use_count() && volumes_[1]->in_use_count());
    AutoRef<BusyAnswers> a(new BusyAnswers({DiskHooks::kVolumeLockIgnoreAll}));
    a->Activate();
    EXPECT_TRUE(volumes_[0]->lock_volume(kLockShared, 1, true));
    EXPECT_TRUE(volumes_[1]->lock_volume(kLockShared, 2, true));
    EXPECT_EQ(a->reasons.size(), 1u) << "the second partition is not asked about";
    a->Deactivate();  // the operation ends
    EXPECT_EQ(IgnoredLockCount(), 0u);
    volumes_[0]->unlock_volume(kLockShared | kLockIgnored);

    AutoRef<BusyAnswers> b(new BusyAnswers({}));
    b->Activate();
    EXPECT_FALSE(volumes_[0]->lock_volume(kLockShared, 1, true));
    EXPECT_EQ(b->reasons.size(), 1u) << "the next operation asks again";
    b->Deactivate();
}

TEST_F(PartitionBusyIntegration, CloseUsersReleasesOnceThenAsksWithTheForcedMark) {
    // A file held open keeps the first partition busy: its users cannot be
    // closed.
    const int held = ::open((dirs_[0] + "/lost+found").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    AutoRef<BusyAnswers> a(new BusyAnswers({DiskHooks::kVolumeLockCloseUsers}));
    a->Activate();
    EXPECT_FALSE(volumes_[0]->lock_volume(kLockShared, 1, true));
    EXPECT_EQ(volumes_[0]->closed, 1) << "one forced release";
    ASSERT_EQ(a->reasons.size(), 2u);
    EXPECT_EQ(a->reasons[0] & 0x4000, 0u);
    EXPECT_EQ(a->reasons[1] & 0x4000, 0x4000u);
    EXPECT_TRUE(volumes_[0]->Mounted());
    a->Deactivate();
    ::close(held);

    // Without a holder the release unmounts it and the lock is taken.
    AutoRef<BusyAnswers> b(new BusyAnswers({DiskHooks::kVolumeLockCloseUsers}));
    b->Activate();
    EXPECT_TRUE(volumes_[1]->lock_volume(kLockShared, 2, true));
    EXPECT_EQ(b->reasons.size(), 1u);
    EXPECT_FALSE(volumes_[1]->Mounted());
    mounted_[1] = false;
    b->Deactivate();
}

}  // namespace
