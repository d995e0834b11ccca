// BIOS disk numbering: the boot loader leaves a table of the BIOS disks in
// low memory and passes the CRC-32 of each disk's first sector on the
// kernel command line ("MBRCRCS="); each Linux disk is matched to a record
// by its MBR checksum. Without a match the geometry is inferred from the
// partition table, and BIOS numbers may come from device-map files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class plain_disk;

namespace Bios {

constexpr uint64_t kTableAddress = 0x700;
constexpr size_t kHeaderSize = 9;
// A record: flags, highest head, sectors per track with cylinder bits 8-9,
// cylinder bits 0-7, three kept bytes, 30 bytes of drive parameters, a
// 16-byte extra block.
constexpr size_t kRecordSize = 53;

struct boot_data {
    std::vector<uint8_t> table;       // header and records, validated
    std::vector<uint32_t> checksums;  // one per record, 0 where none was given
    bool key_found = false;           // "MBRCRCS" was on the command line

    uint8_t count() const { return table.size() >= kHeaderSize ? table[4] : 0; }
    const uint8_t* record(size_t i) const { return table.data() + kHeaderSize + i * kRecordSize; }
    bool held() const { return !table.empty(); }
};

// Header plus records, or empty: wrong signature, short read or checksum.
std::vector<uint8_t> ReadTable(const std::string& mem_path);
// The table's CRC-32 with its checksum field taken as 0.
uint32_t TableChecksum(const std::vector<uint8_t>& table);

// Parses a kernel command line. The table is read from mem_path only when
// the key is there.
boot_data ParseCommandLine(const std::string& text, const std::string& mem_path);
// "/proc/cmdline" and "/dev/mem" through the platform module.
boot_data ReadBootData();

// The process-wide data (read once by the local computer's start-up).
const boot_data& Held();
void SetHeld(boot_data data);

// Applies the first record whose checksum equals the disk's MBR checksum
// (512-byte sectors only); answers whether the disk took a BIOS number.
bool MatchDisk(plain_disk* d, const boot_data& data);
// Sectors per track and heads from the partition entries of sector 0;
// answers whether the geometry was set.
bool InferGeometryFromMbr(plain_disk* d);
// The same inference on the 64 bytes of the four entries.
bool InferGeometry(const uint8_t* entries, uint8_t* sectors_per_track, uint32_t* heads);

// Device-map files: (device path, BIOS number) in file order.
std::vector<std::pair<std::string, uint8_t>> ReadOwnDeviceMap(const std::string& path);
std::vector<std::pair<std::string, uint8_t>> ReadGrubDeviceMap(const std::string& path);
std::vector<std::pair<std::string, uint8_t>> ReadLiloConf(const std::string& path);

}  // namespace Bios
