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

namespace ControlTag {
// The volume sector of a file's current position.
constexpr uint32_t FileSector = MakeControlTag("GSEC");
// The allocation map of a file's data in a range.
constexpr uint32_t AllocationMap = MakeControlTag("ALCM");
// Defragment a file (the FAT driver's).
constexpr uint32_t Defragment = MakeControlTag("DFRG");
// The security data of an iterator's current entry.
constexpr uint32_t GetSecurity = MakeControlTag("GRSQ");
// Store security data for a named entry of a folder.
constexpr uint32_t SetSecurity = MakeControlTag("SRSQ");
// Give a named entry a new short name (FAT).
constexpr uint32_t SetShortName = MakeControlTag("SSFN");
// Put named files first in the root directory (FAT); accepted only at the
// volume root.
constexpr uint32_t MakeFilesFirst = MakeControlTag("MKFF");
}  // namespace ControlTag

namespace FileSys {

struct AllocatedRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    friend bool operator==(const AllocatedRange&, const AllocatedRange&) = default;
};

struct FileSectorMessage : control_message {
    uint64_t sector = 0;  // answer
    uint8_t reserved = 0;
    FileSectorMessage() : control_message{ControlTag::FileSector} {}
};

struct AllocationMapMessage : control_message {
    uint64_t start = 0;
    uint64_t length = 0;
    std::vector<AllocatedRange> ranges;  // answer
    AllocationMapMessage() : control_message{ControlTag::AllocationMap} {}
};

struct SecurityRequestMessage : control_message {
    std::unique_ptr<uint8_t[]> data;  // answer: a new copy, or null
    uint32_t length = 0;              // answer
    SecurityRequestMessage() : control_message{ControlTag::GetSecurity} {}
};

struct SetSecurityMessage : control_message {
    const char16_t* name = nullptr;
    const void* data = nullptr;
    uint32_t length = 0;
    SetSecurityMessage() : control_message{ControlTag::SetSecurity} {}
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
