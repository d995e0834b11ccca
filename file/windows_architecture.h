// Which processor an installed Windows system was built for, read from the
// executable header of its "System32\ntdll.dll". The preparation of a
// restored system for early start picks the driver variant by it. Only
// reads; a missing or damaged file gives 0.
#pragma once

#include <cstdint>

class i_dir;

namespace WindowsSystem {

enum WindowsArch : int32_t {
    kWindowsArchUnknown = 0,
    kWindowsArchX86 = 1,      // machine 0x014C
    kWindowsArchItanium = 2,  // machine 0x0200
    kWindowsArchX64 = 3,      // machine 0x8664
};

// The Windows folder given; nothing is thrown, and an error the open leaves
// in the folder is taken out of it.
int32_t WindowsArchitecture(i_dir* folder);
// The architecture of the sub-folder `name` of the folder; 0 when it cannot
// be opened.
int32_t WindowsArchitectureOf(i_dir* folder, const char16_t* name);

}  // namespace WindowsSystem
