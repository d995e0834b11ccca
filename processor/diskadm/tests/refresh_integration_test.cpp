// A device change under a plan (da_refresh): the disks are image files made
// by sfdisk, offered by a source whose disks come and go as devices do. A
// disk that arrives, or one the plan does not touch that goes, leaves the
// plan as it was, and its commit makes what was planned (judged by sfdisk
// and e2fsck); a disk of the plan that goes or is changed from outside, or
// a replay that meets another layout, drops the whole plan, says so, and
// the next commit writes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_last_error.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/changing_disks.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

uint64_t g_clock = 0;
uint64_t FastClock() {
    return g_clock += 600;
}

constexpr const char* kLayout =
    "label: dos\nlabel-id: 0x1DE50001\nstart=2048, size=20480, type=83\n";
constexpr const char* kOtherLayout =
    "label: dos\nlabel-id: 0x1DE50002\nstart=2048, size=8192, type=83\n";
// The partition every plan makes on disk 1.
constexpr uint64_t kPlannedStart = 30720;
constexpr uint64_t kPlannedSize = 16384;

class DeviceChangeIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        SetFsRegistry(&TheResizerRegistry());
    }
    void TearDown() override {
        da_shutdown();
        DaHooks::ResetAll();
        SetMeasureClock(nullptr);
        disks_.Clear();
        SetPartitionProcessor(previous_);
        SetFsRegistry(nullptr);
        processors_.reset();
    }
    // A 32 MiB image partitioned by sfdisk.
    static std::string Image(const std::string& name, const char* layout) {
        const std::string img = TestSupport::MakeImage(name, 32ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(img, layout)) << name;
        return img;
    }
    bool Open(const std::vector<std::string>& images) {
        for (const std::string& i : images) disks_.Add(i);
        SetMeasureClock(FastClock);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        return da_get_param(P::kError) == 0 && da_get_param(P::kComputer) != 0;
    }
    // Written by another program: the disk's table is rewritten and the
    // disk reported changed.
    static void RewriteFromOutside(const std::string& img, uint32_t n) {
        ASSERT_TRUE(TestSupport::Sfdisk(img, kOtherLayout));
        emulated_computer_instance()->note_disk(n);
    }
    // An ext2 primary in the free space of disk n.
    static void PlanPartition(uint32_t n, uint64_t start, uint64_t size) {
        da_set_param(P::kDiskNum, n);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kExt2);
        da_set_param(P::kBegin, start);
        da_set_param(P::kSize, size);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
    }
    // Selects, without planning anything, the partition of the current
    // disk after `after` (as a browser does); false when there is none.
    static bool SelectPartitionAfter(uint64_t after) {
        da_set_param(P::kTmp, 1);
        da_set_param(P::kId, 0);
        bool found = false;
        for (int guard = 0; guard < 64 && !found; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            found = da_get_param(P::kIsPartition) && da_get_param(P::kBegin) > after;
        }
        da_set_param(P::kTmp, 0);
        return found;
    }
    // The partition's bytes in a file of their own, for e2fsck.
    static std::string Extract(const std::string& img, uint64_t first, uint64_t count) {
        const std::vector<uint8_t> all = TestSupport::ReadFile(img);
        const std::string out = img + ".part";
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data() + first * 512),
                std::streamsize(count * 512));
        return out;
    }

    TestSupport::ChangingDisks disks_;
    PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace

// The plan is kept, the caller's selection with it, and the commit makes
// the planned partition with a file system e2fsck accepts; the other disk
// is never written.
TEST_F(DeviceChangeIntegration, APlanSurvivesAChangeItDoesNotTouch) {
    if (!TestSupport::RequireTools({"sfdisk", "e2fsck"})) return;
    struct Case {
        const char* name;
        uint32_t disks_at_start;
        std::function<void(const std::string& other)> change;
        uint32_t disks_after;
        bool looks_at_other = false;  // the other disk selected, nothing planned on it
    };
    const std::vector<Case> cases = {
        {"a disk arrives", 1, [this](const std::string& other) { disks_.Arrive(other); }, 2},
        // A disk that went stays listed, as not present.
        {"a disk outside the plan goes", 2, [this](const std::string&) { disks_.Go(2); }, 0},
        {"a disk the plan only selected goes", 2, [this](const std::string&) { disks_.Go(2); }, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string img = Image(std::string(c.name) + "-1.img", kLayout);
        const std::string other = Image(std::string(c.name) + "-2.img", kOtherLayout);
        const std::vector<uint8_t> other_before = TestSupport::ReadFile(other);
        std::vector<std::string> images = {img};
        if (c.disks_at_start == 2) images.push_back(other);
        ASSERT_TRUE(Open(images));
        PlanPartition(1, kPlannedStart, kPlannedSize);
        if (HasFatalFailure()) return;
        if (c.looks_at_other) {
            // A walk to the other disk's first partition, journaled as the
            // selection of its holder, which goes with the disk.
            da_set_param(P::kDiskNum, 2);
            da_set_param(P::kId, 0);
            da_set_param(P::kNextDisk, 0);
            ASSERT_NE(da_get_param(P::kHolder), 0u);
            da_set_param(P::kDiskNum, 1);
        }
        const uint32_t planned = Journal::Length();
        const da_value disk = da_get_param(P::kCurDisk);
        // Placed as the disk's alignment asks, about where it was asked for.
        ASSERT_TRUE(SelectPartitionAfter(2048));
        const uint64_t begin = da_get_param(P::kBegin);
        const uint64_t size = da_get_param(P::kSize);

        c.change(other);
        EXPECT_EQ(da_refresh(), 1u) << "the model changed, the plan stays";
        if (c.disks_after) {
            EXPECT_EQ(da_get_param(P::kDisks), da_value(c.disks_after));
        }
        EXPECT_EQ(Journal::Length(), planned);
        EXPECT_EQ(da_get_param(P::kCurDisk), disk) << "the caller's disk stays selected";
        EXPECT_NE(da_get_param(P::kId), 0u) << "and so does the planned partition, made anew";
        EXPECT_EQ(da_get_param(P::kBegin), begin);
        EXPECT_EQ(da_get_param(P::kSize), size);
        EXPECT_EQ(da_refresh(), 0u) << "no change: nothing happens";

        const CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        da_shutdown();
        const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(img);
        ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(img);
        EXPECT_EQ(e[0].start, 2048u);
        EXPECT_EQ(e[0].size, 20480u);
        EXPECT_EQ(e[1].start, begin);
        EXPECT_EQ(e[1].size, size);
        EXPECT_EQ(e[1].type, 0x83u);
        const Platform::RunResult fsck =
            TestSupport::RunTool({"e2fsck", "-fn", Extract(img, e[1].start, e[1].size)});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        EXPECT_EQ(TestSupport::DifferingSectors(other_before, TestSupport::ReadFile(other)),
                  std::vector<uint64_t>{});
        disks_.Clear();
    }
}

// The whole plan goes (its commands build on each other), the answer says
// so, and a commit afterwards writes no sector of any disk.
TEST_F(DeviceChangeIntegration, APlanThatLostItsGroundIsDroppedAndSaysSo) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    struct Case {
        const char* name;
        std::function<void(const std::vector<std::string>& images)> change;
    };
    const std::vector<Case> cases = {
        {"a disk of the plan goes", [this](const std::vector<std::string>&) { disks_.Go(2); }},
        {"a disk of the plan is rewritten from outside",
         [](const std::vector<std::string>& images) { RewriteFromOutside(images[1], 2); }},
        // A disk arrives and a command of the plan no longer gives the
        // code it gave when planned (it stands for one whose ground moved
        // with the arrival).
        {"a command of the plan meets another layout",
         [this](const std::vector<std::string>& images) {
             Journal::Append(P::kType, 0x83, DaErr::kInconsistent);
             disks_.Arrive(images[2]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> images = {Image(std::string(c.name) + "-1.img", kLayout),
                                                 Image(std::string(c.name) + "-2.img", kLayout),
                                                 Image(std::string(c.name) + "-3.img", kLayout)};
        ASSERT_TRUE(Open({images[0], images[1]}));
        PlanPartition(1, kPlannedStart, kPlannedSize);
        PlanPartition(2, kPlannedStart, kPlannedSize);
        if (HasFatalFailure()) return;
        ASSERT_GT(Journal::Length(), 0u);
        c.change(images);
        std::vector<std::vector<uint8_t>> before;
        for (const std::string& i : images) before.push_back(TestSupport::ReadFile(i));

        EXPECT_EQ(da_refresh(), 2u) << "the plan was dropped";
        EXPECT_EQ(Journal::Length(), 0u);
        const CommitResult r = da_commit_journal(nullptr);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.executed, 0u) << "nothing is left to carry out";
        da_shutdown();
        for (size_t i = 0; i < images.size(); ++i)
            EXPECT_EQ(TestSupport::DifferingSectors(before[i], TestSupport::ReadFile(images[i])),
                      std::vector<uint64_t>{})
                << images[i];
        disks_.Clear();
    }
}
