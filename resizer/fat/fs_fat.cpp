// The FAT processors: boot sector, description, regions, the fix-up after a
// restore, metadata writing and the label.
#include "resizer/fat/fs_fat.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/processor_factory.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

// Sizes and offsets below are worked out with this one sector size. ReadSuperblock and
// SetVolumeInfo refuse a volume with another, so code after them need not convert.
constexpr uint32_t kBytes = Fat::kSectorBytes;
constexpr uint64_t kCopyPiece = 0x2000;  // sectors per transfer of a FAT copy

std::unique_ptr<FSProcessor> MakeFat16() {
    return std::make_unique<FAT16Processor>();
}
std::unique_ptr<FSProcessor> MakeFat32() {
    return std::make_unique<FAT32Processor>();
}

[[noreturn]] void InvalidInfo() {
    RaiseInternal(COMMON_HERE, "Internal error: invalid FAT partition information");
}

}  // namespace

DifferentFATCopies::DifferentFATCopies()
    : Error(COMMON_HERE, Err::Internal, "Internal error: different FAT copies") {}

// FAT12 has no entry of its own: FAT16Processor serves both and tells them apart by the cluster
// count.
void RegisterFATProcessors() {
    ResizerFactoryTable::Set(kFsFAT16, &MakeFat16);
    ResizerFactoryTable::Set(kFsFAT32, &MakeFat32);
}

// Eleven blanks in label_ mean "no label". LabelBytes and CopyDirectory both compare against that
// pattern, so the field must be padded with blanks and not with zeros.
FATProcessor::FATProcessor() {
    std::memcpy(loaderName_, Fat::kDefaultLoaderName, 11);
    std::memset(label_, 0, sizeof label_);
    std::memset(label_, ' ', 11);
}

FATProcessor::~FATProcessor() = default;

// -2 stands for the fixed root, which has no cluster; ReadRootDirectory passes the same value as
// the directory's own index.
FAT16Processor::FAT16Processor() {
    rootCluster_ = -2;
}

void FATProcessor::TakeGeometry(const Fat::Geometry& g, const uint8_t* sector) {
    sectorsPerBlock_ = g.sectorsPerCluster;
    reserved_ = g.reservedSectors;
    fatCount_ = uint8_t(g.fatCount);
    fatSectors_ = g.sectorsPerFat;
    firstDataSector_ = g.firstDataSector;
    blockCount_ = g.clusters;
    fsSectors_ = g.fsSectors;
    // The flags are added to those already raised, so an earlier finding is not lost.
    stateFlags_ |= g.stateFlags;
    rootCluster_ = g.rootCluster;
    activeFat_ = uint8_t(g.activeFat);
    mirroring_ = g.mirroring;
    backupBoot_ = g.backupBootSector;
    hidden_ = g.hiddenSectors;
    freeBlocks_ = 0;
    // The serial fills four bytes only; clearing the field first keeps an older id from showing
    // behind it.
    std::memset(volumeId_, 0, sizeof volumeId_);
    B::PutLe32(volumeId_, g.serial);
    bootKind_ = Fat::DetectBootCode(sector, g.fat32);
    // The loader name is read only for the two boot codes that carry one, each at its own offset.
    // For other kinds loaderName_ keeps its value, at first the default set by the constructor.
    // PrepareReservedArea writes it back at the same offset.
    if (bootKind_ == Fat::kBootManager2)
        std::memcpy(loaderName_, sector + Fat::kLoaderNameLong, 11);
    if (bootKind_ == Fat::kBootManager1)
        std::memcpy(loaderName_, sector + Fat::kLoaderNameShort, 11);
    geometryLoaded_ = true;
}

uint64_t FAT16Processor::ReadSuperblock() {
    if (sectorSize_ != kBytes) throw InvalidFileSystem();
    SectorBuffer s(kBytes, sectorSize_);
    ReadSectors(0, 1, s.Data());
    const Fat::Geometry g = Fat::ParseBootSector(s.Data(), false, partitionSectors_);
    // The root size is a member of this class alone, so TakeGeometry does not set it.
    rootSectors_ = g.rootDirectorySectors;
    TakeGeometry(g, s.Data());
    return fsSectors_;
}

uint64_t FAT32Processor::ReadSuperblock() {
    if (sectorSize_ != kBytes) throw InvalidFileSystem();
    SectorBuffer s(kBytes, sectorSize_);
    ReadSectors(0, 1, s.Data());
    const Fat::Geometry g = Fat::ParseBootSector(s.Data(), true, partitionSectors_);
    TakeGeometry(g, s.Data());
    return fsSectors_;
}

// Computed from the layout fields, not taken from firstDataSector_, so it also serves while that
// field is still to be set. With 1 reserved sector and 2 FATs of 250 sectors it gives 501; the
// FAT16 override adds its root, so 32 root sectors make it 533.
uint64_t FATProcessor::GetFirstDataSector() const {
    return uint64_t(reserved_) + uint64_t(fatCount_) * fatSectors_;
}

uint64_t FAT16Processor::GetFirstDataSector() const {
    return FATProcessor::GetFirstDataSector() + rootSectors_;
}

// The table has one entry for each cluster size, indexed by its power of two. A cluster size
// without a valid shift gives 0.
uint64_t FATProcessor::GetRequiredClusters() const {
    const int k = Fat::ClusterShift(sectorsPerBlock_);
    return k < 0 ? 0 : requirement_[k];
}

uint64_t FAT16Processor::GetRequiredClusters() const {
    const uint64_t all = FATProcessor::GetRequiredClusters();
    // The fixed root lies outside the data area.
    const uint64_t per = uint64_t(16) * sectorsPerBlock_;
    // Whole clusters the root would take, rounded up. With 512 root entries and 4 sectors per
    // cluster, per is 64 and root is 8, so a table value of 100 becomes 92.
    const uint64_t root = (rootEntries_ + per - 1) / per;
    return all > root ? all - root : 0;
}

uint64_t FATProcessor::FatBytesNeeded() const {
    // Two entries precede the first cluster's entry in the FAT. A FAT12 entry takes a byte and a
    // half, rounded up: 2847 clusters give 2849 entries and 4274 bytes.
    const uint64_t entries = blockCount_ + 2;
    if (IsFat32()) return entries * 4;
    if (IsFat12()) return (entries * 3 + 1) / 2;
    return entries * 2;
}

void FATProcessor::RequireLoaded() const {
    if (!loaded_) RaiseInternal(COMMON_HERE, "Internal error: FAT not loaded");
}

// The slots used here must match those SetVolumeInfo reads; changing one side alone makes recorded
// descriptions unreadable.
void FATProcessor::GetVolumeInfo(VolumeInfo& d) {
    FSProcessor::GetVolumeInfo(d);
    d.layoutWords[kLayoutA] = reserved_;
    d.layoutWords[kLayoutB] = fatSectors_;
    d.layoutWords[kLayoutC] = fatCount_;
    d.layoutWords[5] = rootEntries_;
    for (int k = 0; k < 8; ++k) d.typeWords[k] = requirement_[k];
    d.typeWords[8] = activeFat_;
}

void FAT16Processor::GetVolumeInfo(VolumeInfo& d) {
    FATProcessor::GetVolumeInfo(d);
    d.layoutWords[kLayoutD] = rootSectors_;
    // GetType reports FAT16 for both kinds, so the description carries FAT12 as a bit of its own.
    if (IsFat12()) d.layoutWords[kLayoutFeatures] |= 1;
}

// Rebuilds the geometry from a recorded description instead of a boot sector. The numbers are
// checked against each other before geometryLoaded_ is set, since the other methods compute sector
// positions from them without further tests.
void FATProcessor::SetVolumeInfo(const VolumeInfo& d) {
    FSProcessor::SetVolumeInfo(d);
    if (d.sectorSize != kBytes)
        RaiseInternal(COMMON_HERE, "Internal error: invalid FAT sector size");
    reserved_ = d.layoutWords[kLayoutA];
    fatSectors_ = d.layoutWords[kLayoutB];
    const uint32_t count = d.layoutWords[kLayoutC];
    rootEntries_ = d.layoutWords[5];
    for (int k = 0; k < 8; ++k) requirement_[k] = d.typeWords[k];
    // A count of at most 127 and an active index below it make the two casts to uint8_t that
    // follow lossless.
    if (Fat::ClusterShift(sectorsPerBlock_) < 0 || reserved_ == 0 || count == 0 || count > 127 ||
        d.typeWords[8] >= count)
        InvalidInfo();
    fatCount_ = uint8_t(count);
    activeFat_ = uint8_t(d.typeWords[8]);
    const uint64_t limit = IsFat32() ? Fat::kMaxFat32Clusters : Fat::kMaxFat16Clusters;
    // A FAT may be longer than the clusters need but not shorter, or entries of the last clusters
    // would lie outside it.
    if (blockCount_ > limit || fatSectors_ < GetFATSectors(blockCount_)) InvalidInfo();
    const uint64_t first = GetFirstDataSector();
    // The parts must add up exactly to the volume size: 533 sectors before the data and 1000
    // clusters of 4 sectors require fsSectors_ to be 4533. The 32-bit limits come from
    // firstDataSector_ and the boot sector's size field.
    if (first > UINT32_MAX || fsSectors_ > UINT32_MAX ||
        first + blockCount_ * sectorsPerBlock_ != fsSectors_)
        InvalidInfo();
    firstDataSector_ = uint32_t(first);
    geometryLoaded_ = true;
    // A description brings the geometry but no FAT contents.
    loaded_ = false;
}

void FAT16Processor::SetVolumeInfo(const VolumeInfo& d) {
    // Must be set before the base call: its size check uses the virtual GetFirstDataSector, which
    // adds rootSectors_ here. With the old value the sum would be wrong.
    rootSectors_ = d.layoutWords[kLayoutD];
    FATProcessor::SetVolumeInfo(d);
    // The boot sector holds the number of root entries in 16 bits: 4095 sectors give 65520
    // entries, 4096 would give 65536. The root must also hold the recorded entries at 16 per
    // sector.
    if (rootSectors_ > 4095 || rootSectors_ == 0 ||
        rootSectors_ < (uint64_t(rootEntries_) + 15) / 16)
        RaiseInternal(COMMON_HERE, "Internal error: invalid FAT16 partition information");
}

// Splits the volume into alternating areas, stored and rebuilt, so that only the active FAT has to
// be kept. With 32 reserved sectors, two FATs of 1000 and no fixed root, active FAT 0 gives {0,
// 1032, 2032}: the reserved area and FAT 0 join, FAT 1 is rebuilt. Active FAT 1 gives {0, 32,
// 1032, 2032}.
void FATProcessor::GetRegions(NumberArray& starts) {
    if (!geometryLoaded_) RaiseInternal(COMMON_HERE, "Internal error: FAT geometry not loaded");
    std::vector<uint64_t> v{0};
    // A start equal to the one before it closes an empty area: both go, so
    // stored areas and rebuilt ones keep alternating. The first data
    // sector always stays.
    auto add = [&](uint64_t c, bool data) {
        if (!v.empty() && c == v.back()) {
            if (!data) v.pop_back();
        } else {
            v.push_back(c);
        }
    };
    const uint64_t active = reserved_ + uint64_t(activeFat_) * fatSectors_;
    add(reserved_, false);
    add(active, false);
    add(active + fatSectors_, false);
    add(reserved_ + uint64_t(fatCount_) * fatSectors_, false);
    add(firstDataSector_, true);
    starts.Init(v.size(), firstDataSector_);
    for (size_t i = 0; i < v.size(); ++i) starts.Set(i, v[i]);
}

// FAT12 and FAT16 volumes keep no second boot sector, so the default does nothing.
void FATProcessor::WriteBackupBootSector(const uint8_t*) {}

void FAT32Processor::WriteBackupBootSector(const uint8_t* sector) {
    // The copy lies where the boot sector says it does (6 as written).
    const uint32_t at = B::GetLe16(sector + 0x32);
    // A position outside the reserved area would overwrite a FAT, and 0 means there is no copy.
    if (at == 0 || at >= reserved_ || reserved_ < 7) return;
    SectorBuffer copy(kBytes, sectorSize_);
    std::memcpy(copy.Data(), sector, kBytes);
    WriteSectors(at, 1, copy.Data());
}

// Works on the volume as the restore left it, in two independent steps: the boot sector gets the
// values of its new place, then the active FAT is copied over the others, which GetRegions leaves
// to be rebuilt. keepBootSector skips only the first step.
void FATProcessor::FinishRestore(const FormatParameters& p) {
    if (!geometryLoaded_) RaiseInternal(COMMON_HERE, "Internal error: FAT geometry not loaded");
    SectorBuffer s(kBytes, sectorSize_);
    if (!p.keepBootSector) {
        // The boot sector keeps the value in 32 bits: refused before any
        // write.
        if (firstSector_ < p.hiddenBase || firstSector_ - p.hiddenBase > UINT32_MAX)
            Raise(COMMON_HERE, Err::InvalidPartitionSize);
        ReadSectors(0, 1, s.Data());
        // Checked before patching, so that a sector which is no boot sector is not written back
        // altered.
        if (!Fat::IsBootSector(s.Data())) throw InvalidFileSystem();
        B::PutLe32(s.Data() + 0x18, GetGeometry());
        // The hidden sectors count from p.hiddenBase, not always from the start of the disk: a
        // volume at sector 10303 with base 10240 gets 63.
        B::PutLe32(s.Data() + 0x1C, uint32_t(firstSector_ - p.hiddenBase));
        WriteSectors(0, 1, s.Data());
        WriteBackupBootSector(s.Data());
    }
    if (fatCount_ < 2) return;
    const uint64_t piece = std::min<uint64_t>(kCopyPiece, fatSectors_);
    SectorBuffer buffer(size_t(piece * kBytes), sectorSize_);
    const uint64_t active = reserved_ + uint64_t(activeFat_) * fatSectors_;
    // Each piece is read once and written to every other copy. A FAT of 10000 sectors goes in
    // pieces of 8192 and 1808; n keeps the last one from running into the next area.
    for (uint64_t at = 0; at < fatSectors_; at += piece) {
        const uint64_t n = std::min<uint64_t>(piece, fatSectors_ - at);
        ReadSectors(active + at, n, buffer.Data());
        for (uint32_t c = 0; c < fatCount_; ++c)
            if (c != activeFat_)
                WriteSectors(reserved_ + uint64_t(c) * fatSectors_ + at, n, buffer.Data());
    }
}

// Builds the start of a new volume in memory only: an empty cluster map and the boot code. The
// overrides call this first and then add their parts; WriteMetadata later puts the geometry fields
// over the template and writes it out.
void FATProcessor::PrepareReservedArea() {
    used_.Init(blockCount_);
    reservedArea_.Allocate(size_t(reserved_) * kBytes, sectorSize_);
    uint8_t* s = reservedArea_.Data();
    if (bootKind_ == Fat::kBootUnknown) {
        Fat::CopyGenericBootSector(s, IsFat32());
    } else {
        Fat::CopyBootTemplate(s, bootKind_, IsFat32());
        if (bootKind_ == Fat::kBootManager2) std::memcpy(s + Fat::kLoaderNameLong, loaderName_, 11);
        if (bootKind_ == Fat::kBootManager1)
            std::memcpy(s + Fat::kLoaderNameShort, loaderName_, 11);
    }
}

void FAT16Processor::PrepareReservedArea() {
    FATProcessor::PrepareReservedArea();
    fixedRoot_.Allocate(size_t(rootSectors_) * kBytes, sectorSize_);
    // Without source entries CopyDirectory produces an empty root: the label entry if there is a
    // label, zeros after it.
    CopyDirectory(nullptr, 0, fixedRoot_.Data(), uint64_t(rootSectors_) * 16, true);
}

void FAT32Processor::PrepareReservedArea() {
    FATProcessor::PrepareReservedArea();
    uint8_t* s = reservedArea_.Data();
    // Sector 8 repeats sector 2 because it belongs to the backup set that starts at sector 6. Each
    // test keeps the write inside the buffer, which holds just reserved_ sectors.
    if (reserved_ > 2) Fat::CopySecondBootSector(s + 2 * kBytes, Fat::kBootDos);
    if (reserved_ > 8) Fat::CopySecondBootSector(s + 8 * kBytes, Fat::kBootDos);
    if (reserved_ > 12)
        Fat::CopySecondBootSector(
            s + 12 * kBytes, bootKind_ == Fat::kBootBootmgr ? Fat::kBootBootmgr : Fat::kBootNtldr);
    // WriteMetadata writes an empty root cluster under the same condition. The cluster must be
    // marked before Format counts the map, or it would get no link and stay free in the FAT.
    if (sourceType_ == 0) used_.Assign(uint64_t(rootCluster_), true);
}

// The order matters: PrepareReservedArea marks the used clusters, counted_ and usedCount_ are
// derived from that map, and the links and the free count from usedCount_. WriteMetadata needs all
// of them.
void FATProcessor::Format() {
    if (!geometryLoaded_) Raise(COMMON_HERE, Err::FormatImpossible);
    PrepareReservedArea();
    counted_.Release();
    counted_.Build(used_);
    usedCount_ = used_.CountSet(0);
    // Links are stored with 3 added, so that the marks down to kInvalid (-3) become 0 and up. The
    // highest ordinal, usedCount_ - 1, is stored as usedCount_ + 2, the largest value the array
    // must hold.
    links_.Init(usedCount_, usedCount_ + 2);
    // Whatever is in use on a fresh volume is a chain of one cluster.
    for (uint64_t o = 0; o < usedCount_; ++o) SetLink(o, kEnd);
    freeBlocks_ = blockCount_ - usedCount_;
    loaded_ = true;
    StartProgress(countedSectors_);
    WriteMetadata();
}

void FATProcessor::LabelBytes(uint8_t* out) const {
    static const uint8_t blank[11] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // A volume without a label says so the way the formatters do.
    if (std::memcmp(label_, blank, 11) == 0)
        std::memcpy(out, "NO NAME    ", 11);
    else
        std::memcpy(out, label_, 11);
}

// Generates every FAT copy from the cluster map, so the copies come out equal. Entries are visited
// in cluster order and ordinal grows by one per used cluster, which gives each its link without a
// rank lookup. Free clusters and the space behind the last entry stay zero.
void FATProcessor::WriteFatCopies() {
    const uint32_t bits = EntryBits();
    const uint32_t end_mark = bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    // Gives the bad-cluster mark of each width: 0xFF7, 0xFFF7 and 0x0FFFFFF7.
    const uint32_t bad_mark = end_mark - 8;
    // Entry 0 repeats the media byte 0xF8 of the boot sector with the bits above it set. These
    // first two entries fill all 32 bits on FAT32, while cluster entries use 28.
    const uint32_t media0 = bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0xFFFFFFF8;
    const uint32_t media1 = bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0xFFFFFFFF;
    // For FAT12 a piece must be a multiple of 3 sectors, else an entry would be split between two
    // buffers: 126 sectors are 64512 bytes, exactly 43008 entries. Wider entries fit any whole
    // number of sectors.
    const uint64_t piece = IsFat32() ? 127 : 126;
    SectorBuffer buffer(size_t(piece * kBytes), sectorSize_);
    const uint64_t entries = blockCount_ + 2;
    for (uint32_t copy = 0; copy < fatCount_; ++copy) {
        uint64_t e = 0, ordinal = 0;
        const uint64_t base = reserved_ + uint64_t(copy) * fatSectors_;
        for (uint64_t s = 0; s < fatSectors_; s += piece) {
            const uint64_t n = std::min<uint64_t>(piece, fatSectors_ - s);
            std::memset(buffer.Data(), 0, size_t(n * kBytes));
            const uint64_t from = s * kBytes, end = from + n * kBytes;
            for (; e < entries; ++e) {
                const uint64_t at = bits == 12 ? e * 3 / 2 : e * (bits / 8);
                // The entry belongs to the next piece. e and ordinal live outside the piece loop,
                // so the walk resumes with this same entry.
                if (at + (bits == 12 ? 2 : bits / 8) > end) break;
                uint32_t v = 0;
                if (e == 0) {
                    v = media0;
                } else if (e == 1) {
                    v = media1;
                } else if (used_.Test(e - 2)) {
                    const int64_t link = Link(ordinal++);
                    // A link of 0 or more is an ordinal, not a cluster. With clusters 0, 3 and 7
                    // in use, link 2 means cluster 7 and is written as 9. Negative links are
                    // marks: kEnd closes the chain, the rest give the bad mark.
                    if (link >= 0) {
                        const uint64_t c = ClusterOf(uint64_t(link));
                        // Stops before this piece is written, so no number past the last cluster
                        // reaches the disk.
                        if (c >= blockCount_)
                            RaiseInternal(
                                COMMON_HERE,
                                IsFat32() ? "Internal error: invalid internal FAT32 cluster value"
                                          : "Internal error: invalid internal FAT16 cluster value");
                        v = uint32_t(c + 2);
                    } else {
                        v = link == kEnd ? end_mark : bad_mark;
                    }
                }
                uint8_t* p = buffer.Data() + (at - from);
                // Two 12-bit entries share their middle byte, and the masks keep the neighbour's
                // half. Entry 2 = 0x123 and entry 3 = 0x456 give the bytes 23 61 45.
                if (bits == 12) {
                    if (e & 1) {
                        p[0] = uint8_t((p[0] & 0x0F) | (v & 0x0F) << 4);
                        p[1] = uint8_t(v >> 4);
                    } else {
                        p[0] = uint8_t(v);
                        p[1] = uint8_t((p[1] & 0xF0) | (v >> 8 & 0x0F));
                    }
                } else if (bits == 16) {
                    B::PutLe16(p, uint16_t(v));
                } else {
                    B::PutLe32(p, v);
                }
            }
            WriteSectors(base + s, n, buffer.Data());
        }
        ReportProgress();
    }
}

// Fills the fields into the boot sector image that PrepareReservedArea built, then writes the
// reserved area, the FATs and the fixed root in disk order. Bytes not set here keep the template's
// values.
void FAT16Processor::WriteMetadata() {
    uint8_t* s = reservedArea_.Data();
    B::PutLe16(s + 0x0B, uint16_t(kBytes));
    s[0x0D] = uint8_t(sectorsPerBlock_);
    B::PutLe16(s + 0x0E, uint16_t(reserved_));
    s[0x10] = fatCount_;
    B::PutLe16(s + 0x11, uint16_t(rootSectors_ * 16));
    // The 16-bit size is used only if it fits: 65535 is stored, 65536 leaves 0, which sends
    // readers to the 32-bit field at 0x20. That one is filled in both cases.
    B::PutLe16(s + 0x13, fsSectors_ <= 0xFFFF ? uint16_t(fsSectors_) : 0);
    s[0x15] = 0xF8;
    B::PutLe16(s + 0x16, uint16_t(fatSectors_));
    B::PutLe32(s + 0x18, GetGeometry());
    B::PutLe32(s + 0x1C, hidden_);
    B::PutLe32(s + 0x20, uint32_t(fsSectors_));
    s[0x24] = 0x80;
    s[0x25] = 0;
    // This signature tells readers that the serial, label and type fields behind it are present.
    s[0x26] = 0x29;
    std::memcpy(s + 0x27, volumeId_, 4);
    if (labelInBoot_) LabelBytes(s + 0x2B);
    std::memcpy(s + 0x36, IsFat12() ? "FAT12   " : "FAT16   ", 8);
    B::PutLe16(s + 0x1FE, 0xAA55);
    WriteSectors(0, reserved_, s);
    WriteFatCopies();
    // The fixed root ends where the data area begins, so its start is counted back from there.
    WriteSectors(firstDataSector_ - rootSectors_, rootSectors_, fixedRoot_.Data());
    ReportProgress();
    CheckCopiedCount();
}

// Differs from the FAT16 version in its field offsets, the information sector and the backup set.
// The root is an ordinary cluster chain here, so no fixed area follows the FATs.
void FAT32Processor::WriteMetadata() {
    uint8_t* s = reservedArea_.Data();
    B::PutLe16(s + 0x0B, uint16_t(kBytes));
    s[0x0D] = uint8_t(sectorsPerBlock_);
    B::PutLe16(s + 0x0E, uint16_t(reserved_));
    s[0x10] = fatCount_;
    // The zeros here, at 0x13 and at 0x16 are how a FAT32 boot sector is told from the older
    // layout; the real sizes stand at 0x20 and 0x24.
    B::PutLe16(s + 0x11, 0);
    B::PutLe16(s + 0x13, 0);
    s[0x15] = 0xF8;
    B::PutLe16(s + 0x16, 0);
    B::PutLe32(s + 0x18, GetGeometry());
    B::PutLe32(s + 0x1C, hidden_);
    B::PutLe32(s + 0x20, uint32_t(fsSectors_));
    B::PutLe32(s + 0x24, fatSectors_);
    // Zero means that all FATs are kept alike, which holds because WriteFatCopies writes every
    // copy with the same contents.
    B::PutLe16(s + 0x28, 0);
    B::PutLe16(s + 0x2A, 0);
    // The boot sector wants a cluster number, two above the index: root index 0 is written as 2.
    B::PutLe32(s + 0x2C, uint32_t(rootCluster_ + 2));
    B::PutLe16(s + 0x30, 1);
    // The backup set takes sectors 6 to 8, so it is announced only when at least nine sectors are
    // reserved.
    B::PutLe16(s + 0x32, reserved_ >= 9 ? 6 : 0);
    s[0x40] = 0x80;
    s[0x41] = 0;
    s[0x42] = 0x29;
    std::memcpy(s + 0x43, volumeId_, 4);
    if (labelInBoot_) LabelBytes(s + 0x47);
    std::memcpy(s + 0x52, "FAT32   ", 8);
    B::PutLe16(s + 0x1FE, 0xAA55);
    if (reserved_ > 1) {
        uint8_t* info = s + kBytes;
        std::memset(info, 0, kBytes);
        B::PutLe32(info, 0x41615252);
        B::PutLe32(info + 0x1E4, 0x61417272);
        B::PutLe32(info + 0x1E8, uint32_t(freeBlocks_));
        // All ones mean that no hint for the next free cluster is given; the free count before it
        // is exact, as it comes from the map.
        B::PutLe32(info + 0x1EC, 0xFFFFFFFF);
        B::PutLe16(info + 0x1FE, 0xAA55);
    }
    // Must follow the last change to sectors 0 and 1, or the backup copies would differ from them.
    if (reserved_ > 6) std::memcpy(s + 6 * kBytes, s, kBytes);
    if (reserved_ > 7) std::memcpy(s + 7 * kBytes, s + kBytes, kBytes);
    WriteSectors(0, reserved_, s);
    WriteFatCopies();
    // The root of an empty volume is one cluster with at most a label entry. CopyDirectory zeroes
    // the rest, so old data in that cluster cannot show up as directory entries.
    if (sourceType_ == 0) {
        const uint64_t bytes = uint64_t(sectorsPerBlock_) * kBytes;
        SectorBuffer root(size_t(bytes), sectorSize_);
        CopyDirectory(nullptr, 0, root.Data(), bytes / 32, true);
        WriteSectors(firstDataSector_ + uint64_t(rootCluster_) * sectorsPerBlock_, sectorsPerBlock_,
                     root.Data());
    }
    ReportProgress();
    CheckCopiedCount();
}

// FAT12 and FAT16 numbers fit in the low half; the bytes at offset 20 are no part of the cluster
// number there.
uint32_t FAT16Processor::GetEntryCluster(const uint8_t* e) const {
    return B::GetLe16(e + 26);
}

// The number is split in the entry: a high half of 1 at offset 20 and a low half of 2 at offset 26
// give 65538.
uint32_t FAT32Processor::GetEntryCluster(const uint8_t* e) const {
    return uint32_t(B::GetLe16(e + 26)) | uint32_t(B::GetLe16(e + 20)) << 16;
}

// A root that is a cluster chain is read like other directories, so reaching this default is an
// internal error.
void FATProcessor::ReadFixedRoot(uint8_t*) {
    RaiseInternal(COMMON_HERE, "Internal error: root directory is not special (read)");
}

void FATProcessor::WriteFixedRoot(const uint8_t*) {
    RaiseInternal(COMMON_HERE, "Internal error: root directory is not special (write)");
}

void FAT16Processor::ReadFixedRoot(uint8_t* buffer) {
    ReadSectors(firstDataSector_ - rootSectors_, rootSectors_, buffer);
}

void FAT16Processor::WriteFixedRoot(const uint8_t* buffer) {
    WriteSectors(firstDataSector_ - rootSectors_, rootSectors_, buffer);
}

// The fixed root has no chain to follow, so it is read in one piece and processed at once, with
// its first sector as the only location and -1 for no parent.
void FAT16Processor::ReadRootDirectory() {
    if (rootSectors_ == 0) RaiseInternal(COMMON_HERE, "Internal error: FAT geometry not loaded");
    SectorBuffer root(size_t(rootSectors_) * kBytes, sectorSize_);
    ReadFixedRoot(root.Data());
    const uint64_t entries = uint64_t(rootSectors_) * 16;
    ProcessDirectory(root.Data(), entries, {firstDataSector_ - rootSectors_}, -2, -1);
}

// The root is a plain chain here and goes through the same queue as its subdirectories.
void FAT32Processor::ReadRootDirectory() {
    EnqueueDirectory(rootCluster_, -1);
}

// The source is left untouched: entries are changed only after they have been copied. It may be
// null when count is 0, which only a root allows, since other directories must begin with their
// two dot entries. Running out of room raises an error instead of dropping entries.
void FATProcessor::CopyDirectory(const uint8_t* source, uint64_t count, uint8_t* target,
                                 uint64_t room, bool is_root, const Renumber* renumber) const {
    if (!is_root && (count < 2 || std::memcmp(source, ".          ", 11) != 0 ||
                     std::memcmp(source + 32, "..         ", 11) != 0 ||
                     (source[11] & 0x18) != 0x10 || (source[32 + 11] & 0x18) != 0x10))
        RaiseInternal(COMMON_HERE, "Internal error: attempt to copy non-directory as directory");
    uint64_t out = 0;
    auto put = [&](const uint8_t* e) {
        if (out >= room)
            RaiseInternal(COMMON_HERE, "Internal error: not enough space to convert directory");
        uint8_t* t = target + 32 * out++;
        std::memcpy(t, e, 32);
        return t;
    };
    // Adjusts the first cluster of a copied entry. A file of size 0 gets cluster 0; directories
    // are exempt because their size field is 0 anyway. With renumber the old number is read by the
    // source's rules, as its FAT type may differ. Otherwise the number must name a used cluster; 0
    // and 1 pass, as in a ".." entry pointing to the root.
    auto fix = [&](uint8_t* t) {
        const bool dir = (t[11] & 0x18) == 0x10;
        if (!dir && B::GetLe32(t + 28) == 0) {
            B::PutLe16(t + 26, 0);
            B::PutLe16(t + 20, 0);
            return;
        }
        if (renumber) {
            const uint32_t to = renumber->map(renumber->source->GetEntryCluster(t));
            B::PutLe16(t + 26, uint16_t(to));
            if (renumber->high) B::PutLe16(t + 20, uint16_t(to >> 16));
            return;
        }
        const uint32_t number = GetEntryCluster(t);
        if (number >= 2 && !IsUsed(int64_t(number) - 2))
            RaiseInternal(COMMON_HERE, "Internal error: FAT directory became corrupted");
    };
    for (uint64_t i = 0; i < count;) {
        const uint8_t* e = source + 32 * i;
        // A zero first byte ends the directory; whatever lies behind it is stale and not copied.
        if (e[0] == 0) break;
        if (e[0] == 0xE5) {
            ++i;
            continue;
        }
        if (e[11] == 0x0F) {
            // The set is followed by its short entry, and they move together: with n = 2, three
            // entries are copied and only the third, the short one, is fixed. A broken set loses
            // its long-name entries one at a time, while the short entry behind them is kept.
            const uint64_t n = CheckLongNameSet(e, count - i);
            if (n == 0) {
                ++i;
                continue;
            }
            for (uint64_t k = 0; k < n; ++k) put(e + 32 * k);
            fix(put(e + 32 * n));
            i += n + 1;
            continue;
        }
        // Must come after the long-name test, because attribute 0x0F contains the label bit 0x08
        // too. The old label is dropped here and the current one is added behind the loop.
        if ((e[11] & 0x08) && is_root) {
            ++i;
            continue;
        }
        uint8_t* t = put(e);
        if (!(t[11] & 0x08)) fix(t);
        ++i;
    }
    static const uint8_t blank[11] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (is_root && std::memcmp(label_, blank, 11) != 0) {
        if (out >= room)
            RaiseInternal(COMMON_HERE, "Internal error: not enough space to place volume label");
        uint8_t* t = target + 32 * out++;
        std::memset(t, 0, 32);
        std::memcpy(t, label_, 11);
        t[11] = 0x08;
        Fat::DosNow(t + 22, t + 24);
    }
    // Supplies the end mark and clears the space freed by compaction; does nothing when the target
    // is full.
    std::memset(target + 32 * out, 0, size_t((room - out) * 32));
}

void FATProcessor::WriteBootLabel(uint32_t offset) {
    SectorBuffer s(kBytes, sectorSize_);
    ReadSectors(0, 1, s.Data());
    LabelBytes(s.Data() + offset);
    WriteSectors(0, 1, s.Data());
    if (!IsFat32()) return;
    // The backup copy carries the label too, else the checkers find the
    // two copies different.
    const uint32_t at = B::GetLe16(s.Data() + 0x32);
    // Outside the reserved area there is no backup copy, and writing there would damage a FAT.
    if (at == 0 || at >= reserved_) return;
    ReadSectors(at, 1, s.Data());
    // The copy is read and patched on its own, so that only its label changes; a sector that is no
    // boot sector is left alone.
    if (!Fat::IsBootSector(s.Data())) return;
    LabelBytes(s.Data() + offset);
    WriteSectors(at, 1, s.Data());
}

void FATProcessor::SetLabel(const FormatParameters& p) {
    if (!p.labelGiven) return;
    // The whole tree is checked, so that a damaged volume is never written.
    ReadControlStructures(0, nullptr);
    std::memset(label_, 0, sizeof label_);
    std::memcpy(label_, p.label, 11);
    Fat::NormalizeLabel(label_);
    // From here on the root and the boot sectors are written one after the other; a cancel in
    // between would leave them with different labels.
    DisableCancel();
    WriteLabel();
}

void FAT16Processor::WriteLabel() {
    // The root cannot grow in place. At 16 entries per sector, 32 sectors hold 512 entries, and
    // 513 would need a 33rd. The test comes before the first write.
    if (rootSectors_ < (uint64_t(rootEntries_) + 15) / 16)
        throw ResizeRequired(COMMON_HERE, Err::ResizeImpossible);
    const uint64_t entries = uint64_t(rootSectors_) * 16;
    SectorBuffer old(size_t(rootSectors_) * kBytes, sectorSize_);
    ReadFixedRoot(old.Data());
    fixedRoot_.Allocate(size_t(rootSectors_) * kBytes, sectorSize_);
    CopyDirectory(old.Data(), entries, fixedRoot_.Data(), entries, true);
    WriteFixedRoot(fixedRoot_.Data());
    WriteBootLabel(0x2B);
}

// The clusters of the chain may lie anywhere, so each is read from its own place into one
// continuous buffer. The ordinals go back to the caller, which writes the converted root to the
// same clusters.
void FAT32Processor::ReadRootChain(SectorBuffer& buffer, std::vector<uint64_t>& ordinals) {
    ordinals = ChainOrdinals(rootCluster_);
    // Keeps the buffer below 4 GiB. Dividing the limit avoids a product that could overflow.
    if (ordinals.size() > 0x7FFFFF / sectorsPerBlock_) throw NotEnoughMemory();
    const uint64_t cluster_bytes = uint64_t(sectorsPerBlock_) * kBytes;
    buffer.Allocate(size_t(ordinals.size() * cluster_bytes), sectorSize_);
    for (size_t i = 0; i < ordinals.size(); ++i)
        ReadSectors(firstDataSector_ + ClusterOf(ordinals[i]) * sectorsPerBlock_, sectorsPerBlock_,
                    buffer.Data() + i * cluster_bytes);
}

void FAT32Processor::WriteLabel() {
    SectorBuffer old;
    std::vector<uint64_t> ordinals;
    ReadRootChain(old, ordinals);
    const uint64_t entries = ordinals.size() * sectorsPerBlock_ * 16;
    // The chain is not extended here: 2 clusters of 8 sectors hold 256 entries, so a root with 257
    // needs a resize. Nothing has been written at this point.
    if (rootEntries_ > entries) throw ResizeRequired(COMMON_HERE, Err::ResizeImpossible);
    SectorBuffer converted(old.Size(), sectorSize_);
    CopyDirectory(old.Data(), entries, converted.Data(), entries, true);
    const uint64_t cluster_bytes = uint64_t(sectorsPerBlock_) * kBytes;
    for (size_t i = 0; i < ordinals.size(); ++i)
        WriteSectors(firstDataSector_ + ClusterOf(ordinals[i]) * sectorsPerBlock_, sectorsPerBlock_,
                     converted.Data() + i * cluster_bytes);
    WriteBootLabel(0x47);
}

}  // namespace resizer
