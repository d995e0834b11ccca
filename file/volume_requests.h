// The control requests a volume's files, folders and iterators answer for
// the file-system drivers' callers above the file layer (the mover between
// volumes among them): a file's allocated ranges, an entry's security data.
// One layout per tag, shared by who asks and who answers: a request built
// to another layout under the same tag would be answered into the wrong
// fields. Memory-only records: pointers are pointer-sized, offsets 64-bit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/control_codes.h"
#include "file/file_object.h"

namespace ControlTag {
// The allocation map of a file's data in a range.
constexpr uint32_t AllocationMap = MakeControlTag("ALCM");
// The security data of an iterator's current entry.
constexpr uint32_t GetSecurity = MakeControlTag("GRSQ");
// Store security data for a named entry of a folder.
constexpr uint32_t SetSecurity = MakeControlTag("SRSQ");
}  // namespace ControlTag

namespace FileSys {

struct AllocatedRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    friend bool operator==(const AllocatedRange&, const AllocatedRange&) = default;
};

// To a file: the allocated byte ranges of its data within [start, start +
// length), cut to its size, ascending.
struct AllocationMapMessage : control_message {
    uint64_t start = 0;
    uint64_t length = 0;
    std::vector<AllocatedRange> ranges;  // answer
    AllocationMapMessage() : control_message{ControlTag::AllocationMap} {}
};

// To an iterator: its current entry's security data.
struct SecurityRequestMessage : control_message {
    std::unique_ptr<uint8_t[]> data;  // answer: a new copy, or null
    uint32_t length = 0;              // answer
    SecurityRequestMessage() : control_message{ControlTag::GetSecurity} {}
};

// To a folder: the named entry takes the security data.
struct SetSecurityMessage : control_message {
    const char16_t* name = nullptr;
    const void* data = nullptr;
    uint32_t length = 0;
    SetSecurityMessage() : control_message{ControlTag::SetSecurity} {}
};

}  // namespace FileSys
