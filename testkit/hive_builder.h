// Registry hive files written straight from the format, for the tests of
// the offline registry code: a base block, bins and the cells of a small
// tree, with the subkey list kind and big-data records chosen by the test.
// Names are 8-bit (ASCII); the root carries one security record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

struct HiveValueSpec {
    std::string name;
    uint32_t type = 3;
    std::string data;
    bool big_data = false;  // stored as a "db" record of 16344-byte segments
};

struct HiveKeySpec {
    std::string name;
    std::vector<HiveValueSpec> values;
    std::vector<HiveKeySpec> subkeys;
    // Kind of the subkey list: "lf", "lh", "li" or "ri" (sub-lists of "lh").
    std::string list = "lh";
    uint32_t ri_chunk = 2;  // entries per sub-list of an "ri"
};

// The bytes of a hive file with this tree (root name included).
std::string BuildHive(const HiveKeySpec& root, uint32_t minor = 5);

// The root alone, named "ROOT": the minimal base hive.
std::string MinimalHive(uint32_t minor = 5);

// XOR checksum of a base block (words 0 to 126), as the format defines it.
uint32_t HiveChecksum(const std::string& block);

}  // namespace TestSupport
