// Merge and split commands through the administration state over an
// sfdisk image: opening, feeding and their refusals, the ownership of the
// data handed over, the bounded share, and the executor's undo scope on the
// real journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "file/posix_dir.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_filemove.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/error.h"
#include "storage/disk_hooks.h"
#include "storage/filemove/admin_state.h"
#include "storage/filemove/split_merge.h"
#include "storage/filemove/undo_scope.h"
#include "storage/holder_locks.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

// The partition processor double: every file system shrinks to 2048
// sectors.
class Estimates : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
        return {};
    }
};

constexpr const char* kLayout =
    "label: dos\n"
    "start=2048, size=40960, type=83\n"
    "start=43008, size=40960, type=83\n";

class FileMoveCommands : public TestSupport::LayerTest {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTool("sfdisk")) return;
        SetPartitionProcessor(&estimates_);
        SetFsRegistry(&registry_);
        img_ = TestSupport::MakeImage("filemove.img", 64ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img_, kLayout));
        ASSERT_TRUE(Open({img_}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 2u);
    }
    void TearDown() override {
        ReleaseFileMoveOperations();
        TestSupport::LayerTest::TearDown();
        SetFsRegistry(nullptr);
        SetPartitionProcessor(nullptr);
    }
    quarta_operation::Split* OpenedSplit() {
        return static_cast<quarta_operation::Split*>(OpenSplit());
    }

    Estimates estimates_;
    TestSupport::TypeRegistry registry_;
    std::string img_;
    std::vector<uint32_t> ids_;
};

TEST_F(FileMoveCommands, OpeningFeedingAndTheirRefusals) {
    da_set_param(P::kId, ids_[0]);
    // Nothing open: feeding and starting answer error 6.
    for (uint32_t id : {uint32_t(P::kSplitAddPath), uint32_t(P::kSplitStart),
                        uint32_t(P::kMergeSetPath), uint32_t(P::kMergeParams)}) {
        SCOPED_TRACE(id);
        const uint32_t before = Journal::Length();
        da_value data = da_id_carries_data(id) ? da_make_text("data") : 0;
        if (id == P::kMergeParams) {
            da_free_text(data);
            data = da_make_block({0, 0, 0, 0});
        }
        da_set_param(id, data);  // the layer frees what it was given
        EXPECT_EQ(da_get_param(P::kError), 6u);
        EXPECT_EQ(Journal::Length(), before) << "a refused command is not journaled";
    }
    // A merge partner that does not exist: error 7, nothing open.
    da_set_param(P::kMergeInit, 0xDEAD);
    EXPECT_EQ(da_get_param(P::kError), 7u);
    EXPECT_EQ(OpenMerge(), nullptr);

    da_set_param(P::kSplitInit, 0);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    void* first = OpenSplit();
    ASSERT_NE(first, nullptr);
    // A second one: error 6, and the first is kept.
    da_set_param(P::kSplitInit, 0);
    EXPECT_EQ(da_get_param(P::kError), 6u);
    EXPECT_EQ(OpenSplit(), first);

    struct Share {
        uint64_t value;
        uint32_t error;
        double ratio;
    };
    for (Share c :
         {Share{2500, 0, 0.25}, Share{10000, 0, 1.0}, Share{10001, 6, 1.0}, Share{~0ull, 6, 1.0}}) {
        SCOPED_TRACE(c.value);
        da_set_param(P::kSplitPercent, c.value);
        EXPECT_EQ(da_get_param(P::kError), c.error);
        EXPECT_DOUBLE_EQ(OpenedSplit()->ShareRatio(), c.ratio);
    }
    // A path handed over is journaled with its text; the journal owns it.
    const uint32_t before = Journal::Length();
    da_set_param(P::kSplitAddPath, da_make_text("data"));
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(Journal::Length(), before + 1);
    // A malformed parameter block is refused and not journaled.
    da_set_param(P::kSplitParams, da_make_block({1, 2, 3}));
    EXPECT_NE(da_get_param(P::kError), 0u);
    EXPECT_EQ(Journal::Length(), before + 1);

    // Merge of the second partition into the first.
    da_set_param(P::kMergeInit, ids_[1]);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    ASSERT_NE(OpenMerge(), nullptr);
    auto* merge = static_cast<quarta_operation::Merge*>(OpenMerge());
    EXPECT_EQ(merge->HolderA(), ids_[1]);
    EXPECT_EQ(merge->HolderB(), ids_[0]);
}

TEST_F(FileMoveCommands, UndoScopeLeavesJournalAndSelectionAsBefore) {
    da_set_param(P::kId, ids_[1]);
    const uint64_t computer = da_get_param(P::kComputer);
    const uint64_t disk = da_get_param(P::kCurDisk);
    const uint64_t size = da_get_param(P::kSize);
    const uint32_t length = Journal::Length();
    quarta_operation::AdminState& state = FileMoveAdminState();
    {
        quarta_operation::UndoDaApi undo(state, true);
        // A shrink of the first partition and a new partition in the free
        // space after the two, planned in the journal.
        state.Set("id", ids_[0]);
        state.Set("context", 0);
        state.Set("size", 20480);
        EXPECT_NE(state.Get("is_context_filled"), 0u);
        state.Set("flush", 0);
        state.Set("id", ids_[0]);
        EXPECT_LT(da_get_param(P::kSize), 40960u);
        state.Set("create", 0);
        state.Set("primary", 1);
        state.Set("begin", 86016);
        state.Set("size", 16384);
        // The executor gives a new volume the block of the one it splits,
        // in sectors, and the context takes sectors per block as they are
        // (2, not 1024: a 512 KiB block no file system can have).
        state.Set("block", 2);
        EXPECT_NE(state.Get("is_context_filled"), 0u);
        state.Set("flush", 0);
        EXPECT_EQ(PartitionIds().size(), 3u) << "the planned layout has the change";
        EXPECT_GT(Journal::Length(), length);
        bool block_journaled = false;
        for (JournalNode* n = Journal::Head(); n; n = n->next)
            if (n->id == P::kBlock) {
                block_journaled = true;
                EXPECT_EQ(n->value, 2u) << "the new volume's sectors per block";
            }
        EXPECT_TRUE(block_journaled);
    }
    EXPECT_EQ(Journal::Length(), length);
    EXPECT_EQ(da_get_param(P::kTmp), 1u);
    EXPECT_EQ(da_get_param(P::kComputer), computer);
    EXPECT_EQ(da_get_param(P::kCurDisk), disk);
    // The same partition (the rebuilt layout may number it anew).
    EXPECT_EQ(da_get_param(P::kBegin), 43008u);
    EXPECT_EQ(da_get_param(P::kSize), size);
    EXPECT_EQ(PartitionIds().size(), 2u) << "the planned partition is undone";
    da_set_param(P::kId, 0);
    da_set_param(P::kNextDisk, 0);
    da_set_param(P::kNextDisk, 0);
    da_set_param(P::kNextDisk, 0);
    EXPECT_EQ(da_get_param(P::kBegin), 2048u);
    EXPECT_EQ(da_get_param(P::kSize), 40960u) << "the planned shrink is undone";
    // "block" reaches the executor in sectors.
    EXPECT_EQ(state.Get("sector_size"), 512u);
}

// The scope on every way out of its block: an active one takes the planned
// shrink back also when the block ends by an error, and turns "tmp" on
// whatever it was before; an inactive one (execute mode) leaves the change
// in the journal, "tmp" as it was and the block's own selection.
TEST_F(FileMoveCommands, UndoScopeOnEveryWayOutAndInactive) {
    quarta_operation::AdminState& state = FileMoveAdminState();
    auto shrink_first = [&] {
        state.Set("id", ids_[0]);
        state.Set("context", 0);
        state.Set("size", 20480);
        state.Set("flush", 0);
    };
    auto size_of_first = [&] {
        da_set_param(P::kId, ids_[0]);
        const uint64_t size = da_get_param(P::kSize);
        da_set_param(P::kId, ids_[1]);
        return size;
    };
    struct Case {
        const char* what;
        uint64_t tmp_before;
        bool thrown;
    } cases[] = {
        {"the block ends normally, journaling before", 0, false},
        {"the block ends by an error, carrying out before", 1, true},
        {"the block ends by an error, journaling before", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        da_set_param(P::kTmp, c.tmp_before);
        da_set_param(P::kId, ids_[1]);
        const uint64_t computer = da_get_param(P::kComputer);
        const uint64_t disk = da_get_param(P::kCurDisk);
        const uint32_t length = Journal::Length();
        bool caught = false;
        try {
            quarta_operation::UndoDaApi undo(state, true);
            EXPECT_EQ(da_get_param(P::kTmp), 0u) << "journaled inside the scope";
            shrink_first();
            EXPECT_LT(da_get_param(P::kSize), 40960u) << "the shrink is planned";
            if (c.thrown) throw Common::Error(COMMON_HERE, 0x70024, "the split failed");
        } catch (const Common::Error&) {
            caught = true;
        }
        EXPECT_EQ(caught, c.thrown);
        EXPECT_EQ(Journal::Length(), length) << "nothing past the mark";
        EXPECT_EQ(da_get_param(P::kTmp), 1u);
        EXPECT_EQ(da_get_param(P::kComputer), computer);
        EXPECT_EQ(da_get_param(P::kCurDisk), disk);
        EXPECT_EQ(da_get_param(P::kBegin), 43008u) << "the second partition is selected again";
        EXPECT_EQ(size_of_first(), 40960u) << "the shrink is taken back";
    }

    da_set_param(P::kTmp, 0);
    da_set_param(P::kId, ids_[1]);
    const uint32_t length = Journal::Length();
    {
        quarta_operation::UndoDaApi undo(state, false);
        shrink_first();
    }
    EXPECT_EQ(da_get_param(P::kTmp), 0u) << "an inactive scope leaves tmp";
    EXPECT_EQ(da_get_param(P::kBegin), 2048u) << "and the selection the block made";
    EXPECT_GT(Journal::Length(), length) << "the change stays journaled";
    EXPECT_LT(size_of_first(), 40960u) << "the planned shrink stays";
}

}  // namespace

namespace {

// The same layout with "tmp" on: an opened split is checked at once on the
// planned layout (A shrunk to its minimum, B made after it) and everything
// is taken back; the answer is the setup with the three placements.
class FileMoveCheck : public FileMoveCommands {};

TEST_F(FileMoveCheck, SplitCheckedAtOnceLeavesLayoutJournalAndSelection) {
    da_set_param(P::kTmp, 1);
    da_set_param(P::kId, ids_[0]);
    const uint32_t length = Journal::Length();
    const da_value setup = da_set_param(P::kSplitInit, 0);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    ASSERT_NE(setup, 0u);
    const auto* blob = reinterpret_cast<const uint8_t*>(uintptr_t(setup));
    EXPECT_EQ(blob[0], 41u) << "the setup's length word: 36 bytes and the extra byte";
    ASSERT_NE(OpenSplit(), nullptr);
    auto* split = static_cast<quarta_operation::Split*>(OpenSplit());
    // The check made B (and found its id) before undoing it; the total to
    // share is A's extent as its context places it (at least its size).
    EXPECT_NE(split->HolderB(), 0u);
    EXPECT_NE(split->HolderB(), split->HolderA());
    EXPECT_GE(split->Record().total, 40960u);
    da_free_data(P::kSplitParams, setup);
    EXPECT_EQ(Journal::Length(), length);
    EXPECT_EQ(da_get_param(P::kBegin), 2048u);
    EXPECT_EQ(da_get_param(P::kSize), 40960u);
    EXPECT_EQ(PartitionIds().size(), 2u) << "the check's new partition is gone";
}

}  // namespace

namespace {

// A planned split outside tmp mode: the estimate needs the placements a
// check measures, and nothing before the start made one. The volume's files
// are a local folder.
std::string g_volume_root;
rio_dir* OpenLocalRoot(uint32_t) {
    return new posix_dir(g_volume_root);
}

// A registry that finds an ext2 file system, mostly free, in every
// partition: the estimate weighs the free space of the placements.
class MostlyFree : public TestSupport::TypeRegistry {
public:
    bool ReportsFree(uint32_t) const override { return true; }
    bool Analyze(PartitionParameters& d, const std::atomic<uint8_t>*) override {
        d.type = CodeForType(0x83);
        d.sectorsPerBlock = 2;
        d.blockCount = d.partitionSectors / 2;
        d.freeBlocks = d.blockCount - d.blockCount / 10;
        return true;
    }
};

// A processor double that keeps to what a file system can do: it shrinks
// no further than its data (and 2048 sectors of room), and a new one is
// described with 2-sector blocks, nearly all free.
class Consistent : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        const PartitionParameters& t = *r.target;
        if (r.mode == ProcessorMode::kNewFileSystem) {
            r.size = t.partitionSectors;
            r.description = t;
            r.description.sectorsPerBlock = 2;
            r.description.blockCount = t.partitionSectors / 2;
            r.description.freeBlocks = r.description.blockCount - r.description.blockCount / 50;
            r.described = true;
            return {};
        }
        const uint64_t used = (t.blockCount - t.freeBlocks) * t.sectorsPerBlock;
        r.size = r.computing_minimum ? used + 2048 : t.partitionSectors;
        return {};
    }
};

class FileMovePlan : public FileMoveCommands {
protected:
    MostlyFree mostly_free_;
    Consistent consistent_;
    // One partition with room after it for B and the reserve.
    void SetUp() override {
        if (!TestSupport::RequireTool("sfdisk")) return;
        SetPartitionProcessor(&consistent_);
        SetFsRegistry(&mostly_free_);
        img_ = TestSupport::MakeImage("plan.img", 160ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img_, "label: dos\nstart=2048, size=204800, type=83\n"));
        ASSERT_TRUE(Open({img_}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 1u);
        g_volume_root = TestSupport::SharedTempDir() + "/volume";
        ::mkdir(g_volume_root.c_str(), 0755);
        ::mkdir((g_volume_root + "/data").c_str(), 0755);
        std::ofstream(g_volume_root + "/data/file") << "some bytes";
        quarta_operation::SetMounterRootOpener(&OpenLocalRoot);
    }
    void TearDown() override {
        quarta_operation::SetMounterRootOpener(nullptr);
        FileMoveCommands::TearDown();
    }
};

TEST_F(FileMovePlan, SplitPlannedOutsideTmpModeIsEstimatedAndJournaled) {
    da_set_param(P::kId, ids_[0]);
    const uint32_t length = Journal::Length();
    da_set_param(P::kSplitInit, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitAddPath, da_make_text("data"));
    da_set_param(P::kSplitPercent, 5000);
    da_set_param(P::kSplitStart, 0);
    EXPECT_EQ(da_get_param(P::kError), 0u) << "the estimate found the placements";
    EXPECT_EQ(da_get_param(P::kTmp), 0u) << "planning goes on";
    bool start_journaled = false;
    for (JournalNode* n = Journal::Head(); n; n = n->next)
        if (n->id == P::kSplitStart) start_journaled = true;
    EXPECT_TRUE(start_journaled);
    EXPECT_GT(Journal::Length(), length + 3) << "init, path, share and start";
    EXPECT_EQ(OpenSplit(), nullptr) << "released after a start without argument";
    // The layout the commit starts from is as before: the check undid B.
    EXPECT_EQ(PartitionIds().size(), 1u);
    EXPECT_TRUE(std::ifstream(g_volume_root + "/data/file").good()) << "nothing moved yet";
}

// A planned size change keeps the description read of an existing file
// system (its data is carried as it is), but a file system that is only
// planned has no data: resized before it exists, it is described for its
// new size as its format will make it there, and stays planned through
// further changes. Kept, a grown new volume would report the free room of
// the smaller one (a split measures its placements from it).
TEST_F(FileMovePlan, APlannedNewFileSystemIsDescribedAgainWhenResized) {
    auto blocks_of = [](uint32_t id) {
        da_set_param(P::kId, id);
        return std::pair{da_get_param(P::kBlocks), da_get_param(P::kSize)};
    };
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kExt2);
    da_set_param(P::kBegin, 210000);
    da_set_param(P::kSize, 40000);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    uint32_t made = 0;
    for (uint32_t id : PartitionIds())
        if (id != ids_[0]) made = id;
    ASSERT_NE(made, 0u);
    auto [blocks, size] = blocks_of(made);
    EXPECT_EQ(blocks, size / 2) << "described at the size it was made with";
    // Grown, then shrunk: each time described for the size it has then.
    for (uint64_t wanted : {uint64_t(90000), uint64_t(30000)}) {
        SCOPED_TRACE(wanted);
        da_set_param(P::kId, made);
        da_set_param(P::kSize, wanted);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        std::tie(blocks, size) = blocks_of(made);
        EXPECT_GE(size, wanted);
        EXPECT_EQ(blocks, size / 2);
        EXPECT_EQ(da_get_param(P::kBlocksFree), blocks - blocks / 50);
    }
    // The existing volume keeps what its analysis read (204800 sectors in
    // 2-sector blocks) when it shrinks: its data goes along as it is.
    da_set_param(P::kId, ids_[0]);
    da_set_param(P::kSize, 150000);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    std::tie(blocks, size) = blocks_of(ids_[0]);
    EXPECT_LT(size, 204800u);
    EXPECT_EQ(blocks, 102400u);
}

// The listing replays the journal without running the start's check: the
// entry comes from what the planned start measured. It shows A before and
// after, the new volume where the run makes it (inside the extent the
// estimate chose, with A's file system), a duration in listing mode 2, and
// no restart for volumes nobody uses. A rebuild of the planned layout keeps
// A marked unusable.
TEST_F(FileMovePlan, PlannedSplitIsListedFromWhatItsPlanningMeasured) {
    da_set_param(P::kId, ids_[0]);
    const da_value fs = da_get_param(P::kFs);
    da_set_param(P::kSplitInit, 0);
    da_set_param(P::kSplitAddPath, da_make_text("data"));
    da_set_param(P::kSplitPercent, 5000);
    da_set_param(P::kSplitStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const uint32_t journaled = Journal::Length();

    for (da_value mode : {da_value(2), da_value(1)}) {
        SCOPED_TRACE(mode);
        da_set_param(P::kOpMode, mode);
        EXPECT_EQ(Journal::Length(), journaled) << "the listing journals nothing";
        const da_value entries = da_get_param(P::kOpLen);
        da_set_param(P::kOpNext, 0);
        bool listed = false;
        for (da_value i = 0; i < entries; ++i, da_set_param(P::kOpNext, 1)) {
            if (da_get_param(P::kOpCode) != P::kSplitStart) continue;
            listed = true;
            if (mode == 2)
                EXPECT_GT(da_get_param(P::kOpDuration), 0u);
            else
                EXPECT_EQ(da_get_param(P::kOpDuration), 0u);
            EXPECT_EQ(da_get_param(P::kNeedRebootBefore), 0u);
            da_set_param(P::kOpPart, 0);
            EXPECT_EQ(da_get_param(P::kBegin), 2048u);
            const da_value free_before = da_get_param(P::kBlocksFree);
            da_set_param(P::kOpPart, 1);
            EXPECT_EQ(da_get_param(P::kBegin), 2048u);
            EXPECT_NE(da_get_param(P::kBlocksFree), free_before)
                << "A's free blocks are those the run leaves";
            da_set_param(P::kOpMerge, 1);
            const da_value begin = da_get_param(P::kBegin);
            const da_value size = da_get_param(P::kSize);
            EXPECT_GT(begin, 2048u);
            EXPECT_GT(size, 0u);
            EXPECT_LE(begin + size, 160ull << 11) << "on the disk";
            EXPECT_EQ(da_get_param(P::kFs), fs);
            EXPECT_LE(da_get_param(P::kBlocksFree), da_get_param(P::kBlocks));
            da_set_param(P::kOpMerge, 0);
        }
        EXPECT_TRUE(listed) << "the split has its entry";
        da_set_param(P::kOpMode, 0);
    }

    // Undone and redone: the replay marks A again.
    da_move_journal_cursor(false, true, 0);
    da_move_journal_cursor(true, false, 100);
    da_set_param(P::kId, ids_[0]);
    EXPECT_EQ(da_get_param(P::kUnusableFs), 1u);
}

}  // namespace

namespace {

// A volume's handler as the platform's: the volume is in use while the
// kernel has it mounted, and a lock opens its device exclusively, which the
// kernel refuses meanwhile (the lock question is then asked).
class KernelBusyVolume : public vol_handler {
public:
    explicit KernelBusyVolume(std::string device) : vol_handler(0), device_(std::move(device)) {}
    ~KernelBusyVolume() override {
        if (fd_ >= 0) ::close(fd_);
    }
    uint64_t in_use_count() const override { return 1; }
    bool try_lock() override {
        const int fd = ::open(device_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) return false;
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        return true;
    }

private:
    std::string device_;
    int fd_ = -1;
};

// Answers every in-use question with "ignore all": the user goes on with
// the volume in use, which then needs a restart for the change.
class IgnoreBusy : public CallbackDelegator {
public:
    int32_t PartitionBusy(uintptr_t, uint32_t, const Processor::String&) override {
        ++asked;
        return DiskHooks::kVolumeLockIgnoreAll;
    }
    int asked = 0;
};

// A split listed with volumes in use: A (the volume split) and C, another
// volume of its disk, each a partition whose region the kernel mounts
// through a loop device of its own (root). The run locks A and B (a
// volume in use needs a restart before: 8) and changes the disk's table
// (any volume of the disk in use needs one after: 16). The volumes are
// images' regions, which have no handlers of the platform: the test's
// handler stands for one and the layer's lock command takes it.
class FileMoveReboot : public FileMovePlan {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mount", "umount", "losetup"}))
            return;
        SetPartitionProcessor(&consistent_);
        SetFsRegistry(&mostly_free_);
        img_ = TestSupport::MakeImage("reboot.img", 160ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img_,
                                        "label: dos\nstart=2048, size=204800, type=83\n"
                                        "start=206848, size=40960, type=83\n"));
        ASSERT_TRUE(Open({img_}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 2u);
        g_volume_root = TestSupport::SharedTempDir() + "/volume";
        ::mkdir(g_volume_root.c_str(), 0755);
        ::mkdir((g_volume_root + "/data").c_str(), 0755);
        std::ofstream(g_volume_root + "/data/file") << "some bytes";
        quarta_operation::SetMounterRootOpener(&OpenLocalRoot);
        ignore_ = Processor::AutoRef<IgnoreBusy>(new IgnoreBusy);
        ignore_->Activate();
    }
    void TearDown() override {
        if (ignore_) ignore_->Deactivate();
        for (KernelBusyVolume* v : handlers_) v->unlock_volume(kLockShared | kLockIgnored);
        ResetIgnoredLockCounts();
        FileMovePlan::TearDown();
        for (KernelBusyVolume* v : handlers_) v->release();
        for (const std::string& m : mounts_)
            if (const std::string why = TestSupport::UnmountFolder(m); !why.empty())
                ADD_FAILURE() << why;
        loops_.clear();
    }
    // Mounts the partition's region through a loop device of its own and
    // gives its holder a handler that sees it in use; the holder is then
    // locked as a volume in use is (the question answered "ignore all").
    bool MarkInUse(uint32_t id) {
        holder* h = FindHolderAnywhere(id);
        if (!h) return false;
        auto loop = std::make_unique<TestSupport::LoopDevice>(img_, h->start * 512, h->size * 512);
        if (!loop->Ok()) return false;
        if (TestSupport::RunTool({"mkfs.ext2", "-q", "-F", loop->Device()}).status != 0)
            return false;
        const std::string point = TestSupport::SharedTempDir() + "/busy" + std::to_string(id);
        ::mkdir(point.c_str(), 0755);
        if (TestSupport::RunTool({"mount", "-t", "ext2", loop->Device(), point}).status != 0)
            return false;
        mounts_.push_back(point);
        auto* v = new KernelBusyVolume(loop->Device());
        loops_.push_back(std::move(loop));
        handlers_.push_back(v);  // the test's own reference
        // The handler belongs to the volume as the disk holds it (the
        // saved layout, from which every planned layout is copied with its
        // handlers) and to the planned holder of now.
        plain_disk* d = as_plain(h->disk());
        if (!d) return false;
        for_each_in_tree(d->saved_root, [&](holder* x) {
            if (x->is_partition() && x->identifier() == id) {
                v->add_ref();
                x->attach_handler_ref(v);
            }
        });
        v->add_ref();
        h->attach_handler_ref(v);
        // Locked through the layer's own command, outside the journal the
        // checks replay: the selection is moved and put back with "tmp" set.
        const da_value tmp = da_get_param(P::kTmp);
        const da_value current = da_get_param(P::kId);
        da_set_param(P::kTmp, 1);
        da_set_param(P::kId, id);
        const bool locked = da_set_param(P::kLock, 1) == 1;
        da_set_param(P::kId, current);
        da_set_param(P::kTmp, tmp);
        return locked && (holder_lock_state(h) & kLockIgnored);
    }
    // The restart need of the listed split, and the word read after it.
    std::pair<da_value, da_value> ListedReboot() {
        da_set_param(P::kOpMode, 1);
        da_value count = ~da_value(0);
        const da_value entries = da_get_param(P::kOpLen);
        da_set_param(P::kOpNext, 0);
        for (da_value i = 0; i < entries; ++i, da_set_param(P::kOpNext, 1))
            if (da_get_param(P::kOpCode) == P::kSplitStart)
                count = da_get_param(P::kNeedRebootBefore);
        da_set_param(P::kOpMode, 0);
        return {count, da_get_param(P::kNeedRebootBefore)};
    }
    void PlanSplit() {
        da_set_param(P::kId, ids_[0]);
        da_set_param(P::kSplitInit, 0);
        da_set_param(P::kSplitAddPath, da_make_text("data"));
        da_set_param(P::kSplitPercent, 5000);
        da_set_param(P::kSplitStart, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
    }

    Processor::AutoRef<IgnoreBusy> ignore_;
    std::vector<std::unique_ptr<TestSupport::LoopDevice>> loops_;
    std::vector<std::string> mounts_;
    std::vector<KernelBusyVolume*> handlers_;
};

TEST_F(FileMoveReboot, ASplitNeedsARestartForEveryVolumeOfItsDiskInUse) {
    PlanSplit();
    EXPECT_EQ(ListedReboot(), (std::pair<da_value, da_value>{0, 0})) << "nothing in use";
    // Another volume of the disk in use: the table changes under it.
    ASSERT_TRUE(MarkInUse(ids_[1]));
    EXPECT_EQ(ignore_->asked, 1);
    EXPECT_EQ(ListedReboot(), (std::pair<da_value, da_value>{1, 16 | 1}));
    // The volume split in use as well: its lock needs a restart too. One
    // entry, one restart.
    ASSERT_TRUE(MarkInUse(ids_[0]));
    EXPECT_EQ(ListedReboot(), (std::pair<da_value, da_value>{1, 8 | 16 | 1}));
}

}  // namespace
