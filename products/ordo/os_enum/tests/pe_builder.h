// Small Windows executables with a version resource, laid out by hand after
// the published PE/COFF format, for the version reader and its fuzz seeds:
// a well-formed PE32 or PE32+ file, and the hostile shapes it must refuse.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace BootTest {

struct PeShape {
    bool plus = false;  // PE32+ (optional header magic 0x20B)
    uint32_t major = 5, minor = 1;
    // The resource directory starts this far into .rsrc (0: at its start).
    uint32_t resource_offset = 0;
    // Raw size of .rsrc (its virtual size stays 0x1000).
    uint32_t rsrc_raw = 0x200;
    // The version data lies in .data instead of .rsrc.
    bool data_elsewhere = false;
    uint16_t root_ids = 1;        // id entries of the root directory
    uint32_t root_first_id = 16;  // id of its first entry
    uint16_t sections = 2;        // number of sections claimed
    uint32_t cut_at = 0;          // file cut to this length (0: whole)
};

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Sections: .rsrc at RVA 0x1000 (file 0x400), .data at RVA 0x2000 (file
// 0x800, 0x200 bytes). The resource tree: root (id 16) -> (id 1) -> (0x409)
// -> data entry -> VS_VERSIONINFO with the fixed information at its 40th
// byte.
inline std::vector<uint8_t> BuildPe(const PeShape& s) {
    std::vector<uint8_t> b(0xA00, 0);
    b[0] = 'M';
    b[1] = 'Z';
    const uint32_t e = 0x80;
    Put32(b, 0x3C, e);
    b[e] = 'P';
    b[e + 1] = 'E';
    Put16(b, e + 4, s.plus ? 0x8664 : 0x14C);
    Put16(b, e + 6, s.sections);
    const uint32_t optional_size = s.plus ? 0xF0 : 0xE0;
    Put16(b, e + 0x14, optional_size);
    Put16(b, e + 0x18, s.plus ? 0x20B : 0x10B);
    const uint32_t rsrc_rva = 0x1000, rsrc_file = 0x400;
    const uint32_t dir_rva = rsrc_rva + s.resource_offset;
    Put32(b, e + (s.plus ? 0x98 : 0x88), dir_rva);
    Put32(b, e + (s.plus ? 0x9C : 0x8C), 0x100);
    const uint32_t table = e + 0x18 + optional_size;
    auto section = [&](uint32_t i, const char* name, uint32_t vsize, uint32_t va, uint32_t raw,
                       uint32_t ptr) {
        const size_t at = table + i * 40;
        std::memcpy(&b[at], name, std::strlen(name));
        Put32(b, at + 8, vsize);
        Put32(b, at + 12, va);
        Put32(b, at + 16, raw);
        Put32(b, at + 20, ptr);
    };
    section(0, ".rsrc", 0x1000, rsrc_rva, s.rsrc_raw, rsrc_file);
    section(1, ".data", 0x1000, 0x2000, 0x200, 0x800);
    // The tree, at the file place its directory address names.
    const uint32_t t = rsrc_file + s.resource_offset;
    Put16(b, t + 14, s.root_ids);
    Put32(b, t + 16, s.root_first_id);
    Put32(b, t + 20, 0x80000018u);
    Put16(b, t + 0x18 + 14, 1);
    Put32(b, t + 0x18 + 16, 1);
    Put32(b, t + 0x18 + 20, 0x80000030u);
    Put16(b, t + 0x30 + 14, 1);
    Put32(b, t + 0x30 + 16, 0x409);
    Put32(b, t + 0x30 + 20, 0x48);
    const uint32_t data_rva = s.data_elsewhere ? 0x2000 : dir_rva + 0x60;
    const uint32_t data_file = s.data_elsewhere ? 0x800 : t + 0x60;
    Put32(b, t + 0x48, data_rva);
    Put32(b, t + 0x4C, 0x5C);
    // VS_VERSIONINFO: length, value length, type, key, padding, fixed info.
    Put16(b, data_file, 0x5C);
    Put16(b, data_file + 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (size_t i = 0; i < 15; ++i) Put16(b, data_file + 6 + 2 * i, key[i]);
    const uint32_t fixed = data_file + 40;
    Put32(b, fixed, 0xFEEF04BDu);
    Put32(b, fixed + 4, 0x10000);
    Put32(b, fixed + 8, (s.major << 16) | s.minor);
    Put32(b, fixed + 12, 0x0A280000u);
    if (s.cut_at) b.resize(s.cut_at);
    return b;
}

}  // namespace BootTest
