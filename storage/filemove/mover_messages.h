// The control messages that carry what the attribute and mode operations of
// the directory interface do not: security data, compression and
// encryption marks, and the allocated ranges of a file. The blocks a
// receiver hands out are allocated with malloc; whoever receives one frees
// it with free.
#pragma once

#include <cstdint>

#include "file/file_object.h"

namespace ControlTag {
constexpr uint32_t GetSecurity = MakeControlTag("GRSQ");
constexpr uint32_t SetSecurity = MakeControlTag("SRSQ");
constexpr uint32_t Compress = MakeControlTag("CMPR");
constexpr uint32_t Encrypt = MakeControlTag("CRPT");
constexpr uint32_t AllocatedRanges = MakeControlTag("ALCM");
}  // namespace ControlTag

// "GRSQ" to an iterator: the entry's security data, or nothing.
struct GetSecurityMessage : control_message {
    uint8_t* block = nullptr;  // out
    uint32_t length = 0;       // out
    GetSecurityMessage() : control_message{ControlTag::GetSecurity} {}
};

// "SRSQ" to a folder: the named entry takes the security data.
struct SetSecurityMessage : control_message {
    const char16_t* name = nullptr;
    const uint8_t* block = nullptr;
    uint32_t length = 0;
    SetSecurityMessage() : control_message{ControlTag::SetSecurity} {}
};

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

// "ALCM" to a file: block of a u32 range count, then that many (u64 start,
// u64 length) pairs in bytes, little-endian.
struct AllocatedRangesMessage : control_message {
    uint32_t reserved[4] = {0, 0, 0, 0};
    uint8_t* block = nullptr;  // out
    uint32_t length = 0;       // out: the block's length in bytes
    AllocatedRangesMessage() : control_message{ControlTag::AllocatedRanges} {}
};

// Whether an answered range block says the file of this size has holes: at
// least one range, and not a single range from 0 covering the file. The
// block is untrusted; a damaged one counts as "no answer" (false).
bool RangesShowHoles(const uint8_t* block, uint32_t length, uint64_t file_size);
