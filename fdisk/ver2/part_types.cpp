#include "fdisk/ver2/part_types.h"

#include "storage/part_types.h"

namespace Fdisk {

namespace {
// A one-byte type in the class; a wider value is in none.
bool In(uint32_t t, bool (*in_class)(uint8_t)) {
    return t <= 0xFF && in_class(uint8_t(t));
}
}  // namespace

bool IsExtendedType(uint32_t t) {
    return In(t, PartTypes::IsAnyExtended);
}
bool IsFat16Type(uint32_t t) {
    return In(t, PartTypes::IsFat1216ByCylinders);
}
bool IsFat16OrLbaType(uint32_t t) {
    return In(t, PartTypes::IsFat1216);
}
bool IsFat32Type(uint32_t t) {
    return In(t, PartTypes::IsFat32);
}
bool IsFatType(uint32_t t) {
    return In(t, PartTypes::IsFat);
}
bool IsFatOrNtfsType(uint32_t t) {
    return In(t, PartTypes::IsFatOrNtfs);
}
bool IsFat16OrNtfsType(uint32_t t) {
    return IsFat16Type(t) || In(t, PartTypes::IsNtfs);
}
bool IsLbaType(uint32_t t) {
    return In(t, PartTypes::IsLba);
}
bool IsSpecialType(uint32_t t) {
    return In(t, PartTypes::IsSpecial);
}
bool IsQnxType(uint32_t t) {
    return In(t, PartTypes::IsQnx);
}
bool IsForeignSchemeType(uint32_t t) {
    return In(t, PartTypes::IsLayoutHiding);
}

bool IsDataType(uint32_t t, bool exclude_foreign) {
    return t != PartTypes::kEmpty && !IsExtendedType(t) &&
           !(exclude_foreign && IsForeignSchemeType(t));
}

bool IsCompatibleType(uint32_t a, uint32_t b) {
    return a == b || (a <= 0xFF && b <= 0xFF && PartTypes::Compatible(uint8_t(a), uint8_t(b)));
}

bool IsSameFamilyType(uint32_t a, uint32_t b) {
    return a == b || (a <= 0xFF && b <= 0xFF && PartTypes::SameFamily(uint8_t(a), uint8_t(b)));
}

}  // namespace Fdisk
