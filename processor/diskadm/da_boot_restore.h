// The commit with boot-time restore: the boot configuration of the
// installed systems is recorded on the layout as it was before the plan
// (the journal undone) and repaired after the journal was carried out.
// The boot-configuration subsystem makes the strategy; without one, the
// before and after steps do nothing and the journal is committed alone.
#pragma once

#include <memory>

#include "processor/diskadm/da_journal.h"

namespace DaProcessor {

// The boot-configuration subsystem's strategy; filled from above.
class BootRestoreStrategy {
public:
    virtual ~BootRestoreStrategy() = default;
    // Called with the journal undone: the layout the installed systems
    // were found on.
    virtual void BeforeRestore() = 0;
    // Called after the journal was carried out.
    virtual void AfterRestore() = 0;
};
using BootRestoreMaker = std::unique_ptr<BootRestoreStrategy> (*)();
BootRestoreMaker SetBootRestoreMaker(BootRestoreMaker maker);

// The commit notification object.
class da_api_boot_restore : public CommitObserver {
public:
    ~da_api_boot_restore() override = default;
};

class da_api_boot_restore_impl : public da_api_boot_restore {
public:
    explicit da_api_boot_restore_impl(std::unique_ptr<BootRestoreStrategy> strategy)
        : strategy_(std::move(strategy)) {}
    // Undoes the whole journal for the strategy and redoes it, keeping the
    // selection (the current holder found again by its first sector).
    void BeforeCommit() override;
    void AfterCommit() override;

private:
    std::unique_ptr<BootRestoreStrategy> strategy_;
};

// Commits the journal with the boot-time restore around it.
CommitResult da_api_boot_restore_run();

}  // namespace DaProcessor
