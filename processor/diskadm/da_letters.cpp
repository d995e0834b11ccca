/*
 * Keeps the free-letter set and picks letters and default types for partitions. Choosing a letter
 * goes through the same take step for a wanted letter and for the search, so a letter is handed
 * out only while its bit is set.
 */
#include "processor/diskadm/da_letters.h"

#include "processor/diskadm/da_names.h"
#include "storage/part_types.h"

namespace DaProcessor::Letters {

bool Take(uint32_t& set, uint8_t letter) {
    // The test also rejects values outside C to Z, so the shift below stays within 0 to 23; 'E'
    // clears bit 2.
    if (!IsFree(set, letter)) return false;
    set &= ~(uint32_t(1) << (letter - 'C'));
    return true;
}

void Give(uint32_t& set, uint8_t letter) {
    if (IsLetter(letter)) set |= uint32_t(1) << (letter - 'C');
}

bool TypeGetsLetter(uint8_t type, bool fat32_letters, bool ntfs_letters) {
    if (PartTypes::IsFat1216(type)) return true;
    if (PartTypes::IsFat32(type)) return fat32_letters;
    if (PartTypes::IsNtfs(type)) return ntfs_letters;
    return false;
}

uint8_t Choose(uint32_t& set, const Choice& c) {
    // An explicit choice skips the hidden and type tests and never falls back to another letter.
    if (c.chosen) return Take(set, c.wanted) ? c.wanted : 0;
    if (c.hidden || !TypeGetsLetter(c.type, c.fat32_letters, c.ntfs_letters)) return 0;
    if (Take(set, c.wanted)) return c.wanted;
    for (uint8_t l = 'C'; l <= 'Z'; ++l)
        if (Take(set, l)) return l;
    return 0;
}

uint8_t DefaultType(uint32_t fs, bool lba, uint64_t sectors, uint32_t options) {
    namespace T = PartTypes;
    if (DaFs::IsLinux(fs)) return T::kLinuxNative;
    switch (fs) {
        case DaFs::kNone:
            return T::kHiddenMarker;
        case DaFs::kNtfs:
        case DaFs::kHpfs:
            return T::kNtfs;
        case DaFs::kFat16:
            if (lba) return T::kFat16Lba;
            if (options & 1) return T::kFat12;
            // 65535 sectors still give the small type; 65536 is the first size that does not.
            return sectors < 65536 ? T::kFat16Small : T::kFat16;
        case DaFs::kFat32:
            return lba ? T::kFat32Lba : T::kFat32;
        case DaFs::kLinuxSwap:
            return T::kLinuxSwap;
        default:
            return T::kEmpty;
    }
}

}  // namespace DaProcessor::Letters
