// The commit with boot-time restore, through a recording strategy double.
#include <gtest/gtest.h>

#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/holder.h"

using namespace DaProcessor;
using namespace TestSupport;
namespace P = DaParam;

namespace {

// Runs the boot-restore commit over a small image and judges it by what a strategy double saw when
// it was called. The fixture installs MakeDouble as the maker, Plan fills the journal, and each
// call of the double appends a snapshot to g_seen: the step, the journal's cursor and length, and
// the tmp parameter at that moment. The tests compare these with the state left afterwards.
struct Seen {
    std::string step;
    bool cursor_at_head;
    bool cursor_at_end;
    da_value tmp;
    uint32_t history;
};
// Global because the doubles are handed over by unique_ptr, which leaves a test no double to ask.
std::vector<Seen> g_seen;

class StrategyDouble : public BootRestoreStrategy {
public:
    void BeforeRestore() override { Record("before"); }
    void AfterRestore() override { Record("after"); }
    static void Record(const char* step) {
        g_seen.push_back({step, Journal::Cursor() == Journal::Head(), Journal::CursorAtEnd(),
                          da_get_param(P::kTmp), Journal::Length()});
    }
};
std::unique_ptr<BootRestoreStrategy> MakeDouble() {
    return std::make_unique<StrategyDouble>();
}

class BootRestore : public LayerTest {
protected:
    void SetUp() override {
        // The list outlives a test, so entries of the one before would spoil the counts.
        g_seen.clear();
        SetBootRestoreMaker(MakeDouble);
    }
    void TearDown() override {
        SetBootRestoreMaker(nullptr);
        LayerTest::TearDown();
    }
    // A plan of a few commands, with the second partition selected.
    void Plan() {
        const std::string img = MakeImage("bootrestore.img", 32ull << 20);
        ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,8192,83\n,8192,7\n,8192,83\n"));
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 3u);
        da_set_param(P::kOpMark, 1);
        da_set_param(P::kId, ids_[0]);
        da_set_param(P::kOpMark, 1);
        da_set_param(P::kId, ids_[1]);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // With an empty journal, undoing and redoing would change nothing and the cursor checks
        // would prove nothing.
        ASSERT_GT(Journal::Length(), 0u);
        // The sector is kept, not the holder pointer, because undo and redo rebuild the holder.
        start_ = CurrentHolder()->start;
    }
    std::vector<uint32_t> ids_;
    uint64_t start_ = 0;
};

}  // namespace

TEST_F(BootRestore, TheStrategySeesTheUndoneLayoutAndTheSelectionComesBack) {
    REQUIRE_TOOL("sfdisk");
    Plan();
    const uint32_t length = Journal::Length();
    // The notifier gets its own double here, and only the step before the commit is called, so the
    // journal must still be whole afterwards.
    da_api_boot_restore_impl notify(MakeDouble());
    notify.BeforeCommit();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].step, "before");
    EXPECT_TRUE(g_seen[0].cursor_at_head) << "the journal was undone";
    EXPECT_EQ(g_seen[0].tmp, 1u);
    EXPECT_TRUE(Journal::CursorAtEnd()) << "and redone";
    EXPECT_EQ(Journal::Length(), length) << "nothing was added or dropped";
    ASSERT_NE(CurrentHolder(), nullptr);
    EXPECT_EQ(CurrentHolder()->start, start_) << "found again by its first sector";
    EXPECT_NE(FsStateOf(CurrentHolder()), nullptr) << "the rebuilt holder has its planned state";
    EXPECT_EQ(da_get_param(P::kId), ids_[1]);
    EXPECT_EQ(da_get_param(P::kTmp), 0u) << "tmp restored";
}

TEST_F(BootRestore, BeforeAndAfterAreCalledAroundTheJournal) {
    REQUIRE_TOOL("sfdisk");
    Plan();
    // Here the double comes from the maker that SetUp installed.
    const CommitResult r = da_api_boot_restore_run();
    EXPECT_TRUE(r.ok);
    EXPECT_GT(r.executed, 0u);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].step, "before");
    EXPECT_GT(g_seen[0].history, 0u) << "before: the journal not yet carried out";
    EXPECT_EQ(g_seen[1].step, "after");
    EXPECT_EQ(g_seen[1].history, 0u) << "after: the journal was carried out";
    EXPECT_EQ(da_get_param(P::kHistoryLen), 0u);
}

TEST_F(BootRestore, WithoutAStrategyTheJournalIsCommittedAlone) {
    REQUIRE_TOOL("sfdisk");
    // Takes out the maker set by SetUp, so no double is made and g_seen stays empty.
    SetBootRestoreMaker(nullptr);
    Plan();
    EXPECT_TRUE(da_api_boot_restore_run().ok);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(da_get_param(P::kHistoryLen), 0u);
}
