// Keeps the caller's selection (and "tmp") across a helper of the
// disk-administration layer: the values are read when the scope begins and
// written back when it ends.
//
// The layer's own parameter stack is not used: every undo or redo replays
// the journal and rebuilds that stack from the journaled pushes alone, so a
// scope around a rollback would pop what it never pushed. The values are
// written back with the caller's "tmp", so that a journal planned after the
// scope replays with the selection it was planned in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "processor/diskadm/da_api.h"

class DaParamScope {
public:
    // Ids among kCurDisk, kSortDisk, kHolder, kTmp, kComputer.
    explicit DaParamScope(std::initializer_list<uint32_t> ids);
    ~DaParamScope();
    DaParamScope(const DaParamScope&) = delete;
    DaParamScope& operator=(const DaParamScope&) = delete;

private:
    std::vector<std::pair<uint32_t, da_value>> saved_;
};
