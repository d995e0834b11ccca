// The Reiser4 superblock reader, bitmap load and journal check as a fuzz
// target: the bytes are the volume from its master superblock (byte
// 65536) on; every read must end in the processor's own refusal or in a
// result, never in a crash, a hang or a write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int Reiser4Volume(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
