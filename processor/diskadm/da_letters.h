// Drive letters of planned partitions and the default partition type of a
// file system. A computer keeps a 24-bit set of free letters, bit 0 = 'C'.
// Taking a letter clears its bit and giving it back sets it; both are
// idempotent, so giving a letter back twice, or one never taken, leaves
// the set as it was.
#pragma once

#include <cstdint>

namespace DaProcessor::Letters {

constexpr uint32_t kAll = 0xFFFFFF;

inline bool IsLetter(uint8_t l) {
    return l >= 'C' && l <= 'Z';
}
inline bool IsFree(uint32_t set, uint8_t l) {
    return IsLetter(l) && (set >> (l - 'C')) & 1;
}
// False (and no change) when the letter is not free.
bool Take(uint32_t& set, uint8_t letter);
void Give(uint32_t& set, uint8_t letter);

// Whether a partition type gets a letter when none was chosen.
bool TypeGetsLetter(uint8_t type, bool fat32_letters, bool ntfs_letters);

struct Choice {
    uint8_t wanted = 0;
    bool chosen = false;  // the user chose it (0 then means no letter)
    bool hidden = false;
    uint8_t type = 0;
    bool fat32_letters = true;
    bool ntfs_letters = true;
};
// Takes the letter the partition gets from the set; 0: none.
uint8_t Choose(uint32_t& set, const Choice& c);

// The default partition type of a file-system code for a size in sectors
// and the options word of its description (bit 0: FAT12).
uint8_t DefaultType(uint32_t fs, bool lba, uint64_t sectors, uint32_t options);

}  // namespace DaProcessor::Letters
