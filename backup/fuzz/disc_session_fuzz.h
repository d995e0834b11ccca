// The fuzz target over previous sessions of a disc: the input is the disc
// from sector 16 on (the sixteen zero sectors before the descriptors are
// implied), read back as the session at sector 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace backupmedia::Fuzz {

int DiscSession(const uint8_t* data, size_t size);
// The same read by a builder in UDF mode, which takes the UDF tree of a
// session that has one.
int DiscSessionUdf(const uint8_t* data, size_t size);

}  // namespace backupmedia::Fuzz
