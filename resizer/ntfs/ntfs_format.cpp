// A new NTFS volume in the 1.2 layout: the boot area, the 16 system
// records with their mirror, $UpCase, $AttrDef, an empty $LogFile, the
// cluster bitmap and the root directory.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "processor/arithmetic.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

// The system records.
constexpr uint32_t kSystemRecords = 16;
// A file record takes 1024 bytes. This counts sectors of 512 bytes, the one sector size
// CalculateParameters accepts for formatting.
constexpr uint32_t kRecordSectors = 2;

// $MFTMirr holds four records or one cluster, whichever is more (readers
// compare that many records with $MFT), and $MFT holds at least as many;
// above 32 KiB clusters that is more than the 16 system records, and the
// rest are free records in the same first cluster.
uint32_t MirroredFor(uint32_t c) {
    // c is the cluster size in sectors, here and below. c = 8 gives 4 records, c = 16 gives 8 and
    // c = 128 gives 64, which fill one cluster exactly from c = 8 upwards.
    return std::max<uint32_t>(4, c / kRecordSectors);
}
uint32_t RecordsFor(uint32_t c) {
    // Up to c = 32 the result is 16; c = 64 gives 32 records and c = 128 gives 64.
    return std::max<uint32_t>(kSystemRecords, MirroredFor(c));
}
// Whole 8-byte words of record bits.
uint32_t MftBitmapBytes(uint32_t records) {
    // 16 records and 64 records both need one word, 8 bytes; a 65th would make it 16.
    return (records + 63) / 64 * 8;
}

// Layout words: boot clusters, MFT bitmap LCN, MFT LCN, $UpCase LCN,
// $AttrDef LCN, root index LCN, $MFTMirr LCN, clusters of $MFTMirr.
enum { kBootLen, kMftBitmap, kMft, kUpcase, kAttrDef, kRootIndex, kMirr, kMirrLen };

// The index is the record number, so the order must not change. Records 11 to 15 have no name.
const char16_t* const kNames[11] = {u"$MFT",     u"$MFTMirr", u"$LogFile", u"$Volume",
                                    u"$AttrDef", u".",        u"$Bitmap",  u"$Boot",
                                    u"$BadClus", u"$Quota",   u"$UpCase"};

uint32_t Length16(const char16_t* s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}

// One entry of $AttrDef: Format writes the name at offset 0, the type at 0x80, the flags at 0x8c
// and the two value size limits at 0x90 and 0x98. UINT64_MAX stands for no upper limit.
struct AttrDefRow {
    const char16_t* name;
    uint32_t type, flags;
    uint64_t minimum, maximum;
};
const AttrDefRow kAttrDefRows[] = {
    {u"$STANDARD_INFORMATION", 0x10, 0x40, 48, 48},
    {u"$ATTRIBUTE_LIST", 0x20, 0x80, 0, UINT64_MAX},
    {u"$FILE_NAME", 0x30, 0x42, 68, 578},
    {u"$VOLUME_VERSION", 0x40, 0x40, 8, 8},
    {u"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, UINT64_MAX},
    {u"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {u"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {u"$DATA", 0x80, 0, 0, UINT64_MAX},
    {u"$INDEX_ROOT", 0x90, 0x40, 0, UINT64_MAX},
    {u"$INDEX_ALLOCATION", 0xa0, 0x80, 0, UINT64_MAX},
    {u"$BITMAP", 0xb0, 0x80, 0, UINT64_MAX},
    {u"$SYMBOLIC_LINK", 0xc0, 0x80, 0, UINT64_MAX},
    {u"$EA_INFORMATION", 0xd0, 0x40, 8, 8},
    {u"$EA", 0xe0, 0, 0, 65536},
};

// A run of lower-case characters and the distance to their capitals. A delta of -1 also means that
// only every second character is taken, because capitals and small letters alternate there:
// {0x101, 24, -1} maps 0x101, 0x103, ... 0x12f to 0x100, 0x102, ... 0x12e. With any other delta
// the characters are consecutive, as in 0x61 to 0x7a for a to z.
struct UpcaseRow {
    uint32_t start, count;
    int32_t delta;
};
const UpcaseRow kUpcaseRows[] = {
    {0x61, 26, -32},   {0xe0, 23, -32},  {0xf8, 7, -32},   {0xff, 1, 121},    {0x101, 24, -1},
    {0x133, 3, -1},    {0x13a, 8, -1},   {0x14b, 23, -1},  {0x17a, 3, -1},    {0x183, 2, -1},
    {0x188, 1, -1},    {0x18c, 1, -1},   {0x192, 1, -1},   {0x199, 1, -1},    {0x1a1, 3, -1},
    {0x1a8, 1, -1},    {0x1ad, 1, -1},   {0x1b0, 1, -1},   {0x1b4, 2, -1},    {0x1b9, 1, -1},
    {0x1bd, 1, -1},    {0x1c6, 1, -2},   {0x1c9, 1, -2},   {0x1cc, 1, -2},    {0x1ce, 8, -1},
    {0x1dd, 1, -79},   {0x1df, 9, -1},   {0x1f3, 1, -2},   {0x1f5, 1, -1},    {0x1fb, 15, -1},
    {0x253, 1, -210},  {0x254, 1, -206}, {0x256, 2, -205}, {0x259, 1, -202},  {0x25b, 1, -203},
    {0x260, 1, -205},  {0x263, 1, -207}, {0x268, 1, -209}, {0x269, 1, -211},  {0x26f, 1, -211},
    {0x272, 1, -213},  {0x275, 1, -214}, {0x283, 1, -218}, {0x288, 1, -218},  {0x28a, 2, -217},
    {0x292, 1, -219},  {0x3ac, 1, -38},  {0x3ad, 3, -37},  {0x3b1, 17, -32},  {0x3c2, 1, -31},
    {0x3c3, 9, -32},   {0x3cc, 1, -64},  {0x3cd, 2, -63},  {0x3e3, 7, -1},    {0x430, 32, -32},
    {0x451, 12, -80},  {0x45e, 2, -80},  {0x461, 17, -1},  {0x491, 24, -1},   {0x4c2, 2, -1},
    {0x4c8, 1, -1},    {0x4cc, 1, -1},   {0x4d1, 14, -1},  {0x4ef, 4, -1},    {0x4f9, 1, -1},
    {0x561, 38, -48},  {0x1e01, 75, -1}, {0x1ea1, 45, -1}, {0x1f00, 8, 8},    {0x1f10, 6, 8},
    {0x1f20, 8, 8},    {0x1f30, 8, 8},   {0x1f40, 6, 8},   {0x1f51, 1, 8},    {0x1f53, 1, 8},
    {0x1f55, 1, 8},    {0x1f57, 1, 8},   {0x1f60, 8, 8},   {0x1f70, 2, 74},   {0x1f72, 4, 86},
    {0x1f76, 2, 100},  {0x1f78, 2, 128}, {0x1f7a, 2, 112}, {0x1f7c, 2, 126},  {0x1fb0, 2, 8},
    {0x1fd0, 2, 8},    {0x1fe0, 2, 8},   {0x1fe5, 1, 7},   {0x2170, 16, -16}, {0x24d0, 26, -26},
    {0xff41, 26, -32},
};

// The boot area: the boot sector and the sectors of its loader, which finds
// NTLDR in the root folder and starts it (bootcode/ntfs_boot.s, assembled
// at build time). The assembled bytes leave the BPB zero; the fields every
// new volume shares are set here, the volume's own ones by Format.
const uint8_t kBootArea[3362] = {
#include "resizer/ntfs/ntfs_boot.inc"
};

// The copy comes first because it would overwrite the fields set after it. b must have room for
// the whole of kBootArea.
void BootTemplate(uint8_t* b) {
    std::memcpy(b, kBootArea, sizeof kBootArea);
    PutLe16(b + 0x0b, 512);
    b[0x15] = 0xF8;
    b[0x24] = 0x80;
    b[0x26] = 0x80;
}

// The self-relative security descriptors of the system records.
std::vector<uint8_t> SecurityDescriptor(uint32_t record) {
    // Appends a SID: revision 1, the count of sub-authorities, a six-byte big-endian authority of
    // which only the last byte is used, then the sub-authorities. Its size is 8 + 4 * count, so
    // {32, 544} under authority 5, the Administrators group, takes 16 bytes.
    auto sid = [](std::vector<uint8_t>& out, uint8_t authority, std::vector<uint32_t> sub) {
        out.push_back(1);
        out.push_back(uint8_t(sub.size()));
        for (int i = 0; i < 5; ++i) out.push_back(0);
        out.push_back(authority);
        for (uint32_t s : sub) Processor::Bytes::AppendLe32(out, s);
    };
    std::vector<std::vector<uint8_t>> aces;
    // Builds an access-allowed entry (type 0). Its size field at offset 2 can be filled in only
    // after the SID is appended: 20 bytes for {18}, 24 for {32, 544}.
    auto ace = [&](uint8_t flags, uint32_t mask, uint8_t authority, std::vector<uint32_t> sub) {
        std::vector<uint8_t> a = {0, flags, 0, 0};
        Processor::Bytes::AppendLe32(a, mask);
        sid(a, authority, std::move(sub));
        PutLe16(a.data() + 2, uint16_t(a.size()));
        aces.push_back(std::move(a));
    };
    // The root directory grants Everyone full control, and flags 3 pass the entry on to new files
    // and folders.
    if (record == 5) {
        ace(3, 0x1F01FF, 1, {0});
    } else {
        // Records 0 to 10 other than 3 and 9 give System and Administrators read access; 3, 9 and
        // 11 to 15 add write access.
        const bool reading = record <= 10 && record != 3 && record != 9;
        const uint32_t mask = reading ? 0x120089 : 0x12019F;
        ace(0, mask, 5, {18});
        ace(0, mask, 5, {32, 544});
    }
    // The 8-byte ACL header gets its size and entry count once the entries are in place. For a
    // record other than the root that is 8 + 20 + 24 = 52 bytes and 2 entries.
    std::vector<uint8_t> acl = {2, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& a : aces) acl.insert(acl.end(), a.begin(), a.end());
    PutLe16(acl.data() + 2, uint16_t(acl.size()));
    PutLe16(acl.data() + 4, uint16_t(aces.size()));
    std::vector<uint8_t> sd(20, 0);
    sd[0] = 1;
    // Marks the descriptor as self-relative with a DACL present. The SACL offset at 12 stays 0, as
    // there is none.
    PutLe16(sd.data() + 2, 0x8004);
    // The parts follow the 20-byte header as DACL, owner, group. With a 52-byte DACL the owner is
    // at 72 and the group at 88. The 16 is the size of the owner SID appended below, so another
    // owner with a different count of sub-authorities needs another step here.
    const uint32_t dacl = 20, owner = dacl + uint32_t(acl.size()), group = owner + 16;
    PutLe32(sd.data() + 4, owner);
    PutLe32(sd.data() + 8, group);
    PutLe32(sd.data() + 16, dacl);
    sd.insert(sd.end(), acl.begin(), acl.end());
    sid(sd, 5, {32, 544});
    sid(sd, 5, {32, 544});
    return sd;
}

// Appends a resident attribute before the end marker.
uint8_t* AddResident(FileRecord& r, uint32_t type, const char16_t* name, const uint8_t* value,
                     uint32_t length, bool indexed) {
    // NTFS keeps the attributes of a record in ascending type order. This function does not sort,
    // it puts the new one last, so callers must add them in that order. The in-use size at 0x18
    // includes the 8 bytes of the end marker, hence the insertion point 8 bytes before it.
    uint8_t* h = r.Header();
    const uint32_t in_use = GetLe32(h + 0x18);
    uint8_t* at = h + in_use - 8;
    const uint32_t nl = name ? Length16(name) : 0;
    // The value starts at the next multiple of 8 after the header and name: 0x18 without a name,
    // 0x20 for the four units of $I30.
    const uint32_t value_offset = (0x18 + 2 * nl + 7) & ~7u;
    uint8_t* a = r.ResizeAttribute(at, value_offset + length, true);
    // Pointers into the record are taken anew after the resize instead of being carried across it.
    h = r.Header();
    PutLe32(a, type);
    a[9] = uint8_t(nl);
    PutLe16(a + 0xa, 0x18);
    // The header holds the next free attribute number; taking it and raising it by one keeps the
    // numbers within a record distinct.
    const uint16_t id = GetLe16(h + 0x28);
    PutLe16(a + 0xe, id);
    PutLe16(h + 0x28, uint16_t(id + 1));
    PutLe32(a + 0x10, length);
    PutLe16(a + 0x14, uint16_t(value_offset));
    a[0x16] = indexed ? 1 : 0;
    for (uint32_t i = 0; i < nl; ++i) PutLe16(a + 0x18 + 2 * i, uint16_t(name[i]));
    // An empty attribute may come with a null value, as the empty $DATA does, so nothing is copied
    // then.
    if (length) std::memcpy(a + value_offset, value, length);
    return a;
}

// Appends a non-resident attribute of one run (or one sparse run).
void AddNonResident(FileRecord& r, uint32_t type, const char16_t* name, uint32_t lcn,
                    uint32_t clusters, uint64_t cluster_bytes, uint64_t data_size,
                    uint64_t initialized) {
    // The run list has to be encoded first, because its length decides the size of the attribute.
    // kNoLcn as lcn asks for a sparse run.
    RunEncoder runs;
    runs.Add(lcn, clusters);
    const uint32_t pairs_size = runs.Flush();
    uint8_t* h = r.Header();
    uint8_t* at = h + GetLe32(h + 0x18) - 8;
    const uint32_t nl = name ? Length16(name) : 0;
    // The run list follows the name directly: at 0x40 without a name, at 0x48 after a name of four
    // units.
    const uint32_t pairs = 0x40 + 2 * nl;
    uint8_t* a = r.ResizeAttribute(at, pairs + pairs_size, true);
    h = r.Header();
    PutLe32(a, type);
    a[8] = 1;
    a[9] = uint8_t(nl);
    PutLe16(a + 0xa, 0x40);
    const uint16_t id = GetLe16(h + 0x28);
    PutLe16(a + 0xe, id);
    PutLe16(h + 0x28, uint16_t(id + 1));
    PutLe64(a + 0x10, 0);
    // The last VCN is stored, not a count, so clusters must be at least 1; 0 would wrap around.
    PutLe64(a + 0x18, uint64_t(clusters) - 1);
    PutLe16(a + 0x20, uint16_t(pairs));
    PutLe64(a + 0x28, uint64_t(clusters) * cluster_bytes);
    PutLe64(a + 0x30, data_size);
    PutLe64(a + 0x38, initialized);
    for (uint32_t i = 0; i < nl; ++i) PutLe16(a + 0x40 + 2 * i, uint16_t(name[i]));
    std::memcpy(a + pairs, runs.Bytes().data(), pairs_size);
}

}  // namespace

uint8_t Ntfs::BootSizeByte(uint32_t sectors, uint32_t c) {
    // The boot sector stores a size of at least one cluster as a count of clusters, and a smaller
    // one as the negative power of two of its bytes. A record of 2 sectors gives 2 for c = 1; for
    // c = 8 it is 1024 bytes, 2 to the 10th, stored as -10 or 0xF6.
    if (sectors >= c) return uint8_t(sectors / c);
    uint32_t log2 = 0;
    while ((1u << log2) < sectors * 512) ++log2;
    return uint8_t(-int32_t(log2));
}

void NTFSProcessor::FormatLayout(uint32_t c, uint32_t l[8]) const {
    // The areas lie back to back from cluster 0: boot, MFT bitmap, $MFT, $UpCase, $AttrDef, root
    // index, $MFTMirr. A term like 15 / c + 1 is 16 sectors rounded up to clusters. For c = 8:
    // boot 0 and 1, MFT bitmap 2, $MFT 3 to 6, $UpCase 7 to 38, $AttrDef 39 to 47, root index 48,
    // $MFTMirr 49.
    l[kBootLen] = 15 / c + 1;
    l[kMftBitmap] = 15 / c + 1;
    l[kMft] = 15 / c + 2;
    l[kUpcase] = l[kMft] + 31 / c + 1;
    l[kAttrDef] = l[kUpcase] + 256 / c;
    l[kMirr] = l[kMft] + 31 / c + 256 / c + 70 / c + 7 / c + 3;
    l[kMirrLen] = 7 / c + 1;
    // The root index takes 8 sectors rounded up, the same length as $MFTMirr, and ends where the
    // mirror begins.
    l[kRootIndex] = l[kMirr] - (7 / c + 1);
}

uint32_t NTFSProcessor::FileFirstBlock(uint32_t record) const {
    // Answers for the records whose unnamed data is non-resident; any other number is an internal
    // error. The layout, log and bitmap positions must have been set by CalculateParameters.
    switch (record) {
        case 0:
            return layout_[kMft];
        case 1:
            return layout_[kMirr];
        case 2:
            return logFileLcn_;
        case 4:
            return layout_[kAttrDef];
        case 6:
            return bitmapLcn_;
        case 7:
            return 0;
        case 10:
            return layout_[kUpcase];
        default:
            RaiseInternal(COMMON_HERE,
                          "Internal error: invalid FILE record number in FileFirstBlock");
    }
}

namespace {

// Data size and clusters of the system files of a new volume.

}  // namespace

uint32_t NTFSProcessor::GetFileNameStream(uint32_t record, uint8_t* buffer) const {
    if (record > 10)
        RaiseInternal(COMMON_HERE,
                      "Internal error: invalid FILE record number in GetFileNameStream");
    const uint32_t n = Length16(kNames[record]);
    const uint32_t length = 0x42 + 2 * n;
    // A null buffer asks for the length alone, which lets BuildRootIndexBlock check the space
    // before it writes an entry.
    if (!buffer) return length;
    const uint64_t cb = uint64_t(sectorsPerBlock_) * 512;
    uint64_t size = 0;
    // These sizes must agree with the data sizes in BuildSystemRecord, since the directory entry
    // repeats what the record says. Records 3, 5, 8 and 9 keep size 0.
    switch (record) {
        case 0:
            size = uint64_t(recordCount_) * RecordBytes();
            break;
        case 1:
            size = uint64_t(mirroredRecords_) * RecordBytes();
            break;
        case 2:
            size = uint64_t(logFileClusters_) * cb;
            break;
        case 4:
            size = 36000;
            break;
        case 6:
            size = uint64_t(Processor::DivRoundUp(blockCount_, 64)) * 8;
            break;
        case 7:
            size = uint64_t(bootClusters_) * cb;
            break;
        case 10:
            size = 0x20000;
            break;
        default:
            break;
    }
    std::memset(buffer, 0, length);
    // The parent is the root directory, record 5 with sequence number 5 in the top 16 bits; the
    // root names itself as its parent.
    PutLe64(buffer, 5 | (uint64_t(5) << 48));
    for (int i = 0; i < 4; ++i) PutLe64(buffer + 8 + 8 * i, creationTime_);
    // Allocated size, rounded up to whole clusters: the 36000 bytes of $AttrDef become 36864 with
    // 4096-byte clusters.
    PutLe64(buffer + 0x28, (size + cb - 1) / cb * cb);
    PutLe64(buffer + 0x30, size);
    // Hidden and system; the root also carries the bit that marks a directory.
    PutLe32(buffer + 0x38, record == 5 ? 0x10000006 : 6);
    buffer[0x40] = uint8_t(n);
    // Namespace 3: the one name serves as both the long and the DOS name, so no second name is
    // needed.
    buffer[0x41] = 3;
    for (uint32_t i = 0; i < n; ++i) PutLe16(buffer + 0x42 + 2 * i, uint16_t(kNames[record][i]));
    return length;
}

void NTFSProcessor::CalculateParameters(const FormatParameters& p, FSProcessor* source) {
    if (source) {
        if (source->GetType() != kFsNTFS) Raise(COMMON_HERE, Err::ResizeImpossible);
        PlanFromSource(p, static_cast<NTFSProcessor&>(*source));
        return;
    }
    if (sectorSize_ != 512) Raise(COMMON_HERE, Err::FormatImpossible);
    uint32_t c;
    if (p.forcedBlockSize) {
        // A forced size must be a power of two of at most 128 sectors, 64 KiB; the layout formulas
        // rely on that, for example 256 / c being exact.
        c = p.forcedBlockSize;
        if (c > 128 || (c & (c - 1)) != 0) Raise(COMMON_HERE, Err::FormatImpossible);
    } else if (p.minimal || partitionSectors_ < 0x100000) {
        c = 1;
    } else if (partitionSectors_ < 0x200000) {
        c = 2;
    } else if (partitionSectors_ < 0x400000) {
        c = 4;
    } else {
        c = 8;
    }
    // Also catches a partition of 0 sectors, for which the subtraction below would wrap around.
    if (c >= partitionSectors_) Raise(COMMON_HERE, Err::FormatImpossible);
    // One sector is held back for the backup of the boot sector behind the last cluster.
    uint64_t clusters = (partitionSectors_ - 1) / c;
    // The boot sector's total-sector field has 32 bits here.
    if (clusters * c > UINT32_MAX) Raise(COMMON_HERE, Err::FormatImpossible);
    FormatLayout(c, layout_);
    // Clusters of the fixed areas for c, 2c, 4c and so on, with 0 for sizes above 128 sectors. The
    // 1 taken off is the cluster of the MFT bitmap, which is added separately below: for c = 8, 49
    // + 1 - 1 = 49.
    for (uint32_t i = 0; i < 8; ++i) {
        const uint64_t ci = uint64_t(c) << i;
        if (ci > 128) {
            reqBlocks_[i] = 0;
            continue;
        }
        uint32_t l[8];
        FormatLayout(uint32_t(ci), l);
        reqBlocks_[i] = l[kMirr] + l[kMirrLen] - 1;
    }
    // The log starts at 4096 sectors, 2 MiB, whatever the cluster size.
    uint64_t log = 4096 / c;
    const uint64_t mft_bitmap = Processor::DivRoundUp(RecordsFor(c), uint64_t(c) * 4096);
    const uint64_t needed = log + reqBlocks_[0] + mft_bitmap;
    // A cluster of c sectors holds c * 4096 bits, one per cluster of the volume.
    auto bitmap_clusters = [c](uint64_t n) { return Processor::DivRoundUp(n, uint64_t(c) * 4096); };
    if (needed + bitmap_clusters(clusters) > clusters) Raise(COMMON_HERE, Err::FormatImpossible);
    uint64_t free;
    if (!p.minimal) {
        free = clusters - needed - bitmap_clusters(clusters);
        // The log aims at 1% of the volume but at most 64 MiB, and grows by no more than 0.5% of
        // the volume or the free space, in steps of 16 KiB or one cluster. For c = 8 and 1048575
        // clusters the target is 10486, the growth 5243, rounded up to 5244, so the log gets 512 +
        // 5244 = 5756 clusters.
        const uint64_t target =
            std::min<uint64_t>(0x20000 / c, Processor::DivRoundUp(clusters, 100));
        if (target > log) {
            const uint64_t step = std::max<uint64_t>(1, 32 / c);
            uint64_t growth =
                std::min<uint64_t>(target - log, Processor::DivRoundUp(clusters, 200));
            growth = (growth + step - 1) / step * step;
            growth = std::min(growth, free);
            // Rounding up may have passed the free space; after the cut to free the growth is
            // brought down to whole steps again.
            growth = growth / step * step;
            log += growth;
            free -= growth;
        }
    } else {
        // The bitmap must cover the clusters it occupies itself, so the size is repeated until it
        // stands still. For c = 1 needed is 4096 + 391 + 1 = 4488; 4489 clusters take 2 bitmap
        // clusters, giving 4490, which still takes 2 and is final. The partition then shrinks to
        // 4491 sectors with the backup boot sector.
        uint64_t n = needed + 1, previous = 0;
        while (n != previous) {
            previous = n;
            n = needed + bitmap_clusters(n);
        }
        clusters = n;
        free = 0;
        partitionSectors_ = n * c + 1;
    }
    sectorsPerBlock_ = c;
    blockCount_ = clusters;
    fsSectors_ = partitionSectors_;
    freeBlocks_ = free;
    totalSectors_ = clusters * c;
    recordSectors_ = kRecordSectors;
    recordCount_ = RecordsFor(c);
    mirroredRecords_ = MirroredFor(c);
    firstRunRecords_ = kSystemRecords;
    indexBlockSectors_ = 8;
    bootClusters_ = layout_[kBootLen];
    logFileClusters_ = uint32_t(log);
    logFileLcn_ = layout_[kMirr] + layout_[kMirrLen];
    bitmapLcn_ = logFileLcn_ + logFileClusters_;
    bitmapClusters_ = bitmap_clusters(clusters);
    mftLcn_ = layout_[kMft];
    mftMirrLcn_ = layout_[kMirr];
    formatFree_ = uint32_t(free);
    middleBackup_ = false;
    // The hidden sector count is the distance from hiddenBase and has to fit the 32-bit field
    // Format writes.
    if (firstSector_ < p.hiddenBase || firstSector_ - p.hiddenBase > UINT32_MAX)
        Raise(COMMON_HERE, Err::FormatImpossible);
    hiddenSectors_ = uint32_t(firstSector_ - p.hiddenBase);
    if (p.labelGiven) std::memcpy(label_, p.label, sizeof label_);
    const uint64_t seconds = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    // NTFS time counts 100 ns units since 1601; the constant is the distance from there to the
    // Unix epoch.
    creationTime_ = seconds * 10000000ull + 0x019DB1DED53E8000ull;
    // Counts of a new volume.
    fileCount_ = 0;
    directoryCount_ = 1;
    dataBytes_ = 0;
    badBlocks_ = 0;
    freeRecords_ = 0;
    extraLinks_ = 0;
    std::memset(indexSectors_, 0, sizeof indexSectors_);
    // The new $MFT is one run, entered here directly, so it counts as loaded without anything
    // being read from the disk.
    mftRuns_.Clear();
    mftRuns_.Add(0, mftLcn_, 31 / c + 1);
    mftLoaded_ = true;
}

void NTFSProcessor::BuildSystemRecord(FileRecord& r, uint32_t n) {
    const uint64_t cb = uint64_t(sectorsPerBlock_) * 512;
    const uint32_t c = sectorsPerBlock_;
    r.Init(n);
    uint8_t si[48] = {};
    for (int i = 0; i < 4; ++i) PutLe64(si + 8 * i, creationTime_);
    PutLe32(si + 0x20, n == 5 ? 0x10000006 : 6);
    AddResident(r, kStandardInformation, nullptr, si, 48, false);
    // Records after the system ones get standard information and nothing else.
    if (n >= kSystemRecords) return;
    if (n <= 10) {
        // One link, for the one file name added below; the nameless records 11 to 15 do not get
        // this.
        PutLe16(r.Header() + 0x12, 1);
        uint8_t fn[0x42 + 2 * 16];
        const uint32_t length = GetFileNameStream(n, fn);
        AddResident(r, kFileName, nullptr, fn, length, true);
    }
    const std::vector<uint8_t> sd = SecurityDescriptor(n);
    AddResident(r, kSecurityDescriptor, nullptr, sd.data(), uint32_t(sd.size()), false);
    if (n == 3) {
        // The label has 32 units padded with zeros; only the part before the padding is stored,
        // and an empty label gives an empty attribute.
        uint32_t units = 32;
        while (units > 0 && GetLe16(label_ + 2 * (units - 1)) == 0) --units;
        AddResident(r, kVolumeName, nullptr, label_, 2 * units, false);
        uint8_t info[12] = {};
        // Volume version 1.2, as major and minor number.
        info[8] = 1;
        info[9] = 2;
        AddResident(r, kVolumeInformation, nullptr, info, 12, false);
    }
    struct Data {
        uint32_t clusters;
        uint64_t size;
    };
    auto data = [&]() -> Data {
        switch (n) {
            case 0:
                return {31 / c + 1, uint64_t(recordCount_) * RecordBytes()};
            case 1:
                return {layout_[kMirrLen], uint64_t(mirroredRecords_) * RecordBytes()};
            case 2:
                return {logFileClusters_, uint64_t(logFileClusters_) * cb};
            case 4:
                return {70 / c + 1, 36000};
            case 6:
                return {bitmapClusters_, uint64_t(Processor::DivRoundUp(blockCount_, 64)) * 8};
            case 7:
                return {bootClusters_, uint64_t(bootClusters_) * cb};
            case 10:
                return {256 / c, 0x20000};
            default:
                return {0, 0};
        }
    };
    // The root directory gets no $DATA at all; the records left over get an empty resident one.
    if (n == 0 || n == 1 || n == 2 || n == 4 || n == 6 || n == 7 || n == 10) {
        const Data d = data();
        AddNonResident(r, kData, nullptr, FileFirstBlock(n), d.clusters, cb, d.size, d.size);
    } else if (n != 5) {
        AddResident(r, kData, nullptr, nullptr, 0, false);
    }
    // $Bad is one sparse run across the whole volume, which means no cluster is marked bad. It
    // comes after the unnamed $DATA of the same type, and its initialized size is 0.
    if (n == 8)
        AddNonResident(r, kData, u"$Bad", kNoLcn, uint32_t(blockCount_), cb, blockCount_ * cb, 0);
    if (n == 5) {
        uint8_t root[0x38] = {};
        PutLe32(root, kFileName);
        PutLe32(root + 4, 1);
        PutLe32(root + 8, 4096);
        // Clusters per index block of 4096 bytes, or sectors when a cluster is larger than the
        // block: 4 for c = 2, 1 for c = 8, 8 for c = 16.
        root[0xc] = uint8_t(c > 8 ? 8 : 8 / c);
        PutLe32(root + 0x10, 0x10);
        PutLe32(root + 0x14, 0x28);
        PutLe32(root + 0x18, 0x28);
        // The root node holds no names of its own. Its single entry of 0x18 bytes is flagged as
        // last and as having a child, and its final 8 bytes, left 0, point to index block 0, which
        // BuildRootIndexBlock fills.
        root[0x1c] = 1;
        PutLe16(root + 0x20 + 8, 0x18);
        PutLe16(root + 0x20 + 12, 3);
        AddResident(r, kIndexRoot, u"$I30", root, 0x38, false);
        // layout_[kMirrLen] serves as the length of the index allocation too, because both areas
        // are 8 sectors rounded up to clusters.
        AddNonResident(r, kIndexAllocation, u"$I30", layout_[kRootIndex], layout_[kMirrLen], cb,
                       4096, 4096);
        // Bit 0 marks the one index block as used.
        uint8_t bits[8] = {1};
        AddResident(r, kBitmapAttr, u"$I30", bits, 8, false);
        PutLe16(r.Header() + 0x16, uint16_t(GetLe16(r.Header() + 0x16) | 2));
    }
    if (n == 0)
        AddNonResident(r, kBitmapAttr, nullptr, layout_[kMftBitmap], 1, cb,
                       MftBitmapBytes(recordCount_), MftBitmapBytes(recordCount_));
}

void NTFSProcessor::BuildRootIndexBlock(uint8_t* b) {
    std::memset(b, 0, 4096);
    std::memcpy(b, "INDX", 4);
    PutLe16(b + 4, 0x28);
    // 9 fixup words: the sequence value and one for each of the 8 sectors.
    PutLe16(b + 6, 9);
    // Offsets in the node header count from 0x18, so the first entry is at 0x18 + 0x28 = 0x40 and
    // the room is 4096 - 0x18 = 0xfe8.
    PutLe32(b + 0x18, 0x28);
    PutLe32(b + 0x20, 0xfe8);
    uint32_t at = 0x40;
    // Index entries must be sorted by upper-case name: $AttrDef, $BadClus, $Bitmap, $Boot,
    // $LogFile, $MFT, $MFTMirr, $Quota, $UpCase, $Volume and the dot. A wrong order would make
    // lookups miss files.
    static const uint32_t order[] = {4, 8, 6, 7, 2, 0, 1, 9, 10, 3, 5};
    for (uint32_t n : order) {
        const uint32_t length = GetFileNameStream(n, nullptr);
        const uint32_t entry = 0x10 + ((length + 7) & ~7u);
        // Keeps 0x10 bytes for the closing entry. An entry is its 0x10 header plus the key rounded
        // up to 8: $MFT has a key of 0x4a bytes and takes 0x60.
        if (at + entry + 0x10 > 4096)
            RaiseInternal(COMMON_HERE, "Internal error: root directory overflowed");
        // The sequence number equals the record number, except for record 0, where it is 1 because
        // 0 would mean that none is given.
        PutLe64(b + at, n | (uint64_t(n == 0 ? 1 : n) << 48));
        PutLe16(b + at + 8, uint16_t(entry));
        PutLe16(b + at + 10, uint16_t(length));
        GetFileNameStream(n, b + at + 0x10);
        at += entry;
    }
    PutLe16(b + at + 8, 0x10);
    PutLe16(b + at + 12, 2);
    at += 0x10;
    PutLe32(b + 0x1c, at - 0x18);
    // Has to come last: fixups replace the final two bytes of each sector, so later changes to the
    // block would spoil them.
    PrepareFixups(b, 8);
}

void NTFSProcessor::Format() {
    const uint32_t c = sectorsPerBlock_;
    const uint64_t cb = uint64_t(c) * 512;
    const uint64_t used = blockCount_ - formatFree_;
    const uint64_t total = uint64_t(blockCount_) * c;
    const uint64_t last = partitionSectors_ - 1;
    // Sectors inside used clusters that Format does not write, behind the records of $MFT and
    // $MFTMirr and behind the 8 sectors of the root index. They must leave the progress total,
    // which CheckCopiedCount looks at in the end. For c = 16 only the last part counts, 16 - 8 =
    // 8.
    const uint64_t unused =
        (uint64_t(31 / c + 1) * c - uint64_t(recordCount_) * kRecordSectors) +
        (uint64_t(layout_[kMirrLen]) * c - uint64_t(mirroredRecords_) * kRecordSectors) +
        (uint64_t(layout_[kMirrLen]) * c - 8);
    // The clusters may end short of the partition: with 0x800000 sectors and c = 8 the volume has
    // 8388600 sectors while the last sector is 8388607, so a second copy is written there.
    const bool second_backup = last != total;
    StartProgress(used * c - unused + 1 + (second_backup ? 1 : 0));

    // $Boot, and the backup of its first sector right after the volume
    // (and at the partition's end, where some tools look for it).
    {
        SectorBuffer boot(size_t(bootClusters_) * cb, 512);
        uint8_t* b = boot.Data();
        std::vector<uint8_t> area(3362, 0);
        BootTemplate(area.data());
        std::memcpy(b, area.data(), std::min<size_t>(boot.Size(), area.size()));
        // The volume's own fields go in after the template, which would otherwise overwrite them,
        // and before the writes, so that the backups carry the same values.
        b[0x0d] = uint8_t(c);
        PutLe32(b + 0x18, GetGeometry());
        PutLe32(b + 0x1c, hiddenSectors_);
        PutLe64(b + 0x28, total);
        PutLe64(b + 0x30, mftLcn_);
        PutLe64(b + 0x38, mftMirrLcn_);
        b[0x40] = BootSizeByte(kRecordSectors, c);
        b[0x44] = BootSizeByte(8, c);
        std::memcpy(b + 0x48, volumeId_, 8);
        WriteSectors(0, uint64_t(bootClusters_) * c, b);
        WriteSectors(total, 1, b);
        if (second_backup) WriteSectors(last, 1, b);
        ReportProgress();
    }
    // The MFT bitmap.
    {
        SectorBuffer bits(cb, 512);
        // The first 32 bits (records 0..15 and bits past a 16-record
        // MFT); where free records follow the system ones, theirs stay
        // clear.
        std::memset(bits.Data(), 0xFF, recordCount_ > kSystemRecords ? kSystemRecords / 8 : 4);
        WriteSectors(uint64_t(layout_[kMftBitmap]) * c, c, bits.Data());
        ReportProgress();
    }
    // Records 0..15 and their mirror.
    {
        SectorBuffer records(size_t(recordCount_) * RecordBytes(), 512);
        FileRecord r(*this);
        for (uint32_t n = 0; n < recordCount_; ++n) {
            if (n < kSystemRecords) {
                BuildSystemRecord(r, n);
            } else {
                r.Init(n);
                // Init alone is not enough for a free record; clearing the flags takes away its
                // in-use mark.
                PutLe16(r.Header() + 0x16, 0);
            }
            r.Save(records.Data() + uint64_t(n) * RecordBytes());
        }
        WriteSectors(uint64_t(mftLcn_) * c, uint64_t(recordCount_) * kRecordSectors,
                     records.Data());
        // Written from the same buffer, so the mirror matches the first records of $MFT byte for
        // byte.
        WriteSectors(uint64_t(mftMirrLcn_) * c, uint64_t(mirroredRecords_) * kRecordSectors,
                     records.Data());
        ReportProgress();
    }
    // $UpCase.
    {
        SectorBuffer table(0x20000, 512);
        uint8_t* t = table.Data();
        // Every character first maps to itself; the rows then replace the small letters. The new
        // value is computed from the character, not from the table, so rows do not build on each
        // other.
        for (uint32_t u = 0; u < 65536; ++u) PutLe16(t + 2 * u, uint16_t(u));
        for (const UpcaseRow& row : kUpcaseRows) {
            const uint32_t stride = row.delta == -1 ? 2 : 1;
            for (uint32_t k = 0; k < row.count; ++k) {
                const uint32_t u = row.start + k * stride;
                PutLe16(t + 2 * u, uint16_t(int32_t(u) + row.delta));
            }
        }
        WriteSectors(uint64_t(layout_[kUpcase]) * c, 256, t);
        ReportProgress();
    }
    // $AttrDef.
    {
        SectorBuffer defs(size_t(70 / c + 1) * cb, 512);
        uint8_t* d = defs.Data();
        for (const AttrDefRow& row : kAttrDefRows) {
            // The name field has 64 units, 128 bytes, right before the type at 0x80. Neither a
            // terminator nor the gaps are written, so the buffer must start out as zeros.
            for (uint32_t i = 0; row.name[i] && i < 64; ++i)
                PutLe16(d + 2 * i, uint16_t(row.name[i]));
            PutLe32(d + 0x80, row.type);
            PutLe32(d + 0x8c, row.flags);
            PutLe64(d + 0x90, row.minimum);
            PutLe64(d + 0x98, row.maximum);
            d += 160;
        }
        WriteSectors(uint64_t(layout_[kAttrDef]) * c, uint64_t(70 / c + 1) * c, defs.Data());
        ReportProgress();
    }
    // $LogFile and $Bitmap, which follow each other.
    {
        // Works in pieces of 8192 sectors, 4 MiB, to bound the memory; one piece may hold the end
        // of the log and the start of the bitmap.
        const uint64_t chunk = std::max<uint64_t>(1, 8192 / c);
        SectorBuffer buffer(size_t(chunk * cb), 512);
        // The system areas lie without gaps from cluster 0 to the end of the bitmap, so this one
        // number separates used from free clusters.
        const uint64_t first_free = uint64_t(bitmapLcn_) + bitmapClusters_;
        const uint64_t end = first_free;
        for (uint64_t lcn = logFileLcn_; lcn < end; lcn += chunk) {
            const uint64_t n = std::min(chunk, end - lcn);
            uint8_t* b = buffer.Data();
            for (uint64_t k = 0; k < n; ++k) {
                const uint64_t at = lcn + k;
                uint8_t* cluster = b + k * cb;
                if (at < bitmapLcn_) {
                    // A log filled with 0xFF is what NTFS takes for an empty one.
                    std::memset(cluster, 0xFF, cb);
                    continue;
                }
                // Bits [first, first + cb * 8) of the cluster bitmap.
                const uint64_t first = (at - bitmapLcn_) * cb * 8;
                for (uint64_t byte = 0; byte < cb; ++byte) {
                    uint8_t v = 0;
                    for (uint32_t bit = 0; bit < 8; ++bit) {
                        const uint64_t cl = first + byte * 8 + bit;
                        // Bits behind the last cluster are set as well, so that clusters which do
                        // not exist are not handed out.
                        if (cl < first_free || cl >= blockCount_) v |= uint8_t(1u << bit);
                    }
                    cluster[byte] = v;
                }
            }
            WriteSectors(lcn * c, n * c, b);
            ReportProgress();
        }
    }
    // The root directory's index block.
    {
        SectorBuffer block(4096, 512);
        BuildRootIndexBlock(block.Data());
        WriteSectors(uint64_t(layout_[kRootIndex]) * c, 8, block.Data());
        ReportProgress();
    }
    CheckCopiedCount();
}

}  // namespace resizer
