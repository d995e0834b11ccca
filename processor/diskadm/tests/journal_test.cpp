/*
 * Exercises the journal of layer commands: how nodes merge, how undo and redo move over them, and
 * how a commit carries them out. Commands written with da_set_param become nodes, and kOpMark
 * nodes divide them into operations. da_move_journal_cursor moves the cursor by these marks and
 * replays the nodes before it, so the current disk shows where a replay ended. da_commit_journal
 * runs the plan and reports in a CommitResult how many commands ran and what stopped it. The
 * journal and the selection are global, so the tests clear or count from a known start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_selection.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/da_computer.h"
#include "storage/stddisk.h"

using namespace TestSupport;
using namespace DaProcessor;
namespace P = DaParam;

namespace {

// Copies the ids and values in list order, so a later change of the journal does not alter the
// snapshot. For labels and texts the value is only an address, valid while its node lives.
std::vector<std::pair<uint32_t, da_value>> Nodes() {
    std::vector<std::pair<uint32_t, da_value>> out;
    for (JournalNode* n = Journal::Head(); n; n = n->next) out.push_back({n->id, n->value});
    return out;
}

// Makes a 64-byte label that is zero after its first two characters, enough to tell two labels
// apart. A label given to a command or node is freed on that side, so the tests do not free it.
da_value Label(char a, char b) {
    uint8_t l[64] = {};
    l[0] = uint8_t(a);
    l[1] = uint8_t(b);
    return da_make_label(l);
}

}  // namespace

class JournalTest : public LayerTest {
protected:
    void SetUp() override { da_init(DaInit::kNoLocal | DaInit::kJournal); }
    // Two images; answers the ids of their disks.
    std::pair<da_value, da_value> TwoDisks() {
        const std::string a = MakeImage("j1.img", 16ull << 20);
        const std::string b = MakeImage("j2.img", 16ull << 20);
        EXPECT_TRUE(Sfdisk(a, "label: dos\n2048,4096,83\n"));
        EXPECT_TRUE(Sfdisk(b, "label: dos\n2048,8192,7\n"));
        // SetUp has already started the layer, and Open starts it again with the images, so it is
        // shut down in between.
        da_shutdown();
        EXPECT_TRUE(Open({a, b}));
        // Disk 2 is looked up first so that disk 1 is the one left selected when the tests begin.
        SelectDisk(2);
        const da_value d2 = da_get_param(P::kCurDisk);
        SelectDisk(1);
        const da_value d1 = da_get_param(P::kCurDisk);
        // Drops the nodes left by the selections above, so that history lengths in the tests count
        // only their own commands.
        Journal::Clear();
        return {d1, d2};
    }
};

TEST_F(JournalTest, RepeatedFieldChangesMerge) {
    const da_value a = Label('A', 'B'), b = Label('C', 'D');
    struct Step {
        uint32_t id;
        da_value value;
    };
    // A change merges when the same selection is repeated before it and the same field is written
    // again. Case 0 shrinks from five nodes to two, losing the single mark in between. Another id
    // (case 1), another field (case 3) or two marks in between (case 4) keep every node.
    struct Case {
        std::vector<Step> steps;
        std::vector<uint32_t> kept_ids;
    } cases[] = {
        {{{P::kId, 7}, {P::kLabel, a}, {P::kOpMark, 1}, {P::kId, 7}, {P::kLabel, b}},
         {P::kId, P::kLabel}},
        {{{P::kId, 7}, {P::kLabel, 0}, {P::kId, 8}, {P::kLabel, 0}},
         {P::kId, P::kLabel, P::kId, P::kLabel}},
        {{{P::kCurDisk, 3}, {P::kLbaFlag, 1}, {P::kCurDisk, 3}, {P::kLbaFlag, 0}},
         {P::kCurDisk, P::kLbaFlag}},
        {{{P::kId, 7}, {P::kActive, 1}, {P::kId, 7}, {P::kHidden, 1}},
         {P::kId, P::kActive, P::kId, P::kHidden}},
        {{{P::kId, 7}, {P::kType, 1}, {P::kOpMark, 1}, {P::kOpMark, 2}, {P::kId, 7}, {P::kType, 2}},
         {P::kId, P::kType, P::kOpMark, P::kOpMark, P::kId, P::kType}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Journal::Clear();
        for (const Step& s : cases[i].steps) Journal::Append(s.id, s.value, 0);
        std::vector<uint32_t> ids;
        for (auto& [id, v] : Nodes()) ids.push_back(id);
        EXPECT_EQ(ids, cases[i].kept_ids) << "case " << i;
    }
    // The table compares ids only. This run looks at the content and shows that the merged node
    // holds the later label.
    Journal::Clear();
    Journal::Append(P::kId, 7, 0);
    Journal::Append(P::kLabel, Label('A', 'B'), 0);
    Journal::Append(P::kId, 7, 0);
    const da_value last = Label('X', 'Y');
    Journal::Append(P::kLabel, last, 0);
    ASSERT_EQ(Nodes().size(), 2u);
    // The value of a label node is the address of its bytes, so the first two can be read straight
    // from it.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(uintptr_t(Nodes()[1].second)), "XY", 2),
              0)
        << "the later label stays";
    Journal::Clear();  // the nodes free their labels
}

TEST_F(JournalTest, UndoRedoByOperationMarks) {
    REQUIRE_TOOL("sfdisk");
    auto [d1, d2] = TwoDisks();
    da_set_param(P::kOpMark, 11);
    da_set_param(P::kCurDisk, d1);
    da_set_param(P::kOpMark, 22);
    da_set_param(P::kCurDisk, d2);
    EXPECT_EQ(da_get_param(P::kHistoryLen), 4u);
    // The argument picks the direction: true asks about redo, false about undo. With the cursor at
    // the end there is nothing to redo.
    EXPECT_TRUE(da_journal_nothing_to_do(true));
    EXPECT_FALSE(da_journal_nothing_to_do(false));
    // The second argument counts operations away from the cursor: 0 is the nearest mark, 1 the one
    // before it, and 0 is answered when no operation is left.
    EXPECT_EQ(da_journal_operation_label(false, 0), 22u);
    EXPECT_EQ(da_journal_operation_label(false, 1), 11u);
    EXPECT_EQ(da_journal_operation_label(false, 2), 0u);

    // The last argument is the number of further operations to move over, so 0 undoes exactly one.
    // The cursor then stands on the mark 22, and the replay covers only mark 11 and the selection
    // of d1.
    da_move_journal_cursor(false, false, 0);  // undo one operation
    EXPECT_EQ(da_get_param(P::kCurDisk), d1) << "the replay stops before the undone operation";
    EXPECT_EQ(da_journal_operation_label(true, 0), 22u);
    EXPECT_EQ(da_journal_operation_label(false, 0), 11u);
    EXPECT_EQ(da_get_param(P::kHistoryLen), 4u) << "the redo tail stays";

    // Asks for two operations where one is left. Undo then moves nothing, unlike the redo below,
    // which goes as far as it can.
    da_move_journal_cursor(false, false, 1);  // only one more operation: stays
    EXPECT_EQ(Journal::Cursor()->value, 22u);
    da_move_journal_cursor(false, false, 0);
    EXPECT_EQ(Journal::Cursor()->value, 11u);
    EXPECT_TRUE(da_journal_nothing_to_do(false));
    EXPECT_FALSE(da_journal_nothing_to_do(true));

    da_move_journal_cursor(true, false, 5);  // more than undone: to the end
    EXPECT_TRUE(Journal::CursorAtEnd());
    EXPECT_EQ(da_get_param(P::kCurDisk), d2);

    // The second argument means all operations; the count is not needed then.
    da_move_journal_cursor(false, true, 0);  // undo all
    EXPECT_EQ(Journal::Cursor(), Journal::Head());
    da_move_journal_cursor(true, false, 0);  // redo one
    EXPECT_EQ(Journal::Cursor()->value, 22u);
    EXPECT_EQ(da_get_param(P::kCurDisk), d1);

    // A new command drops the redo tail.
    da_set_param(P::kOpMark, 33);
    // The new mark takes the place of the undone mark 22 and its selection of d2, so the plan
    // shrinks from four nodes to three.
    EXPECT_EQ(Nodes(), (std::vector<std::pair<uint32_t, da_value>>{
                           {P::kOpMark, 11}, {P::kCurDisk, d1}, {P::kOpMark, 33}}));
}

// After an undo, reading other disks must not count as a new command, or the redo tail would be
// lost merely by looking around.
TEST_F(JournalTest, BrowsingAfterUndoKeepsTheRedoTail) {
    REQUIRE_TOOL("sfdisk");
    auto [d1, d2] = TwoDisks();
    da_set_param(P::kOpMark, 1);
    da_set_param(P::kCurDisk, d1);
    da_set_param(P::kOpMark, 2);
    da_set_param(P::kCurDisk, d2);
    da_move_journal_cursor(false, false, 0);
    const auto before = Nodes();
    {
        // Outlives the browsing scope below, so its restore happens when browsing is over and must
        // leave the journal alone by itself.
        SelectionSaver outer;
        {
            BrowseScope reading;
            da_set_param(P::kCurDisk, d2);
            da_set_param(P::kNextDisk, 0);
            // Declared after the browsing scope, so it is destroyed before it and restores while
            // browsing is still on.
            SelectionSaver inner;
            da_set_param(P::kDiskNum, 1);
        }
    }
    EXPECT_EQ(da_get_param(P::kHistoryLen), 4u);
    EXPECT_EQ(Nodes(), before);
    EXPECT_FALSE(da_journal_nothing_to_do(true)) << "redo is still possible";
    EXPECT_EQ(da_get_param(P::kCurDisk), d1) << "the saver restored the selection";
    {
        // A command inside a browsing scope is journaled all the same.
        BrowseScope reading;
        da_set_param(P::kOpMark, 3);
    }
    // Mark 1, the selection of d1 and the new mark 3. The two undone nodes are gone, which shows
    // that the command was journaled as usual.
    EXPECT_EQ(da_get_param(P::kHistoryLen), 3u);
}

TEST_F(JournalTest, ReplayStopsAtACheckThatDiffers) {
    REQUIRE_TOOL("sfdisk");
    auto [d1, d2] = TwoDisks();
    // The nodes are appended directly, so the check section can hold a value that does not match:
    // between kConsistency 1 and 0 a node is compared with the current state instead of being
    // carried out.
    Journal::Append(P::kCurDisk, d1, 0);
    Journal::Append(P::kConsistency, 1, 0);
    Journal::Append(P::kCurDisk, d2, 0);  // differs from the current disk
    Journal::Append(P::kConsistency, 0, 0);
    Journal::Append(P::kCurDisk, d2, 0);
    da_move_journal_cursor(true, true, 0);
    EXPECT_EQ(da_get_param(P::kError), DaErr::kInconsistent);
    EXPECT_EQ(da_get_param(P::kCurDisk), d1) << "the replay stopped at the check";
    // The replay never reached the node that closes the section, yet the check mode must not stay
    // on for later commands.
    EXPECT_EQ(da_get_param(P::kConsistency), 0u);

    // Removes the two bounds together with the compared node between them, leaving two of the five
    // nodes.
    Journal::DropCheckSections();
    EXPECT_EQ(Nodes(),
              (std::vector<std::pair<uint32_t, da_value>>{{P::kCurDisk, d1}, {P::kCurDisk, d2}}));
}

namespace {
// The hooks are plain function pointers and cannot capture, so what they see is gathered in
// globals. A test that reads one clears it first.
std::vector<uint32_t> g_error_ids;
std::vector<uint32_t> g_events;
void ErrorSeen(void*, void*, uint32_t id, const Common::Error&, uint8_t) {
    g_error_ids.push_back(id);
}
uint64_t EventSeen(uint32_t e) {
    g_events.push_back(e);
    return 0;
}
}  // namespace

TEST_F(JournalTest, CommitStopsWhereADiskIsGone) {
    REQUIRE_TOOL("sfdisk");
    auto [d1, d2] = TwoDisks();
    g_error_ids.clear();
    g_events.clear();
    DaHooks::SetError(&ErrorSeen);
    DaHooks::SetEvent(&EventSeen);
    da_set_param(P::kOpMark, 1);
    da_set_param(P::kLbaFlag, 1);  // fails when planned (no holder): journaled with its error
    EXPECT_EQ(da_get_param(P::kError), DaErr::kNoHolder);
    da_set_param(P::kCurDisk, d2);
    da_set_param(P::kOpMark, 2);
    da_set_param(P::kCurDisk, d1);
    EXPECT_EQ(da_get_param(P::kHistoryLen), 5u);

    // Takes the disk out of the computer behind the journal's back. It is unlinked before it is
    // deleted, so the list never holds a freed disk.
    stddisk* gone = FindDisk(uint32_t(d2));
    ASSERT_NE(gone, nullptr);
    gone->computer()->disks.unlink(gone);
    delete gone;

    CommitResult r = da_commit_journal(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failed_id, uint32_t(P::kCurDisk));
    EXPECT_EQ(r.failed_error, DaErr::kNoDisk);
    // The mark, the flag that fails as it did when planned, and the selection of d2 that stops the
    // run. The failing command is counted too, and the last two nodes are not run.
    EXPECT_EQ(r.executed, 3u) << "the command that failed as planned did not stop it";
    // The hook hears only of the unexpected failure, not of the flag whose error was already known
    // from planning.
    EXPECT_EQ(g_error_ids, std::vector<uint32_t>{P::kCurDisk});
    EXPECT_EQ(g_events, std::vector<uint32_t>{P::kCommit});
    EXPECT_EQ(da_get_param(P::kHistoryLen), 0u) << "the rest is cleared with the journal";
}

TEST_F(JournalTest, ReplayAndCommitStartFromThePlannedSelection) {
    REQUIRE_TOOL("sfdisk");
    auto [d1, d2] = TwoDisks();
    da_set_param(P::kCurDisk, d2);
    // The selection of d2 leaves the journal but stays in force, so it can reach the replay only
    // as the remembered starting selection.
    Journal::Clear();
    // Planned with disk 2 selected: the walk finds disk 2's first holder.
    da_set_param(P::kNextDisk, 0);
    const da_value planned = da_get_param(P::kId);
    da_set_param(P::kOpMark, 1);
    // Browsing elsewhere does not change what a replay starts from.
    {
        BrowseScope reading;
        da_set_param(P::kCurDisk, d1);
    }
    // Undo all and redo all replay the plan from its start. Were the browsed disk d1 taken as that
    // start, the walk would end on a holder of the wrong disk.
    da_move_journal_cursor(false, true, 0);
    da_move_journal_cursor(true, true, 0);
    EXPECT_EQ(da_get_param(P::kCurDisk), d2);
    EXPECT_EQ(da_get_param(P::kId), planned);
    CommitResult r = da_commit_journal(nullptr);
    EXPECT_TRUE(r.ok);
    // The holder walk and the mark; the starting selection is not a command and is not counted.
    EXPECT_EQ(r.executed, 2u);
}

TEST_F(JournalTest, CommitOfAPlanThatStillHolds) {
    REQUIRE_TOOL("sfdisk");
    auto [d1, d2] = TwoDisks();
    g_error_ids.clear();
    DaHooks::SetError(&ErrorSeen);
    da_set_param(P::kOpMark, 1);
    da_set_param(P::kCurDisk, d2);
    da_set_param(P::kLbaFlag, 1);
    CommitResult r = da_commit_journal(nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.executed, 3u);
    EXPECT_TRUE(g_error_ids.empty());
    (void)d1;
}

namespace {
// Handshake between the committing thread and the canceller: 0 at rest, 1 when the commit is held
// after two commands, 2 when the cancel flag has been written.
std::atomic<int> g_stage{0};
// Called from within the commit. Holding it at the second command until the flag is set makes the
// stopping point the same in every run.
void ProgressOfCommit(void*, uint8_t, uint32_t done, uint32_t) {
    if (done != 2) return;
    g_stage.store(1);  // let the other thread cancel now
    while (g_stage.load() != 2) std::this_thread::yield();
}
}  // namespace

TEST_F(JournalTest, CancelFromAnotherThreadStopsBetweenTwoCommands) {
    // Marks need no disk, so five of them make a plan without any image.
    for (da_value m = 1; m <= 5; ++m) da_set_param(P::kOpMark, m);
    DaHooks::SetProgress(&ProgressOfCommit);
    // Must be reset before the thread starts, or a value left from an earlier run could let it go
    // too soon.
    g_stage.store(0);
    std::thread canceller([] {
        while (g_stage.load() != 1) std::this_thread::yield();
        da_set_param(P::kCancelFlag, 1);
        g_stage.store(2);
    });
    CommitResult r = da_commit_journal(nullptr);
    canceller.join();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    // Two of five commands ran: the flag was set while the commit waited, and it was seen before
    // the third began.
    EXPECT_EQ(r.executed, 2u);
    // An outermost command clears the flag again; the write of 135 clears no error.
    da_set_param(P::kError, 5);
    da_set_param(P::kCancelFlag, 1);
    EXPECT_EQ(da_get_param(P::kError), 5u);
    da_set_param(P::kOpMark, 9);
    EXPECT_EQ(da_get_param(P::kCancelFlag), 0u);
}

// One rule for the data a command takes: its journal node owns it, or the
// call frees it. Every path is taken here once; the address-sanitizer run
// sees any double free or leak.
TEST_F(JournalTest, CommandDataIsFreedExactlyOnce) {
    REQUIRE_TOOL("sfdisk");
    auto [d1, d2] = TwoDisks();
    (void)d2;
    da_set_param(P::kOpMark, 1);
    da_set_param(P::kLabel, Label('A', 'A'));  // no holder: fails, journaled, the node owns it
    EXPECT_EQ(da_get_param(P::kError), DaErr::kNoHolder);
    EXPECT_EQ(Journal::Tail()->id, uint32_t(P::kLabel));
    // Selects a holder, so the commands that follow are judged on their own data and do not fail
    // for want of one.
    da_set_param(P::kNextDisk, 0);
    ASSERT_NE(da_get_param(P::kHolder), 0u);
    // Merge is not carried out by the layer: not journaled, freed.
    da_set_param(P::kMergeSetPath, da_make_text(u"merge/dir"));
    // The tail is still the walk, so the merge path went into no node.
    EXPECT_EQ(Journal::Tail()->id, uint32_t(P::kNextDisk));
    da_set_param(P::kFileDelete, da_make_text(u"/boot/x"));  // absolute: refused and freed
    EXPECT_EQ(da_get_param(P::kError), DaErr::kNotHandled);
    EXPECT_EQ(Journal::Tail()->id, uint32_t(P::kNextDisk));
    da_set_param(P::kFileDelete, da_make_text(u"boot/x"));  // journaled with its text
    EXPECT_EQ(Journal::Tail()->id, uint32_t(P::kFileDelete));
    da_set_param(P::kTmp, 1);
    da_set_param(P::kFileRename, da_make_text(u"tmp/y|z"));  // tmp: dropped and freed
    da_set_param(P::kTmp, 0);
    // Opens a check section: the label below is compared with the holder's and takes part in no
    // change.
    da_set_param(P::kConsistency, 1);
    da_set_param(P::kLabel, Label('C', 'C'));  // compared only, freed
    da_set_param(P::kConsistency, 0);
    // Replays pass the nodes' data without freeing it.
    da_move_journal_cursor(false, true, 0);
    da_move_journal_cursor(true, true, 0);
    EXPECT_EQ(State().file_operations.size(), 1u) << "the replay met the file command";
    EXPECT_EQ(da_text(Journal::Tail()->value), u"boot/x");
    // The commit carries the nodes out and frees them.
    CommitResult r = da_commit_journal(nullptr);
    EXPECT_TRUE(r.ok) << "every command gave the code it gave when planned";
    // The mark, the label that failed, the holder walk and the file deletion. The refused, tmp and
    // compared commands left no node.
    EXPECT_EQ(r.executed, 4u);
    EXPECT_EQ(da_get_param(P::kHistoryLen), 0u);
}

// A computer closed while a plan is made (an archive opened, left and
// opened again) leaves the plan's selections of it behind: they are
// dropped, so the commit does not stop at a computer that is gone. A run
// that holds a command on it stays, and that commit fails.
TEST_F(JournalTest, AClosedComputersSelectionsLeaveThePlanItsCommandsStay) {
    REQUIRE_TOOL("sfdisk");
    auto [d1, d2] = TwoDisks();
    const da_value kept = da_get_param(P::kComputer);
    ASSERT_NE(kept, 0u);
    // Tells whether the plan still holds a selection of the given computer, looking at kComputer
    // nodes only.
    auto selects = [](da_value computer) {
        for (const auto& [id, value] : Nodes())
            if (id == P::kComputer && value == computer) return true;
        return false;
    };
    for (const bool with_command : {false, true}) {
        SCOPED_TRACE(with_command ? "a command on the closed computer" : "selections only");
        auto* other = new plain_computer;
        register_computer(other);
        // Read after registering, and checked below to differ from the computer that stays, or the
        // two could not be told apart in the plan.
        const da_value gone = da_value(uint32_t(other->computer_number));
        ASSERT_NE(gone, kept);
        Journal::Clear();
        da_set_param(P::kComputer, kept);
        da_set_param(P::kOpMark, 1);
        da_set_param(P::kComputer, gone);
        ASSERT_EQ(da_get_param(P::kComputer), gone);
        da_set_param(P::kDiskNum, 1);
        // The only difference between the two rounds: with this command the run on the closed
        // computer does some work and may not be dropped.
        if (with_command) da_set_param(P::kLbaFlag, 1);
        da_set_param(P::kComputer, kept);
        da_set_param(P::kCurDisk, d2);
        // A command on the computer that stays, so its selection is kept in both rounds.
        da_set_param(P::kLbaFlag, 1);
        // Closed as an archive wizard closes its archive: selected, closed,
        // and the selection before it written back.
        da_set_param(P::kComputer, gone);
        da_set_param(P::kCloseComputer, 0);
        da_set_param(P::kComputer, kept);
        ASSERT_EQ(da_get_param(P::kComputer), kept);
        EXPECT_EQ(selects(gone), with_command) << "only a run with a command stays";
        EXPECT_TRUE(selects(kept));
        const CommitResult r = da_commit_journal(nullptr);
        // With the command kept, the commit stops at the selection before it, so the failed id is
        // kComputer and not kLbaFlag.
        EXPECT_EQ(r.ok, !with_command);
        if (with_command) {
            EXPECT_EQ(r.failed_id, uint32_t(P::kComputer));
        }
    }
    (void)d1;
}

// After a commit the records of regions where no partition is left go; the
// partition that stays keeps its record.
TEST_F(JournalTest, CommitFreesTheRecordsOfRegionsWithoutAPartition) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("records.img", 32ull << 20);
    // The second partition starts at sector 10240, right behind the first: 2048 + 8192.
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,8192,83\n10240,8192,c\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const uint32_t disk = uint32_t(da_get_param(P::kCurDisk));
    const std::vector<uint32_t> ids = PartitionIds();
    ASSERT_EQ(ids.size(), 2u);
    // Without this check the missing record at the end would prove nothing, as it might never have
    // existed.
    ASSERT_NE(FindFsRecord(disk, 10240, 8192), nullptr) << "both regions were analysed";
    da_set_param(P::kOpMark, 1);
    // The deletion works on the selected partition, so the id goes before it.
    da_set_param(P::kId, ids[1]);
    da_set_param(P::kDelete, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok);
    // Reads the image with an outside tool, so the deletion is seen on the disk itself and not
    // only in the layer's state.
    ASSERT_EQ(SfdiskEntries(img).size(), 1u) << "sfdisk reads one partition";
    EXPECT_EQ(FindFsRecord(disk, 10240, 8192), nullptr);
    EXPECT_NE(FindFsRecord(disk, 2048, 8192), nullptr);
}
