// The drive letters that other operating-system conventions would give each
// partition, one letter slot per convention (slots 1, 2, 3, 4, 6 and 7 of a
// partition holder): primaries, then the chains of logical partitions, then
// the remaining primaries, disk by disk, with a type class per slot, and a
// mark on letters of partitions beyond what the BIOS reaches through CHS.
#pragma once

#include <cstdint>
#include <vector>

class da_computer;
class stddisk;

// Letter flags.
constexpr uint32_t kLetterBiosChecked = 1;
constexpr uint32_t kLetterBeyondBios = 2;

// Fills the six slots of every partition of the computer's present disks.
void assign_letter_slots(da_computer* c);
// One pass of one slot over a list of disks; counter starts where the
// caller's is (advanced by each letter handed out).
void letter_pass(const std::vector<stddisk*>& disks, uint32_t slot, uint8_t& counter,
                 bool bios_reach);
