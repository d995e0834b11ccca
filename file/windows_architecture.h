// Which processor an installed Windows system was built for, read from the
// executable header of its "System32\ntdll.dll" (found without regard to
// case, file/target_path.h). The preparation of a restored system for early
// start picks the driver variant by it, the driver installation its
// platform. Only reads; nothing is thrown.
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

// The Windows folder given: false when the file is missing, cannot be read
// or holds no executable header; otherwise true, with arch the machine's
// architecture (kWindowsArchUnknown for another machine). An error the open
// leaves in the folder is taken out of it.
bool ReadWindowsArchitecture(i_dir* folder, int32_t& arch);
// The same for the Windows folder `name` (a path) below the folder.
bool ReadWindowsArchitectureOf(i_dir* folder, const char16_t* name, int32_t& arch);
// The architecture, or kWindowsArchUnknown also when the file cannot be read.
int32_t WindowsArchitecture(i_dir* folder);
int32_t WindowsArchitectureOf(i_dir* folder, const char16_t* name);

}  // namespace WindowsSystem
