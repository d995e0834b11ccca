// Name tables of the disk-administration layer: parameter names, file-system
// names and the codes of the layer's last-error word.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_last_error.h"
#include "processor/diskadm/da_param_ids.h"

struct DaParamName {
    const char* name;
    uint32_t id;
};

// The 307 names in alphabetical order, ended by an entry without a name.
const DaParamName* da_param_names();
// Case-sensitive; 0 ("unknown") for a name not in the table.
uint32_t da_param_id(const char* name);
// The first entry with the id; null when none has it.
const char* da_param_name(uint32_t id);

struct DaFsName {
    const char* name;
    uint32_t code;
};

// File-system codes (the type numbers of the file-system processor table).
namespace DaFs {
enum : uint32_t {
    kNone = 0,
    kReiser4 = 1,
    kReiser = 2,
    kJfs = 3,
    kExt3 = 4,
    kExt2 = 5,
    kXfs = 6,
    kNtfs = 7,
    kHpfs = 8,
    kFat16 = 9,
    kFat32 = 10,
    kLinuxSwap = 11,
};
constexpr uint32_t kUnknownCode = 0xFFFFFFFF;
// The Linux file systems (1 to 6), whose partitions are of type 83.
constexpr bool IsLinux(uint32_t code) {
    return code >= kReiser4 && code <= kXfs;
}
}  // namespace DaFs

// Ended by an entry without a name and code 0xFFFFFFFF.
const DaFsName* da_fs_names();
// 0xFFFFFFFF for an unknown name.
uint32_t da_fs_code(const char* name);
// The first entry with the code (9 reads as "fat16"); null when none.
const char* da_fs_name(uint32_t code);
bool da_is_fat_type(uint32_t code);
bool da_fs_types_compatible(uint32_t a, uint32_t b);

// The codes of the last-error word: processor/diskadm/da_last_error.h.
