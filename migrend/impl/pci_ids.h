// The PCI functions of the running machine, named by the Plug and Play
// identifiers Windows derives for them, and two small matchers over such
// identifier lists. The configuration headers come from /proc/bus/pci
// (reached through the platform module, so tests serve their own tree).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Migrend {

// What is kept of one PCI function's 256-byte configuration header.
struct PciDeviceRecord {
    uint16_t vendor = 0;      // offset 0
    uint16_t device = 0;      // offset 2
    uint16_t class_code = 0;  // offset 10: base class high, subclass low
    uint32_t subsystem = 0;   // offset 44: subsystem ID high, its vendor low
    uint8_t revision = 0;     // offset 8
};

// One device's identifiers, most specific first; the position is the
// device-ID index of the driver ranking (lower is better).
using HardwareIdList = std::vector<std::string>;
// Devices in the order they were found.
using DeviceList = std::vector<HardwareIdList>;

// The record of a configuration header; false when fewer than 256 bytes.
bool DecodePciConfig(const uint8_t* bytes, size_t size, PciDeviceRecord& record);

// Appends one record per function of every bus folder of /proc/bus/pci
// (folders named by hexadecimal digits only; "0001:00" and the devices file
// are passed over). False when a folder or a device file cannot be read in
// full (256 bytes), or when no function was found at all.
bool EnumeratePciDevices(std::vector<PciDeviceRecord>& records);

// Empties the list and appends the identifiers of every function. Throws
// Common::Error 0x1D00C9 when the functions cannot be listed.
void CollectPciDeviceIds(DeviceList& devices);

// The eight identifiers, hexadecimal digits upper case:
// PCI\VEN_v&DEV_d&SUBSYS_s&REV_r, PCI\VEN_v&DEV_d&SUBSYS_s,
// PCI\VEN_v&DEV_d&REV_r, PCI\VEN_v&DEV_d, PCI\VEN_v&DEV_d&CC_c,
// PCI\VEN_v&CC_c, PCI\VEN_v, PCI\CC_c.
void BuildPciHardwareIds(HardwareIdList& ids, uint16_t vendor, uint16_t device, uint16_t class_code,
                         uint32_t subsystem, uint8_t revision);

// A selection by PCI class; 0xFF in subclass or interface means any.
struct ClassCodeFilter {
    uint8_t base_class = 0;
    uint8_t subclass = 0xFF;
    uint8_t interface = 0xFF;
    std::string pattern;  // built on first use
};

// Whether "CC_" with the filter's digits occurs in any identifier.
bool ClassCodeMatches(ClassCodeFilter& filter, const HardwareIdList& ids);

// Same length and each pair equal ignoring ASCII case.
bool SameHardwareIds(const HardwareIdList& a, const HardwareIdList& b);

}  // namespace Migrend
