// The control requests that the file-system drivers and their adapters
// answer, beside the landed ones ("GSYP" DeviceMessage, "SFTM"
// SetTimesMessage, "DMNT" a bare record). Memory-only records: pointers are
// pointer-sized, sectors and offsets 64-bit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/control_codes.h"
#include "file/file_object.h"
// The allocation map and security requests, shared with the callers
// outside the drivers (the mover between volumes).
#include "file/volume_requests.h"

namespace ControlTag {
// The volume sector of a file's current position.
constexpr uint32_t FileSector = MakeControlTag("GSEC");
// Defragment a file (the FAT driver's).
constexpr uint32_t Defragment = MakeControlTag("DFRG");
// Give a named entry a new short name (FAT).
constexpr uint32_t SetShortName = MakeControlTag("SSFN");
// Put named files first in the root directory (FAT); accepted only at the
// volume root.
constexpr uint32_t MakeFilesFirst = MakeControlTag("MKFF");
}  // namespace ControlTag

namespace FileSys {

struct FileSectorMessage : control_message {
    uint64_t sector = 0;  // answer
    uint8_t reserved = 0;
    FileSectorMessage() : control_message{ControlTag::FileSector} {}
};

struct DefragmentMessage : control_message {
    uint64_t count = 0;  // bytes from the start of the file
    DefragmentMessage() : control_message{ControlTag::Defragment} {}
};

struct SetShortNameMessage : control_message {
    const char16_t* name = nullptr;
    const char16_t* short_name = nullptr;
    SetShortNameMessage() : control_message{ControlTag::SetShortName} {}
};

struct MakeFilesFirstMessage : control_message {
    const char16_t* first = nullptr;
    const char16_t* second = nullptr;  // may be null
    MakeFilesFirstMessage() : control_message{ControlTag::MakeFilesFirst} {}
};

}  // namespace FileSys
