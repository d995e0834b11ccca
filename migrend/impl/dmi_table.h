// The SMBIOS structure table (DMI) of the BIOS memory area, read from
// /dev/mem (through the platform module), with a fixed set of named facts.
// Every lookup stays inside both the structure's formatted part and the
// table: a damaged length byte or string number is "not found".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Migrend {

class DmiTable {
public:
    // Loads on the first lookup, at most once.
    bool GetFlag(const std::string& key, bool& value);
    bool GetString(const std::string& key, std::string& value);
    bool GetNumber(const std::string& key, uint32_t& value);

    // Searches 0xF0000..0xFFFFF of /dev/mem for a "_DMI_" entry point (at any
    // byte address, sum of its 15 bytes zero) whose table reads in full.
    void Load();
    // Takes a table as given (the entry point's structure count).
    void Assign(std::vector<uint8_t> table, uint16_t structures);
    bool Loaded() const { return !table_.empty(); }

private:
    struct Structure {
        size_t start = 0;
        size_t formatted = 0;    // length of the formatted part
        size_t strings_end = 0;  // end of the string set (its double zero or the table end)
    };
    bool FindStructure(uint8_t type, Structure& found) const;
    void EnsureLoaded();

    std::vector<uint8_t> table_;
    uint16_t structures_ = 0;
    bool attempted_ = false;
};

}  // namespace Migrend
