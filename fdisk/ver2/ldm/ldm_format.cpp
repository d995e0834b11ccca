#include "fdisk/ver2/ldm/ldm_format.h"

#include <chrono>
#include <cstring>

#include "fdisk/ver2/ldm/ldm_bytes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"

namespace Fdisk::Ldm {
namespace {

constexpr char kPrivHeadMagic[8] = {'P', 'R', 'I', 'V', 'H', 'E', 'A', 'D'};
constexpr char kTocMagic[8] = {'T', 'O', 'C', 'B', 'L', 'O', 'C', 'K'};
constexpr char kVmdbMagic[4] = {'V', 'M', 'D', 'B'};
constexpr char kVblkMagic[4] = {'V', 'B', 'L', 'K'};
constexpr char kKlogMagic[4] = {'K', 'L', 'O', 'G'};

constexpr size_t kTocEntryOffsets[2] = {0x24, 0x46};
constexpr size_t kTocNameField = 10;

Common::Error TextTooLong(const char* what) {
    return Common::Error(COMMON_HERE, LdmErr::kParameter, what);
}

}  // namespace

uint16_t HeaderChecksum(const uint8_t s[512]) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; ++i)
        if (i != 0x0A && i != 0x0B) sum += s[i];
    return uint16_t(sum);
}

void SealHeader(uint8_t s[512]) {
    PutBe16(s + 0x0A, HeaderChecksum(s));
}

uint64_t FileTimeNow() {
    using namespace std::chrono;
    uint64_t us =
        uint64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    return us * 10 + 116444736000000000ull;
}

// ---- PRIVHEAD

bool HasPrivHeadMagic(const uint8_t s[512]) {
    return std::memcmp(s, kPrivHeadMagic, 8) == 0;
}

Common::Error DecodePrivHead(const uint8_t s[512], PrivHead& p) {
    if (!HasPrivHeadMagic(s))
        return Common::Error(COMMON_HERE, LdmErr::kBadMagic, "PRIVHEAD signature missing");
    p.checksum_high = GetBe16(s + 0x08);
    p.checksum = GetBe16(s + 0x0A);
    p.version_major = GetBe16(s + 0x0C);
    p.version_minor = GetBe16(s + 0x0E);
    p.timestamp = GetBe64(s + 0x10);
    p.sequence = GetBe64(s + 0x18);
    p.copy0_offset = GetBe64(s + 0x20);
    p.copy1_offset = GetBe64(s + 0x28);
    p.disk_guid = GetText(s + 0x30, kGuidTextField);
    p.host_guid = GetText(s + 0x70, kGuidTextField);
    p.group_guid = GetText(s + 0xB0, kGuidTextField);
    p.group_name = GetText(s + 0xF0, kGroupNameField);
    p.bytes_per_block = GetBe32(s + 0x10F);
    p.public_start = GetBe64(s + 0x11B);
    p.public_size = GetBe64(s + 0x123);
    p.private_start = GetBe64(s + 0x12B);
    p.private_size = GetBe64(s + 0x133);
    p.toc_count = GetBe64(s + 0x13B);
    p.toc_offset = GetBe64(s + 0x143);
    p.config_count = GetBe32(s + 0x14B);
    p.log_count = GetBe32(s + 0x14F);
    p.config_size = GetBe64(s + 0x153);
    p.log_size = GetBe64(s + 0x15B);
    return Common::Error();
}

Common::Error EncodePrivHead(const PrivHead& p, uint8_t s[512]) {
    if (p.disk_guid.size() > kGuidTextField || p.host_guid.size() > kGuidTextField ||
        p.group_guid.size() > kGuidTextField)
        return TextTooLong("PRIVHEAD GUID text longer than 64 characters");
    if (p.group_name.size() > kGroupNameField)
        return TextTooLong("disk group name longer than 31 characters");
    std::memcpy(s, kPrivHeadMagic, 8);
    PutBe16(s + 0x08, p.checksum_high);
    PutBe16(s + 0x0C, p.version_major);
    PutBe16(s + 0x0E, p.version_minor);
    PutBe64(s + 0x10, p.timestamp);
    PutBe64(s + 0x18, p.sequence);
    PutBe64(s + 0x20, p.copy0_offset);
    PutBe64(s + 0x28, p.copy1_offset);
    PutText(s + 0x30, kGuidTextField, p.disk_guid);
    PutText(s + 0x70, kGuidTextField, p.host_guid);
    PutText(s + 0xB0, kGuidTextField, p.group_guid);
    PutText(s + 0xF0, kGroupNameField, p.group_name);
    PutBe32(s + 0x10F, p.bytes_per_block);
    PutBe64(s + 0x11B, p.public_start);
    PutBe64(s + 0x123, p.public_size);
    PutBe64(s + 0x12B, p.private_start);
    PutBe64(s + 0x133, p.private_size);
    PutBe64(s + 0x13B, p.toc_count);
    PutBe64(s + 0x143, p.toc_offset);
    PutBe32(s + 0x14B, p.config_count);
    PutBe32(s + 0x14F, p.log_count);
    PutBe64(s + 0x153, p.config_size);
    PutBe64(s + 0x15B, p.log_size);
    SealHeader(s);
    return Common::Error();
}

Common::Error PatchPrivHeadGroup(uint8_t s[512], const std::string& host_guid,
                                 const std::string& group_guid, const std::string& group_name) {
    if (host_guid.size() > kGuidTextField || group_guid.size() > kGuidTextField)
        return TextTooLong("PRIVHEAD GUID text longer than 64 characters");
    if (group_name.size() > kGroupNameField)
        return TextTooLong("disk group name longer than 31 characters");
    PutText(s + 0x70, kGuidTextField, host_guid);
    PutText(s + 0xB0, kGuidTextField, group_guid);
    PutText(s + 0xF0, kGroupNameField, group_name);
    SealHeader(s);
    return Common::Error();
}

void PatchPrivHeadTimestamp(uint8_t s[512], uint64_t timestamp, uint64_t sequence) {
    PutBe64(s + 0x10, timestamp);
    PutBe64(s + 0x18, sequence);
    SealHeader(s);
}

// ---- TOCBLOCK

bool HasTocMagic(const uint8_t s[512]) {
    return std::memcmp(s, kTocMagic, 8) == 0;
}

Common::Error DecodeTocBlock(const uint8_t s[512], TocBlock& t) {
    if (!HasTocMagic(s))
        return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted, "TOCBLOCK signature missing");
    t.checksum_high = GetBe16(s + 0x08);
    t.checksum = GetBe16(s + 0x0A);
    t.sequence = GetBe64(s + 0x0C);
    for (int i = 0; i < 2; ++i) {
        const uint8_t* e = s + kTocEntryOffsets[i];
        t.entries[i].name = GetText(e, kTocNameField);
        t.entries[i].start = GetBe64(e + 0x0A);
        t.entries[i].size = GetBe64(e + 0x12);
        std::memcpy(t.entries[i].flags, e + 0x1A, 8);
    }
    return Common::Error();
}

Common::Error EncodeTocBlock(const TocBlock& t, uint8_t s[512]) {
    for (const TocEntry& e : t.entries)
        if (e.name.size() > kTocNameField)
            return TextTooLong("TOCBLOCK entry name longer than 10 characters");
    std::memcpy(s, kTocMagic, 8);
    PutBe16(s + 0x08, t.checksum_high);
    PutBe64(s + 0x0C, t.sequence);
    for (int i = 0; i < 2; ++i) {
        uint8_t* e = s + kTocEntryOffsets[i];
        PutText(e, kTocNameField, t.entries[i].name);
        PutBe64(e + 0x0A, t.entries[i].start);
        PutBe64(e + 0x12, t.entries[i].size);
        std::memcpy(e + 0x1A, t.entries[i].flags, 8);
    }
    SealHeader(s);
    return Common::Error();
}

void PatchTocSequence(uint8_t s[512], uint64_t sequence) {
    PutBe64(s + 0x0C, sequence);
    SealHeader(s);
}

bool IsConfigEntry(const TocEntry& e) {
    return e.name.compare(0, 6, "config") == 0;
}
bool IsLogEntry(const TocEntry& e) {
    return e.name.compare(0, 3, "log") == 0;
}

// ---- VMDB

bool HasVmdbMagic(const uint8_t s[512]) {
    return std::memcmp(s, kVmdbMagic, 4) == 0;
}

Common::Error DecodeVmdb(const uint8_t s[512], Vmdb& v) {
    if (!HasVmdbMagic(s))
        return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted, "VMDB signature missing");
    v.last_slot = GetBe32(s + 0x04);
    v.block_size = GetBe32(s + 0x08);
    v.header_size = GetBe32(s + 0x0C);
    v.consistency = GetBe16(s + 0x10);
    v.version_major = GetBe16(s + 0x12);
    v.version_minor = GetBe16(s + 0x14);
    v.group_name = GetText(s + 0x16, kGroupNameField);
    v.group_guid = GetText(s + 0x35, kGuidTextField);
    v.committed_log_id = GetBe64(s + 0x75);
    v.pending_log_id = GetBe64(s + 0x7D);
    v.committed_volumes = GetBe32(s + 0x85);
    v.committed_plexes = GetBe32(s + 0x89);
    v.committed_subdisks = GetBe32(s + 0x8D);
    v.committed_disks = GetBe32(s + 0x91);
    v.pending_volumes = GetBe32(s + 0xA1);
    v.pending_plexes = GetBe32(s + 0xA5);
    v.pending_subdisks = GetBe32(s + 0xA9);
    v.pending_disks = GetBe32(s + 0xAD);
    v.timestamp = GetBe64(s + 0xBD);
    return Common::Error();
}

Common::Error EncodeVmdb(const Vmdb& v, uint8_t s[512]) {
    if (v.group_name.size() > kGroupNameField)
        return TextTooLong("disk group name longer than 31 characters");
    if (v.group_guid.size() > kGuidTextField)
        return TextTooLong("disk group GUID text longer than 64 characters");
    std::memcpy(s, kVmdbMagic, 4);
    PutBe32(s + 0x04, v.last_slot);
    PutBe32(s + 0x08, v.block_size);
    PutBe32(s + 0x0C, v.header_size);
    PutBe16(s + 0x10, v.consistency);
    PutBe16(s + 0x12, v.version_major);
    PutBe16(s + 0x14, v.version_minor);
    PutText(s + 0x16, kGroupNameField, v.group_name);
    PutText(s + 0x35, kGuidTextField, v.group_guid);
    PutBe64(s + 0x75, v.committed_log_id);
    PutBe64(s + 0x7D, v.pending_log_id);
    PutBe32(s + 0x85, v.committed_volumes);
    PutBe32(s + 0x89, v.committed_plexes);
    PutBe32(s + 0x8D, v.committed_subdisks);
    PutBe32(s + 0x91, v.committed_disks);
    PutBe32(s + 0xA1, v.pending_volumes);
    PutBe32(s + 0xA5, v.pending_plexes);
    PutBe32(s + 0xA9, v.pending_subdisks);
    PutBe32(s + 0xAD, v.pending_disks);
    PutBe64(s + 0xBD, v.timestamp);
    return Common::Error();
}

// ---- KLOG

void UpdateKlogSector(uint8_t s[512], uint64_t n) {
    std::memset(s + 0x04, 0, 0x0C);
    s[0x18] = 3;
    PutBe64(s + 0x19, n - 1);
    PutBe64(s + 0x21, n);
    std::memset(s + 0x29, 0, 512 - 0x29);
}

void EncodeFreshKlog(uint8_t s[512], bool second) {
    std::memset(s, 0, 512);
    std::memcpy(s, kKlogMagic, 4);
    PutBe32(s + 0x10, 2);
    if (second) PutBe32(s + 0x14, 1);
}

// ---- VBLK header

VblkHeader DecodeVblkHeader(const uint8_t slot[128]) {
    VblkHeader h;
    h.magic = std::memcmp(slot, kVblkMagic, 4) == 0;
    h.sequence = GetBe32(slot + 0x04);
    h.group = GetBe32(slot + 0x08);
    h.fragment_index = GetBe16(slot + 0x0C);
    h.fragment_count = GetBe16(slot + 0x0E);
    return h;
}

void EncodeVblkHeader(const VblkHeader& h, uint8_t slot[128]) {
    std::memcpy(slot, kVblkMagic, 4);
    PutBe32(slot + 0x04, h.sequence);
    PutBe32(slot + 0x08, h.group);
    PutBe16(slot + 0x0C, h.fragment_index);
    PutBe16(slot + 0x0E, h.fragment_count);
}

}  // namespace Fdisk::Ldm
