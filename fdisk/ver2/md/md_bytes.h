// Little-endian field access for MD superblock images. Offsets are checked
// against the image size by the callers' fixed layouts (static offsets below
// 4096) or, for the roles table, by the bounds the check has established.
#pragma once

#include "fdisk/ver2/le_bytes.h"

namespace Fdisk::MD {
namespace Bytes = ::Fdisk::LeBytes;
}  // namespace Fdisk::MD
