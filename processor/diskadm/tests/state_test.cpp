/*
 * Tests the layer through its parameter interface: values are written and read by numeric id, and
 * the checks look at the error word, the selection, the parameter stack and the journal that
 * result. Many of the tests first open images partitioned by sfdisk and select a disk, since
 * selections need an open computer. The plain tests read a hand-filled file-system record and call
 * the hook table directly. The error word, the hooks and g_calls outlive a single call, so the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_selection.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/emulated.h"

using namespace TestSupport;
namespace P = DaParam;

class LayerState : public LayerTest {
protected:
    // Makes a 32 MiB image with two MBR partitions of 8192 sectors each: type 83 from sector 2048
    // and type c behind it. The function returns a value, so a failed sfdisk is reported with
    // EXPECT; gtest's ASSERT needs a function returning void. The image name is fixed, so a second
    // image in the same test needs another one.
    std::string Mbr() {
        const std::string img = MakeImage("state.img", 32ull << 20);
        EXPECT_TRUE(Sfdisk(img, "label: dos\n2048,8192,83\n,8192,c\n"));
        return img;
    }
};

TEST_F(LayerState, ErrorWordDescribesTheLastCall) {
    da_init(DaInit::kNoLocal | DaInit::kJournal);
    EXPECT_EQ(da_get_param(P::kArchivePitCur), 0xFFFFFFFFu) << "no computer";
    EXPECT_EQ(da_get_param(P::kError), DaErr::kNoComputer);
    EXPECT_EQ(da_get_param(P::kError), DaErr::kNoComputer) << "148 does not clear it";
    da_get_param(P::kTmp);
    EXPECT_EQ(da_get_param(P::kError), 0u) << "any other read does";

    // The rows tell two kinds of failure apart: an id that needs something not there yet, such as
    // a disk, a holder, a context or a stack entry, and an id that does not handle this read or
    // write at all. kDiskSize1 shows both: its read lacks a disk, its write is not handled.
    struct Case {
        uint32_t id;
        bool write;
        uint32_t error;
    } cases[] = {
        {P::kDiskSize1, false, DaErr::kNoDisk},    {P::kLbaFlag, true, DaErr::kNoHolder},
        {P::kDiskSize1, true, DaErr::kNotHandled}, {P::kCommit, true, DaErr::kNotHandled},
        {400, false, DaErr::kNotHandled},          {P::kCreate, false, DaErr::kNotHandled},
        {P::kMaximum, false, DaErr::kNoContext},   {P::kPop, true, DaErr::kStackEmpty},
        {P::kDisks, false, DaErr::kNoComputer},    {P::kBegin, false, DaErr::kNoHolder},
    };
    for (const Case& c : cases) {
        if (c.write)
            da_set_param(c.id, c.id == P::kPop ? da_value(P::kStackMark) : da_value(0));
        else
            da_get_param(c.id);
        EXPECT_EQ(da_get_param(P::kError), c.error) << c.id << (c.write ? " written" : " read");
    }
    da_set_param(P::kError, 77);
    EXPECT_EQ(da_get_param(P::kError), 77u) << "writing 148 sets it";
}

TEST_F(LayerState, InitFlagsDecideJournaling) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Mbr();
    // Opened with no flags, so the selection by kDiskNum takes effect while the journal stays
    // empty. The later da_init sets kJournal, and the same write then becomes the first entry.
    ASSERT_TRUE(Open({img}, 0));
    EXPECT_EQ(da_get_param(P::kTmp), 1u) << "without 0x100 nothing is journaled";
    da_set_param(P::kDiskNum, 1);
    EXPECT_EQ(da_get_param(P::kHistoryLen), 0u);
    EXPECT_NE(da_get_param(P::kCurDisk), 0u) << "the write is applied all the same";
    da_init(DaInit::kNoLocal | DaInit::kJournal);
    EXPECT_EQ(da_get_param(P::kTmp), 0u);
    EXPECT_EQ(da_get_flags(), DaInit::kNoLocal | DaInit::kJournal);
    da_set_param(P::kDiskNum, 1);
    EXPECT_EQ(da_get_param(P::kHistoryLen), 1u);
}

TEST_F(LayerState, DesiredOptionsAndParameters) {
    da_init(DaInit::kNoLocal);
    struct Case {
        da_value written;
        da_value read;
    } cases[] = {{2, 2}, {1, 1}, {0, 0}, {7, 1}};
    for (const Case& c : cases) {
        da_set_param(P::kOptExt2SparseSuper, c.written);
        EXPECT_EQ(da_get_param(P::kDesiredOptExt2SparseSuper), c.read) << c.written;
    }
    // 500 is not a multiple of 16: (500 + 15) / 16 = 32 units are stored and read back as 32 * 16
    // = 512.
    da_set_param(P::kRootEntries, 500);
    EXPECT_EQ(da_get_param(P::kDesiredRoot), 512u) << "stored as (value + 15) / 16";
    da_set_param(P::kFs, DaFs::kExt3);
    EXPECT_EQ(da_get_param(P::kDesiredFs), DaFs::kExt3);
    EXPECT_EQ(da_get_param(P::kDesiredOptExt2DirIndex), 0u);
}

// Every named id from 179 up only reads: a write sets error 6, is not
// journaled and leaves the planned parameters as they were.
TEST_F(LayerState, ReadOnlyIdsRefuseEveryWrite) {
    da_init(DaInit::kNoLocal | DaInit::kJournal);
    da_set_param(P::kFs, DaFs::kExt2);
    da_set_param(P::kOptExt2DirIndex, 2);
    const da_value journal = da_get_param(P::kHistoryLen);
    size_t checked = 0;
    for (const DaParamName* n = da_param_names(); n->name; ++n) {
        if (n->id < P::kFirstReadOnly) continue;
        da_set_param(n->id, 2);
        EXPECT_EQ(da_get_param(P::kError), DaErr::kNotHandled) << n->name;
        ++checked;
    }
    // Guards against a loop that skipped the names and so proved nothing.
    EXPECT_GT(checked, 100u);
    EXPECT_EQ(da_get_param(P::kHistoryLen), journal) << "nothing journaled";
    EXPECT_EQ(da_get_param(P::kDesiredFs), DaFs::kExt2);
    EXPECT_EQ(da_get_param(P::kDesiredOptExt2DirIndex), 2u);
    EXPECT_EQ(da_get_param(P::kDesiredOptFat12), 0u) << "an option never written reads 0";
}

// 256 counts the file-system-state records the layer keeps: one per
// region that was analysed, shared by every read of that region.
TEST_F(LayerState, FsLenCountsTheAnalysedRegions) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Open({Mbr()}));
    ASSERT_TRUE(SelectDisk(1));
    const std::vector<uint32_t> ids = PartitionIds();
    ASSERT_EQ(ids.size(), 2u);
    // Opening and selecting may already have analysed a region, so the count is compared with this
    // start value and not with 0.
    const da_value before = da_get_param(P::kFsLen);
    // The first pass has both partitions analysed through the read of kFs, and the second reads
    // them again. If each read made a new record, the count would reach before + 4 and break the
    // upper bound.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t id : ids) {
            da_set_param(P::kId, id);
            da_get_param(P::kFs);
            EXPECT_EQ(da_get_param(P::kError), 0u) << id;
        }
    EXPECT_GE(da_get_param(P::kFsLen), 2u);
    EXPECT_LE(da_get_param(P::kFsLen), before + 2) << "a region read again keeps its record";
}

// 50 and 222 answer the emulated BIOS number only while emulation is
// active for the disk; the real number comes back when it ends.
TEST_F(LayerState, BiosNumberFollowsActiveEmulation) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Open({Mbr()}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value real = da_get_param(P::kDiskBiosNum);
    const da_value has_real = da_get_param(P::kDiskHasBiosNum);
    // Written before emulation is switched on. The has-number flag is set to the opposite of the
    // real one, so that the switch shows in both values.
    da_set_param(P::kDiskBiosNumEmu, 0x83);
    da_set_param(P::kDiskHasBiosNumEmu, has_real ? 0 : 1);
    // The rows run in order: off, on, off again. The last one shows that the emulated values did
    // not overwrite the real ones.
    struct Case {
        da_value active;
        da_value number;
        da_value has;
    } cases[] = {{0, real, has_real}, {1, 0x83, has_real ? 0u : 1u}, {0, real, has_real}};
    for (const Case& c : cases) {
        da_set_param(P::kDiskBiosNumEmuActive, c.active);
        EXPECT_EQ(da_get_param(P::kDiskBiosNumEmuActive), c.active);
        EXPECT_EQ(da_get_param(P::kDiskBiosNum), c.number) << c.active;
        EXPECT_EQ(da_get_param(P::kDiskHasBiosNum), c.has) << c.active;
    }
    EXPECT_NE(real, 0x83u);
}

// Reads a hand-filled record, with no image or open computer. The record is changed step by step,
// so each check depends on the assignments before it.
TEST(HolderDescription, ValuesOfTheFileSystemRecord) {
    DaProcessor::PartitionParameters d;
    d.type = DaFs::kFat16;
    d.setOptions(1);
    d.sectorSize = 512;
    d.sectorsPerBlock = 8;
    d.freeBlocks = 3;
    // Reserved sectors, sectors per FAT and the fixed root's sectors.
    d.layoutWords[resizer::kLayoutA] = 4;
    d.layoutWords[resizer::kLayoutB] = 200;
    d.layoutWords[resizer::kLayoutD] = 32;
    // The low 32 bits are zero, so a size cut to 32 bits would read as 0.
    d.partitionSectors = 0x300000000ull;  // past 2^32 sectors
    EXPECT_EQ(da_holder_get_param(P::kFatType, &d), 12u);
    d.setOptions(0);
    EXPECT_EQ(da_holder_get_param(P::kFatType, &d), 16u);
    EXPECT_EQ(da_holder_get_param(P::kOptFat12, &d), 1u);
    EXPECT_EQ(da_holder_get_param(P::kFree, &d), 24u);  // sectors: 8 per block, 3 free
    // 32 root sectors * 512 bytes / 32 bytes per directory entry = 512 entries.
    EXPECT_EQ(da_holder_get_param(P::kRootEntries, &d), 512u);
    EXPECT_EQ(da_holder_get_param(P::kBoot, &d), 4u);
    EXPECT_EQ(da_holder_get_param(P::kFat, &d), 200u) << "sectors of one FAT, not a flag";
    EXPECT_EQ(da_holder_get_param(P::kSize, &d), 0x300000000ull);
    EXPECT_EQ(da_holder_get_param(P::kCanMount, &d), 1u);
    EXPECT_EQ(da_text(da_holder_get_param(P::kFsErrorText, &d)), u"No error");
    d.type = DaFs::kFat32;
    EXPECT_EQ(da_holder_get_param(P::kFatType, &d), 32u);
    EXPECT_EQ(da_holder_get_param(P::kRootEntries, &d), 0u) << "FAT32 has no fixed root";
    // The FAT size of 200 is still in the record; the error is what makes the reader answer 0.
    d.error = Common::Error(0x1234, 0x70099u);
    EXPECT_EQ(da_holder_get_param(P::kFat, &d), 0u) << "a failed analysis tells nothing";
    EXPECT_EQ(da_holder_get_param(P::kFsError, &d), 0x70099u);
    // The error's own text, not its bare number.
    d.error = Common::Error(0x1234, 0x40007u, "Bitmap of free clusters is damaged");
    EXPECT_EQ(da_text(da_holder_get_param(P::kFsErrorText, &d)),
              u"Bitmap of free clusters is damaged");
    EXPECT_EQ(da_holder_get_param(P::kBegin, nullptr), 0u);
}

TEST_F(LayerState, ConsistencyModeOnlyCompares) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Open({Mbr()}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value disk = da_get_param(P::kCurDisk);
    const da_value len = da_get_param(P::kHistoryLen);
    // While this is 1, a write of kCurDisk compares its value with the current one and sets
    // kInconsistent when they differ. Switching the mode on and off is not journaled either, since
    // the length at the end equals the one taken before.
    da_set_param(P::kConsistency, 1);
    EXPECT_EQ(da_set_param(P::kCurDisk, disk), 0u);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kCurDisk, disk + 1000);
    EXPECT_EQ(da_get_param(P::kError), DaErr::kInconsistent);
    da_set_param(P::kConsistency, 0);
    EXPECT_EQ(da_get_param(P::kCurDisk), disk) << "nothing changed";
    EXPECT_EQ(da_get_param(P::kHistoryLen), len) << "nothing journaled";
}

TEST_F(LayerState, RecordedWritesAreWrittenAgainInOrder) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Open({Mbr()}));
    da_set_param(P::kStoreResizes, 1);
    // kSize is written before kBegin, so that the journal can show the sort by id and not the
    // order of writing.
    da_set_param(P::kSize, 5000);
    da_set_param(P::kBegin, 2048);
    // Read just before the flush, which has to add one entry for each of the two recorded writes.
    // The flush also ends the recording, so kStoreResizes reads 0 afterwards.
    const da_value before = da_get_param(P::kHistoryLen);
    da_set_param(P::kFlushResizes, 0);
    EXPECT_EQ(da_get_param(P::kStoreResizes), 0u);
    EXPECT_EQ(da_get_param(P::kHistoryLen), before + 2);
    // The tail of the journal: 120 with 5000 then 99 with 2048 are written
    // again in increasing order of id.
    DaProcessor::JournalNode* t = DaProcessor::Journal::Tail();
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->prev, nullptr);
    EXPECT_EQ(t->prev->id, uint32_t(P::kBegin));
    EXPECT_EQ(t->prev->value, 2048u);
    EXPECT_EQ(t->id, uint32_t(P::kSize));
    EXPECT_EQ(t->value, 5000u);
}

TEST_F(LayerState, HolderObjectsAreJournaledByIdAndCheckedFirst) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Open({Mbr()}));
    ASSERT_TRUE(SelectDisk(1));
    const std::vector<uint32_t> ids = PartitionIds();
    ASSERT_EQ(ids.size(), 2u);
    da_set_param(P::kId, ids[1]);
    // The value stands for the holder object itself. Writing it back selects that holder, but the
    // journal gets kId with ids[1], since an object's address would mean nothing in a later run.
    const da_value object = da_get_param(P::kHolder);
    da_set_param(P::kId, ids[0]);
    da_set_param(P::kHolder, object);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kId), ids[1]);
    EXPECT_EQ(DaProcessor::Journal::Tail()->id, uint32_t(P::kId)) << "the id, not the object";
    EXPECT_EQ(DaProcessor::Journal::Tail()->value, ids[1]);
    // A value that is no holder of the model selects nothing and is never
    // read through.
    int not_a_holder = 0;
    da_set_param(P::kHolder, da_value(reinterpret_cast<uintptr_t>(&not_a_holder)));
    EXPECT_EQ(da_get_param(P::kError), DaErr::kNoHolder);
    EXPECT_EQ(da_get_param(P::kHolder), 0u);
    EXPECT_EQ(DaProcessor::Journal::Tail()->value, 0u);
}

TEST_F(LayerState, DiskSelectionsByNumberAreJournaledById) {
    REQUIRE_TOOL("sfdisk");
    const std::string b = MakeImage("numbers.img", 16ull << 20);
    ASSERT_TRUE(Sfdisk(b, "label: dos\n2048,4096,83\n"));
    ASSERT_TRUE(Open({Mbr(), b}));
    ASSERT_TRUE(SelectDisk(2));
    const da_value second = da_get_param(P::kCurDisk);
    EXPECT_EQ(da_get_param(P::kDiskBiosNum), 0x81u);
    // Three ways to name the second disk: BIOS number 0x81, and the number 2 under two ids. Each
    // has to end in the same journal entry, kCurDisk with the disk's id.
    struct Case {
        uint32_t id;
        da_value value;
    } cases[] = {{P::kDiskBiosNum, 0x81}, {P::kDiskNum, 2}, {P::kDiskVexiroNum, 2}};
    for (const Case& c : cases) {
        ASSERT_TRUE(SelectDisk(1));
        da_set_param(c.id, c.value);
        EXPECT_EQ(da_get_param(P::kError), 0u) << c.id;
        EXPECT_EQ(da_get_param(P::kCurDisk), second) << c.id;
        EXPECT_EQ(DaProcessor::Journal::Tail()->id, uint32_t(P::kCurDisk)) << c.id;
        EXPECT_EQ(DaProcessor::Journal::Tail()->value, second) << c.id;
    }
    da_set_param(P::kDiskNum, 3);
    EXPECT_EQ(da_get_param(P::kError), DaErr::kNoDisk);
    EXPECT_EQ(DaProcessor::Journal::Tail()->value, 0u) << "a failed selection is journaled too";
}

TEST_F(LayerState, ParameterStack) {
    REQUIRE_TOOL("sfdisk");
    ASSERT_TRUE(Open({Mbr()}));
    da_set_param(P::kTraceDisk, 5);
    // The value written to kPush is the id to save; the stack entry keeps that id together with
    // its current value, 5.
    da_set_param(P::kPush, P::kTraceDisk);
    da_set_param(P::kTraceDisk, 9);
    EXPECT_EQ(da_get_param(P::kStackLen), 1u);
    da_set_param(P::kPop, 0);
    EXPECT_EQ(da_get_param(P::kTraceDisk), 5u) << "a pop with 0 restores the entry's own id";
    da_set_param(P::kPush, P::kTraceDisk);
    da_set_param(P::kPop, P::kTraceSector);
    EXPECT_EQ(da_get_param(P::kTraceSector), 5u) << "or the id it names";
    da_set_param(P::kPop, 0);
    EXPECT_EQ(da_get_param(P::kError), DaErr::kStackEmpty);
    da_set_param(P::kPop, P::kStackMark);
    EXPECT_EQ(da_get_param(P::kError), DaErr::kStackEmpty);

    da_set_param(P::kSortDescending, 1);
    // One write pushes nine entries, and one pop with kStackMark removes them all and restores the
    // 1 that kSortDescending had at the push.
    da_set_param(P::kPushSort, 0);
    EXPECT_EQ(da_get_param(P::kStackLen), 9u);
    da_set_param(P::kSortDescending, 0);
    da_set_param(P::kPop, P::kStackMark);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kSortDescending), 1u);
    EXPECT_EQ(da_get_param(P::kStackLen), 0u);
}

TEST_F(LayerState, SelectionSaverRestoresAndNests) {
    REQUIRE_TOOL("sfdisk");
    const std::string a = Mbr();
    const std::string b = MakeImage("second.img", 16ull << 20);
    ASSERT_TRUE(Sfdisk(b, "label: dos\n2048,4096,83\n"));
    ASSERT_TRUE(Open({a, b}));
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kNextDisk, 0);
    da_set_param(P::kNextDisk, 0);
    const da_value disk = da_get_param(P::kCurDisk);
    const da_value holder = da_get_param(P::kHolder);
    ASSERT_NE(holder, 0u);
    const da_value len = da_get_param(P::kHistoryLen);
    {
        DaProcessor::SelectionSaver outer;
        EXPECT_EQ(da_get_param(P::kStackLen), 9u - 1) << "38 is not saved without an archive";
        SelectDisk(2);
        da_set_param(P::kNextDisk, 0);
        const da_value inner_disk = da_get_param(P::kCurDisk);
        {
            // The savers restore in reverse order: inner brings back disk 2 and kOriginal 0, then
            // outer brings back the first disk and its holder. Both use the one parameter stack,
            // so a saver has to end before the one created ahead of it.
            DaProcessor::SelectionSaver inner;
            SelectDisk(1);
            da_set_param(P::kOriginal, 1);
        }
        EXPECT_EQ(da_get_param(P::kCurDisk), inner_disk);
        EXPECT_EQ(da_get_param(P::kOriginal), 0u);
    }
    EXPECT_EQ(da_get_param(P::kCurDisk), disk);
    EXPECT_EQ(da_get_param(P::kHolder), holder);
    EXPECT_EQ(da_get_param(P::kStackLen), 0u);
    EXPECT_EQ(da_get_param(P::kHistoryLen), len + 3)
        << "the caller's own selections are journaled, the saver's pushes and pops are not";

    // The holder ends its saver when another pointer replaces it, and that restores the selection.
    // Given the same pointer again it must not do so, or the live saver would be destroyed while
    // still held.
    DaProcessor::SelectionSaverHolder keep;
    auto* s = new DaProcessor::SelectionSaver;
    keep.Reset(s);
    keep.Reset(s);
    EXPECT_EQ(keep.Get(), s) << "the same saver again does nothing";
    SelectDisk(2);
    keep.Reset(nullptr);
    EXPECT_EQ(da_get_param(P::kCurDisk), disk);
}

namespace {
std::vector<std::string> g_calls;
// Step and Override return different numbers, so the result alone tells which of them answered.
uint64_t Step(uint32_t a, uint32_t b) {
    g_calls.push_back("step " + std::to_string(a) + "," + std::to_string(b));
    return 7;
}
uint64_t Override(uint32_t a, uint32_t b) {
    g_calls.push_back("override " + std::to_string(a) + "," + std::to_string(b));
    return 9;
}
void Progress(void* o, uint8_t flag, uint32_t cur, uint32_t total) {
    g_calls.push_back("progress " + std::to_string(o != nullptr) + " " + std::to_string(flag) +
                      " " + std::to_string(cur) + "/" + std::to_string(total));
}
uint64_t Released(uint32_t seq) {
    g_calls.push_back("released " + std::to_string(seq));
    return 0;
}
}  // namespace

TEST(Hooks, DefaultsChainsAndProgressOwner) {
    // The hooks outlive a single test, so they are reset at both ends.
    DaHooks::ResetAll();
    g_calls.clear();
    EXPECT_EQ(DaHooks::CallValue(42), 42u);
    EXPECT_EQ(DaHooks::CallEvent(326), 0u);
    EXPECT_EQ(DaHooks::CallConfirm(nullptr, 1, nullptr), 1u);
    uint64_t out = 5;
    DaHooks::CallQuery(1, 2, 3, 4, &out);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(DaHooks::CallStep(1, 1), 0u);
    EXPECT_EQ(DaHooks::SetStep(&Step), &Step);
    EXPECT_EQ(DaHooks::CallStep(0, 1), 7u);
    // While an override is set it is called in place of the step hook, which stays installed and
    // answers again once the override is null.
    DaHooks::SetStepOverride(&Override);
    EXPECT_EQ(DaHooks::CallStep(1, 1), 9u);
    DaHooks::SetStepOverride(nullptr);
    EXPECT_EQ(DaHooks::CallStep(1, 0), 7u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"step 0,1", "override 1,1", "step 1,0"}));

    g_calls.clear();
    DaHooks::SetProgress(&Progress);
    DaHooks::SetProgressOwner(nullptr);
    EXPECT_TRUE(g_calls.empty()) << "no owner, no final report";
    int owner = 0;
    // Clearing an owner that was set sends one final report with the counter as it stands. The
    // expected text reads: null owner, flag 0, 3 of 10 done. The counter's done value is 0
    // afterwards.
    DaHooks::SetProgressOwner(&owner);
    DaHooks::SetCounter({3, 10});
    DaHooks::SetProgressOwner(nullptr);
    EXPECT_EQ(g_calls, std::vector<std::string>{"progress 0 0 3/10"});
    EXPECT_EQ(DaHooks::GetCounter().done, 0u);
    DaHooks::ResetAll();
}

TEST_F(LayerState, PropertyNodeReleaseCallsTheHook) {
    da_init(DaInit::kNoLocal | DaInit::kJournal);
    g_calls.clear();
    DaHooks::SetPropertyRelease(&Released);
    // Append returns the sequence number of the new node, and Clear hands the same number to the
    // release hook when it drops the node.
    const uint32_t seq = DaProcessor::Journal::Append(P::kUserProperty, 3, 0);
    DaProcessor::Journal::Clear();
    EXPECT_EQ(g_calls, std::vector<std::string>{"released " + std::to_string(seq)});
}

// Commands given while the layer is not started (after a shutdown) still
// open a computer (and, journaling, a plan). The next shutdown lets go of
// both: kept, the next start found the old computer, its disk read at the
// old size, and committed the old plan onto the disk made anew at that path.
TEST_F(LayerState, WhatWasOpenedWhileStoppedIsGoneAfterTheNextShutdown) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Mbr();
    ASSERT_TRUE(Open({img}));
    da_shutdown();
    // No da_init comes before this, so the computer is opened while the layer is stopped. The
    // assertion on the instance makes sure of it; otherwise the check for null after the shutdown
    // would prove nothing.
    da_use_emulated_images({img});
    da_set_param(P::kOpenEmulated, 0);
    ASSERT_NE(emulated_computer_instance(), nullptr);
    ASSERT_TRUE(SelectDisk(1));
    da_shutdown();
    EXPECT_EQ(emulated_computer_instance(), nullptr);
    EXPECT_EQ(DaProcessor::Journal::Tail(), nullptr);
    // The image made anew at twice the size is read at its new size.
    std::filesystem::resize_file(img, 64ull << 20);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    // 64 MiB in 512-byte sectors is 131072; a computer kept from before would still answer 65536.
    EXPECT_EQ(da_get_param(P::kDiskSize1), (64ull << 20) / 512);
}
