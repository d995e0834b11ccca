// A stand-in for the administration state in the executor's tests: holders
// with the parameters the executor reads and sets, a selection, contexts
// committed by "flush", "create" and "delete", a journal mark whose undo
// puts every holder back, and the hooks. Every call is logged. Sizes of
// the file systems follow the holder's size: blocks = size / block, free
// blocks = blocks - used / block; a holder given "fs_blocks" keeps that
// count whatever its size, as a planned change keeps what was read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "storage/filemove/admin_state.h"

namespace MoveKit {

struct FakeHolder {
    std::map<std::string, uint64_t> values;  // begin, size, fs, minimum, used ...
};

class FakeAdminState : public quarta_operation::AdminState {
public:
    FakeAdminState();
    uint64_t Get(const char* name) override;
    uint64_t Set(const char* name, uint64_t value) override;
    void MoveCursorToMark() override;
    void DiscardContext() override;
    CommitProgressHook GetCommitProgressHook() override { return commit_hook; }
    void SetCommitProgressHook(CommitProgressHook h) override { commit_hook = h; }
    EventHook GetOperationBeginHook() override { return begin_hook; }
    void SetOperationBeginHook(EventHook h) override { begin_hook = h; }
    ProgressHook GetProgressHook() override { return progress_hook; }
    void SetProgressHook(ProgressHook h) override { progress_hook = h; }
    void Progress(uint32_t, uint8_t, uint32_t, uint32_t) override { ++progress_calls; }
    void ReportRunFailure(uint32_t holder, uint32_t command, int32_t) override {
        failures.push_back({holder, command});
    }
    void GetLabel(uint8_t (&label)[64]) override;
    void SetLabel(const uint8_t (&label)[64]) override;
    void ReleaseHolderLock() override { log.push_back("release_lock"); }
    void RefreshDiskModel() override { log.push_back("refresh"); }
    void KeepIdentifier(uint32_t holder, uint32_t identifier) override;
    void LockFlaggedHolder(uint32_t id) override { flagged.push_back(id); }
    bool EntryOnDisk(uint32_t id) override { return holders.count(id) != 0; }

    std::map<uint32_t, FakeHolder> holders;
    uint32_t selected = 0;
    uint64_t computer = 0, cur_disk = 0, tmp = 1;
    bool refuse_lock = false;
    // The minimum a volume made by "create" reports.
    uint64_t created_minimum = 0;
    // From this flush on (1-based; 0 never) a flush fails: nothing of the
    // open context is applied and the flush answers 0.
    uint32_t fail_flush_from = 0;
    uint32_t flushes = 0;
    std::vector<std::string> log;
    std::vector<std::pair<uint32_t, uint32_t>> failures;
    std::vector<uint32_t> flagged;
    uint32_t progress_calls = 0;
    uint32_t commits = 0;
    // Hooks as found in the first commit of a run.
    bool hooks_clear_in_commit = true;
    CommitProgressHook commit_hook = nullptr;
    EventHook begin_hook = nullptr;
    ProgressHook progress_hook = nullptr;

private:
    uint64_t Derived(const FakeHolder& h, const std::string& name);
    std::map<uint32_t, FakeHolder> context_;  // the holder under change
    bool context_open_ = false;
    bool creating_ = false;
    std::map<uint32_t, FakeHolder> mark_;
    bool marked_ = false;
    uint32_t next_id_ = 2;
    std::vector<uint64_t> pushed_;
};

}  // namespace MoveKit
