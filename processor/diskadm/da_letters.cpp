#include "processor/diskadm/da_letters.h"

namespace DaProcessor::Letters {

bool Take(uint32_t& set, uint8_t letter) {
    if (!IsFree(set, letter)) return false;
    set &= ~(uint32_t(1) << (letter - 'C'));
    return true;
}

void Give(uint32_t& set, uint8_t letter) {
    if (IsLetter(letter)) set |= uint32_t(1) << (letter - 'C');
}

bool TypeGetsLetter(uint8_t type, bool fat32_letters, bool ntfs_letters) {
    switch (type) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0E:
            return true;
        case 0x0B:
        case 0x0C:
            return fat32_letters;
        case 0x07:
            return ntfs_letters;
        default:
            return false;
    }
}

uint8_t Choose(uint32_t& set, const Choice& c) {
    if (c.chosen) return Take(set, c.wanted) ? c.wanted : 0;
    if (c.hidden || !TypeGetsLetter(c.type, c.fat32_letters, c.ntfs_letters)) return 0;
    if (Take(set, c.wanted)) return c.wanted;
    for (uint8_t l = 'C'; l <= 'Z'; ++l)
        if (Take(set, l)) return l;
    return 0;
}

uint8_t DefaultType(uint32_t fs, bool lba, uint64_t sectors, uint32_t options) {
    switch (fs) {
        case 0:
            return 0xBB;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return 0x83;
        case 7:
        case 8:
            return 0x07;
        case 9:
            if (lba) return 0x0E;
            if (options & 1) return 0x01;
            return sectors < 65536 ? 0x04 : 0x06;
        case 10:
            return lba ? 0x0C : 0x0B;
        case 11:
            return 0x82;
        default:
            return 0;
    }
}

}  // namespace DaProcessor::Letters
