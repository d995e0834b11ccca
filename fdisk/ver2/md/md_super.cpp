/*
 * Holds the format-independent part of a superblock image. Both checks let the derived format
 * judge the raw block first and copy it only when it passes, so a refused block leaves the current
 * image untouched.
 */
#include "fdisk/ver2/md/md_super.h"

#include <cstring>

#include "fdisk/ver2/md/errors.h"
#include "storage/simple_disk.h"

namespace Fdisk::MD {

MDSuperWrapper::MDSuperWrapper() {
    image_.fill(0);
}

// Each format overrides the overload for its own kind; the one left at this default makes images
// of different formats compare as different.
bool MDSuperWrapper::SameArray90(const MDSuper90Wrapper&) const {
    return false;
}
bool MDSuperWrapper::SameArray1(const MDSuper1Wrapper&) const {
    return false;
}

bool MDSuperWrapper::Check(const uint8_t* block) {
    if (!Valid(block)) return false;
    Take(block);
    return true;
}

bool MDSuperWrapper::CheckOnMember(const uint8_t* block, uint64_t member_sectors,
                                   uint64_t super_sector) {
    // The first test keeps the subtraction from wrapping. With 100 sectors and the superblock at
    // 96, only 4 of the 8 needed remain, and the member is refused.
    if (super_sector > member_sectors || member_sectors - super_sector < kBlockSectors)
        return false;
    if (!Valid(block) || !Fits(block, member_sectors, super_sector)) return false;
    Take(block);
    return true;
}

bool MDSuperWrapper::IsActiveInSync() const {
    const uint32_t flags = State::kFaulty | State::kActive | State::kSync | State::kRemoved;
    // Active and sync must both be set, faulty and removed both clear. The role test also shuts
    // out members beyond the array's positions.
    return (MemberState() & flags) == State::kActiveInSync && Role() < RaidDisks();
}

void MDSuperWrapper::Take(const uint8_t* block) {
    std::memcpy(image_.data(), block, kBlockBytes);
}

bool IsStripedLevel(int32_t level) {
    return level == 0 || level == 4 || level == 5 || level == 6 || level == 10;
}

void RaiseDoesNotFit(uint64_t location, const char* what) {
    throw Fdisk::Error(location, Err::ValueDoesNotFit, what);
}

}  // namespace Fdisk::MD
