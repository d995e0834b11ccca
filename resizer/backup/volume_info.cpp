#include "resizer/backup/volume_info.h"

#include <cstring>

#include "processor/byte_order.h"
#include "resizer/backup/errors.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

constexpr uint16_t kTypeTags[kFsTypeCount] = {0x09, 0x89, 0x0a, 0x84, 0x0c, 0x0b,
                                              0x82, 0x0d, 0x65, 0x0e, 0x0f, 0x10};
constexpr uint16_t kFeatureTags[11] = {0x17, 0x18, 0x19, 0x1a, 0x5c, 0x85,
                                       0x86, 0x87, 0x8b, 0x72, 0x83};
constexpr uint16_t kOptionTags[7] = {0x73, 0x74, 0x75, 0x5f, 0x76, 0x67, 0x68};
constexpr uint16_t kNtfsValueTags[7] = {0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x64};
constexpr uint16_t kNotComplete = 0x08, kAnchor = 0x5b, kErrorCode = 0x77;

template <typename Info>
auto* ElevenValues(Info& v, int i) {
    decltype(&v.freeObjects) slots[11] = {
        &v.freeObjects,     &v.fileCount,       &v.directoryCount,  &v.objectCounts[0],
        &v.objectCounts[1], &v.objectCounts[2], &v.objectCounts[3], &v.objectCounts[4],
        &v.objectCounts[5], &v.journalBlocks,   &v.shrinkLimit};
    return slots[i];
}

}  // namespace

void ClearVolumeInfo(VolumeInfo& info) {
    info = VolumeInfo();
}

void WriteVolumeInfo(TagRecord& r, const VolumeInfo& v) {
    if (v.type >= kFsTypeCount) RaiseInternal(COMMON_HERE, "Internal error: unknown FS type");
    r.AddFlag(kTypeTags[v.type]);
    for (int bit = 0; bit < 11; ++bit)
        if (v.layoutWords[kLayoutFeatures] & (1u << bit)) r.AddFlag(kFeatureTags[bit]);
    r.AddU32(0x02, v.sectorSize);
    r.AddU64(0x11, v.firstSector);
    r.AddU64(0x12, v.partitionSectors);
    r.AddU64(0x13, v.fsSectors);
    r.AddU32(0x03, v.sectorsPerBlock);
    r.AddU64(0x14, v.blockCount);
    r.AddU64(0x15, v.freeBlocks);
    r.AddU32(0x16, v.layoutWords[kLayoutA]);
    r.AddU32(0x1b, v.layoutWords[kLayoutB]);
    if (v.layoutWords[kLayoutC] > 0xFF)
        RaiseInternal(COMMON_HERE, "Internal error: processor byte does not fit its field");
    r.AddU8(0x1c, uint8_t(v.layoutWords[kLayoutC]));
    for (int i = 0; i < 5; ++i) r.AddU32(0x1d + i, v.layoutWords[kLayoutD + i]);
    r.Add(0x22, v.label, sizeof v.label);
    r.Add(0x23, v.volumeId, sizeof v.volumeId);
    r.AddU64(0x24, v.dataBytes);
    r.AddU32(0x25, v.badBlocks);
    for (int i = 0; i < 11; ++i) r.AddU32(0x26 + i, *ElevenValues(v, i));
    if (v.error.Failed()) r.AddU16(kErrorCode, StoredErrorCode(v.error));
    if (!v.described) r.AddFlag(kNotComplete);
    uint64_t anchor = v.markedSectors[0];
    if (anchor >= v.firstSector && anchor - v.firstSector < v.partitionSectors)
        r.AddU64(kAnchor, anchor - v.firstSector, true);
    for (int bit = 0; bit < 7; ++bit)
        if (v.stateFlags & (1u << bit)) r.AddFlag(kOptionTags[bit]);
    switch (v.type) {
        case kFsReiserFS:
            if (v.described) r.AddFlag(0x8a);
            break;
        case kFsJFS:
            r.AddU32(0x99, v.typeWords[0]);
            r.AddU32(0x9a, v.typeWords[1]);
            break;
        case kFsExt3:
        case kFsExt2:
            r.AddU32(0x31, v.typeWords[0]);
            r.AddU32(0x33, v.typeWords[1]);
            if (v.typeWords[2]) r.AddFlag(0x32);
            break;
        case kFsNTFS: {
            uint8_t blocks[32];
            for (int i = 0; i < 8; ++i) B::PutLe32(blocks + 4 * i, v.typeWords[i]);
            r.Add(0x66, blocks, sizeof blocks, true);
            for (int i = 0; i < 7; ++i) r.AddU32(kNtfsValueTags[i], v.typeWords[8 + i]);
            if (v.typeWords[15]) r.AddFlag(0x35);
            break;
        }
        case kFsFAT16:
        case kFsFAT32: {
            uint8_t planar[32];
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 8; ++i) planar[k * 8 + i] = uint8_t(v.typeWords[i] >> (8 * k));
            r.Add(0x36, planar, sizeof planar);
            if (v.typeWords[8] > 0xFF)
                RaiseInternal(COMMON_HERE, "Internal error: processor byte does not fit its field");
            r.AddU8(0x37, uint8_t(v.typeWords[8]));
            break;
        }
        default:
            break;
    }
}

void ReadVolumeInfo(TagRecord& r, VolumeInfo& v) {
    ClearVolumeInfo(v);
    bool typed = false;
    for (uint32_t t = 0; t < kFsTypeCount; ++t) {
        // The first one only: a second type flag stays unread and the
        // record is refused as one this reader does not know.
        if (r.ReadFlag(kTypeTags[t])) {
            v.type = t;
            typed = true;
            break;
        }
    }
    if (!typed) Raise(COMMON_HERE, Err::UnsupportedImageVersion);
    for (int bit = 0; bit < 11; ++bit) {
        size_t n = 0;
        if (!r.Find(kFeatureTags[bit], &n)) continue;
        // A writer marks a feature that a reader must understand by a value.
        if (n != 0) Raise(COMMON_HERE, Err::UnsupportedImageVersion);
        v.layoutWords[kLayoutFeatures] |= 1u << bit;
    }
    v.sectorSize = r.ReadU32(0x02);
    v.firstSector = r.ReadU64(0x11);
    v.partitionSectors = r.ReadU64(0x12);
    v.fsSectors = r.Has(0x13) ? r.ReadU64(0x13) : v.partitionSectors;
    v.sectorsPerBlock = r.Has(0x03) ? r.ReadU32(0x03) : 1;
    v.blockCount = r.ReadU64(0x14);
    v.freeBlocks = r.ReadU64(0x15);
    v.layoutWords[kLayoutA] = r.ReadU32(0x16);
    v.layoutWords[kLayoutB] = r.ReadU32(0x1b);
    v.layoutWords[kLayoutC] = r.ReadU8(0x1c);
    for (int i = 0; i < 5; ++i) v.layoutWords[kLayoutD + i] = r.ReadU32(0x1d + i);
    r.ReadFixed(0x22, v.label, sizeof v.label);
    r.ReadFixed(0x23, v.volumeId, sizeof v.volumeId);
    v.dataBytes = r.ReadU64(0x24);
    v.badBlocks = r.ReadU32(0x25);
    for (int i = 0; i < 11; ++i) *ElevenValues(v, i) = r.ReadU32(0x26 + i);
    v.error = ErrorFromCode(r.ReadU16(kErrorCode));
    v.described = !r.ReadFlag(kNotComplete);
    if (r.Has(kAnchor)) {
        uint64_t relative = r.ReadU64(kAnchor);
        if (relative > UINT64_MAX - v.firstSector) Raise(COMMON_HERE, Err::ImageCorrupted);
        v.markedSectors[0] = v.firstSector + relative;
    }
    for (int bit = 0; bit < 7; ++bit)
        if (r.ReadFlag(kOptionTags[bit])) v.stateFlags |= 1u << bit;
    switch (v.type) {
        case kFsReiserFS:
            if (!r.ReadFlag(0x8a)) v.described = false;
            break;
        case kFsJFS:
            if (!r.Has(0x99)) {
                v.described = false;
            } else {
                v.typeWords[0] = r.ReadU32(0x99);
                v.typeWords[1] = r.ReadU32(0x9a);
            }
            break;
        case kFsExt3:
        case kFsExt2:
            v.typeWords[0] = r.ReadU32(0x31);
            v.typeWords[1] = r.ReadU32(0x33);
            v.typeWords[2] = r.ReadFlag(0x32) ? 1 : 0;
            break;
        case kFsFAT16:
        case kFsFAT32: {
            uint8_t planar[32];
            r.ReadFixed(0x36, planar, sizeof planar);
            for (int i = 0; i < 8; ++i) {
                uint32_t value = 0;
                for (int k = 0; k < 4; ++k) value |= uint32_t(planar[k * 8 + i]) << (8 * k);
                v.typeWords[i] = value;
            }
            v.typeWords[8] = r.ReadU8(0x37);
            break;
        }
        case kFsNTFS: {
            if (r.Has(0x66)) {
                uint8_t blocks[32];
                r.ReadFixed(0x66, blocks, sizeof blocks);
                for (int i = 0; i < 8; ++i) v.typeWords[i] = B::GetLe32(blocks + 4 * i);
            } else {
                v.described = false;
                // Never valid, and the derivation divides by two of them.
                if (v.sectorSize == 0 || v.sectorsPerBlock == 0 || v.fsSectors == 0 ||
                    v.blockCount == 0 || v.freeBlocks > v.blockCount)
                    Raise(COMMON_HERE, Err::ImageCorrupted);
                uint64_t used = v.blockCount - v.freeBlocks;
                uint64_t reserve = v.journalBlocks;
                uint32_t g = v.layoutWords[kLayoutG];
                if (g != 0) reserve += 1 + ((g - 1) / v.sectorsPerBlock / v.sectorSize) / 8;
                if (used <= reserve) Raise(COMMON_HERE, Err::ImageCorrupted);
                uint64_t first = used - reserve;
                if (first > UINT32_MAX) Raise(COMMON_HERE, Err::UnsupportedImageVersion);
                for (int n = 0; n < 8 && (uint64_t(v.sectorsPerBlock) << n) <= 128; ++n)
                    v.typeWords[n] = uint32_t(first);
            }
            for (int i = 0; i < 7; ++i) v.typeWords[8 + i] = r.ReadU32(kNtfsValueTags[i]);
            v.typeWords[15] = r.ReadFlag(0x35) ? 1 : 0;
            break;
        }
        default:
            break;
    }
}

uint64_t FirstDataSector(const VolumeInfo& v) {
    uint64_t base = uint64_t(v.layoutWords[kLayoutA]) +
                    uint64_t(v.layoutWords[kLayoutC]) * v.layoutWords[kLayoutB];
    if (v.type == kFsFAT16) return base + v.layoutWords[kLayoutD];
    if (v.type == kFsFAT32) return base;
    return 0;
}

namespace {
constexpr char kSkipped[19][13] = {"386SPART.PAR", "AMIZVSUS.PMF", "DOS DATA.SF",  "GHOST.DTA",
                                   "HIBERFIL.SYS", "HIBRN8.DAT",   "HYBERN8",      "NAVSYSL.DAT",
                                   "NAVSYSR.DAT",  "PAGEFILE.SYS", "PM_HIBER.BIN", "SAVE2DSK.BIN",
                                   "SAVETO.DSK",   "SPART.PAR",    "SWAPPER.DAT",  "TOSHIBER.DAT",
                                   "VIRTPART.DAT", "VMMHIBER.W9X", "WIN386.SWP"};
}  // namespace

bool FindSkippedSystemFile(const char* upper_name, bool all_entries) {
    int lo = all_entries ? 0 : 17, hi = 18;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = std::memcmp(upper_name, kSkipped[mid], 13);
        if (c == 0) return true;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return false;
}

bool IsSkippedSystemFile(const char16_t* name, bool all_entries) {
    char upper[13] = {};
    for (int i = 0;; ++i) {
        char16_t c = name[i];
        if (c == 0) break;
        if (c >= 128 || i >= 12) return false;
        upper[i] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return FindSkippedSystemFile(upper, all_entries);
}

}  // namespace resizer
