// Error numbers of the file holders (facility 0x0013). One number, one
// meaning.
#pragma once

#include <cstdint>

namespace Processor::Err {

// An output holder was asked about its item (name, times, size...) or to
// list its folder: it can only be written to.
constexpr uint32_t HolderWriteOnly = 0x130001;
// An input holder was asked about an item its folder no longer has.
constexpr uint32_t HolderItemGone = 0x130002;

}  // namespace Processor::Err
