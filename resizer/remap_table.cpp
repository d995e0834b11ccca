#include "resizer/remap_table.h"

#include <algorithm>
#include <cstring>

#include "resizer/backup/errors.h"

namespace resizer {

void RemapTable::Add(uint32_t key, uint32_t value) {
    const size_t used = UsedBytes();
    if (used > SIZE_MAX - sizeof(Pending)) throw NotEnoughMemory();
    block_.Reserve(used, used + sizeof(Pending));
    // The sequence keeps the order of additions through the sort; a removal
    // sorts last among equal keys.
    const Pending entry{key, value, value == kRemove ? kRemove : uint32_t(pending_)};
    std::memcpy(block_.Data() + used, &entry, sizeof entry);
    ++pending_;
}

uint32_t RemapTable::KeyAt(size_t index) const {
    if (index >= committed_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid remap table index");
    return CommittedArea()[index].key;
}

std::pair<uint32_t, uint32_t> RemapTable::Lookup(uint32_t key) const {
    const Committed* begin = CommittedArea();
    const Committed* end = begin + committed_;
    const Committed* at =
        std::lower_bound(begin, end, key, [](const Committed& e, uint32_t k) { return e.key < k; });
    if (at == end) return {kNone, kNone};
    return {at->key, at->value};
}

void RemapTable::Commit() {
    if (pending_ == 0) return;
    // Everything happens in place, so a commit needs no memory and cannot
    // fail half-way.
    Pending* batch = PendingArea();
    std::sort(batch, batch + pending_, [](const Pending& a, const Pending& b) {
        return a.key != b.key ? a.key < b.key : a.sequence < b.sequence;
    });
    // Compact into 8-byte entries from the start of the batch, keeping the
    // last entry of each key; entry j is written only after entries up to
    // j have been read.
    // The two entry types overlap here, so the bytes are moved with memcpy.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(batch);
    size_t m = 0;
    for (size_t i = 0; i < pending_; ++i) {
        Pending e, next;
        std::memcpy(&e, bytes + i * sizeof(Pending), sizeof e);
        if (i + 1 < pending_) {
            std::memcpy(&next, bytes + (i + 1) * sizeof(Pending), sizeof next);
            if (next.key == e.key) continue;
        }
        const Committed c{e.key, e.value};
        std::memcpy(bytes + m * sizeof(Committed), &c, sizeof c);
        ++m;
    }

    Committed* area = CommittedArea();
    const size_t old_count = committed_;
    size_t count = committed_;
    for (size_t j = 0; j < m; ++j) {
        Committed e;
        std::memcpy(&e, bytes + j * sizeof(Committed), sizeof e);
        Committed* end = area + old_count;
        Committed* at = std::lower_bound(area, end, e.key,
                                         [](const Committed& c, uint32_t k) { return c.key < k; });
        if (at != end && at->key == e.key) {
            at->value = e.value;
        } else if (e.value != kRemove) {
            // count <= old_count + j: never past the entry just read.
            std::memcpy(&area[count++], &e, sizeof e);
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (area[i].value != kRemove) area[kept++] = area[i];
    std::sort(area, area + kept,
              [](const Committed& a, const Committed& b) { return a.key < b.key; });
    committed_ = kept;
    pending_ = 0;
}

}  // namespace resizer
