// The fixed-layout structures of a dynamic disk's private region: PRIVHEAD,
// TOCBLOCK, VMDB, KLOG and the 16-byte header of every VBLK slot. All
// numbers are big-endian; sectors are 512 bytes. Decoders check the magic;
// encoders write only the fields they know over the caller's buffer, so
// that bytes this code does not interpret survive a rewrite.
#pragma once

#include <cstdint>
#include <string>

#include "processor/error.h"

namespace Fdisk::Ldm {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kSlotSize = 128;
constexpr uint32_t kSlotsPerSector = kSectorSize / kSlotSize;
constexpr uint32_t kFirstRecordSlot = 4;
constexpr uint32_t kVmdbBufferSize = 528;
constexpr uint64_t kMbrPrivHeadSector = 6;

// Text fields: GUID texts take 64 bytes, the group name 31.
constexpr size_t kGuidTextField = 64;
constexpr size_t kGroupNameField = 31;

// TOCBLOCK copies, relative to the private region start, by index 0 to 3.
constexpr uint64_t kTocOffsets[4] = {1, 2, 2046, 2045};

// Type GUIDs of the GPT partitions of a dynamic disk.
constexpr const char* kGptLdmMetadataType = "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3";
constexpr const char* kGptLdmDataType = "AF9B60A0-1431-4F62-BC68-3311714A69AD";
constexpr uint8_t kMbrLdmType = 0x42;

// 16-bit sum of all 512 bytes except the checksum bytes 0x0A and 0x0B.
uint16_t HeaderChecksum(const uint8_t sector[512]);
// Stores that sum at 0x0A (PRIVHEAD and TOCBLOCK).
void SealHeader(uint8_t sector[512]);

// Current time as a Windows FILETIME (100 ns units since 1601-01-01).
uint64_t FileTimeNow();

struct PrivHead {
    uint16_t checksum_high = 0;
    uint16_t checksum = 0;
    uint16_t version_major = 0;
    uint16_t version_minor = 0;
    uint64_t timestamp = 0;
    uint64_t sequence = 0;
    // PRIVHEAD copies 0 and 1, relative to the private region start.
    uint64_t copy0_offset = 0;
    uint64_t copy1_offset = 0;
    std::string disk_guid;   // at most 64 characters
    std::string host_guid;   // at most 64
    std::string group_guid;  // at most 64
    std::string group_name;  // at most 31
    uint32_t bytes_per_block = 0;
    uint64_t public_start = 0;
    uint64_t public_size = 0;
    uint64_t private_start = 0;
    uint64_t private_size = 0;
    uint64_t toc_count = 0;
    uint64_t toc_offset = 0;
    uint32_t config_count = 0;
    uint32_t log_count = 0;
    uint64_t config_size = 0;
    uint64_t log_size = 0;

    // Versions 2.11 and 2.12 are the ones this system understands; others
    // mark a database of an incompatible volume manager.
    bool Compatible() const {
        return version_major == 2 && (version_minor == 11 || version_minor == 12);
    }
};

bool HasPrivHeadMagic(const uint8_t sector[512]);
// Fails with 6 on a bad magic.
Common::Error DecodePrivHead(const uint8_t sector[512], PrivHead& out);
// Writes magic and fields and reseals; refuses (0x100FA4) a text that does
// not fit its field, leaving the sector unchanged.
Common::Error EncodePrivHead(const PrivHead& in, uint8_t sector[512]);
// The three fields a foreign import rewrites, then reseals.
Common::Error PatchPrivHeadGroup(uint8_t sector[512], const std::string& host_guid,
                                 const std::string& group_guid, const std::string& group_name);
void PatchPrivHeadTimestamp(uint8_t sector[512], uint64_t timestamp, uint64_t sequence);

struct TocEntry {
    std::string name;    // "config" or "log"
    uint64_t start = 0;  // sectors, relative to the private region start
    uint64_t size = 0;
    uint8_t flags[8] = {};
};

struct TocBlock {
    uint16_t checksum_high = 0;
    uint16_t checksum = 0;
    uint64_t sequence = 0;
    TocEntry entries[2];
};

bool HasTocMagic(const uint8_t sector[512]);
Common::Error DecodeTocBlock(const uint8_t sector[512], TocBlock& out);
Common::Error EncodeTocBlock(const TocBlock& in, uint8_t sector[512]);
void PatchTocSequence(uint8_t sector[512], uint64_t sequence);
// Entry names are compared on their first 6 ("config") or 3 ("log") bytes.
bool IsConfigEntry(const TocEntry& e);
bool IsLogEntry(const TocEntry& e);

struct Vmdb {
    uint32_t last_slot = 0;
    uint32_t block_size = 0;
    uint32_t header_size = 0;
    uint16_t consistency = 0;  // 1 = consistent
    uint16_t version_major = 0;
    uint16_t version_minor = 0;
    std::string group_name;  // at most 31
    std::string group_guid;  // at most 64
    uint64_t committed_log_id = 0;
    uint64_t pending_log_id = 0;
    uint32_t committed_volumes = 0;
    uint32_t committed_plexes = 0;
    uint32_t committed_subdisks = 0;
    uint32_t committed_disks = 0;
    uint32_t pending_volumes = 0;
    uint32_t pending_plexes = 0;
    uint32_t pending_subdisks = 0;
    uint32_t pending_disks = 0;
    uint64_t timestamp = 0;

    bool VersionOk() const { return version_major == 4 && version_minor == 10; }
    uint64_t NextLogCommitId() const {
        return committed_log_id > pending_log_id ? committed_log_id : pending_log_id;
    }
};

bool HasVmdbMagic(const uint8_t sector[512]);
// Fails with 0x100FA0 on a bad magic.
Common::Error DecodeVmdb(const uint8_t sector[512], Vmdb& out);
Common::Error EncodeVmdb(const Vmdb& in, uint8_t sector[512]);

// The commit-id update of a KLOG sector: byte 0x18 = 3, bytes 0x04-0x0F and
// 0x29-0x1FF zero, n - 1 at 0x19 and n at 0x21; the rest is kept.
void UpdateKlogSector(uint8_t sector[512], uint64_t commit_id);
// A fresh KLOG sector (the first or the second of the log area).
void EncodeFreshKlog(uint8_t sector[512], bool second);

struct VblkHeader {
    bool magic = false;  // "VBLK" present
    uint32_t sequence = 0;
    uint32_t group = 0;
    uint16_t fragment_index = 0;
    uint16_t fragment_count = 0;  // 0: the slot is unused
};

VblkHeader DecodeVblkHeader(const uint8_t slot[128]);
void EncodeVblkHeader(const VblkHeader& in, uint8_t slot[128]);

}  // namespace Fdisk::Ldm
