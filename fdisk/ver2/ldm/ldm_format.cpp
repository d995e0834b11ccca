#include "fdisk/ver2/ldm/ldm_format.h"

#include <chrono>
#include <cstring>

#include "fdisk/ver2/ldm/ldm_bytes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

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

// Each structure's fields are listed once and mapped onto the sector in
// either direction, so that what is written is what is read.
namespace {

class Decoder {
public:
    explicit Decoder(const uint8_t* s) : s_(s) {}
    void U16(size_t at, uint16_t& v) { v = GetBe16(s_ + at); }
    void U32(size_t at, uint32_t& v) { v = GetBe32(s_ + at); }
    void U64(size_t at, uint64_t& v) { v = GetBe64(s_ + at); }
    void Text(size_t at, size_t n, std::string& t) { t = GetText(s_ + at, n); }
    void Bytes(size_t at, size_t n, uint8_t* p) { std::memcpy(p, s_ + at, n); }

private:
    const uint8_t* s_;
};

class Encoder {
public:
    explicit Encoder(uint8_t* s) : s_(s) {}
    void U16(size_t at, uint16_t v) { PutBe16(s_ + at, v); }
    void U32(size_t at, uint32_t v) { PutBe32(s_ + at, v); }
    void U64(size_t at, uint64_t v) { PutBe64(s_ + at, v); }
    void Text(size_t at, size_t n, const std::string& t) { PutText(s_ + at, n, t); }
    void Bytes(size_t at, size_t n, const uint8_t* p) { std::memcpy(s_ + at, p, n); }

private:
    uint8_t* s_;
};

template <class Map, class P>
void PrivHeadFields(Map& m, P& p) {
    m.U16(0x08, p.checksum_high);
    m.U16(0x0C, p.version_major);
    m.U16(0x0E, p.version_minor);
    m.U64(0x10, p.timestamp);
    m.U64(0x18, p.sequence);
    m.U64(0x20, p.copy0_offset);
    m.U64(0x28, p.copy1_offset);
    m.Text(0x30, kGuidTextField, p.disk_guid);
    m.Text(0x70, kGuidTextField, p.host_guid);
    m.Text(0xB0, kGuidTextField, p.group_guid);
    m.Text(0xF0, kGroupNameField, p.group_name);
    m.U32(0x10F, p.bytes_per_block);
    m.U64(0x11B, p.public_start);
    m.U64(0x123, p.public_size);
    m.U64(0x12B, p.private_start);
    m.U64(0x133, p.private_size);
    m.U64(0x13B, p.toc_count);
    m.U64(0x143, p.toc_offset);
    m.U32(0x14B, p.config_count);
    m.U32(0x14F, p.log_count);
    m.U64(0x153, p.config_size);
    m.U64(0x15B, p.log_size);
}

template <class Map, class T>
void TocFields(Map& m, T& t) {
    m.U16(0x08, t.checksum_high);
    m.U64(0x0C, t.sequence);
    for (int i = 0; i < 2; ++i) {
        size_t e = kTocEntryOffsets[i];
        m.Text(e, kTocNameField, t.entries[i].name);
        m.U64(e + 0x0A, t.entries[i].start);
        m.U64(e + 0x12, t.entries[i].size);
        m.Bytes(e + 0x1A, 8, t.entries[i].flags);
    }
}

template <class Map, class V>
void VmdbFields(Map& m, V& v) {
    m.U32(0x04, v.last_slot);
    m.U32(0x08, v.block_size);
    m.U32(0x0C, v.header_size);
    m.U16(0x10, v.consistency);
    m.U16(0x12, v.version_major);
    m.U16(0x14, v.version_minor);
    m.Text(0x16, kGroupNameField, v.group_name);
    m.Text(0x35, kGuidTextField, v.group_guid);
    m.U64(0x75, v.committed_log_id);
    m.U64(0x7D, v.pending_log_id);
    m.U32(0x85, v.committed_volumes);
    m.U32(0x89, v.committed_plexes);
    m.U32(0x8D, v.committed_subdisks);
    m.U32(0x91, v.committed_disks);
    m.U32(0xA1, v.pending_volumes);
    m.U32(0xA5, v.pending_plexes);
    m.U32(0xA9, v.pending_subdisks);
    m.U32(0xAD, v.pending_disks);
    m.U64(0xBD, v.timestamp);
}

bool Fits(const std::string& text, size_t field) {
    return text.size() <= field;
}

}  // namespace

// ---- PRIVHEAD

bool HasPrivHeadMagic(const uint8_t s[512]) {
    return std::memcmp(s, kPrivHeadMagic, 8) == 0;
}

Common::Error DecodePrivHead(const uint8_t s[512], PrivHead& p) {
    if (!HasPrivHeadMagic(s))
        return Common::Error(COMMON_HERE, LdmErr::kBadMagic, "PRIVHEAD signature missing");
    Decoder d(s);
    PrivHeadFields(d, p);
    p.checksum = GetBe16(s + 0x0A);
    return Common::Error();
}

Common::Error EncodePrivHead(const PrivHead& p, uint8_t s[512]) {
    if (!Fits(p.disk_guid, kGuidTextField) || !Fits(p.host_guid, kGuidTextField) ||
        !Fits(p.group_guid, kGuidTextField))
        return TextTooLong("PRIVHEAD GUID text longer than 64 characters");
    if (!Fits(p.group_name, kGroupNameField))
        return TextTooLong("disk group name longer than 31 characters");
    std::memcpy(s, kPrivHeadMagic, 8);
    Encoder e(s);
    PrivHeadFields(e, p);
    SealHeader(s);
    return Common::Error();
}

Common::Error PatchPrivHeadGroup(uint8_t s[512], const std::string& host_guid,
                                 const std::string& group_guid, const std::string& group_name) {
    if (!Fits(host_guid, kGuidTextField) || !Fits(group_guid, kGuidTextField))
        return TextTooLong("PRIVHEAD GUID text longer than 64 characters");
    if (!Fits(group_name, kGroupNameField))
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
    Decoder d(s);
    TocFields(d, t);
    t.checksum = GetBe16(s + 0x0A);
    return Common::Error();
}

Common::Error EncodeTocBlock(const TocBlock& t, uint8_t s[512]) {
    for (const TocEntry& e : t.entries)
        if (!Fits(e.name, kTocNameField))
            return TextTooLong("TOCBLOCK entry name longer than 10 characters");
    std::memcpy(s, kTocMagic, 8);
    Encoder e(s);
    TocFields(e, t);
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
    Decoder d(s);
    VmdbFields(d, v);
    return Common::Error();
}

Common::Error EncodeVmdb(const Vmdb& v, uint8_t s[512]) {
    if (!Fits(v.group_name, kGroupNameField))
        return TextTooLong("disk group name longer than 31 characters");
    if (!Fits(v.group_guid, kGuidTextField))
        return TextTooLong("disk group GUID text longer than 64 characters");
    std::memcpy(s, kVmdbMagic, 4);
    Encoder e(s);
    VmdbFields(e, v);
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
