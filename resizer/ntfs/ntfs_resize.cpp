// Copying an NTFS volume onto another place, size or disk with the same
// cluster size: the target processor plans from the source, refuses before
// any write what it cannot do, moves the used clusters, rewrites every run
// list and the metadata files, and writes the boot sector, the records,
// $MFTMirr and the rebuilt metadata (MFT bitmap, a reset $LogFile, the
// cluster bitmap) last.
//
// The map of used clusters:
// - same disk and same start (grow or shrink in place): the clusters below
//   the smaller end stay where they are; the used clusters past the new
//   end and the rebuilt metadata fill the free clusters from the start;
// - otherwise the k-th used cluster goes to target cluster k, and the
//   rebuilt metadata follows them. The map keeps the order, so on one disk
//   the clusters that move up are copied from the highest down, then those
//   that move down from the lowest up, and no cluster is overwritten
//   before it was read.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "file/filesys/ntfs/log_file.h"
#include "processor/arithmetic.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

constexpr uint64_t kChunkBytes = 4u << 20;
// The rebuilt metadata (mostly the reset $LogFile) goes out in transfers of
// up to this much: with synchronous, uncached writes one large transfer
// keeps the device busy where several small ones wait for each other.
constexpr uint64_t kMetadataChunkBytes = 32u << 20;
// File attribute flags of $STANDARD_INFORMATION.
constexpr uint32_t kFileSparse = 0x0200;
constexpr uint32_t kFileCompressed = 0x0800;

bool SameStart(const FSProcessor& a, const FSProcessor& b) {
    return a.Disk() == b.Disk() && a.FirstSector() == b.FirstSector();
}

[[noreturn]] void RefuseUnclean(const char* text) {
    throw Error(COMMON_HERE, Err::UnfinishedTransactions, text);
}

bool EqualIgnoringCase(const char16_t* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char16_t x = *a;
        char y = *b;
        if (x >= 'A' && x <= 'Z') x = char16_t(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != char16_t(y)) return false;
    }
    return *a == 0 && *b == 0;
}

}  // namespace

void NTFSProcessor::PlaceMetadata(Bitmap& taken, const NTFSProcessor* in_place) {
    // Each file in the first free range that holds it whole, the largest
    // file first; else over the longest free ranges, in as few pieces as
    // the free space allows (the run lists of these files must fit their
    // records). Written after every read, so any cluster the data does not
    // take will do.
    const uint64_t sizes[3] = {MftBitmapClusters(), logFileClusters_, BitmapClusters()};
    std::vector<uint32_t> places[3];
    // In place, first where each file already lies: its first clusters,
    // then (for a larger file) the clusters straight after its last one.
    // Its run list stays as long as it was, so it still fits its record.
    if (in_place)
        for (int i : {1, 2, 0}) {
            const std::vector<uint32_t>& was = in_place->metaSource_[i];
            const uint64_t count = sizes[i];
            if (count == 0 || was.empty()) continue;
            std::vector<uint32_t> at(was.begin(),
                                     was.begin() + std::min<uint64_t>(count, was.size()));
            while (at.size() < count && uint64_t(at.back()) + 1 < blockCount_)
                at.push_back(at.back() + 1);
            size_t k = 0;
            if (at.size() == count)
                for (; k < at.size() && at[k] < blockCount_ && !taken.Test(at[k]); ++k)
                    taken.Assign(at[k], true);
            if (k == count) {
                places[i] = std::move(at);
            } else {
                while (k > 0) taken.Assign(at[--k], false);
            }
        }
    for (int i : {1, 2, 0}) {
        const uint64_t count = sizes[i];
        if (count == 0 || !places[i].empty()) continue;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;  // length, start
        for (uint64_t t = taken.FindClear(0, 0, blockCount_); t != Bitmap::kNone;) {
            uint64_t end = taken.FindSet(t, 0, blockCount_);
            if (end == Bitmap::kNone) end = blockCount_;
            if (end - t >= count) {
                ranges.assign(1, {count, t});
                break;
            }
            ranges.emplace_back(end - t, t);
            t = taken.FindClear(end, 0, blockCount_);
        }
        if (ranges.size() > 1)
            std::stable_sort(ranges.begin(), ranges.end(),
                             [](const auto& x, const auto& y) { return x.first > y.first; });
        uint64_t left = count;
        std::vector<std::pair<uint64_t, uint64_t>> chosen;
        for (const auto& [length, start] : ranges) {
            if (left == 0) break;
            chosen.emplace_back(start, std::min(length, left));
            left -= chosen.back().second;
        }
        if (left > 0) throw FullCopyingRequired();
        std::sort(chosen.begin(), chosen.end());
        for (const auto& [start, length] : chosen)
            for (uint64_t k = 0; k < length; ++k) places[i].push_back(uint32_t(start + k));
        for (uint32_t t : places[i]) taken.Assign(t, true);
    }
    metaClusters_.clear();
    metaClusters_.reserve(size_t(sizes[0] + sizes[1] + sizes[2]));
    for (const auto& p : places) metaClusters_.insert(metaClusters_.end(), p.begin(), p.end());
}

uint32_t NTFSProcessor::MftBitmapClusters() const {
    const uint64_t cb = uint64_t(sectorsPerBlock_) * 512;
    return uint32_t(Processor::DivRoundUp(Processor::DivRoundUp(recordCount_, 64) * 8, cb));
}

uint32_t NTFSProcessor::BitmapClusters() const {
    const uint64_t cb = uint64_t(sectorsPerBlock_) * 512;
    return uint32_t(Processor::DivRoundUp(Processor::DivRoundUp(blockCount_, 64) * 8, cb));
}

void NTFSProcessor::PlanFromSource(const FormatParameters& p, NTFSProcessor& s) {
    if (sectorSize_ != 512 || s.sectorSize_ != 512) Raise(COMMON_HERE, Err::FormatImpossible);
    if (s.badBlocks_ != 0 && s.disk_ && s.disk_ == disk_ && Overlaps(s, *this))
        Raise(COMMON_HERE, Err::BadBlocksPreventResize);
    // Volumes of NT 3.x keep the backup boot sector in the middle; the
    // copy does not rebuild that form.
    if (s.middleBackup_) Raise(COMMON_HERE, Err::ResizeImpossible);
    // Smaller clusters: every source cluster becomes ratio_ target
    // clusters. Larger ones: the clusters are regrouped by attribute, g
    // source clusters of one attribute per target cluster.
    const uint32_t cs = s.sectorsPerBlock_;
    uint32_t c = cs;
    if (p.forcedBlockSize) {
        c = p.forcedBlockSize;
        if (c > 128 || (c & (c - 1)) != 0) Raise(COMMON_HERE, Err::ResizeImpossible);
    }
    ratio_ = c <= cs ? cs / c : 1;
    growth_ = c > cs ? c / cs : 1;
    if (growth_ > 1) {
        // A compression unit the volume does not support, or one that the
        // growth cannot regroup.
        if (s.stateFlags_ & 0x20) Raise(COMMON_HERE, Err::ResizeImpossible);
        if (!s.disk_) Raise(COMMON_HERE, Err::ResizeImpossible);
    }
    if (partitionSectors_ <= c) Raise(COMMON_HERE, Err::ResizeImpossible);
    // One sector after the clusters holds the backup boot sector.
    const uint64_t clusters = (partitionSectors_ - 1) / c;
    if (clusters > UINT32_MAX) Raise(COMMON_HERE, Err::ResizeImpossible);
    sectorsPerBlock_ = c;
    blockCount_ = clusters;
    fsSectors_ = partitionSectors_;
    // The total-sector field names the partition's last sector, where the
    // backup boot sector goes (as mkntfs lays it out); the clusters end
    // at or before it.
    totalSectors_ = partitionSectors_ - 1;
    recordSectors_ = s.recordSectors_;
    recordCount_ = s.recordCount_;
    indexBlockSectors_ = s.indexBlockSectors_;
    mirroredRecords_ = s.mirroredRecords_;
    firstRunRecords_ = s.firstRunRecords_;
    freeRecords_ = s.freeRecords_;
    extraLinks_ = s.extraLinks_;
    fileCount_ = s.fileCount_;
    directoryCount_ = s.directoryCount_;
    dataBytes_ = s.dataBytes_;
    badBlocks_ = 0;
    stateFlags_ = s.stateFlags_ & 0x20;
    // Entry i counts clusters of c << i sectors.
    uint32_t k = 0;
    while ((1u << k) < ratio_) ++k;
    uint32_t kg = 0;
    while ((1u << kg) < growth_) ++kg;
    for (uint32_t i = 0; i < 8; ++i) {
        uint64_t v;
        if (growth_ > 1)
            v = i + kg < 8 ? s.reqBlocks_[i + kg] : 0;
        else
            v = i < k ? uint64_t(s.reqBlocks_[0]) << (k - i) : s.reqBlocks_[i - k];
        if (v > UINT32_MAX) Raise(COMMON_HERE, Err::ResizeImpossible);
        reqBlocks_[i] = uint32_t(v);
    }
    std::copy(s.indexSectors_, s.indexSectors_ + 7, indexSectors_);
    if (uint64_t(s.bootClusters_) * ratio_ > UINT32_MAX ||
        uint64_t(s.logFileClusters_) * ratio_ > UINT32_MAX)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    bootClusters_ = uint32_t(Processor::DivRoundUp(uint64_t(s.bootClusters_) * ratio_, growth_));
    logFileClusters_ =
        uint32_t(Processor::DivRoundUp(uint64_t(s.logFileClusters_) * ratio_, growth_));
    middleBackup_ = false;
    // The label asked for is written once the copy is done; the serial
    // number stays the source's unless the target is to keep its own
    // fresh one.
    std::memcpy(label_, p.labelGiven ? p.label : s.label_, sizeof label_);
    if (!p.keepVolumeId) std::memcpy(volumeId_, s.volumeId_, sizeof volumeId_);
    if (firstSector_ < p.hiddenBase || firstSector_ - p.hiddenBase > UINT32_MAX)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    hiddenSectors_ = uint32_t(firstSector_ - p.hiddenBase);
    const uint64_t meta = uint64_t(MftBitmapClusters()) + logFileClusters_ + BitmapClusters();
    if (uint64_t(reqBlocks_[0]) + meta > blockCount_) Raise(COMMON_HERE, Err::ResizeImpossible);
    freeBlocks_ = blockCount_ - reqBlocks_[0] - meta;
    if (p.minimal) {
        // The fewest clusters that hold what the source uses and the rebuilt
        // metadata, whose $Bitmap shrinks with the volume: without this the
        // smallest size asked for was the whole room, so an NTFS volume
        // could never give space.
        const uint64_t fixed = uint64_t(reqBlocks_[0]) + MftBitmapClusters() + logFileClusters_;
        uint64_t n = fixed, previous = 0;
        while (n != previous) {
            previous = n;
            blockCount_ = n;
            n = fixed + BitmapClusters();
        }
        blockCount_ = n;
        partitionSectors_ = n * c + 1;
        fsSectors_ = partitionSectors_;
        totalSectors_ = partitionSectors_ - 1;
        freeBlocks_ = 0;
    }
}

void NTFSProcessor::RefuseUncleanSource(NTFSProcessor& s) {
    // $Volume's dirty flag.
    {
        FileRecord r(s);
        r.Load(3);
        if (!r.InUse()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        uint8_t* a = r.FindAttr(kVolumeInformation, 0, nullptr, 0);
        if (!a || NonResident(a) || ValueLength(a) < 12)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        if (GetLe16(ValueOf(a) + 0x0a) & 0x0001)
            RefuseUnclean(
                "The NTFS volume is marked dirty: check it with chkdsk in Windows before "
                "resizing");
    }
    const uint32_t spc = s.sectorsPerBlock_;
    // Reads the first sectors of the data of a base record; false when it
    // has none on disk.
    auto read_start = [&](FileRecord& r, uint64_t offset, uint8_t* out) -> bool {
        AttributeEnumerator en(s, r);
        bool found = false;
        bool resident = false;
        uint64_t size = 0;
        WalkExtents(
            s, en, kData, nullptr, 0, Err::FileRecordCorrupted,
            [&](const uint8_t* first) {
                if (!NonResident(first)) {
                    resident = true;
                    if (ValueLength(first) >= offset + 512) {
                        std::memcpy(out, ValueOf(first) + offset, 512);
                        found = true;
                    }
                    return;
                }
                size = DataSize(first);
                if (AttrFlags(first) & 0x00ff) size = 0;
            },
            [&](uint32_t vcn, uint32_t lcn, uint32_t length) {
                if (found || resident || offset + 512 > size) return;
                const uint64_t first = uint64_t(vcn) * spc * 512;
                const uint64_t end = first + uint64_t(length) * spc * 512;
                if (offset < first || offset >= end) return;
                if (lcn == kNoLcn) {
                    std::memset(out, 0, 512);
                } else {
                    s.ReadSectors(uint64_t(lcn) * spc + (offset - first) / 512, 1, out);
                }
                found = true;
            },
            nullptr);
        return found;
    };
    SectorBuffer page(512, 512);
    // $LogFile, by the rules of the NTFS core: a restart page whose
    // clients are in use without the clean flag holds work to redo; a
    // restart page that fails its checks is not trusted either.
    {
        FileRecord r(s);
        r.Load(2);
        if (!r.InUse() || !r.IsBase()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const uint64_t size = uint64_t(s.logFileClusters_) * spc * 512;
        bool saw = false, sound = false;
        uint64_t step = 512;
        for (uint64_t at = 0; at + 512 <= size; at = at * 2 + step, step = 0) {
            if (!read_start(r, at, page.Data())) continue;
            const uint8_t* b = page.Data();
            const uint32_t magic = GetLe32(b);
            if (magic == ntfs::kMagicRcrd) break;
            if (magic != ntfs::kMagicRstr && magic != ntfs::kMagicChkd) continue;
            saw = true;
            if (!ntfs::CheckRestartPageHeader(b, at) || !ntfs::CheckRestartArea(b)) continue;
            sound = true;
            if (magic == ntfs::kMagicRstr) {
                const uint8_t* area = b + GetLe16(b + 0x18);
                if (GetLe16(area + 0x0c) != ntfs::kNoClient &&
                    !(GetLe16(area + 0x0e) & ntfs::kRestartClean))
                    RefuseUnclean(
                        "The NTFS volume was not shut down cleanly: its $LogFile holds work to "
                        "redo. Start Windows and shut it down properly before resizing");
            }
            if (at != 0 || magic == ntfs::kMagicChkd) break;
        }
        if (saw && !sound)
            RefuseUnclean("The $LogFile of the NTFS volume is damaged: check the volume first");
    }
    // A hibernated Windows keeps the volume's state in hiberfil.sys.
    std::vector<uint64_t> hibernation;
    CollectRootNames(s, [&](uint64_t reference, const char16_t* name) {
        if (EqualIgnoringCase(name, "hiberfil.sys") && hibernation.size() < 4 &&
            std::find(hibernation.begin(), hibernation.end(), reference) == hibernation.end())
            hibernation.push_back(reference);
    });
    for (uint64_t reference : hibernation) {
        FileRecord r(s);
        r.Load(RefRecord(reference));
        r.CheckReference(reference);
        if (!r.IsBase()) Raise(COMMON_HERE, Err::InvalidFileReference);
        if (!read_start(r, 0, page.Data())) continue;
        char magic[5] = {};
        for (int i = 0; i < 4; ++i) {
            char ch = char(page.Data()[i]);
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
            magic[i] = ch;
        }
        if (std::strcmp(magic, "hibr") == 0)
            RefuseUnclean(
                "Windows is hibernated on the NTFS volume: resume and shut it down fully "
                "before resizing");
    }
}

uint64_t NTFSProcessor::Slot(uint64_t k) const {
    const uint64_t r = ratio_;
    const uint64_t cluster = rank_.FindClear(0, k / r);
    if (cluster == CountedBitmap::kNone) return CountedBitmap::kNone;
    return cluster * r + k % r;
}

void NTFSProcessor::PlanMap(NTFSProcessor& s) {
    const uint64_t r = ratio_;
    rank_.Build(s.used_);
    window_ = s.disk_ && SameStart(s, *this);
    windowEnd_ = window_ ? uint32_t(std::min<uint64_t>(s.blockCount_, blockCount_ / r)) : 0;
    const uint64_t mb = MftBitmapClusters(), lc = logFileClusters_, bc = BitmapClusters();
    const uint64_t meta = mb + lc + bc;
    metaClusters_.clear();
    targetUsed_.Init(blockCount_);
    if (window_) {
        const uint64_t moved = r * rank_.CountSet(windowEnd_, s.blockCount_);
        // The moved clusters and the metadata take the free clusters from
        // the start, none past the new end.
        if (moved + meta > 0) {
            const uint64_t last = Slot(moved + meta - 1);
            if (last == CountedBitmap::kNone || last >= blockCount_)
                Raise(COMMON_HERE, Err::ResizeImpossible);
        }
        for (uint64_t u = s.used_.FindSet(0, 0, windowEnd_); u != Bitmap::kNone;) {
            uint64_t end = s.used_.FindClear(u, 0, windowEnd_);
            if (end == Bitmap::kNone) end = windowEnd_;
            targetUsed_.SetRange(u * r, end * r, true);
            u = end < windowEnd_ ? s.used_.FindSet(end, 0, windowEnd_) : Bitmap::kNone;
        }
        for (uint64_t k = 0; k < moved; ++k) targetUsed_.Assign(Slot(k), true);
        PlaceMetadata(targetUsed_, ratio_ == 1 ? &s : nullptr);
    } else {
        const uint64_t used = r * s.used_.CountSet(0);
        if (used + meta > blockCount_) Raise(COMMON_HERE, Err::ResizeImpossible);
        for (uint64_t k = 0; k < meta; ++k) metaClusters_.push_back(uint32_t(used + k));
        targetUsed_.SetRange(0, used, true);
        for (uint32_t t : metaClusters_) targetUsed_.Assign(t, true);
    }
    freeBlocks_ = blockCount_ - targetUsed_.CountSet(0);
    // $Boot stays at cluster 0, and $MFTMirr and the records of $MFT's
    // first run stay contiguous (they are read before any run list).
    if (bootClusters_ == 0) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    for (uint32_t i = 0; i < bootClusters_; ++i)
        if (RemapBlock(i) != i)
            RaiseInternal(COMMON_HERE, "Internal error: boot code incorrectly relocated");
    auto contiguous = [&](uint32_t lcn, uint64_t bytes) {
        const uint64_t n = Processor::DivRoundUp(bytes, uint64_t(sectorsPerBlock_) * 512);
        const uint32_t first = uint32_t(lcn * r);
        for (uint64_t i = 1; i < n; ++i)
            if (RemapBlock(uint32_t(first + i)) != RemapBlock(first) + i)
                throw FullCopyingRequired();
    };
    contiguous(s.mftLcn_, uint64_t(s.firstRunRecords_) * s.RecordBytes());
    contiguous(s.mftMirrLcn_, uint64_t(s.mirroredRecords_) * s.RecordBytes());
}

uint32_t NTFSProcessor::RemapBlock(uint32_t u) const {
    const NTFSProcessor& s = *source_;
    const uint64_t r = ratio_;
    const uint64_t cluster = u / r;
    if (cluster >= s.blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid block in NTFSProcessor::RemapBlock");
    if (!s.used_.Test(cluster))
        RaiseInternal(COMMON_HERE, "Internal error: free block in NTFSProcessor::RemapBlock");
    uint64_t t;
    if (window_) {
        t = cluster < windowEnd_ ? u : Slot(r * rank_.CountSet(windowEnd_, cluster) + u % r);
    } else {
        t = r * rank_.CountSet(0, cluster) + u % r;
    }
    if (t >= blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid block after remap #1");
    return uint32_t(t);
}

int NTFSProcessor::RebuiltMetadata(uint32_t base, const uint8_t* a) {
    const uint32_t type = AttrTypeOf(a);
    const bool unnamed = NameLength(a) == 0;
    if (base == 0 && type == kBitmapAttr && unnamed) return 0;
    if (base == 2 && type == kData && unnamed) return 1;
    if (base == 6 && type == kData && unnamed) return 2;
    if (base == 8 && type == kData && SameName(NameOf(a), NameLength(a), u"$Bad", 4)) return 3;
    return -1;
}

namespace {

// What the name copies of a file hold of its unnamed data's first extent:
// the bytes allocated (those that hold data where it is compressed or
// sparse) and the size.
std::pair<uint64_t, uint64_t> NameSizes(const uint8_t* a) {
    const bool sized = (AttrFlags(a) & 0x80ff) != 0 && GetLe16(a + 0x20) >= 0x48;
    return {sized ? GetLe64(a + 0x40) : AllocatedSize(a), DataSize(a)};
}

}  // namespace

bool NTFSProcessor::UpdateRecord(FileRecord& r, bool whole) {
    if (!r.InUse())
        RaiseInternal(COMMON_HERE, "Internal error: attempt to update unused FILE record");
    const NTFSProcessor& s = *source_;
    const uint32_t base = r.BaseRecord();
    const uint16_t sequence = r.IsBase() ? r.Sequence() : RefSequence(r.BaseReference());
    const uint64_t cb = uint64_t(sectorsPerBlock_) * 512;
    const uint64_t mb = MftBitmapClusters(), lc = logFileClusters_, bc = BitmapClusters();
    const uint64_t log_bytes = lc * cb;
    const uint64_t bitmap_bytes = Processor::DivRoundUp(blockCount_, 64) * 8;
    bool changed = false;
    for (uint8_t* a = r.Atributes(); a; a = r.Next(a)) {
        const uint32_t type = AttrTypeOf(a);
        const bool unnamed = NameLength(a) == 0;
        if (!NonResident(a)) {
            if (type == kFileName && unnamed && (base == 2 || base == 6)) {
                if (ValueLength(a) <= 0x41) Raise(COMMON_HERE, Err::FileRecordCorrupted);
                uint8_t* v = a + GetLe16(a + 0x14);
                const uint64_t size = base == 2 ? log_bytes : bitmap_bytes;
                const uint64_t allocated = Processor::DivRoundUp(size, cb) * cb;
                if (GetLe64(v + 0x28) != allocated || GetLe64(v + 0x30) != size) {
                    PutLe64(v + 0x28, allocated);
                    PutLe64(v + 0x30, size);
                    changed = true;
                }
            }
            // A file whose data larger clusters store expanded is no longer
            // compressed, and sparse where whole new clusters are holes:
            // its standard information says so, as NTFS expects of a
            // file's unnamed data.
            // The names in the record carry the same flags.
            const uint32_t flags_at = type == kStandardInformation ? 0x20 : 0x38;
            if (growth_ > 1 && (type == kStandardInformation || type == kFileName) && r.IsBase() &&
                ValueLength(a) >= flags_at + 4) {
                auto f = grown_.find({base, kData, u""});
                if (f != grown_.end() && f->second.inflated) {
                    if (type == kStandardInformation) {
                        NameCopy& copy = nameCopies_[base];
                        copy.flags = true;
                        copy.sparse = f->second.sparse;
                        copy.sequence = sequence;
                    }
                    uint8_t* v = a + GetLe16(a + 0x14);
                    uint32_t flags = GetLe32(v + flags_at) & ~kFileCompressed;
                    if (f->second.sparse) flags |= kFileSparse;
                    if (flags != GetLe32(v + flags_at)) {
                        PutLe32(v + flags_at, flags);
                        changed = true;
                    }
                }
            }
            if (ClusterSizeChanges() && type == kAttributeList && unnamed)
                changed |= RescaleList(a + GetLe16(a + 0x14), ValueLength(a));
            if (ClusterSizeChanges() && type == kIndexRoot) {
                if (RescaleIndexRoot(a + GetLe16(a + 0x14), ValueLength(a))) {
                    renumber_.Assign(base, true);
                    changed = true;
                }
            }
            continue;
        }
        // Compression units stay 16 clusters: under smaller clusters the
        // units were cut anew, with runs of their own.
        const bool split = ratio_ > 1 && (AttrFlags(a) & 0x00ff) != 0;
        // A list on disk gets its VCNs rescaled once the records are written.
        if (ClusterSizeChanges() && type == kAttributeList && unnamed) lists_.Assign(base, true);
        const uint64_t lowest = LowestVcn(a), highest = HighestVcn(a);
        const int special = RebuiltMetadata(base, a);
        const bool named_copy = type == kData && unnamed && lowest == 0;
        const std::pair<uint64_t, uint64_t> before =
            named_copy ? NameSizes(a) : std::pair<uint64_t, uint64_t>{};
        RunEncoder runs;
        uint64_t clusters = 0, data = 0, initialized = 0;
        uint64_t grown_lowest = 0, grown_highest = 0;
        const GrownAttribute* grown = nullptr;
        const SplitAttribute* cut = nullptr;
        if (special < 0 && split) {
            cut = SplitExtentRuns(base, a, runs);
            if (HighestVcn(a) != UINT64_MAX && (highest + 1) * ratio_ - 1 > UINT32_MAX)
                throw FullCopyingRequired();
        } else if (special < 0 && growth_ > 1) {
            if (whole && lowest != 0) continue;
            grown = GrownExtentRuns(base, a, runs, grown_lowest, grown_highest, whole);
            if (!grown) throw FullCopyingRequired();
        } else if (special >= 0) {
            // Rebuilt in one extent; an extension of these is not kept
            // (a file being rebuilt drops it).
            if (LowestVcn(a) != 0) {
                if (whole) continue;
                throw FullCopyingRequired();
            }
            uint64_t from = 0;
            switch (special) {
                case 0:
                    clusters = mb;
                    data = initialized = Processor::DivRoundUp(recordCount_, 64) * 8;
                    break;
                case 1:
                    from = mb;
                    clusters = lc;
                    data = initialized = log_bytes;
                    break;
                case 2:
                    from = mb + lc;
                    clusters = bc;
                    data = initialized = bitmap_bytes;
                    break;
                default:
                    clusters = blockCount_;
                    data = blockCount_ * cb;
                    initialized = 0;
                    break;
            }
            if (special == 3) {
                runs.Add(kNoLcn, uint32_t(clusters));
            } else {
                for (uint64_t k = 0; k < clusters; ++k) runs.Add(metaClusters_[from + k], 1);
            }
        } else {
            RunDecoder decoder(s.blockCount_, a);
            uint32_t lcn, length;
            bool moved = ratio_ > 1;
            const uint64_t r = ratio_;
            if (r > 1 && (highest + 1) * r - 1 > UINT32_MAX) throw FullCopyingRequired();
            while (decoder.Next(lcn, length)) {
                if (lcn == kNoLcn) {
                    runs.Add(kNoLcn, uint32_t(length * r));
                    continue;
                }
                for (uint64_t i = 0; i < length * r; ++i) {
                    const uint64_t unit = uint64_t(lcn) * r + i;
                    const uint32_t t = RemapBlock(uint32_t(unit));
                    if (t != unit) moved = true;
                    runs.Add(t, 1);
                }
            }
            if (!moved) continue;
        }
        changed = true;
        const uint32_t pairs_size = runs.Flush();
        const uint32_t pairs = GetLe16(a + 0x20);
        a = r.ResizeAttribute(a, pairs + pairs_size, false);
        std::memcpy(a + pairs, runs.Bytes().data(), pairs_size);
        if (special < 0 && ratio_ > 1) {
            PutLe64(a + 0x10, lowest * ratio_);
            PutLe64(a + 0x18, (highest + 1) * ratio_ - 1);
        }
        if (cut) {
            a[0x22] = 4;
            if (lowest == 0 && pairs >= 0x48) PutLe64(a + 0x40, cut->dataClusters * cb);
        }
        if (grown) {
            // Only sparse and compressed headers hold the compressed size;
            // in others the name follows at 0x40.
            const bool sized = (AttrFlags(a) & 0x80ff) != 0 && pairs >= 0x48;
            PutLe64(a + 0x10, grown_lowest);
            PutLe64(a + 0x18, grown_highest);
            if (grown->inflated) {
                // Stored uncompressed now; sparse where whole target
                // clusters are holes. The header keeps its compressed-size
                // field, which the sparse flag reads.
                uint16_t flags = uint16_t(AttrFlags(a) & ~0x00ffu);
                flags = grown->sparse ? uint16_t(flags | 0x8000) : uint16_t(flags & ~0x8000u);
                PutLe16(a + 0x0c, flags);
                a[0x22] = 0;
            }
            if (lowest == 0) {
                PutLe64(a + 0x28, Processor::DivRoundUp(AllocatedSize(a), cb) * cb);
                // Sparse and compressed attributes count the clusters that
                // hold data; a group partly in a hole holds zeros now.
                if (sized) PutLe64(a + 0x40, grown->dataClusters * cb);
            }
        }
        if (special >= 0) {
            PutLe64(a + 0x18, clusters - 1);
            PutLe64(a + 0x28, clusters * cb);
            PutLe64(a + 0x30, data);
            PutLe64(a + 0x38, initialized);
        }
        if (named_copy && NameSizes(a) != before) {
            NameCopy& copy = nameCopies_[base];
            copy.sizes = true;
            std::tie(copy.allocated, copy.data) = NameSizes(a);
            copy.sequence = sequence;
        }
    }
    return changed;
}

uint64_t NTFSProcessor::DryRun(NTFSProcessor& s) {
    nameCopies_.clear();
    indexRefresh_.clear();
    rewritten_.Init(s.recordCount_);
    renumber_.Init(s.recordCount_);
    lists_.Init(s.recordCount_);
    rebuilt_.Init(s.recordCount_);
    rebuiltRecords_.clear();
    relocatedLists_.clear();
    targetMftBitmap_.CopyFrom(s.mftBitmap_);
    uint64_t sectors = 0;
    FileRecord r(s);
    FileRecord fresh(s);
    // Nothing is written while planning: the records are read a run of
    // the MFT at a time (a read per record costs a seek each on a cold
    // disk), and each is loaded from that copy.
    const uint32_t most = std::max<uint32_t>(1, (256u << 10) / s.RecordBytes());
    SectorBuffer batch(size_t(most) * s.RecordBytes(), 512);
    uint64_t batch_first = 0, batch_count = 0;
    for (uint64_t n = s.mftBitmap_.FindSet(0, 0); n != Bitmap::kNone && n < s.recordCount_;
         n = s.mftBitmap_.FindSet(n + 1, 0)) {
        // A file already rebuilt has all its records queued.
        if (rebuilt_.Test(n)) continue;
        if (n < batch_first || n >= batch_first + batch_count) {
            batch_first = n;
            batch_count = s.ReadRecordRun(batch.Data(), uint32_t(n), most);
        }
        try {
            r.Load(uint32_t(n), batch.Data() + (n - batch_first) * s.RecordBytes());
        } catch (const NoFileRecordMagic&) {
            continue;
        }
        if (r.InUse()) {
            const uint32_t base = r.BaseRecord();
            try {
                if (UpdateRecord(r)) rewritten_.Assign(n, true);
            } catch (const FullCopyingRequired&) {
                // The run lists no longer fit: the file is laid out anew
                // over its records (the system files refuse the copy).
                r.Unload();
                RebuildFile(s, base);
                if (!rebuilt_.Test(n)) Raise(COMMON_HERE, Err::AttributeListCorrupted);
            }
        }
        r.Unload();
    }
    // Counted once all files are planned: a rebuild takes records out of
    // the rewritten set, and its base may hold an index to renumber.
    sectors += (rewritten_.CountSet(0) + rebuiltRecords_.size()) * recordSectors_;
    for (const RelocatedList& l : relocatedLists_) sectors += l.clusters.size() * sectorsPerBlock_;
    for (uint64_t n = lists_.FindSet(0, 0); n != Bitmap::kNone; n = lists_.FindSet(n + 1, 0)) {
        fresh.Load(uint32_t(n));
        sectors += ListSectors(fresh);
        fresh.Unload();
    }
    for (uint64_t n = renumber_.FindSet(0, 0); n != Bitmap::kNone;
         n = renumber_.FindSet(n + 1, 0)) {
        fresh.Load(uint32_t(n));
        sectors += IndexBlocksToRenumber(s, fresh);
        fresh.Unload();
    }
    return sectors + PlanIndexRefresh(s);
}

uint32_t NTFSProcessor::RefreshNode(uint8_t* node, bool apply) const {
    uint32_t count = 0;
    // The node is checked: every entry lies inside it, the last one ends it.
    for (uint32_t at = GetLe32(node);;) {
        uint8_t* e = node + at;
        if (GetLe16(e + 12) & 2) break;
        const uint64_t ref = GetLe64(e);
        auto f = nameCopies_.find(RefRecord(ref));
        if (GetLe16(e + 10) >= 0x42 && RefHigh(ref) == 0 && f != nameCopies_.end() &&
            RefSequence(ref) == f->second.sequence) {
            ++count;
            uint8_t* key = e + 16;
            if (apply && f->second.flags) {
                uint32_t flags = GetLe32(key + 0x38) & ~kFileCompressed;
                if (f->second.sparse) flags |= kFileSparse;
                PutLe32(key + 0x38, flags);
            }
            if (apply && f->second.sizes) {
                PutLe64(key + 0x28, f->second.allocated);
                PutLe64(key + 0x30, f->second.data);
            }
        }
        at += GetLe16(e + 8);
    }
    return count;
}

uint64_t NTFSProcessor::PlanIndexRefresh(NTFSProcessor& s) {
    indexRefresh_.clear();
    // The directories that hold a name of a file whose copies change.
    std::vector<uint32_t> parents;
    FileRecord r(s);
    for (const auto& [base, copy] : nameCopies_) {
        r.Load(base);
        AttributeEnumerator en(s, r);
        en.EnumAttrs(kFileName, [&](uint8_t* a, FileRecord&) {
            if (NonResident(a) || ValueLength(a) < 0x42) return;
            const uint64_t parent = GetLe64(ValueOf(a));
            if (RefHigh(parent) == 0 && RefRecord(parent) < s.recordCount_)
                parents.push_back(RefRecord(parent));
        });
        r.Unload();
    }
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    uint64_t sectors = 0;
    for (uint32_t d : parents) {
        IndexRefresh plan{d, {}};
        VisitDirectoryIndex(
            s, d, [](uint32_t) { return true; },
            [&](uint32_t node, uint8_t* header, uint32_t space) {
                if (RefreshNode(header, false) == 0) return false;
                plan.nodes.push_back(node);
                sectors += node == kIndexRootNode ? recordSectors_ : (space + 0x18) / 512;
                return false;
            });
        if (!plan.nodes.empty()) indexRefresh_.push_back(std::move(plan));
    }
    return sectors;
}

void NTFSProcessor::RefreshIndexEntries() {
    for (const IndexRefresh& plan : indexRefresh_) {
        auto planned = [&](uint32_t node) {
            return std::find(plan.nodes.begin(), plan.nodes.end(), node) != plan.nodes.end();
        };
        uint32_t done = 0;
        const bool found = VisitDirectoryIndex(
            *this, plan.directory, planned, [&](uint32_t node, uint8_t* header, uint32_t) {
                if (!planned(node)) return false;
                if (RefreshNode(header, true) == 0)
                    RaiseInternal(COMMON_HERE, "Internal error: index entry moved after planning");
                ++done;
                return true;
            });
        if (!found || done != plan.nodes.size())
            RaiseInternal(COMMON_HERE, "Internal error: index changed after planning");
        ReportProgress();
    }
}

namespace {

// The VCN step of one index block: blocks of at least a cluster are
// numbered in clusters, smaller ones in 512-byte units.
uint64_t IndexStep(uint64_t block_bytes, uint64_t cluster_bytes) {
    return block_bytes >= cluster_bytes ? block_bytes / cluster_bytes : block_bytes / 512;
}

// The sub-node VCNs of the entries of one index node (header at `node`,
// `space` bytes from it) rescaled from one step to the other.
void RescaleNode(uint8_t* node, uint32_t space, uint64_t from, uint64_t to) {
    if (space < 0x10) Raise(COMMON_HERE, Err::IndexCorrupted);
    const uint32_t first = GetLe32(node), end = GetLe32(node + 4);
    if (first < 0x10 || end > space || first > end) Raise(COMMON_HERE, Err::IndexCorrupted);
    for (uint32_t at = first; at < end;) {
        if (end - at < 0x10) Raise(COMMON_HERE, Err::IndexCorrupted);
        const uint32_t length = GetLe16(node + at + 8);
        const uint16_t flags = GetLe16(node + at + 0x0c);
        if (length < 0x10 || length > end - at || length % 8 != 0)
            Raise(COMMON_HERE, Err::IndexCorrupted);
        if (flags & 1) {
            if (length < 0x18) Raise(COMMON_HERE, Err::IndexCorrupted);
            const uint64_t vcn = GetLe64(node + at + length - 8);
            if (vcn % from != 0) Raise(COMMON_HERE, Err::IndexCorrupted);
            PutLe64(node + at + length - 8, vcn / from * to);
        }
        if (flags & 2) break;
        at += length;
    }
}

}  // namespace

bool NTFSProcessor::RescaleList(uint8_t* v, uint32_t length) const {
    // Every extent's lowest VCN counts target clusters.
    bool changed = false;
    for (uint32_t at = 0; at < length;) {
        if (length - at < 0x1a) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        const uint32_t entry = GetLe16(v + at + 4);
        if (entry < 0x1a || entry > length - at) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        const uint64_t vcn = GetLe64(v + at + 8);
        if (vcn != 0) {
            if (vcn > UINT32_MAX / ratio_) throw FullCopyingRequired();
            // The extent starting inside a group begins at the next one.
            const uint64_t to = Processor::DivRoundUp(vcn * ratio_, growth_);
            PutLe64(v + at + 8, to);
            changed |= to != vcn;
        }
        at += entry;
    }
    return changed;
}

uint64_t NTFSProcessor::ListSectors(FileRecord& r) {
    uint8_t* a = r.FindAttr(kAttributeList, 0, nullptr, 0);
    if (!a || !NonResident(a) || DataSize(a) > 0x40000)
        Raise(COMMON_HERE, Err::AttributeListCorrupted);
    return Processor::DivRoundUp(DataSize(a), 512);
}

void NTFSProcessor::RescaleListOnDisk(FileRecord& r) {
    const uint64_t sectors = ListSectors(r);
    uint8_t* a = r.FindAttr(kAttributeList, 0, nullptr, 0);
    const uint64_t c = sectorsPerBlock_;
    SectorBuffer buffer(size_t(std::max<uint64_t>(1, sectors) * 512), 512);
    std::vector<uint64_t> places;
    RunDecoder runs(blockCount_, a);
    uint32_t lcn, length;
    while (places.size() < sectors && runs.Next(lcn, length)) {
        if (lcn == kNoLcn)
            RaiseInternal(COMMON_HERE, "Internal error: attribute list runlist corrupted");
        for (uint64_t j = 0; j < uint64_t(length) * c && places.size() < sectors; ++j)
            places.push_back(uint64_t(lcn) * c + j);
    }
    if (places.size() < sectors)
        RaiseInternal(COMMON_HERE, "Internal error: attribute list runlist corrupted");
    for (uint64_t j = 0; j < sectors; ++j) ReadSectors(places[j], 1, buffer.Data() + j * 512);
    RescaleList(buffer.Data(), uint32_t(DataSize(a)));
    for (uint64_t j = 0; j < sectors; ++j) WriteSectors(places[j], 1, buffer.Data() + j * 512);
    ReportProgress();
}

bool NTFSProcessor::RescaleIndexRoot(uint8_t* v, uint32_t length) {
    if (length < 0x20) Raise(COMMON_HERE, Err::IndexCorrupted);
    const uint64_t block = GetLe32(v + 8);
    if (block < 512 || block % 512 != 0) Raise(COMMON_HERE, Err::IndexCorrupted);
    const uint64_t from = IndexStep(block, uint64_t(source_->sectorsPerBlock_) * 512);
    const uint64_t to = IndexStep(block, uint64_t(sectorsPerBlock_) * 512);
    if (from == to) return false;
    if (to > 0xff) throw FullCopyingRequired();
    v[0x0c] = uint8_t(to);
    RescaleNode(v + 0x10, length - 0x10, from, to);
    return true;
}

namespace {

// Every index root of a file with its name; fn(name, block bytes). A root
// may lie in an extension record, named by the base's attribute list.
void ForEachIndexRoot(NTFSProcessor& owner, FileRecord& r,
                      const std::function<void(const std::u16string&, uint64_t)>& fn) {
    std::vector<std::pair<std::u16string, uint64_t>> roots;
    AttributeEnumerator en(owner, r);
    en.EnumAttrs(kIndexRoot, [&](uint8_t* a, FileRecord&) {
        if (NonResident(a) || ValueLength(a) < 0x20) return;
        std::u16string name;
        for (uint32_t i = 0; i < NameLength(a); ++i)
            name.push_back(char16_t(GetLe16(NameOf(a) + 2 * i)));
        roots.emplace_back(name, GetLe32(ValueOf(a) + 8));
    });
    for (const auto& [name, block] : roots) fn(name, block);
}

}  // namespace

uint64_t NTFSProcessor::IndexBlocksToRenumber(NTFSProcessor& owner, FileRecord& r) {
    uint64_t sectors = 0;
    ForEachIndexRoot(owner, r, [&](const std::u16string& name, uint64_t block) {
        AttributeEnumerator en(owner, r);
        const uint32_t nl = uint32_t(name.size());
        AttributeEnumerator::Found f = en.FindAttr(kIndexAllocation, 0, name.data(), nl);
        if (!f.attribute) return;
        if (!NonResident(f.attribute) || block < 512 || DataSize(f.attribute) % block != 0)
            Raise(COMMON_HERE, Err::IndexCorrupted);
        Bitmap in_use;
        owner.LoadBitmap(in_use, DataSize(f.attribute) / block, true, en, kBitmapAttr, name.data(),
                         nl, Err::IndexCorrupted);
        sectors += in_use.CountSet(0) * (block / 512);
    });
    return sectors;
}

void NTFSProcessor::RenumberIndexes(FileRecord& r) {
    const uint64_t c = sectorsPerBlock_;
    const uint64_t cb = c * 512;
    ForEachIndexRoot(*this, r, [&](const std::u16string& name, uint64_t block) {
        const uint64_t from = IndexStep(block, uint64_t(source_->sectorsPerBlock_) * 512);
        const uint64_t to = IndexStep(block, cb);
        AttributeEnumerator en(*this, r);
        const uint32_t nl = uint32_t(name.size());
        AttributeEnumerator::Found f = en.FindAttr(kIndexAllocation, 0, name.data(), nl);
        if (!f.attribute || from == to) return;
        const uint64_t blocks = DataSize(f.attribute) / block;
        Bitmap in_use;
        LoadBitmap(in_use, blocks, true, en, kBitmapAttr, name.data(), nl, Err::IndexCorrupted);
        StoredRunlist runs;
        WalkExtents(
            *this, en, kIndexAllocation, name.data(), nl, Err::IndexCorrupted,
            [](const uint8_t*) {},
            [&](uint32_t vcn, uint32_t lcn, uint32_t length) {
                if (lcn == kNoLcn) Raise(COMMON_HERE, Err::IndexCorrupted);
                runs.Add(vcn, lcn, length);
            },
            nullptr);
        const uint32_t sectors = uint32_t(block / 512);
        SectorBuffer buffer(size_t(block), 512);
        std::vector<uint64_t> places(sectors);
        for (uint64_t b = in_use.FindSet(0, 0); b != Bitmap::kNone && b < blocks;
             b = in_use.FindSet(b + 1, 0)) {
            for (uint32_t j = 0; j < sectors; ++j) {
                const uint64_t offset = b * block + uint64_t(j) * 512;
                uint32_t lcn, left;
                if (offset / cb > UINT32_MAX) Raise(COMMON_HERE, Err::IndexCorrupted);
                runs.Lookup(uint32_t(offset / cb), lcn, left);
                if (left == 0 || lcn == kNoLcn) Raise(COMMON_HERE, Err::IndexCorrupted);
                places[j] = uint64_t(lcn) * c + (offset % cb) / 512;
                ReadSectors(places[j], 1, buffer.Data() + uint64_t(j) * 512);
            }
            uint8_t* x = buffer.Data();
            if (std::memcmp(x, "INDX", 4) != 0 || !ApplyFixups(x, sectors, 0x28) ||
                GetLe64(x + 0x10) != b * from)
                Raise(COMMON_HERE, Err::IndexCorrupted);
            PutLe64(x + 0x10, b * to);
            RescaleNode(x + 0x18, uint32_t(block - 0x18), from, to);
            PrepareFixups(x, sectors);
            for (uint32_t j = 0; j < sectors; ++j)
                WriteSectors(places[j], 1, x + uint64_t(j) * 512);
            ReportProgress();
        }
    });
}

void NTFSProcessor::ForEachMovedUnit(NTFSProcessor& s, const std::function<void(uint32_t)>& fn) {
    const uint64_t r = ratio_;
    // In place, the clusters below the window's end keep their sectors.
    const uint64_t from = window_ ? windowEnd_ : 0;
    for (uint64_t cl = s.used_.FindSet(from, 0); cl != Bitmap::kNone && cl < s.blockCount_;
         cl = s.used_.FindSet(cl + 1, 0))
        if (splitClusters_.Size() == 0 || !splitClusters_.Test(cl))
            for (uint64_t i = 0; i < r; ++i) fn(uint32_t(cl * r + i));
}

void NTFSProcessor::MoveData(NTFSProcessor& s) {
    struct Extent {
        uint32_t from, to, length;
    };
    std::vector<Extent> extents;
    const uint64_t c = sectorsPerBlock_;
    const bool same_disk = s.disk_ == disk_;
    ForEachMovedUnit(s, [&](uint32_t u) {
        const uint32_t t = RemapBlock(u);
        if (same_disk && s.firstSector_ + uint64_t(u) * c == firstSector_ + uint64_t(t) * c) return;
        if (!extents.empty()) {
            Extent& e = extents.back();
            if (uint64_t(e.from) + e.length == u && uint64_t(e.to) + e.length == t) {
                ++e.length;
                return;
            }
        }
        extents.push_back({u, t, 1});
    });
    const uint64_t chunk = std::max<uint64_t>(1, kChunkBytes / (c * 512));
    SectorBuffer buffer(size_t(chunk * c * 512), 512);
    auto copy = [&](uint64_t from, uint64_t to, uint64_t n) {
        s.ReadSectors(from * c, n * c, buffer.Data());
        WriteSectors(to * c, n * c, buffer.Data());
        ReportProgress();
    };
    auto up = [&](const Extent& e) {
        const uint64_t src = s.firstSector_ + uint64_t(e.from) * c;
        const uint64_t dst = firstSector_ + uint64_t(e.to) * c;
        return dst > src;
    };
    if (same_disk && Overlaps(s, *this)) {
        // Upward moves, then downward ones; the map keeps the order, so
        // no upward move follows a downward one.
        size_t first_down = extents.size();
        for (size_t i = 0; i < extents.size(); ++i) {
            if (!up(extents[i])) {
                if (first_down == extents.size()) first_down = i;
            } else if (first_down != extents.size()) {
                RaiseInternal(COMMON_HERE,
                              "Internal error: NTFS block remap function is incorrect");
            }
        }
        for (size_t i = first_down; i-- > 0;) {
            const Extent& e = extents[i];
            for (uint64_t left = e.length; left > 0;) {
                const uint64_t n = std::min(chunk, left);
                left -= n;
                copy(e.from + left, e.to + left, n);
            }
        }
        for (size_t i = first_down; i < extents.size(); ++i) {
            const Extent& e = extents[i];
            for (uint64_t done = 0; done < e.length;) {
                const uint64_t n = std::min(chunk, e.length - done);
                copy(e.from + done, e.to + done, n);
                done += n;
            }
        }
    } else {
        for (const Extent& e : extents)
            for (uint64_t done = 0; done < e.length;) {
                const uint64_t n = std::min(chunk, e.length - done);
                copy(e.from + done, e.to + done, n);
                done += n;
            }
    }
}

uint64_t NTFSProcessor::RemapMarkedSector(const NTFSProcessor& s, uint64_t absolute) const {
    const uint64_t cs = s.sectorsPerBlock_;
    if (absolute < s.firstSector_ || (absolute - s.firstSector_) % cs != 0) return 0;
    const uint64_t cluster = (absolute - s.firstSector_) / cs;
    if (cluster >= s.blockCount_ || !s.used_.Test(cluster)) return 0;
    uint64_t target;
    if (growth_ > 1) {
        // Only the first position of a group starts its target cluster.
        const uint64_t position = growthPositions_.Find(int64_t(s.used_.CountSet(0, cluster)));
        if (position == GrowthPositions::kNotFound || position % growth_ != 0) return 0;
        target = growthMap_.Target(position / growth_);
    } else {
        target = RemapBlock(uint32_t(cluster * ratio_));
    }
    return firstSector_ + target * sectorsPerBlock_;
}

void NTFSProcessor::Resize(FSProcessor& source) {
    if (source.GetType() != kFsNTFS) Raise(COMMON_HERE, Err::ResizeImpossible);
    NTFSProcessor& s = static_cast<NTFSProcessor&>(source);
    if (!s.disk_ || !disk_ || s.mftBitmap_.Size() == 0 || s.used_.Size() != s.blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: NTFS source not read for copying");
    if (uint64_t(s.sectorsPerBlock_) * growth_ != uint64_t(sectorsPerBlock_) * ratio_ ||
        s.recordSectors_ != recordSectors_ || uint64_t(s.blockCount_) * ratio_ > UINT32_MAX)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    source_ = &s;
    // Everything that can refuse the copy runs before the first write.
    RefuseUncleanSource(s);
    const uint64_t c = sectorsPerBlock_;
    uint64_t data = 0;
    if (growth_ > 1) {
        PlanGrowth(s);
        // Every group not kept in place is written as one whole target
        // cluster.
        data += (growthMap_.Size() - growthMap_.KeptGroups()) * c;
    } else {
        PlanMap(s);
        splitClusters_.Init(0);
        split_.clear();
        if (ratio_ > 1) PlanResplit(s);
        data += splitWritten_ * c;
    }
    const uint64_t rewritten = DryRun(s);
    SectorBuffer boot(512, 512);
    s.ReadSectors(0, 1, boot.Data());
    if (growth_ == 1) {
        const bool same_disk = s.disk_ == disk_;
        ForEachMovedUnit(s, [&](uint32_t u) {
            const uint64_t t = RemapBlock(u);
            if (!(same_disk && s.firstSector_ + u * c == firstSector_ + t * c)) data += c;
        });
        mftLcn_ = RemapBlock(s.mftLcn_ * ratio_);
        mftMirrLcn_ = RemapBlock(s.mftMirrLcn_ * ratio_);
    }
    // The sectors the caller follows through the copy (the first one is a
    // boot sector copy, which a file-system copy does not keep).
    uint64_t marked[4] = {};
    for (int k = 1; k < 4; ++k) marked[k] = RemapMarkedSector(s, s.markedSectors_[k]);
    const uint64_t mirror = uint64_t(mirroredRecords_) * recordSectors_;
    StartProgress(data + 2 + rewritten + mirror + metaClusters_.size() * c);

    // From here on the records are read and written through the target.
    if (growth_ > 1) {
        CopyGrown(s);
        BuildGrownMftRuns();
    } else {
        CopyResplit(s);
        MoveData(s);
        mftRuns_.Clear();
        for (uint32_t i = 0; i < s.mftRuns_.RunCount(); ++i) {
            const uint64_t lcn = uint64_t(s.mftRuns_.RunLcn(i)) * ratio_;
            const uint64_t vcn = uint64_t(s.mftRuns_.RunVcn(i)) * ratio_;
            for (uint64_t k = 0; k < uint64_t(s.mftRuns_.RunLength(i)) * ratio_; ++k)
                mftRuns_.Add(uint32_t(vcn + k), RemapBlock(uint32_t(lcn + k)), 1);
        }
    }
    mftLoaded_ = true;
    WriteMetadata(boot.Data());
    CheckCopiedCount();
    // The volume is whole now; a new label goes in last, and when its
    // record has no room for it the copy keeps the source's.
    if (std::memcmp(label_, s.label_, sizeof label_) != 0) {
        DisableCancel();
        try {
            WriteVolumeLabel(label_);
        } catch (const Error& e) {
            if (e.Code() != Err::LabelNotSet) throw;
            std::memcpy(label_, s.label_, sizeof label_);
        }
    }
    std::copy(marked, marked + 4, markedSectors_);
    source_ = nullptr;
    rank_.Release();
    grown_.clear();
    growthPositions_ = {};
    growthMap_ = {};
    split_.clear();
    splitClusters_.Init(0);
}

bool NTFSProcessor::LogAlreadyEmpty() {
    // Only a log kept on the clusters it had in place can already hold
    // the reset's bytes; nothing has written them since the copy began,
    // since the moved data went to clusters the metadata did not take.
    const NTFSProcessor* s = source_;
    const uint64_t mb = MftBitmapClusters(), lc = logFileClusters_;
    if (!s || !window_ || ratio_ != 1 || growth_ != 1 || lc == 0 ||
        s->metaSource_[1].size() != lc || metaClusters_.size() < mb + lc ||
        !std::equal(s->metaSource_[1].begin(), s->metaSource_[1].end(), metaClusters_.begin() + mb))
        return false;
    const uint64_t c = sectorsPerBlock_, cb = c * 512;
    const uint64_t most = std::max<uint64_t>(1, kChunkBytes / cb);
    SectorBuffer buffer(size_t(std::min(most, lc) * cb), 512);
    // The first cluster alone first: a log in use ends the look there.
    uint64_t k = 0, step = 1;
    while (k < lc) {
        uint64_t n = 1;
        while (n < step && k + n < lc && metaClusters_[mb + k + n] == metaClusters_[mb + k] + n)
            ++n;
        ReadSectors(uint64_t(metaClusters_[mb + k]) * c, n * c, buffer.Data());
        uint64_t all = ~uint64_t(0);
        const uint8_t* at = buffer.Data();
        for (uint64_t i = 0; i < n * cb; i += 8) {
            uint64_t word;
            std::memcpy(&word, at + i, 8);
            all &= word;
        }
        if (all != ~uint64_t(0)) return false;
        k += n;
        step = most;
    }
    return true;
}

void NTFSProcessor::WriteMetadata(const uint8_t* source_boot) {
    const uint64_t c = sectorsPerBlock_;
    const uint64_t cb = c * 512;
    // The boot sector, and its backup at the sector the total-sector field
    // names.
    {
        SectorBuffer boot(512, 512);
        uint8_t* b = boot.Data();
        std::memcpy(b, source_boot, 512);
        PutLe32(b + 0x18, GetGeometry());
        PutLe32(b + 0x1c, hiddenSectors_);
        PutLe64(b + 0x28, totalSectors_);
        PutLe64(b + 0x30, mftLcn_);
        PutLe64(b + 0x38, mftMirrLcn_);
        b[0x0d] = uint8_t(c);
        b[0x40] = BootSizeByte(recordSectors_, uint32_t(c));
        b[0x44] = BootSizeByte(indexBlockSectors_, uint32_t(c));
        std::memcpy(b + 0x48, volumeId_, 8);
        WriteSectors(0, 1, b);
        WriteSectors(totalSectors_, 1, b);
        ReportProgress();
    }
    // The records, through the target's MFT.
    {
        FileRecord r(*this);
        // A run of the MFT at a time: read in one transfer, updated in the
        // copy, and the updated records written back in one transfer per
        // group: records up to kRecordGap apart share it, the untouched ones
        // between going back as they were read (on a device that writes
        // through, each transfer waits for the medium, so one transfer of a
        // few more bytes costs less than two).
        constexpr uint64_t kRecordGap = 16;
        const uint32_t most = std::max<uint32_t>(1, (256u << 10) / RecordBytes());
        const uint64_t rsec = recordSectors_;
        SectorBuffer batch(size_t(most) * RecordBytes(), 512);
        uint64_t batch_first = 0, batch_count = 0, batch_sector = 0;
        uint64_t dirty_first = 0, dirty_count = 0, updated = 0;
        auto flush = [&] {
            if (dirty_count == 0) return;
            if (batch_count == 1) {
                WriteRecord(batch.Data(), uint32_t(dirty_first));
            } else {
                WriteSectors(batch_sector + (dirty_first - batch_first) * rsec, dirty_count * rsec,
                             batch.Data() + (dirty_first - batch_first) * RecordBytes());
                // The untouched records between are not part of the count.
                copiedSectors_.fetch_sub((dirty_count - updated) * rsec, std::memory_order_relaxed);
            }
            ReportProgress();
            dirty_count = 0;
            updated = 0;
        };
        for (uint64_t n = rewritten_.FindSet(0, 0); n != Bitmap::kNone;
             n = rewritten_.FindSet(n + 1, 0)) {
            if (n < batch_first || n >= batch_first + batch_count) {
                flush();
                batch_first = n;
                batch_count = ReadRecordRun(batch.Data(), uint32_t(n), most, &batch_sector);
            } else if (dirty_count != 0 && n - (dirty_first + dirty_count) > kRecordGap) {
                flush();
            }
            uint8_t* copy = batch.Data() + (n - batch_first) * RecordBytes();
            r.Load(uint32_t(n), copy);
            if (!UpdateRecord(r))
                RaiseInternal(COMMON_HERE, "Internal error: record changed after planning");
            r.Save(copy);
            if (dirty_count == 0) dirty_first = n;
            dirty_count = n - dirty_first + 1;
            ++updated;
        }
        flush();
        // Rebuilt files, prepared during planning.
        // Written from an aligned buffer, as the disks require.
        SectorBuffer record(RecordBytes(), 512);
        for (const RebuiltRecord& q : rebuiltRecords_) {
            std::memcpy(record.Data(), q.bytes.data(), RecordBytes());
            WriteRecord(record.Data(), q.number);
            ReportProgress();
        }
        SectorBuffer cluster(size_t(cb), 512);
        for (const RelocatedList& l : relocatedLists_) {
            for (size_t i = 0; i < l.clusters.size(); ++i) {
                std::memset(cluster.Data(), 0, size_t(cb));
                if (i * cb < l.bytes.size())
                    std::memcpy(cluster.Data(), l.bytes.data() + i * cb,
                                size_t(std::min<uint64_t>(cb, l.bytes.size() - i * cb)));
                WriteSectors(uint64_t(l.clusters[i]) * c, c, cluster.Data());
                ReportProgress();
            }
        }
        // Attribute lists on disk, then index blocks, numbered for the new
        // cluster size (the index walk reads the lists).
        for (uint64_t n = lists_.FindSet(0, 0); n != Bitmap::kNone; n = lists_.FindSet(n + 1, 0)) {
            r.Load(uint32_t(n));
            RescaleListOnDisk(r);
            r.Unload();
        }
        for (uint64_t n = renumber_.FindSet(0, 0); n != Bitmap::kNone;
             n = renumber_.FindSet(n + 1, 0)) {
            r.Load(uint32_t(n));
            RenumberIndexes(r);
            r.Unload();
        }
        // Then the copies of flags and sizes in the directories' entries
        // (their blocks read as renumbered).
        RefreshIndexEntries();
    }
    // $MFTMirr.
    {
        SectorBuffer mirror(size_t(mirroredRecords_) * RecordBytes(), 512);
        for (uint32_t n = 0; n < mirroredRecords_; ++n)
            ReadRecord(mirror.Data() + uint64_t(n) * RecordBytes(), n);
        WriteSectors(uint64_t(mftMirrLcn_) * c, uint64_t(mirroredRecords_) * recordSectors_,
                     mirror.Data());
        ReportProgress();
    }
    // The MFT bitmap, the reset $LogFile and the cluster bitmap.
    // Consecutive target clusters go out in one transfer of up to 32 MiB.
    const uint64_t mb = MftBitmapClusters(), lc = logFileClusters_;
    const bool log_kept = LogAlreadyEmpty();
    // The buffer holds the longest transfer the loop below makes, no more:
    // a kept log leaves only the bitmaps to write.
    uint64_t most = 0;
    {
        const uint64_t cap = std::max<uint64_t>(1, kMetadataChunkBytes / cb);
        uint64_t run = 0;
        for (uint64_t k = 0; k < metaClusters_.size(); ++k) {
            const bool skipped = log_kept && k >= mb && k < mb + lc;
            if (skipped)
                run = 0;
            else if (run > 0 && run < cap && metaClusters_[k] == metaClusters_[k - 1] + 1)
                ++run;
            else
                run = 1;
            most = std::max(most, run);
        }
        most = std::max<uint64_t>(most, 1);
    }
    SectorBuffer chunk(size_t(most * cb), 512);
    uint64_t pending = 0;
    auto flush = [&](uint64_t end) {
        if (pending == 0) return;
        WriteSectors(uint64_t(metaClusters_[end - pending]) * c, pending * c, chunk.Data());
        ReportProgress();
        pending = 0;
    };
    for (uint64_t k = 0; k < metaClusters_.size(); ++k) {
        if (log_kept && k >= mb && k < mb + lc) {
            // Already what a reset writes: counted, not written again.
            flush(k);
            copiedSectors_.fetch_add(c, std::memory_order_relaxed);
            continue;
        }
        if (pending > 0 && (pending == most || metaClusters_[k] != metaClusters_[k - 1] + 1))
            flush(k);
        uint8_t* b = chunk.Data() + pending * cb;
        ++pending;
        if (k < mb) {
            std::memset(b, 0, cb);
            const uint64_t first = k * cb * 8;
            for (uint64_t bit = 0; bit < cb * 8; ++bit)
                if (first + bit < recordCount_ && targetMftBitmap_.Test(first + bit))
                    b[bit / 8] |= uint8_t(1u << (bit % 8));
        } else if (k < mb + lc) {
            std::memset(b, 0xFF, cb);
        } else {
            const uint64_t first = (k - mb - lc) * cb * 8;
            if (first + cb * 8 <= blockCount_) {
                std::memcpy(b, targetUsed_.Data() + first / 8, cb);
                continue;
            }
            for (uint64_t byte = 0; byte < cb; ++byte) {
                uint8_t v = 0;
                for (uint32_t bit = 0; bit < 8; ++bit) {
                    const uint64_t at = first + byte * 8 + bit;
                    if (at >= blockCount_ || targetUsed_.Test(at)) v |= uint8_t(1u << bit);
                }
                b[byte] = v;
            }
        }
    }
    flush(metaClusters_.size());
    ReportProgress();
}

}  // namespace resizer
