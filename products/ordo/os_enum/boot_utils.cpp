#include "products/ordo/os_enum/boot_utils.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "file/dir.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/ordo/trace_scope.h"
#include "storage/stddisk.h"

namespace ordo {

namespace P = DaParam;

namespace {
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
}  // namespace

bool text_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

int64_t find_text_nocase(std::string_view s, std::string_view sub) {
    if (sub.size() > s.size()) return -1;
    for (size_t i = 0; i + sub.size() <= s.size(); ++i)
        if (text_equal(s.substr(i, sub.size()), sub)) return int64_t(i);
    return -1;
}

bool find_text(const uint8_t* buffer, const char* text, size_t length) {
    size_t n = std::strlen(text);
    if (n > length) return false;
    for (size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(buffer + i, text, n) == 0) return true;
    return false;
}

void take_between(std::string& s, char ch) {
    size_t a = s.find(ch);
    if (a == std::string::npos) return;
    size_t b = s.find(ch, a + 1);
    if (b == std::string::npos) return;
    s = s.substr(a + 1, b - a - 1);
}

std::u16string take_between(std::u16string s, char16_t ch) {
    size_t a = s.find(ch);
    if (a == std::u16string::npos) return s;
    size_t b = s.find(ch, a + 1);
    if (b == std::u16string::npos) return s;
    return s.substr(a + 1, b - a - 1);
}

std::string path_to_text(const std::u16string& path) {
    // Paths of the boot files are ASCII; anything else becomes '?', which
    // matches nothing.
    std::string out;
    out.reserve(path.size());
    for (char16_t c : path) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

std::u16string text_to_path(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(char16_t(uint8_t(c)));
    return out;
}

bool path_equal_nocase(const std::u16string& a, const std::u16string& b) {
    return text_equal(path_to_text(a), path_to_text(b));
}

bool is_grub_stage1(const uint8_t* mbr) {
    for (size_t i = 0x48; i + 5 <= 0x1BE; ++i)
        if (std::memcmp(mbr + i, "GRUB ", 5) == 0) return true;
    return false;
}

uint32_t classify_loader_mbr(da_value disk, const uint8_t* mbr) {
    trace_scope scope("classify_loader_mbr");
    constexpr uint32_t kLinuxMbr = 47, kAspLinuxMbr = 48, kNone = 51;
    if (mbr[0x1FE] != 0x55 || mbr[0x1FF] != 0xAA) return kNone;
    if (find_text(mbr, "LILO", 0x1BE) || is_grub_stage1(mbr)) return kLinuxMbr;
    const uint64_t t = Processor::Bytes::GetLe32(mbr + 0x1AA);
    da_set_param(P::kCurDisk, disk);
    da_set_param(P::kHolder, 0);
    da_value chosen = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        da_set_param(P::kNextDisk, 0);
        da_value h = da_get_param(P::kHolder);
        if (!h) return kNone;
        if (!da_get_param(P::kId) || !da_get_param(P::kDiskHasBiosNum)) continue;
        uint64_t b = da_get_param(P::kBegin), s = da_get_param(P::kSize);
        if (t == b) return kNone;
        if (b < t && t - b < s) {
            chosen = h;
            break;
        }
    }
    if (!chosen) return kNone;
    auto* device = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
    if (!device || device->SectorSize() != 512) return kNone;
    uint8_t sector[512];
    if (device->Read(t, sector, 1).Failed()) return kNone;
    const uint64_t f = da_get_param(P::kFs);
    size_t area = f == 9 ? 0x1C0 : f == 10 ? 0x1A4 : f == 7 ? 0x1AE : 512;
    const uint8_t* code = sector + 512 - area;
    if (find_text(code, "TRIMVEX SYS", area)) return kNone;
    if (find_text(code, "Non-system disk, press any key...", area)) return kAspLinuxMbr;
    return kNone;
}

namespace {

struct section {
    uint32_t virtual_size, virtual_address, raw_size, raw_offset;
};

// Reads relative to a base, under a limit (one past the last readable
// relative offset).
struct bounded_reader {
    const byte_reader& read;
    uint64_t base = 0;
    std::optional<uint64_t> limit;

    bool get(uint64_t offset, void* buffer, uint32_t n) const {
        if (limit && (offset > *limit || *limit - offset < n)) return false;
        return read(base + offset, buffer, n);
    }
    bool u16(uint64_t offset, uint32_t& out) const {
        uint8_t b[2];
        if (!get(offset, b, 2)) return false;
        out = Processor::Bytes::GetLe16(b);
        return true;
    }
    bool u32(uint64_t offset, uint32_t& out) const {
        uint8_t b[4];
        if (!get(offset, b, 4)) return false;
        out = Processor::Bytes::GetLe32(b);
        return true;
    }
};

// Points the reader at the section holding the address: base at the
// address, limit at the end of that section's raw data. False when no
// section holds it or its raw data ends before it.
bool enter_section(const std::vector<section>& sections, uint32_t address, bounded_reader& r) {
    for (const section& s : sections) {
        if (address < s.virtual_address || address - s.virtual_address >= s.virtual_size) continue;
        uint32_t into = address - s.virtual_address;
        if (into >= s.raw_size) return false;
        r.base = uint64_t(s.raw_offset) + into;
        r.limit = uint64_t(s.raw_size) - into;
        return true;
    }
    return false;
}

// The chosen entry of a resource directory at `dir`: by id (id entries
// only), or the first subdirectory, or the first data entry.
enum class pick { id16, first_directory, first_data };
bool choose_entry(const bounded_reader& r, uint32_t dir, pick how, uint32_t& out) {
    uint32_t named = 0, ids = 0;
    if (!r.u16(uint64_t(dir) + 12, named) || !r.u16(uint64_t(dir) + 14, ids)) return false;
    uint32_t first = how == pick::id16 ? named : 0;
    for (uint32_t i = first; i < named + ids; ++i) {
        uint64_t at = uint64_t(dir) + 16 + uint64_t(i) * 8;
        uint32_t name = 0, offset = 0;
        if (!r.u32(at, name) || !r.u32(at + 4, offset)) return false;
        const bool subdirectory = (offset & 0x80000000u) != 0;
        bool take = how == pick::id16              ? name == 16
                    : how == pick::first_directory ? subdirectory
                                                   : !subdirectory;
        if (!take) continue;
        if (how == pick::id16 && !subdirectory) return false;
        out = offset & 0x7FFFFFFFu;
        return true;
    }
    return false;
}

}  // namespace

bool read_version_resource(const byte_reader& read, uint32_t& major, uint32_t& minor) {
    bounded_reader r{read, 0, std::nullopt};
    uint32_t mz = 0, e = 0, pe = 0, count = 0, optional_size = 0, magic = 0, resources = 0;
    if (!r.u16(0, mz) || mz != 0x5A4D || !r.u32(0x3C, e)) return false;
    if (!r.u16(e, pe) || pe != 0x4550 || !r.u16(uint64_t(e) + 6, count) || count == 0) return false;
    if (!r.u16(uint64_t(e) + 0x14, optional_size) || !r.u16(uint64_t(e) + 0x18, magic))
        return false;
    if (magic != 0x10B && magic != 0x20B) return false;
    if (!r.u32(uint64_t(e) + (magic == 0x10B ? 0x88 : 0x98), resources) || resources == 0)
        return false;
    std::vector<section> sections;
    const uint64_t table = uint64_t(e) + 0x18 + optional_size;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t at = table + uint64_t(i) * 40;
        section s{};
        if (!r.u32(at + 8, s.virtual_size) || !r.u32(at + 0xC, s.virtual_address) ||
            !r.u32(at + 0x10, s.raw_size) || !r.u32(at + 0x14, s.raw_offset))
            return false;
        sections.push_back(s);
    }
    if (!enter_section(sections, resources, r)) return false;
    uint32_t current = 0;
    if (!choose_entry(r, current, pick::id16, current) ||
        !choose_entry(r, current, pick::first_directory, current) ||
        !choose_entry(r, current, pick::first_data, current))
        return false;
    uint32_t data = 0;
    if (!r.u32(current, data)) return false;
    if (!enter_section(sections, data, r)) return false;
    uint8_t head[200];
    uint32_t n = uint32_t(*r.limit < sizeof head ? *r.limit : sizeof head);
    if (!r.get(0, head, n)) return false;
    for (uint32_t i = 0; i + 4 <= n && i < 200; i += 4) {
        if (Processor::Bytes::GetLe32(head + i) != 0xFEEF04BDu) continue;
        uint8_t fixed[52];
        if (!r.get(i, fixed, sizeof fixed)) return false;
        uint32_t v = Processor::Bytes::GetLe32(fixed + 8);
        major = v >> 16;
        minor = v & 0xFFFF;
        return true;
    }
    return false;
}

bool read_file_version(i_dir* folder, const std::u16string& name, uint32_t& major,
                       uint32_t& minor) {
    trace_scope scope("read_file_version");
    if (!folder) return false;
    std::unique_ptr<si_file> stream(folder->OpenFile(name.c_str(), false));
    folder->ResetError();
    auto* file = dynamic_cast<ri_file*>(stream.get());
    if (!file || file->Failed()) return false;
    const int64_t size = file->GetSize();
    if (size < 0 || file->Failed()) return false;
    byte_reader read = [&](uint64_t offset, void* buffer, uint32_t n) {
        if (offset > uint64_t(size) || uint64_t(size) - offset < n) return false;
        if (file->SeekSet(int64_t(offset)) != int64_t(offset) || file->Failed()) return false;
        uint32_t got = 0;
        file->Read(buffer, n, got);
        return file->Succeeded() && got == n;
    };
    return read_version_resource(read, major, minor);
}

}  // namespace ordo
