/*
 * Builds one process-wide list of holders from the disks that the sort settings let through.
 * rebuild_sorted_list filters each disk's holders into a list of its own, sorts that list and
 * appends it, so holders of different disks never mix, and then chains the result through
 * sort_next. The list keeps plain pointers, so it must be rebuilt after holders are deleted and
 * before it is used again.
 */
#include "storage/sorted_holders.h"

#include <algorithm>

#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/stddisk.h"

namespace {
std::vector<holder*>& Sorted() {
    static auto* v = new std::vector<holder*>;
    return *v;
}
}  // namespace

sort_settings& SortSettings() {
    static sort_settings s;
    return s;
}

const std::vector<holder*>& SortedHolders() {
    return Sorted();
}

uint32_t rebuild_sorted_list() {
    const sort_settings& sp = SortSettings();
    std::vector<holder*>& out = Sorted();
    out.clear();
    uint32_t counted = 0;
    std::vector<std::vector<holder*>> per_disk;
    for (da_computer* c = Computers().first; c; c = c->next_computer) {
        if (sp.computer && c->computer_number != sp.computer) continue;
        for (stddisk* d = c->disks.first; d; d = d->next) {
            if (sp.disk && d->number() != sp.disk) continue;
            std::vector<holder*> list;
            for (holder* h = d->holders.first; h; h = h->next) {
                if (sp.skip_free && h->is_free()) continue;
                if (!sp.all_holders && c->has_real_disks() && h->is_table() && !h->flags &&
                    !h->is_primary())
                    continue;
                list.push_back(h);
            }
            counted += uint32_t(list.size());
            per_disk.push_back(std::move(list));
        }
    }
    if (sp.method < kSortPartitionsByKey || sp.method > kSortBySize) return counted;
    // A holder without a usable number or letter gets the largest key and so sorts behind the
    // others: numbers 2, 0, 1 come out as 1, 2, 0.
    auto key = [&](holder* h) -> uint64_t {
        if (sp.use_numbers) {
            uint32_t n = h->number(sp.number_scheme);
            return n == 0 || n == kNoNumber ? ~0ull : n;
        }
        uint8_t l = h->letter(sp.letter_slot);
        return l == kNoLetter || l < 'A' ? ~0ull : l;
    };
    auto rank = [](holder* h) { return h->is_partition() ? 0 : h->is_table() ? 1 : 2; };
    auto less = [&](holder* a, holder* b) -> bool {
        switch (sp.method) {
            case kSortPartitionsByKey:
                // Keys are compared between partitions only; tables and free holders, and
                // partitions with equal keys, go by start.
                if (rank(a) != rank(b)) return rank(a) < rank(b);
                if (rank(a) == 0 && key(a) != key(b)) return key(a) < key(b);
                return a->start < b->start;
            case kSortWalkOrder:
                if (a->is_free() != b->is_free()) return b->is_free();
                return a->walk_order < b->walk_order;
            case kSortByStart:
                return a->start < b->start;
            default:
                if (a->size != b->size) return a->size < b->size;
                return a->start < b->start;
        }
    };
    for (auto& list : per_disk) {
        std::stable_sort(list.begin(), list.end(), [&](holder* a, holder* b) {
            // Descending swaps the arguments instead of reversing the result, so holders that
            // compare equal stay in list order both ways.
            return sp.descending ? less(b, a) : less(a, b);
        });
        for (holder* h : list) out.push_back(h);
    }
    for (size_t i = 0; i < out.size(); ++i)
        out[i]->sort_next = i + 1 < out.size() ? out[i + 1] : nullptr;
    return counted;
}
