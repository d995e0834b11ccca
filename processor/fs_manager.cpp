/*
 * Looks up offered types by scanning one constant table, and counts superblock copies by
 * arithmetic instead of visiting each group. For an offered type indexOf and typeAt undo each
 * other: FAT32 is at position 1, and position 1 gives FAT32. A miss is answered with a value by
 * the first and with an exception by the second.
 */
#include "processor/fs_manager.h"

#include "processor/error.h"
#include "processor/errors_runtime.h"

namespace DaProcessor {

namespace {
// The order in which the types are offered. HPFS is not offered.
constexpr uint32_t kOffered[] = {kFsNtfs,    kFsFat32, kFsFat16, kFsExt2,      kFsExt3, kFsReiserFs,
                                 kFsReiser4, kFsXfs,   kFsJfs,   kFsLinuxSwap, kFsNone};
constexpr uint32_t kOfferedCount = sizeof kOffered / sizeof kOffered[0];
static_assert(kOfferedCount == 11);

// Powers of base below n, from base itself.
uint32_t PowersBelow(uint32_t base, uint32_t n) noexcept {
    uint32_t count = 0;
    // In 64 bits the last product cannot wrap for any 32-bit n, so the loop ends.
    for (uint64_t p = base; p < n; p *= base) ++count;
    return count;
}
}  // namespace

FsManager::FsManager() noexcept : types_(kOffered), count_(kOfferedCount) {}

int32_t FsManager::indexOf(uint32_t type) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (types_[i] == type) return int32_t(i);
    return kUnknownIndex;
}

uint32_t FsManager::typeAt(uint32_t index) const {
    if (index >= count_)
        throw Processor::Error(Common::Location(0x5d3a71c2, 0x0e4b9a11), Processor::Err::NotFound,
                               "No file-system type at this position of the list.");
    return types_[index];
}

uint32_t SuperblockGroupCount(uint32_t ro_compat_features, uint32_t groups) noexcept {
    if (!(ro_compat_features & kExt2RoCompatSparseSuper) || groups <= 2) return groups;
    // The 2 stands for groups 0 and 1. Powers of different primes never coincide, so nothing is
    // counted twice: 50 groups give 2 + 3 + 2 + 2 = 9.
    return 2 + PowersBelow(3, groups) + PowersBelow(5, groups) + PowersBelow(7, groups);
}

}  // namespace DaProcessor
