#include "fdisk/ver2/part_types.h"

#include <initializer_list>

namespace Fdisk {

namespace {
bool OneOf(uint32_t t, std::initializer_list<uint32_t> set) {
    for (uint32_t v : set)
        if (t == v) return true;
    return false;
}
}  // namespace

bool IsExtendedType(uint32_t t) { return OneOf(t, {0x05, 0x0F, 0x85}); }
bool IsFat16Type(uint32_t t) { return OneOf(t, {0x01, 0x04, 0x06}); }
bool IsFat16OrLbaType(uint32_t t) { return IsFat16Type(t) || t == 0x0E; }
bool IsFat32Type(uint32_t t) { return OneOf(t, {0x0B, 0x0C}); }
bool IsFatType(uint32_t t) { return IsFat16OrLbaType(t) || IsFat32Type(t); }
bool IsFatOrNtfsType(uint32_t t) { return IsFatType(t) || t == 0x07; }
bool IsFat16OrNtfsType(uint32_t t) { return IsFat16Type(t) || t == 0x07; }
bool IsLbaType(uint32_t t) { return OneOf(t, {0x0E, 0x0C, 0x0F}); }
bool IsSpecialType(uint32_t t) { return OneOf(t, {0x05, 0x0F, 0x12, 0x84, 0xA0, 0xDE, 0xFE}); }
bool IsQnxType(uint32_t t) { return OneOf(t, {0x4D, 0x4E, 0x4F}); }
bool IsForeignSchemeType(uint32_t t) { return OneOf(t, {0x42, 0x44, 0x54, 0x55, 0xEE}); }

bool IsDataType(uint32_t t, bool exclude_foreign) {
    return t != 0 && !IsExtendedType(t) && !(exclude_foreign && IsForeignSchemeType(t));
}

bool IsCompatibleType(uint32_t a, uint32_t b) {
    return a == b || (IsFat16OrLbaType(a) && IsFat16OrLbaType(b)) ||
           (IsFat32Type(a) && IsFat32Type(b));
}

bool IsSameFamilyType(uint32_t a, uint32_t b) { return a == b || (IsFatType(a) && IsFatType(b)); }

}  // namespace Fdisk
