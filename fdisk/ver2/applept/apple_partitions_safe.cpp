/*
 * Splits, merges and moves entries in the stored list, with an entry addressed by its first block,
 * which IndexOf turns into a list index. Add, Delete, ChangeLocation and SetNumberInOrder share
 * one pattern: they edit a local copy, move it into entries_ after the last check that can raise,
 * and then set entries_changed_. A refused edit therefore leaves the list and the flag as they
 * were. New pieces go to the end of the list, so list order need not be block order.
 */
#include "fdisk/ver2/applept/apple_partitions_safe.h"

#include <algorithm>

#include "fdisk/ver2/applept/errors.h"

namespace Fdisk::ApplePT {

namespace {

// The largest size_t, a value no list index reaches. Results of the searches below must be tested
// against it before they are used as an index.
constexpr size_t kNone = size_t(-1);

// The first entry that ends at block b, apart from `except`.
size_t EndingAt(const EntryList& list, uint64_t b, size_t except) {
    for (size_t i = 0; i < list.size(); ++i)
        if (i != except && list[i].End() == b) return i;
    return kNone;
}

// The first entry that begins at block b, apart from `except`.
size_t BeginningAt(const EntryList& list, uint64_t b, size_t except) {
    for (size_t i = 0; i < list.size(); ++i)
        if (i != except && list[i].FirstBlock() == b) return i;
    return kNone;
}

// The test for kNone has to come first, as it keeps a failed search from indexing the list.
bool IsFreeAt(const EntryList& list, size_t i) {
    return i != kNone && list[i].IsFree();
}

// The model must itself be a free entry: its type is carried over by the copy and not set here.
// The caller also guarantees that both numbers fit 32 bits, because the casts would cut them
// silently.
ApplePartitionEntry FreeRange(const ApplePartitionEntry& model, uint64_t first, uint64_t count) {
    ApplePartitionEntry e = model;
    e.SetFirstBlock(uint32_t(first));
    e.SetBlockCount(uint32_t(count));
    MarkFree(e);
    return e;
}

}  // namespace

std::unique_ptr<ApplePartitionsBase> ApplePartitionsSafe::Clone() const {
    return std::make_unique<ApplePartitionsSafe>(*this);
}

// When two entries share a first block, the one earlier in the list is answered. A block inside an
// entry does not find it.
size_t ApplePartitionsSafe::IndexOf(uint64_t first_block) const {
    if (first_block >> 32) Raise(COMMON_HERE, Err::NoSuchEntry);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].FirstBlock() == first_block) return i;
    Raise(COMMON_HERE, Err::NoSuchEntry);
}

// The reference points into entries_. An edit that replaces the list, such as Add or Delete,
// leaves it dangling.
ApplePartitionEntry& ApplePartitionsSafe::Find(uint64_t first_block) {
    return entries_[IndexOf(first_block)];
}

void ApplePartitionsSafe::RefuseOverlap(const EntryList& list, size_t except, uint64_t first,
                                        uint64_t count) const {
    for (size_t i = 0; i < list.size(); ++i)
        if (i != except && list[i].Overlaps(first, count))
            Raise(COMMON_HERE, Err::RangeClaimedTwice);
}

void ApplePartitionsSafe::RefuseFull(size_t entries) const {
    if (entries > capacity_) Raise(COMMON_HERE, Err::MapFull);
}

void ApplePartitionsSafe::Add(const ApplePartitionEntry& e) {
    // Splitting a free entry in the middle adds two entries: refuse before
    // the list could outgrow the map, not only when Write finds out.
    if (entries_.size() + 1 >= capacity_) Raise(COMMON_HERE, Err::MapFull);
    const uint64_t s = e.FirstBlock();
    const uint64_t l = e.BlockCount();
    if (l == 0) Raise(COMMON_HERE, Err::OutOfMapRange, "empty block range");

    size_t f = kNone;
    // The search goes on after a hit on purpose: a second free entry containing the same range
    // shows a damaged map, and picking either one would leave the other still offering the blocks.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].IsFree() || !entries_[i].Contains(s, l)) continue;
        if (f != kNone) Raise(COMMON_HERE, Err::RangeClaimedTwice);
        f = i;
    }
    if (f == kNone) Raise(COMMON_HERE, Err::NoSuchEntry);
    // A free entry that overlaps an allocated one (a damaged map) must not
    // hand out blocks a partition already holds.
    RefuseOverlap(entries_, f, s, l);

    EntryList list = entries_;
    // Copied before list[f] is overwritten or shortened, since the tail below is worked out from
    // the old extent.
    const ApplePartitionEntry g = list[f];
    if (g.FirstBlock() == s) {
        list[f] = e;
    } else {
        // Adding {2000, 1000} to free {64, 999936} shortens the free entry to 2000 - 64 = 1936
        // blocks, and the tail becomes {3000, 997000}. A range that starts with the free entry
        // takes its slot instead, so no empty entry is left.
        list[f].SetBlockCount(uint32_t(s - g.FirstBlock()));
        MarkFree(list[f]);
        list.push_back(e);
    }
    if (g.End() > s + l) list.push_back(FreeRange(g, s + l, g.End() - (s + l)));
    entries_ = std::move(list);
    entries_changed_ = true;
}

void ApplePartitionsSafe::Delete(uint64_t first_block) {
    size_t e = IndexOf(first_block);
    KeepMapEntry(e);
    EntryList list = entries_;
    const uint64_t s = list[e].FirstBlock();
    uint64_t end = list[e].End();

    // The following free entry is merged first. Erasing it shifts later indexes down by one, so e
    // is corrected when n lay before it, and p is looked up only in the shortened list.
    const size_t n = BeginningAt(list, end, e);
    if (IsFreeAt(list, n)) {
        end = list[n].End();
        list.erase(list.begin() + ptrdiff_t(n));
        if (n < e) --e;
    }
    const size_t p = EndingAt(list, s, e);
    if (IsFreeAt(list, p)) {
        // The preceding free entry grows over the deleted one, and over the following one if that
        // was merged: with {64, 1936} before and an end of 1000000 its count becomes 999936.
        list[p].SetBlockCount(uint32_t(end - list[p].FirstBlock()));
        list.erase(list.begin() + ptrdiff_t(e));
    } else {
        list[e].SetType(ApplePartitionType::Free);
        list[e].SetBlockCount(uint32_t(end - s));
        MarkFree(list[e]);
    }
    entries_ = std::move(list);
    entries_changed_ = true;
}

void ApplePartitionsSafe::ChangeLocation(uint64_t first_block, uint64_t ns, uint64_t nl) {
    const size_t e = IndexOf(first_block);
    KeepMapEntry(e);
    if (nl == 0) Raise(COMMON_HERE, Err::OutOfMapRange, "empty block range");
    EntryList list = entries_;
    const uint64_t es = list[e].FirstBlock();
    const uint64_t ee = list[e].End();
    const size_t p = EndingAt(list, es, e);
    const size_t n = BeginningAt(list, ee, e);
    const bool free_p = IsFreeAt(list, p);
    const bool free_n = IsFreeAt(list, n);
    // From lo up to hi run the blocks the entry can use without leaving its place: its own and
    // those of the free entries touching it.
    const uint64_t lo = free_p ? list[p].FirstBlock() : es;
    const uint64_t hi = free_n ? list[n].End() : ee;
    // Removals are only noted here and done at the end, so that the indexes e, p, n and f stay
    // valid throughout.
    std::vector<size_t> drop;
    EntryList appended;

    // Testing nl <= hi first keeps hi - nl from wrapping, and comparing this way avoids the sum ns
    // + nl, which could overflow for huge requests.
    if (lo <= ns && nl <= hi && ns <= hi - nl) {
        // Within the entry and its free neighbours: the neighbours take up
        // what the entry leaves, a new free entry opens a gap next to an
        // allocated neighbour, and an emptied neighbour goes.
        if (free_p) {
            if (ns == lo) {
                drop.push_back(p);
            } else {
                list[p].SetBlockCount(uint32_t(ns - lo));
                MarkFree(list[p]);
            }
        } else if (ns > es) {
            // Shrinking {164, 100} to {184, 80} between allocated neighbours leaves blocks 164 to
            // 183, added as the free entry {164, 20}.
            AddFreeEntry(appended, uint32_t(es), uint32_t(ns - es));
        }
        if (free_n) {
            if (ns + nl == hi) {
                drop.push_back(n);
            } else {
                list[n].SetFirstBlock(uint32_t(ns + nl));
                list[n].SetBlockCount(uint32_t(hi - (ns + nl)));
                MarkFree(list[n]);
            }
        } else if (ns + nl < ee) {
            AddFreeEntry(appended, uint32_t(ns + nl), uint32_t(ee - (ns + nl)));
        }
    } else {
        size_t f = kNone;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].IsFree() && list[i].Contains(ns, nl)) {
                f = i;
                break;
            }
        if (f == kNone) Raise(COMMON_HERE, Err::NoFreeSpace);
        // Only f is excepted, so a new range that overlaps the entry's own old blocks is refused
        // too.
        RefuseOverlap(list, f, ns, nl);
        const ApplePartitionEntry g = list[f];
        ApplePartitionEntry c = list[e];
        // The old blocks go back to free space: as a new entry if both neighbours are allocated,
        // otherwise by widening a free neighbour to the span from lo to hi. With both free, p
        // takes the whole span and n goes.
        if (!free_p && !free_n) {
            c.SetType(ApplePartitionType::Free);
            MarkFree(c);
            appended.push_back(c);
        } else if (free_p && !free_n) {
            list[p].SetBlockCount(uint32_t(hi - lo));
            MarkFree(list[p]);
        } else if (!free_p && free_n) {
            list[n].SetFirstBlock(uint32_t(lo));
            list[n].SetBlockCount(uint32_t(hi - lo));
            MarkFree(list[n]);
        } else {
            list[p].SetBlockCount(uint32_t(hi - lo));
            MarkFree(list[p]);
            drop.push_back(n);
        }
        // The consumed free entry is dropped whole, and what remains of it before and after the
        // new range is appended as up to two new entries.
        drop.push_back(f);
        if (ns != g.FirstBlock())
            appended.push_back(FreeRange(g, g.FirstBlock(), ns - g.FirstBlock()));
        if (ns + nl != g.End()) appended.push_back(FreeRange(g, ns + nl, g.End() - (ns + nl)));
    }
    // The entry keeps its index, so a move does not change its position relative to the entries
    // that stay.
    list[e].Relocate(uint32_t(ns), uint32_t(nl));

    EntryList result;
    for (size_t i = 0; i < list.size(); ++i)
        if (std::find(drop.begin(), drop.end(), i) == drop.end()) result.push_back(list[i]);
    result.insert(result.end(), appended.begin(), appended.end());
    // A move can add up to two entries; the map must still hold them.
    RefuseFull(result.size());
    entries_ = std::move(result);
    entries_changed_ = true;
}

void ApplePartitionsSafe::SetNumberInOrder(uint64_t first_block, int64_t position) {
    const size_t e = IndexOf(first_block);
    if (position == 0) Raise(COMMON_HERE, Err::PositionZero);
    if (position < 0 || uint64_t(position) >= entries_.size())
        Raise(COMMON_HERE, Err::PositionBeyondEnd);
    KeepMapEntry(e);
    EntryList list = entries_;
    const ApplePartitionEntry moved = list[e];
    list.erase(list.begin() + ptrdiff_t(e));
    // The position counts in the list without the moved entry, which is one shorter, so the
    // highest allowed position inserts at the very end. In map, a, b, free, moving a to 2 gives
    // map, b, a, free.
    list.insert(list.begin() + ptrdiff_t(position), moved);
    entries_ = std::move(list);
    entries_changed_ = true;
}

}  // namespace Fdisk::ApplePT
