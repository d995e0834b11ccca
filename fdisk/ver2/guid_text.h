// The text form of a partition-manager GUID, as the runtime writes
// identifiers ("03020100-0504-0706-0809-0A0B0C0D0E0F").
#pragma once

#include <cstring>
#include <string>

#include "fdisk/ver2/guid.h"
#include "processor/utilities_guid.h"

namespace Fdisk {

inline std::string GuidText(const Guid& guid) {
    Processor::Guid g;
    std::memcpy(g.bytes, guid.bytes, sizeof g.bytes);
    return FormatGuid(g);
}

}  // namespace Fdisk
