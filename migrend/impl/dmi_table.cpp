#include "migrend/impl/dmi_table.h"

#include <memory>

#include "file/posix_dir.h"
#include "processor/byte_order.h"
#include "processor/platform.h"

namespace Migrend {

namespace {

struct FlagKey {
    const char* name;
    uint8_t type, offset, bit;
};
struct StringKey {
    const char* name;
    uint8_t type, offset;
};
struct NumberKey {
    const char* name;
    uint8_t type, offset, size;
};

// Type 0 is the BIOS information: offsets 10 and 11 its characteristics,
// 18 the first characteristics extension byte.
constexpr FlagKey kFlags[] = {
    {"isa", 0, 10, 4},    {"mca", 0, 10, 5},    {"eisa", 0, 10, 6}, {"pci", 0, 10, 7},
    {"pcmcia", 0, 11, 0}, {"pnp", 0, 11, 1},    {"apm", 0, 11, 2},  {"flash", 0, 11, 3},
    {"vesa", 0, 11, 5},   {"bootcd", 0, 11, 7}, {"acpi", 0, 18, 0}, {"usblegacy", 0, 18, 1},
    {"agp", 0, 18, 2},
};
constexpr StringKey kStrings[] = {
    {"bios_vendor", 0, 4},   {"bios_version", 0, 5},  {"bios_release", 0, 8},
    {"system_vendor", 1, 4}, {"system_name", 1, 5},   {"system_version", 1, 6},
    {"system_serial", 1, 7}, {"system_sku", 1, 25},   {"system_family", 1, 26},
    {"board_vendor", 2, 4},  {"board_product", 2, 5}, {"board_version", 2, 6},
    {"board_serial", 2, 7},  {"box_vendor", 3, 4},    {"box_version", 3, 6},
    {"box_serial", 3, 7},    {"box_asset", 3, 8},
};
constexpr NumberKey kNumbers[] = {
    {"bios_start", 0, 6, 2},
    {"bios_major", 0, 20, 1},
    {"bios_minor", 0, 21, 1},
    {"embedded_controller_major", 0, 22, 1},
    {"embedded_controller_minor", 0, 23, 1},
    {"wake_up_type", 1, 24, 1},
};

template <class Key, size_t N>
const Key* FindKey(const Key (&keys)[N], const std::string& name) {
    for (const Key& k : keys)
        if (name == k.name) return &k;
    return nullptr;
}

constexpr uint64_t kAreaStart = 0xF0000;
constexpr size_t kAreaSize = 0x10000;
constexpr size_t kEntrySize = 15;

}  // namespace

void DmiTable::Assign(std::vector<uint8_t> table, uint16_t structures) {
    attempted_ = true;
    table_ = std::move(table);
    structures_ = table_.empty() ? 0 : structures;
}

void DmiTable::EnsureLoaded() {
    if (!attempted_) Load();
}

void DmiTable::Load() {
    attempted_ = true;
    table_.clear();
    structures_ = 0;
    const std::string path = Platform::Path("/dev/mem");
    size_t slash = path.rfind('/');
    posix_dir dev(path.substr(0, slash));
    std::u16string name(path.begin() + std::ptrdiff_t(slash + 1), path.end());
    std::unique_ptr<ri_file> mem(dev.OpenFile(name.c_str(), false));
    if (!mem) return;
    // The whole BIOS area in one read; an entry point must lie wholly in
    // what came.
    std::vector<uint8_t> area(kAreaSize);
    if (mem->SeekSet(int64_t(kAreaStart)) != int64_t(kAreaStart) || mem->Failed()) return;
    uint32_t count = 0;
    mem->Read(area.data(), uint32_t(area.size()), count);
    if (mem->Failed()) return;
    for (size_t at = 0; at + kEntrySize <= count; ++at) {
        const uint8_t* e = area.data() + at;
        if (e[0] != '_' || e[1] != 'D' || e[2] != 'M' || e[3] != 'I' || e[4] != '_') continue;
        uint8_t sum = 0;
        for (size_t i = 0; i < kEntrySize; ++i) sum = uint8_t(sum + e[i]);
        if (sum != 0) continue;
        const uint16_t structures = Processor::Bytes::GetLe16(e + 12);
        const uint16_t length = Processor::Bytes::GetLe16(e + 6);
        const uint32_t address = Processor::Bytes::GetLe32(e + 8);
        std::vector<uint8_t> table(length);
        if (mem->SeekSet(int64_t(address)) != int64_t(address) || mem->Failed()) {
            mem->ResetError();
            continue;
        }
        i_file::ReadExact(mem.get(), table.data(), length);
        if (mem->Failed() || length == 0) {
            mem->ResetError();
            continue;
        }
        table_ = std::move(table);
        structures_ = structures;
        return;
    }
}

bool DmiTable::FindStructure(uint8_t type, Structure& found) const {
    size_t pos = 0;
    const size_t end = table_.size();
    for (uint32_t n = 0; n < structures_ && pos + 2 <= end; ++n) {
        const size_t formatted = table_[pos + 1];
        // A formatted part shorter than its own header or past the table's
        // end: the walk cannot go on.
        if (formatted < 2 || pos + formatted > end) return false;
        size_t strings = pos + formatted;
        size_t strings_end = end;
        size_t next = end;
        for (size_t i = strings; i + 1 < end; ++i) {
            if (table_[i] == 0 && table_[i + 1] == 0) {
                strings_end = i + 1;
                next = i + 2;
                break;
            }
        }
        if (table_[pos] == type) {
            found = {pos, formatted, strings_end};
            return true;
        }
        pos = next;
    }
    return false;
}

bool DmiTable::GetFlag(const std::string& key, bool& value) {
    EnsureLoaded();
    const FlagKey* k = FindKey(kFlags, key);
    Structure s;
    if (!k || !FindStructure(k->type, s)) return false;
    if (k->offset >= s.formatted || s.start + k->offset >= table_.size()) return false;
    value = (table_[s.start + k->offset] >> k->bit) & 1;
    return true;
}

bool DmiTable::GetString(const std::string& key, std::string& value) {
    EnsureLoaded();
    const StringKey* k = FindKey(kStrings, key);
    Structure s;
    if (!k || !FindStructure(k->type, s)) return false;
    if (k->offset >= s.formatted || s.start + k->offset >= table_.size()) return false;
    const uint8_t number = table_[s.start + k->offset];
    if (number == 0) {
        value.clear();
        return true;
    }
    size_t at = s.start + s.formatted;
    for (uint8_t i = 1;; ++i) {
        size_t zero = at;
        while (zero < s.strings_end && table_[zero] != 0) ++zero;
        // A string must end with its zero inside the set.
        if (zero >= s.strings_end && (zero >= table_.size() || table_[zero] != 0)) return false;
        if (zero == at) return false;  // the set ended
        if (i == number) {
            value.assign(reinterpret_cast<const char*>(table_.data() + at), zero - at);
            return true;
        }
        at = zero + 1;
        if (at >= s.strings_end) return false;
    }
}

bool DmiTable::GetNumber(const std::string& key, uint32_t& value) {
    EnsureLoaded();
    const NumberKey* k = FindKey(kNumbers, key);
    Structure s;
    if (!k || !FindStructure(k->type, s)) return false;
    if (size_t(k->offset) + k->size > s.formatted || s.start + k->offset + k->size > table_.size())
        return false;
    uint32_t v = 0;
    for (uint8_t i = 0; i < k->size; ++i) v |= uint32_t(table_[s.start + k->offset + i]) << (8 * i);
    value = v;
    return true;
}

}  // namespace Migrend
