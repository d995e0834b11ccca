// An SMBIOS structure table read as the firmware facts read one: the first
// two bytes are the entry point's structure count, the rest the table; every
// key of every kind is looked up.
#include <cstdint>
#include <vector>

#include "migrend/impl/dmi_table.h"

namespace {
volatile uint64_t g_sink = 0;
const char* const kKeys[] = {"isa",
                             "pci",
                             "acpi",
                             "bios_vendor",
                             "bios_release",
                             "system_sku",
                             "system_family",
                             "board_serial",
                             "box_asset",
                             "bios_start",
                             "bios_major",
                             "wake_up_type",
                             "embedded_controller_minor"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Migrend::DmiTable table;
    table.Assign(std::vector<uint8_t>(data + 2, data + size), uint16_t(data[0] | data[1] << 8));
    for (const char* key : kKeys) {
        bool flag = false;
        std::string text;
        uint32_t number = 0;
        g_sink = g_sink + table.GetFlag(key, flag) + flag + table.GetString(key, text) +
                 text.size() + table.GetNumber(key, number) + number;
    }
    return 0;
}
