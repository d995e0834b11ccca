// The sorted map from 32-bit block numbers to 32-bit block numbers that
// journal replays keep: the blocks whose current contents live elsewhere.
// Entries are added in batches (one transaction at a time); a batch becomes
// visible only at Commit. Within a batch the last entry of a block wins,
// and a removal (value kRemove) sorts after every addition of the same
// block, so it wins over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "resizer/backup/growable_block.h"

namespace resizer {

class RemapTable {
public:
    static constexpr uint32_t kRemove = 0xFFFFFFFFu;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    RemapTable() = default;
    explicit RemapTable(GrowableBlock::Reallocator reallocate) : block_(reallocate) {}

    // A pending entry; value kRemove removes the key at Commit.
    // NotEnoughMemory when the table cannot grow (nothing is added).
    void Add(uint32_t key, uint32_t value);
    // Key of committed entry index; "Internal error: invalid remap table
    // index" at or past the committed count.
    uint32_t KeyAt(size_t index) const;
    // The first committed entry whose key is not below key, as (key,
    // value); (kNone, kNone) when there is none.
    std::pair<uint32_t, uint32_t> Lookup(uint32_t key) const;
    // Merges the pending batch into the committed entries.
    void Commit();
    // Both counts to 0; the storage is kept.
    void Clear() {
        committed_ = 0;
        pending_ = 0;
    }

    size_t CommittedCount() const { return committed_; }
    size_t PendingCount() const { return pending_; }

private:
    struct Committed {
        uint32_t key, value;
    };
    struct Pending {
        uint32_t key, value, sequence;
    };
    static_assert(sizeof(Committed) == 8 && sizeof(Pending) == 12);

    Committed* CommittedArea() { return reinterpret_cast<Committed*>(block_.Data()); }
    const Committed* CommittedArea() const {
        return reinterpret_cast<const Committed*>(block_.Data());
    }
    Pending* PendingArea() {
        return reinterpret_cast<Pending*>(block_.Data() + committed_ * sizeof(Committed));
    }
    size_t UsedBytes() const { return committed_ * sizeof(Committed) + pending_ * sizeof(Pending); }

    GrowableBlock block_;
    size_t committed_ = 0;
    size_t pending_ = 0;
};

}  // namespace resizer
