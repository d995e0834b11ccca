// The restore planning's messages: the program's catalogue entry, or the
// text of our own where the catalogue leaves it empty.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

namespace RestoreTexts {

enum : uint32_t {
    Logical = 2764,
    Primary = 2765,
    FileSystemRefused = 1329,
    KindRefused = 1405,
    ResizeRefused = 1436,
    OnArchiveDisk = 1437,
    OnArchivePartition = 1441,
    Restoring = 3571,
    OverHiddenPartition = 4096,
    OverHiddenDisk = 4097,
};

FXString Text(uint32_t number);
// The same, as a text that lives as long as the program.
const char16_t* Stored(uint32_t number);

}  // namespace RestoreTexts
