// SMBIOS tables built by the tests, and the memory image ("/dev/mem")
// that holds one with its "_DMI_" entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MigrendTest {

struct SmbiosTable {
    std::vector<uint8_t> bytes;
    uint16_t structures = 0;
};

// Appends a structure: its formatted part (type and length byte set here)
// and its strings.
inline void AddStructure(SmbiosTable& t, uint8_t type, std::vector<uint8_t> formatted,
                         const std::vector<std::string>& strings) {
    formatted[0] = type;
    formatted[1] = uint8_t(formatted.size());
    t.bytes.insert(t.bytes.end(), formatted.begin(), formatted.end());
    for (const std::string& s : strings) {
        t.bytes.insert(t.bytes.end(), s.begin(), s.end());
        t.bytes.push_back(0);
    }
    if (strings.empty()) t.bytes.push_back(0);
    t.bytes.push_back(0);
    ++t.structures;
}

inline SmbiosTable SampleTable(bool acpi) {
    SmbiosTable t;
    std::vector<uint8_t> bios(0x18, 0);
    bios[4] = 1;
    bios[5] = 2;
    bios[6] = 0x00;
    bios[7] = 0xE8;  // start segment 0xE800
    bios[8] = 3;
    bios[10] = 0x80;  // PCI
    bios[11] = 0x88;  // flash, boot from CD
    bios[18] = acpi ? 0x03 : 0x02;
    bios[20] = 4;
    bios[21] = 6;
    bios[22] = 0xFF;
    bios[23] = 0xFF;
    AddStructure(t, 0, bios, {"Firmware Maker", "1.2.3", "01/02/2020"});
    std::vector<uint8_t> system(0x1B, 0);
    for (int i = 0; i < 4; ++i) system[4 + i] = uint8_t(1 + i);
    system[24] = 6;  // power switch
    system[25] = 5;
    system[26] = 6;
    AddStructure(t, 1, system, {"Machine Maker", "Model X", "v2", "SN-123", "SKU-9", "Family F"});
    std::vector<uint8_t> board(8, 0);
    for (int i = 0; i < 4; ++i) board[4 + i] = uint8_t(1 + i);
    AddStructure(t, 2, board, {"Board Maker", "Board B", "rev A", "BSN-1"});
    std::vector<uint8_t> box(9, 0);
    box[4] = 1;
    box[5] = 3;
    box[6] = 2;
    box[7] = 3;
    box[8] = 4;
    AddStructure(t, 3, box, {"Box Maker", "box v1", "CSN-7", "Asset 42"});
    AddStructure(t, 127, std::vector<uint8_t>(4, 0), {});
    return t;
}

// The 15-byte legacy entry point of a table at an address.
inline std::string EntryPoint(const SmbiosTable& t, uint32_t address, uint16_t length) {
    std::string e(15, '\0');
    e.replace(0, 5, "_DMI_");
    e[6] = char(length & 0xFF);
    e[7] = char(length >> 8);
    for (int i = 0; i < 4; ++i) e[8 + i] = char((address >> (8 * i)) & 0xFF);
    e[12] = char(t.structures & 0xFF);
    e[13] = char(t.structures >> 8);
    e[14] = 0x26;  // revision 2.6
    uint8_t sum = 0;
    for (char c : e) sum = uint8_t(sum + uint8_t(c));
    e[5] = char(uint8_t(0x100 - sum));
    return e;
}

// A 1 MiB memory image with the entry point and the table.
inline std::string MemoryImage(const SmbiosTable& t, uint32_t entry_at, uint32_t table_at,
                               int64_t stated_length = -1, size_t image_size = 1u << 20) {
    std::string mem(image_size, '\0');
    uint16_t length = uint16_t(stated_length < 0 ? t.bytes.size() : size_t(stated_length));
    std::string e = EntryPoint(t, table_at, length);
    mem.replace(entry_at, e.size(), e);
    if (table_at + t.bytes.size() <= mem.size())
        mem.replace(table_at, t.bytes.size(), std::string(t.bytes.begin(), t.bytes.end()));
    return mem;
}

}  // namespace MigrendTest
