#include "processor/diskadm/da_names.h"

#include <cstring>

namespace {

constexpr DaFsName kFsNames[] = {
    {"none", DaFs::kNone},       {"reiser4", DaFs::kReiser4},   {"reiser", DaFs::kReiser},
    {"ext2", DaFs::kExt2},       {"ext3", DaFs::kExt3},         {"xfs", DaFs::kXfs},
    {"jfs", DaFs::kJfs},         {"ntfs", DaFs::kNtfs},         {"hpfs", DaFs::kHpfs},
    {"fat16", DaFs::kFat16},     {"fat", DaFs::kFat16},         {"fat32", DaFs::kFat32},
    {"lswap", DaFs::kLinuxSwap}, {nullptr, DaFs::kUnknownCode},
};

}  // namespace

uint32_t da_param_id(const char* name) {
    if (!name) return DaParam::kUnknown;
    for (const DaParamName* p = da_param_names(); p->name; ++p)
        if (std::strcmp(p->name, name) == 0) return p->id;
    return DaParam::kUnknown;
}

const char* da_param_name(uint32_t id) {
    for (const DaParamName* p = da_param_names(); p->name; ++p)
        if (p->id == id) return p->name;
    return nullptr;
}

const DaFsName* da_fs_names() {
    return kFsNames;
}

uint32_t da_fs_code(const char* name) {
    if (!name) return DaFs::kUnknownCode;
    for (const DaFsName* p = kFsNames; p->name; ++p)
        if (std::strcmp(p->name, name) == 0) return p->code;
    return DaFs::kUnknownCode;
}

const char* da_fs_name(uint32_t code) {
    for (const DaFsName* p = kFsNames; p->name; ++p)
        if (p->code == code) return p->name;
    return nullptr;
}

bool da_is_fat_type(uint32_t code) {
    return code == DaFs::kFat16 || code == DaFs::kFat32;
}

bool da_fs_types_compatible(uint32_t a, uint32_t b) {
    auto family = [](uint32_t c) -> int {
        switch (c) {
            case DaFs::kExt2:
            case DaFs::kExt3:
                return 1;
            case DaFs::kFat16:
            case DaFs::kFat32:
                return 2;
            case DaFs::kNone:
            case DaFs::kReiser:
            case DaFs::kJfs:
            case DaFs::kNtfs:
            case DaFs::kLinuxSwap:
                return 10 + int(c);
            default:
                return -1;  // reiser4, xfs, hpfs and unknown codes match nothing
        }
    };
    const int fa = family(a);
    return fa >= 0 && fa == family(b);
}
