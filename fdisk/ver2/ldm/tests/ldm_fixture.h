// Small dynamic disks built by the tests from the format tables: an MBR
// with one 0x42 partition, three PRIVHEAD copies, four TOCBLOCKs, a VMDB,
// two KLOG sectors and the VBLK records given, laid out as Windows lays out
// a disk (private region of 2048 sectors at the end). The bytes are put
// down by hand here, not by the code under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_lower_layer.h"
#include "fdisk/ver2/ldm/tests/mem_disk.h"
#include "fdisk/ver2/ldm/tests/record_bytes.h"
#include "processor/byte_order.h"

namespace LdmTest {

inline void Be(uint8_t* p, uint64_t v, int k) {
    for (int i = k - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
inline void Text(uint8_t* p, const std::string& s) {
    std::memcpy(p, s.data(), s.size());
}
inline void Checksum(uint8_t* s) {
    uint32_t sum = 0;
    for (int i = 0; i < 512; ++i)
        if (i != 0x0A && i != 0x0B) sum += s[i];
    Be(s + 0x0A, sum & 0xffff, 2);
}

// One record as VBLK fragments, with the group number it was given.
struct Record {
    std::vector<uint8_t> fragments;
};

inline Record DiskRecord(uint64_t rid, const std::string& name, const std::string& guid) {
    RecordBytes b;
    b.Var(rid).Str(name).Str(guid).Str("").Be(0, 4).Be(rid, 8);
    return {Fragments(4, 3, 0, b.data)};
}
// Revision 4: the GUID in binary (first three fields little-endian).
inline Record DiskRecord4(uint64_t rid, const std::string& name, const uint8_t guid[16]) {
    uint8_t second[16] = {1, 2, 3};
    RecordBytes b;
    b.Var(rid).Str(name).Raw(guid, 16).Raw(second, 16).Str("").Be(0, 4).Be(rid, 8);
    return {Fragments(4, 4, 0, b.data)};
}
inline Record GroupRecord(uint64_t rid, const std::string& name, const std::string& guid) {
    RecordBytes b;
    b.Var(rid).Str(name).Str(guid).Be(0, 4).Be(rid, 8).Var(1).Var(1);
    return {Fragments(5, 3, 0x08, b.data)};
}
// A drive hint, when given, follows as the one optional field (flag 0x02).
inline Record VolumeRecord(uint64_t rid, const std::string& name, uint32_t number, uint64_t size,
                           uint32_t plexes, bool raid5 = false, const std::string& hint = "") {
    uint8_t state[14] = {'A', 'C', 'T', 'I', 'V', 'E'};
    uint8_t guid[16];
    for (int i = 0; i < 16; ++i) guid[i] = uint8_t(rid + i);
    RecordBytes b;
    b.Var(rid)
        .Str(name)
        .Str(raid5 ? "raid5" : "gen")
        .Str("")
        .Raw(state, 14)
        .Be(raid5 ? 4 : 3, 1)
        .Var(number)
        .Be(raid5 ? 0x13 : 0x11, 4)
        .Var(plexes)
        .Be(rid, 8)
        .Be(rid, 8)
        .Var(size)
        .Var(0)
        .Be(7, 4)
        .Raw(guid, 16);
    if (!hint.empty()) b.Str(hint);
    return {Fragments(1, 5, hint.empty() ? 0 : 0x02, b.data)};
}
inline Record PlexRecord(uint64_t rid, const std::string& name, uint64_t volume, uint8_t layout,
                         uint32_t subdisks, uint64_t stripe = 0, uint32_t columns = 0,
                         uint32_t plx_flags = 0) {
    RecordBytes b;
    b.Var(rid)
        .Str(name)
        .Str("ACTIVE")
        .Be(layout, 1)
        .Be(plx_flags, 4)
        .Var(subdisks)
        .Be(rid, 8)
        .Be(0, 8)
        .Var(volume)
        .Var(0);
    uint8_t flags = 0;
    if (stripe || columns) {
        b.Var(stripe).Var(columns);
        flags |= 0x10;
    }
    return {Fragments(2, 3, flags, b.data)};
}
inline Record SubdiskRecord(uint64_t rid, const std::string& name, uint64_t plex, uint64_t disk,
                            uint64_t start, uint64_t size, uint64_t vol_off = 0,
                            uint32_t column = 0) {
    RecordBytes b;
    b.Var(rid)
        .Str(name)
        .Be(0, 4)
        .Be(rid, 8)
        .Be(start, 8)
        .Be(vol_off, 8)
        .Var(size)
        .Var(plex)
        .Var(disk);
    uint8_t flags = 0;
    if (column) {
        b.Var(column);
        flags |= 0x08;
    }
    return {Fragments(3, 3, flags, b.data)};
}

// The layout of a built disk.
struct Layout {
    uint64_t sectors = 8192;
    uint64_t track = 63;
    uint64_t priv = 0;  // private region start (B)
    uint64_t pub = 63;
    uint64_t config() const { return priv + 0x11; }
    uint64_t log() const { return priv + 0x5DA; }
};

class DiskBuilder {
public:
    explicit DiskBuilder(uint64_t sectors = 8192) {
        layout.sectors = sectors;
        uint64_t t = (sectors + 1) / layout.track * layout.track - 1;
        layout.priv = t - 2048;
    }

    std::string disk_guid = "11111111-2222-3333-4444-000000000001";
    std::string host_guid = "aaaaaaaa-bbbb-cccc-dddd-000000000001";
    std::string group_guid = "99999999-8888-7777-6666-000000000001";
    std::string group_name = "TestDg0";
    uint16_t version_minor = 12;
    uint64_t vmdb_timestamp = 0x01d0000000000000ull;
    uint16_t consistency = 1;
    uint32_t last_slot = 0x16B0;
    uint16_t vmdb_major = 4, vmdb_minor = 10;
    uint64_t toc_sequence[4] = {5, 5, 5, 5};
    uint64_t log_commit = 0x20;
    std::vector<Record> records;
    Layout layout;

    // Puts a record at the next slots (from 4) with the next group number.
    DiskBuilder& Add(Record r) {
        records.push_back(std::move(r));
        return *this;
    }

    void WritePrivHead(uint8_t* s) const {
        std::memset(s, 0, 512);
        Text(s, "PRIVHEAD");
        Be(s + 0x0C, 2, 2);
        Be(s + 0x0E, version_minor, 2);
        Be(s + 0x10, vmdb_timestamp, 8);
        Be(s + 0x18, 7, 8);
        Be(s + 0x20, 0x7FF, 8);
        Be(s + 0x28, 0x740, 8);
        Text(s + 0x30, disk_guid);
        Text(s + 0x70, host_guid);
        Text(s + 0xB0, group_guid);
        Text(s + 0xF0, group_name);
        Be(s + 0x10F, 512, 4);
        Be(s + 0x11B, layout.pub, 8);
        Be(s + 0x123, layout.priv - layout.pub, 8);
        Be(s + 0x12B, layout.priv, 8);
        Be(s + 0x133, 2048, 8);
        Be(s + 0x13B, 2, 8);
        Be(s + 0x143, 0x7FD, 8);
        Be(s + 0x14B, 1, 4);
        Be(s + 0x14F, 1, 4);
        Be(s + 0x153, 0x5C9, 8);
        Be(s + 0x15B, 0xE0, 8);
        Checksum(s);
    }

    void WriteToc(uint8_t* s, uint64_t sequence) const {
        std::memset(s, 0, 512);
        Text(s, "TOCBLOCK");
        Be(s + 0x0C, sequence, 8);
        Text(s + 0x24, "config");
        Be(s + 0x2E, 0x11, 8);
        Be(s + 0x36, 0x5C9, 8);
        Text(s + 0x46, "log");
        Be(s + 0x50, 0x5DA, 8);
        Be(s + 0x58, 0xE0, 8);
        Checksum(s);
    }

    void WriteVmdb(uint8_t* s) const {
        std::memset(s, 0, 512);
        Text(s, "VMDB");
        Be(s + 0x04, last_slot, 4);
        Be(s + 0x08, 128, 4);
        Be(s + 0x0C, 512, 4);
        Be(s + 0x10, consistency, 2);
        Be(s + 0x12, vmdb_major, 2);
        Be(s + 0x14, vmdb_minor, 2);
        Text(s + 0x16, group_name);
        Text(s + 0x35, group_guid);
        Be(s + 0x75, log_commit, 8);
        Be(s + 0x7D, log_commit, 8);
        Be(s + 0xBD, vmdb_timestamp, 8);
    }

    std::unique_ptr<MemDisk> Build() const {
        auto d = std::make_unique<MemDisk>(layout.sectors);
        uint8_t* mbr = d->Sector(0);
        mbr[0x1BE + 4] = 0x42;
        Processor::Bytes::PutLe32(mbr + 0x1BE + 8, uint32_t(layout.pub));
        Processor::Bytes::PutLe32(mbr + 0x1BE + 12, uint32_t(layout.sectors - layout.pub));
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        WritePrivHead(d->Sector(6));
        WritePrivHead(d->Sector(layout.priv + 0x740));
        WritePrivHead(d->Sector(layout.priv + 0x7FF));
        const uint64_t toc_at[4] = {1, 2, 2046, 2045};
        for (int i = 0; i < 4; ++i) WriteToc(d->Sector(layout.priv + toc_at[i]), toc_sequence[i]);
        WriteVmdb(d->Sector(layout.config()));
        for (int i = 0; i < 2; ++i) {
            uint8_t* k = d->Sector(layout.log() + i);
            Text(k, "KLOG");
            Be(k + 0x10, 2, 4);
        }
        uint32_t slot = 4, group = 1;
        for (const Record& r : records) {
            size_t n = r.fragments.size() / 128;
            for (size_t f = 0; f < n; ++f, ++slot) {
                uint8_t* at = d->Sector(layout.config() + slot / 4) + (slot % 4) * 128;
                std::memcpy(at, r.fragments.data() + f * 128, 128);
                Be(at + 4, slot, 4);
                Be(at + 8, group, 4);
            }
            ++group;
        }
        return d;
    }

    // The MBR portion of the 0x42 partition, as the layer beneath shows it.
    Fdisk::Ldm::LowerPortion Portion(uint32_t disk_id) const {
        Fdisk::Ldm::LowerPortion p;
        p.disk_id = disk_id;
        p.kind = Fdisk::Ldm::LocationKind::kMbr;
        p.mbr_type = 0x42;
        p.start = layout.pub;
        p.size = layout.sectors - layout.pub;
        return p;
    }

    // Sector and byte of a slot.
    uint8_t* SlotIn(MemDisk& d, uint32_t slot) const {
        return d.Sector(layout.config() + slot / 4) + (slot % 4) * 128;
    }
};

// Disk GUIDs of the members of the striped group below.
inline constexpr const char* kStripedGuidA = "01234567-89ab-cdef-0123-00000000000a";
inline constexpr const char* kStripedGuidB = "01234567-89ab-cdef-0123-00000000000b";
inline constexpr const char* kStripedGuidC = "01234567-89ab-cdef-0123-00000000000c";

// A member of a group whose disks A and B hold a volume striped over both
// (8-sector chunks, 0x40 sectors per column, at 0x100 on A and 0x200 on
// B); the group also names a disk C.
inline DiskBuilder StripedGroupMember(const char* guid) {
    DiskBuilder b;
    b.disk_guid = guid;
    b.Add(GroupRecord(1, "TestDg0", b.group_guid))
        .Add(DiskRecord(0x10, "Disk1", kStripedGuidA))
        .Add(DiskRecord(0x11, "Disk2", kStripedGuidB))
        .Add(DiskRecord(0x12, "Disk3", kStripedGuidC))
        .Add(VolumeRecord(0x20, "Stripe1", 5, 0x80, 1))
        .Add(PlexRecord(0x21, "Stripe1-01", 0x20, 1, 2, 8, 2))
        .Add(SubdiskRecord(0x22, "Disk1-01", 0x21, 0x10, 0x100, 0x40, 0, 0))
        .Add(SubdiskRecord(0x23, "Disk2-01", 0x21, 0x11, 0x200, 0x40, 0, 1));
    return b;
}

// A basic disk: an MBR with one partition of type 7.
inline std::unique_ptr<MemDisk> BasicMbrDisk() {
    auto d = std::make_unique<MemDisk>(4096);
    uint8_t* mbr = d->Sector(0);
    mbr[0x1BE + 4] = 0x07;
    Processor::Bytes::PutLe32(mbr + 0x1BE + 8, 63);
    Processor::Bytes::PutLe32(mbr + 0x1BE + 12, 1000);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return d;
}

// A partition-manager disk over a memory disk.
class TestDisk : public Fdisk::Disk {
public:
    TestDisk(uint32_t id, std::unique_ptr<MemDisk> disk) : disk_(std::move(disk)) { SetId(id); }
    void Accept(Fdisk::DiskVisitor&) override {}
    Fdisk::SimpleDisk* GetSimpleDisk() override { return disk_.get(); }
    Common::Error Lock() override {
        ++locks;
        return Common::Error();
    }
    Common::Error Unlock() override {
        ++unlocks;
        return Common::Error();
    }
    MemDisk& Mem() { return *disk_; }
    int locks = 0, unlocks = 0;

private:
    std::unique_ptr<MemDisk> disk_;
};

}  // namespace LdmTest
