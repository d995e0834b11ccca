// The NTFS processor's record parsing as a fuzz target: arbitrary bytes as
// an MFT record (validated, attributes walked, run lists decoded, counted
// and stored, a resident attribute list enumerated, index nodes checked)
// must be read or refused with a processor error; anything else is a
// fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int NtfsRecord(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
