/*
 * Translates a partition table between the bytes of a sector and typed values. Reading goes from
 * ReadTableSector through Tail::FromSector to Entry::Decode and ReadType; writing goes back
 * through MakeRaw and PutEntryWithType to WriteTableSector. The type byte and the saved-type
 * record are understood only as a pair, so a change of type has to keep both in step, which
 * PutEntryWithType does.
 */
#include "fdisk/ver2/mbr/mbr_format.h"

#include <cstring>

#include "fdisk/ver2/geometry.h"
#include "fdisk/ver2/part_types.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace Fdisk::Mbr {

namespace {

// Offsets inside the tail.
constexpr size_t kSavedTypes = 4;
// Lies inside the summed bytes, so it has to be zero while a new sum is formed.
constexpr size_t kChecksum = 11;
constexpr size_t kLength = 12;
constexpr size_t kRecordSize = 14;

}  // namespace

Entry Entry::Decode(const uint8_t* p) {
    Entry e;
    e.boot = p[0];
    std::memcpy(e.chs_first, p + 1, 3);
    e.type = p[4];
    std::memcpy(e.chs_last, p + 5, 3);
    e.start = GetLe32(p + 8);
    e.count = GetLe32(p + 12);
    return e;
}

void Entry::Encode(uint8_t* p) const {
    p[0] = boot;
    std::memcpy(p + 1, chs_first, 3);
    p[4] = type;
    std::memcpy(p + 5, chs_last, 3);
    PutLe32(p + 8, start);
    PutLe32(p + 12, count);
}

// bytes_ starts as zeros, so only the signature is set; its place in the tail is 0x1FE - 0x1AA =
// 84.
Tail::Tail() {
    bytes_[84] = 0x55;
    bytes_[85] = 0xAA;
}

Tail Tail::FromSector(const uint8_t* sector) {
    Tail t;
    std::memcpy(t.bytes_.data(), sector + kTailOffset, kTailSize);
    return t;
}

bool Tail::SavedTypesValid() const {
    if (GetLe16(&bytes_[kLength]) != kRecordSize) return false;
    uint8_t sum = 0;
    for (size_t i = 0; i < kRecordSize; ++i) sum = uint8_t(sum + bytes_[i]);
    return sum == 0;
}

uint8_t Tail::SavedType(int slot) const {
    return SavedTypesValid() ? bytes_[kSavedTypes + slot] : 0;
}

void Tail::SetSavedType(int slot, uint8_t type) {
    bytes_[kSavedTypes + slot] = type;
    PutLe16(&bytes_[kLength], uint16_t(kRecordSize));
    bytes_[kChecksum] = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < kRecordSize; ++i) sum = uint8_t(sum + bytes_[i]);
    // Type 0x07 in slot 0 of a new tail gives a sum of 7 + 14 = 21, so the checksum becomes 235
    // and the total 256, which is 0 in a byte.
    bytes_[kChecksum] = uint8_t(-sum);
}

TypeState ReadType(uint8_t raw, uint8_t saved) {
    // A saved type counts only while the type byte is the placeholder or 0. Any other byte speaks
    // for itself and the saved type is ignored.
    if (saved != 0) {
        if (raw == kHiddenPlaceholderType) return {saved, Hidden};
        if (raw == 0) return {saved, HiddenAsEmpty};
        return {raw, Visible};
    }
    const uint8_t shown = raw & 0xEF;
    if ((raw & 0x10) && IsFatOrNtfsType(shown)) return {shown, Hidden};
    return {raw, Visible};
}

// The inverse of ReadType. FAT and NTFS types hide through bit 0x10, as 0x07 becomes 0x17, and
// need no saved type; the placeholder and 0 say nothing about the real type, so there it goes into
// the record.
RawType MakeRaw(uint8_t real_type, HiddenMode mode) {
    switch (mode) {
        case Hidden:
            if (IsFatOrNtfsType(real_type)) return {uint8_t(real_type | 0x10), 0};
            return {kHiddenPlaceholderType, real_type};
        case HiddenAsEmpty:
            return {0, real_type};
        case Visible:
        default:
            return {real_type, 0};
    }
}

void PutEntryWithType(Tail& tail, int slot, Entry e, uint8_t real_type, HiddenMode mode) {
    const RawType raw = MakeRaw(real_type, mode);
    e.type = raw.raw;
    tail.PutEntry(slot, e);
    if (raw.saved != 0 || tail.SavedTypesValid()) tail.SetSavedType(slot, raw.saved);
}

int FreeSlot(const Tail& tail, bool extended) {
    static constexpr int kData[4] = {0, 1, 2, 3};
    static constexpr int kExtended[4] = {1, 2, 3, 0};
    const int* order = extended ? kExtended : kData;
    for (int i = 0; i < 4; ++i) {
        const int slot = order[i];
        // A partition hidden as empty has type 0 but a start: still taken.
        if (tail.GetEntry(slot).IsEmpty() && tail.SavedType(slot) == 0) return slot;
    }
    return -1;
}

Common::Error ReadTableSector(SimpleDisk& disk, uint64_t sector, std::vector<uint8_t>& out) {
    // The signature check below indexes up to 0x1FF, so a smaller sector has to be refused before
    // the buffer is sized.
    if (disk.SectorSize() < kTableBytes) return Common::Error(COMMON_HERE, Err::MbrSectorSize);
    out.assign(disk.SectorSize(), 0);
    if (Common::Error e = disk.Read(sector, out.data(), 1)) {
        Common::Error err(COMMON_HERE, Err::MbrTableIo);
        err.Chain(e);
        return err;
    }
    if (out[0x1FE] != 0x55 || out[0x1FF] != 0xAA)
        return Common::Error(COMMON_HERE, Err::MbrTableSignature);
    return Common::Error();
}

Common::Error WriteTableSector(SimpleDisk& disk, uint64_t sector,
                               const std::vector<uint8_t>& bytes) {
    if (Common::Error e = disk.Write(sector, bytes.data(), 1)) {
        Common::Error err(COMMON_HERE, Err::MbrTableIo);
        err.Chain(e);
        return err;
    }
    return Common::Error();
}

EbrStyle ClassifyTable(const Tail& tail, uint64_t sector, const Geometry& g) {
    if (sector == 0) return StyleNear;
    int links = 0;
    std::vector<uint32_t> data;
    for (int slot = 0; slot < 4; ++slot) {
        const Entry e = tail.GetEntry(slot);
        if (IsExtendedType(e.type))
            ++links;
        else if (e.type != 0 || tail.SavedType(slot) != 0)
            data.push_back(e.start);
    }
    if (data.empty()) return links <= 1 ? StyleEmpty : StyleFar;
    const uint64_t cylinder = uint64_t(g.sectors_per_track) * (uint64_t(g.max_head) + 1);
    if (cylinder == 0) return StyleNear;
    // From the sector after the table to the second track of the next
    // cylinder; counted directly, so the last cylinder has a distance too.
    const uint64_t after = sector + 1;
    // With 63 sectors per track, 255 heads and a table at sector 16065, after is 16066 and the
    // distance is 2 * 16065 + 63 - 16066 = 16127. An entry starting at 63 is near, one at 16128 is
    // not.
    const uint64_t distance = (after / cylinder + 1) * cylinder + g.sectors_per_track - after;
    for (uint32_t start : data)
        if (start < distance) return StyleNear;
    return StyleFar;
}

void SetEntryChs(Entry& e, uint64_t first, uint64_t last, const SimpleDisk& disk) {
    // WriteChsEntry gets a scratch copy with the CHS bytes behind the boot byte. Only bytes 1 to 3
    // are copied back, so the boot byte of the entry cannot change here.
    uint8_t bytes[4] = {e.boot, e.chs_first[0], e.chs_first[1], e.chs_first[2]};
    WriteChsEntry(bytes, first, disk);
    std::memcpy(e.chs_first, bytes + 1, 3);
    bytes[1] = e.chs_last[0];
    bytes[2] = e.chs_last[1];
    bytes[3] = e.chs_last[2];
    WriteChsEntry(bytes, last, disk);
    std::memcpy(e.chs_last, bytes + 1, 3);
}

}  // namespace Fdisk::Mbr
