// Stand-in for the boot loader's BIOS disk table in low memory: builds the
// table bytes and a "/dev/mem" file that holds them at their address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace StandIn {

struct bios_disk {
    uint8_t sectors_per_track = 63;
    uint8_t max_head = 254;
    uint16_t max_cylinder = 1023;
    bool drive_parameters = false;
    uint64_t total_sectors = 0;
    uint16_t bytes_per_sector = 512;
};

// Header ("BIOS", count, CRC-32) and one 53-byte record per disk.
std::vector<uint8_t> BiosTable(const std::vector<bios_disk>& disks);
// Writes a memory image with the table at 0x700 (and nothing after it).
void WriteMemImage(const std::string& path, const std::vector<uint8_t>& table);

}  // namespace StandIn
