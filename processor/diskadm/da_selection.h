// The selection saver: a scope that saves the whole selection on the
// parameter stack under a frame marker and restores it when it ends.
// Savers nest and end in the reverse order of their start, on the thread of
// the administration calls.
//
// Saving and restoring is browsing, not planning: the pushes and the pop
// are never journaled, so a saver used after an undo leaves the redo
// history alone.
#pragma once

#include <memory>

#include "processor/diskadm/da_api.h"

// Pushes 172, 38 (only while an archive computer is selected), 41, 49, 166,
// 60, 158, 170 and 167.
void da_push_selection();
// Pops down to the newest frame marker, restoring each value.
void da_pop_selection();

namespace DaProcessor {

class SelectionSaver {
public:
    SelectionSaver() { da_push_selection(); }
    ~SelectionSaver() { da_pop_selection(); }
    SelectionSaver(const SelectionSaver&) = delete;
    SelectionSaver& operator=(const SelectionSaver&) = delete;
};

// A saved selection kept across calls.
class SelectionSaverHolder {
public:
    SelectionSaverHolder() = default;
    ~SelectionSaverHolder() { Reset(nullptr); }
    SelectionSaverHolder(const SelectionSaverHolder&) = delete;
    SelectionSaverHolder& operator=(const SelectionSaverHolder&) = delete;
    // A different saver replaces (and so restores) the held one.
    void Reset(SelectionSaver* saver) {
        if (saver == held_.get()) return;
        held_.reset(saver);
    }
    SelectionSaver* Get() const { return held_.get(); }

private:
    std::unique_ptr<SelectionSaver> held_;
};

// Selection writes of reading paths: journaling of selections is suppressed
// while one exists (commands inside it are still journaled).
class BrowseScope {
public:
    BrowseScope();
    ~BrowseScope();
    BrowseScope(const BrowseScope&) = delete;
    BrowseScope& operator=(const BrowseScope&) = delete;
};

}  // namespace DaProcessor
