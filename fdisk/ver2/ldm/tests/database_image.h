// A dynamic disk written through the system's own encoders (PRIVHEAD,
// TOCBLOCK, VMDB, KLOG, packed records), for checks by an outside reader
// and for reading back. The layout is the one Windows gives a disk: a
// 2048-sector private region at the end, the public region from the first
// track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_record.h"

namespace LdmTest {

class DatabaseImage {
public:
    explicit DatabaseImage(uint64_t sectors);

    uint64_t sectors;
    uint64_t priv = 0;  // private region start
    uint64_t pub = 63;
    uint64_t config() const { return priv + 0x11; }
    uint64_t log() const { return priv + 0x5DA; }

    Fdisk::Ldm::PrivHead privhead;
    Fdisk::Ldm::TocBlock toc;
    Fdisk::Ldm::Vmdb vmdb;

    // Records in slot order; each is measured and packed when written.
    std::vector<std::unique_ptr<Fdisk::LdmRecord>> records;
    Fdisk::LdmRecord& Add(uint8_t type, uint64_t rid, const std::string& name);
    Fdisk::LdmRecord& Volume(uint64_t rid, const std::string& name, uint32_t number, uint64_t size,
                             uint32_t plexes, const std::string& hint = "");
    Fdisk::LdmRecord& Plex(uint64_t rid, const std::string& name, uint64_t volume, uint8_t layout,
                           uint32_t subdisks, uint64_t stripe = 0, uint32_t columns = 0);
    Fdisk::LdmRecord& Subdisk(uint64_t rid, const std::string& name, uint64_t plex, uint64_t disk,
                              uint64_t start, uint64_t size, uint64_t vol_off = 0,
                              uint32_t column = 0);
    Fdisk::LdmRecord& DiskRecord(uint64_t rid, const std::string& name, const std::string& guid);
    Fdisk::LdmRecord& GroupRecord(uint64_t rid, const std::string& name);

    // The whole disk as bytes: MBR with one 0x42 partition, the database.
    std::vector<uint8_t> Bytes();
    // Writes the bytes to a file; false on failure.
    bool WriteFile(const std::string& path);
};

// Whether the outside reader is there, and its run with the devices given.
std::string FindLdmtool();
struct ToolRun {
    bool ok = false;
    std::string out, err;
};
ToolRun RunLdmtool(const std::vector<std::string>& args);

}  // namespace LdmTest
