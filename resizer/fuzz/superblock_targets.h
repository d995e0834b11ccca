// The superblock readers of the swap, HPFS and XFS processors (with the
// XFS free-space walk) as a fuzz target: the bytes are a volume; every
// read must end in the processor's own refusal or in a result, never in a
// crash, a hang or a write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int SuperblockVolume(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
