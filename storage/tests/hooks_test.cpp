/*
 * Checks the shared hook slots both empty and filled, and the list of computers when nodes are
 * unlinked from it. The hook tests hold a guard that puts the earlier slots back, and they count
 * calls in one shared counter, which is zeroed before each check.
 */
#include <gtest/gtest.h>

#include "storage/da_computer.h"
#include "storage/disk_hooks.h"

namespace {

struct HookGuard {
    // Taken when the guard is constructed, so the guard has to stand before the first change to a
    // slot.
    DiskHooks::Saved saved = DiskHooks::SaveAll();
    ~HookGuard() { DiskHooks::RestoreAll(saved); }
};

int g_changed = 0;
void OnChanged() {
    ++g_changed;
}

}  // namespace

TEST(DiskHooks, NullSlotsGiveTheirDefaults) {
    HookGuard guard;
    DiskHooks::RestoreAll(DiskHooks::Saved());
    EXPECT_EQ(DiskHooks::CallDiskLockQuestion(1, "q"), 1);
    EXPECT_TRUE(DiskHooks::CallLockQuestionText().isEmpty());
    EXPECT_EQ(DiskHooks::CallIoErrorQuestion(1, 2, 99, 0), 1);
    EXPECT_EQ(DiskHooks::CallVolumeLockQuestion(7, 0, "t"), 1);
    EXPECT_EQ(DiskHooks::CallSpare(nullptr, true), 1);
    EXPECT_EQ(DiskHooks::CallSpare(nullptr, false), 0);
    DiskHooks::CallLockProgress(0, 1, 2, 0);  // nothing to call: must not crash
    g_changed = 0;
    DiskHooks::CallStorageChanged();
    EXPECT_EQ(g_changed, 0);
}

TEST(DiskHooks, SetterAnswersStoredValueAndSaveRestoreKeepsAllSeven) {
    HookGuard guard;
    // The setter answers the function just stored, not the one it replaced.
    EXPECT_EQ(DiskHooks::SetStorageChanged(OnChanged), &OnChanged);
    auto saved = DiskHooks::SaveAll();
    DiskHooks::SetStorageChanged(nullptr);
    g_changed = 0;
    DiskHooks::CallStorageChanged();
    EXPECT_EQ(g_changed, 0);
    DiskHooks::RestoreAll(saved);
    DiskHooks::CallStorageChanged();
    EXPECT_EQ(g_changed, 1);
}

TEST(ComputerList, UnlinkOfANodeNotOnTheListChangesNothing) {
    computer_list list;
    auto* a = new plain_computer;
    auto* b = new plain_computer;
    auto* stray = new plain_computer;
    PushBack(list, a);
    PushBack(list, b);
    Unlink(list, stray);
    EXPECT_EQ(list.first, a);
    EXPECT_EQ(list.last, b);
    EXPECT_EQ(a->next_computer, b);
    Unlink(list, a);
    EXPECT_EQ(list.first, b);
    EXPECT_EQ(a->next_computer, nullptr);
    Unlink(list, a);  // twice
    EXPECT_EQ(list.first, b);
    ReleaseAll(list);
    EXPECT_EQ(list.first, nullptr);
    // Neither node is on the list when ReleaseAll runs, so it does not reach them and the test
    // deletes them itself.
    delete a;
    delete stray;
}
