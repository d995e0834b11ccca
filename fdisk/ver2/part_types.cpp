#include "fdisk/ver2/part_types.h"

#include "storage/part_types.h"

namespace Fdisk {

namespace {
// A one-byte type in the class; a wider value is in none.
bool In(uint32_t t, bool (*in_class)(uint8_t)) {
    return t <= 0xFF && in_class(uint8_t(t));
}
struct KnownGptType {
    const char* guid;
    uint8_t type;
    const char16_t* name;
};
constexpr KnownGptType kKnownGptTypes[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", 0xEF, u"EFI system partition"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", 0x07, u"Basic data partition"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", 0x83, u"Linux filesystem"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", 0x82, u"Linux swap"},
};
constexpr const KnownGptType& kBasicData = kKnownGptTypes[1];
}  // namespace

uint8_t GptTypeByte(const std::string& type_guid_text) {
    for (const KnownGptType& k : kKnownGptTypes)
        if (type_guid_text == k.guid) return k.type;
    return 0;
}

GptTypeOfByte GptTypeForByte(uint8_t type) {
    for (const KnownGptType& k : kKnownGptTypes)
        if (type == k.type) return {k.guid, k.name};
    return {kBasicData.guid, kBasicData.name};
}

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
