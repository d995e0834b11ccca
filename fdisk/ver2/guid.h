// The 16-byte GUID value of GPT, LDM and property bags: its first 32-bit
// field and its two 16-bit fields are kept little-endian, as GPT and LDM
// store them. A new one is all zero; copies compare byte for byte.
//
// The runtime has no GUID type of its own yet; this is the least the
// partition manager needs. It carries the runtime's name so that it can be
// replaced by the runtime's type without touching its users.
#pragma once

#include <cstdint>
#include <cstring>

#include "processor/byte_order.h"

namespace Common {

struct LittleEndian {};

template <class Order>
struct GuidTemplate;

template <>
struct GuidTemplate<LittleEndian> {
    uint8_t bytes[16] = {};

    static GuidTemplate FromBytes(const uint8_t* src) {
        GuidTemplate g;
        std::memcpy(g.bytes, src, 16);
        return g;
    }
    uint32_t Data1() const { return Processor::Bytes::GetLe32(bytes); }
    uint16_t Data2() const { return Processor::Bytes::GetLe16(bytes + 4); }
    uint16_t Data3() const { return Processor::Bytes::GetLe16(bytes + 6); }
    bool IsZero() const {
        for (uint8_t b : bytes)
            if (b) return false;
        return true;
    }

    friend bool operator==(const GuidTemplate& a, const GuidTemplate& b) {
        return std::memcmp(a.bytes, b.bytes, 16) == 0;
    }
};

}  // namespace Common

namespace Fdisk {
using Guid = Common::GuidTemplate<Common::LittleEndian>;
}
