// The control messages that carry what the attribute and mode operations of
// the directory interface do not: compression and encryption marks here;
// security data ("GRSQ", "SRSQ") and the allocated ranges of a file
// ("ALCM") in the layouts the file-system drivers answer
// (file/volume_requests.h).
#pragma once

#include <cstdint>
#include <vector>

#include "file/file_object.h"
#include "file/volume_requests.h"

namespace ControlTag {
constexpr uint32_t Compress = MakeControlTag("CMPR");
constexpr uint32_t Encrypt = MakeControlTag("CRPT");
}  // namespace ControlTag

// "CMPR" to a file or folder.
struct CompressMessage : control_message {
    uint8_t on = 1;
    CompressMessage() : control_message{ControlTag::Compress} {}
};

// "CRPT" to a folder, for one of its entries.
struct EncryptMessage : control_message {
    const char16_t* name = nullptr;
    uint8_t on = 1;
    EncryptMessage() : control_message{ControlTag::Encrypt} {}
};

// Whether the allocated ranges a volume answered for a file of this size
// show holes: at least one range, and not a single range from 0 covering
// the file (no answer, or no range at all, counts as none).
bool RangesShowHoles(const std::vector<FileSys::AllocatedRange>& ranges, uint64_t file_size);
