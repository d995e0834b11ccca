#include "file/filesys/ntfs/update_sequence.h"

#include "file/filesys/ntfs/errors.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::PutLe16;

namespace {

// The array's offset and count, checked against the structure's size, so
// that both routines stay inside the buffer.
void CheckArray(const uint8_t* bytes, uint32_t lowest_offset, uint32_t size, uint32_t& offset,
                uint32_t& count) {
    if (size < kUsaStride || size % kUsaStride != 0) Corrupt(COMMON_HERE, "structure size");
    offset = GetLe16(bytes + 4);
    count = GetLe16(bytes + 6);
    if (count != size / kUsaStride + 1) Corrupt(COMMON_HERE, "update-sequence count");
    if (offset < lowest_offset || offset + 2 * count > kUsaStride - 2)
        Corrupt(COMMON_HERE, "update-sequence array offset");
}

}  // namespace

void ApplyUpdateSequence(uint8_t* bytes, uint32_t size) {
    uint32_t offset = 0;
    uint32_t count = 0;
    // Our own images passed the check when they were read or formatted; a
    // failure here is a fault of ours and must not write anything.
    CheckArray(bytes, 0, size, offset, count);
    uint16_t number = uint16_t(GetLe16(bytes + offset) + 1);
    if (number == 0) number = 1;
    PutLe16(bytes + offset, number);
    for (uint32_t j = 1; j < count; ++j) {
        uint8_t* end = bytes + kUsaStride * j - 2;
        PutLe16(bytes + offset + 2 * j, GetLe16(end));
        PutLe16(end, number);
    }
}

void RemoveUpdateSequence(uint8_t* bytes, uint32_t lowest_offset, uint32_t size) {
    uint32_t offset = 0;
    uint32_t count = 0;
    CheckArray(bytes, lowest_offset, size, offset, count);
    const uint16_t number = GetLe16(bytes + offset);
    if (number == 0) Corrupt(COMMON_HERE, "update sequence number 0");
    for (uint32_t j = 1; j < count; ++j) {
        uint8_t* end = bytes + kUsaStride * j - 2;
        if (GetLe16(end) != number) Corrupt(COMMON_HERE, "torn multi-sector write");
        PutLe16(end, GetLe16(bytes + offset + 2 * j));
    }
}

}  // namespace ntfs
