// The geometry of a FAT volume about to be written: cluster size, reserved
// sectors, FAT count and size, the FAT16 root, the cluster count and the
// data-area shift that keeps clusters in place on an in-place resize.
//
// Rules:
// - A FAT16 target with fewer than 4085 clusters is FAT12; its FAT is sized
//   with 12-bit entries (the boundary of fat_boot.h).
// - FAT16 plans at most 65518 clusters; FAT32 at least 65536 and at most
//   0x0FFFFFEE.
// - Every refusal comes before anything is written; planning reads nothing
//   of the target.
#include <algorithm>
#include <cstring>

#include "resizer/fat/fs_fat.h"
#include "storage/simple_disk.h"

namespace resizer {

namespace {

constexpr uint64_t kPlanFat16Clusters = 65518;
constexpr uint64_t kMinFat32Clusters = 65536;
constexpr uint64_t kMaxRootSectors = 4095;

}  // namespace

bool FATProcessor::PreferLargerCluster(uint64_t) const {
    return false;
}

bool FAT32Processor::PreferLargerCluster(uint64_t clusters) const {
    return sectorsPerBlock_ < 8 || (sectorsPerBlock_ < 64 && clusters > 0x200000);
}

void FATProcessor::SizeRootDirectory(const FormatParameters&, const FATProcessor*) {}

void FAT16Processor::SizeRootDirectory(const FormatParameters& p, const FATProcessor* source) {
    if (p.rootDirectorySectors > kMaxRootSectors) Raise(COMMON_HERE, Err::FormatImpossible);
    const uint64_t needed = source ? (uint64_t(rootEntries_) + 15) / 16 : 0;
    if (needed > kMaxRootSectors) Raise(COMMON_HERE, Err::ResizeImpossible);
    uint64_t r = p.rootDirectorySectors ? p.rootDirectorySectors : std::max<uint64_t>(needed, 32);
    if (r < needed) {
        // The caller fixed where the data starts: the root cannot grow.
        if (p.noShift) Raise(COMMON_HERE, Err::ResizeImpossible);
        r = needed;
    }
    rootSectors_ = uint32_t(r);
}

uint64_t FATProcessor::MinimumClusters(const FATProcessor* source) const {
    const uint64_t need = source ? GetRequiredClusters() : 0;
    if (IsFat32()) return std::max<uint64_t>(kMinFat32Clusters, need);
    return std::max<uint64_t>(1, need);
}

uint64_t FATProcessor::CountClusters(const FormatParameters& p, const FATProcessor* source,
                                     bool* capped) const {
    *capped = false;
    const uint64_t s = sectorsPerBlock_;
    const uint64_t meta = uint64_t(reserved_) + FixedRootSectors();
    const uint64_t d = fsSectors_ > meta ? fsSectors_ - meta : 0;
    auto fats = [&](uint64_t n) { return uint64_t(fatCount_) * GetFATSectors(n); };
    uint64_t n = d / s;
    for (int i = 0; i < 2; ++i) n = fats(n) < d ? (d - fats(n)) / s : 0;
    // What is left over must hold the FAT copies for n.
    while (n > 0 && fats(n) + n * s > d) {
        const uint64_t over = fats(n) + n * s - d;
        n -= std::min(n, std::max<uint64_t>(1, (over + s - 1) / s));
    }
    const uint64_t minimum = MinimumClusters(source);
    const uint64_t limit = IsFat32() ? Fat::kMaxFat32Clusters : kPlanFat16Clusters;
    if (minimum > limit || std::min(n, limit) < minimum) return 0;
    if (p.minimal) return minimum;
    if (n > limit) {
        *capped = true;
        n = limit;
    }
    return n;
}

uint64_t FATProcessor::ChooseDataShift(const FATProcessor* source, const FATProcessor* other,
                                       uint64_t budget) const {
    if (!disk_) return 0;
    const uint64_t s = sectorsPerBlock_;
    const uint64_t start = firstSector_ + GetFirstDataSector();
    const uint64_t most = std::min(budget, s - 1);
    // Shift -> the file clusters of the sources on this disk it keeps in
    // place: a target cluster's worth of one chain (one source cluster or
    // a part of it, or q clusters from the head on in steps of q that
    // follow one another) starting on the shifted grid inside the new data
    // area, the rule the copy keeps pieces in place by.
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    auto keep = [&](uint64_t shift) {
        auto it = std::find_if(kept.begin(), kept.end(), [&](auto& k) { return k.first == shift; });
        if (it == kept.end()) {
            kept.emplace_back(shift, 0);
            it = kept.end() - 1;
        }
        ++it->second;
    };
    for (const FATProcessor* src : {source, other}) {
        if (!src || src->disk_ != disk_ || !src->loaded_) continue;
        const uint64_t S = src->sectorsPerBlock_;
        const uint64_t u = std::min<uint64_t>(s, S);
        const uint64_t src_start = uint64_t(src->firstSector_) + src->firstDataSector_;
        const uint64_t first = (src_start % u + u - start % u) % u;
        if (first > most) continue;
        const uint64_t q = S < s ? s / S : 1;
        for (const Object& o : src->objects_) {
            if (o.directory || o.first < 0 || o.size == 0) continue;
            const std::vector<uint64_t> chain = src->ChainOrdinals(o.first);
            for (size_t j = 0; j < chain.size(); j += size_t(q)) {
                const uint64_t head = src->ClusterOf(chain[j]);
                bool contiguous = true;
                for (size_t g = 1; g < q && j + g < chain.size() && contiguous; ++g)
                    contiguous = src->ClusterOf(chain[j + g]) == head + g;
                if (!contiguous) continue;
                const uint64_t at = src_start + head * S;
                if (at < start) continue;
                const uint64_t r = (at - start) % s;
                if (r < first || r > most || (r - first) % u != 0) continue;
                if ((at - start - r) / s >= blockCount_) continue;
                keep(r);
            }
        }
    }
    // The most kept wins, the smaller shift on a tie; nothing kept, none.
    uint64_t best = 0, best_count = 0;
    for (const auto& [shift, count] : kept)
        if (count > best_count || (count == best_count && count != 0 && shift < best)) {
            best = shift;
            best_count = count;
        }
    return best;
}

void FATProcessor::AlignDataArea(const FATProcessor* source, const FATProcessor* other) {
    const uint64_t s = sectorsPerBlock_;
    const bool fat16 = !IsFat32();
    const uint64_t room =
        fat16 ? kMaxRootSectors - std::min<uint64_t>(kMaxRootSectors, FixedRootSectors())
              : 0xFFFF - std::min<uint64_t>(0xFFFF, reserved_);
    const uint64_t shift = ChooseDataShift(source, other, room);
    if (shift == 0) return;
    auto add = [&](uint64_t extra) {
        if (fat16)
            SetFixedRootSectors(uint32_t(FixedRootSectors() + extra));
        else
            reserved_ += uint32_t(extra);
    };
    const uint64_t end = GetFirstDataSector() + blockCount_ * s;
    if (fsSectors_ - end >= shift) {
        add(shift);
        return;
    }
    // No tail to take the shift: one cluster less, and the FAT sectors it
    // saves go into the shift too, so the grid stays where it was aimed.
    if (blockCount_ <= MinimumClusters(source) || blockCount_ - 1 < GetRequiredClusters()) return;
    const uint64_t saved = fatSectors_ - GetFATSectors(blockCount_ - 1);
    // Modulo the target cluster: the shift may aim at one of several
    // positions on the source's grid.
    const uint64_t extra = (shift + uint64_t(fatCount_) * saved) % s;
    if (extra > room) return;
    --blockCount_;
    fatSectors_ = uint32_t(GetFATSectors(blockCount_));
    add(extra);
}

void FATProcessor::KeepRecordedGeometry(const FormatParameters& p) {
    if (fsSectors_ > partitionSectors_) Raise(COMMON_HERE, Err::FormatImpossible);
    if (p.forcedBlockSize && p.forcedBlockSize != sectorsPerBlock_)
        Raise(COMMON_HERE, Err::FormatImpossible);
    if (firstSector_ < p.hiddenBase || firstSector_ - p.hiddenBase > UINT32_MAX)
        Raise(COMMON_HERE, Err::FormatImpossible);
    hidden_ = uint32_t(firstSector_ - p.hiddenBase);
    sourceType_ = 0;
    labelInBoot_ = true;
    if (p.labelGiven) {
        std::memset(label_, 0, sizeof label_);
        std::memcpy(label_, p.label, 11);
        Fat::NormalizeLabel(label_);
    }
    rootCluster_ = IsFat32() ? 0 : -2;
    bootKind_ = Fat::kBootUnknown;
    std::memset(requirement_, 0, sizeof requirement_);
    fileCount_ = 0;
    directoryCount_ = 1;
    dataBytes_ = 0;
    rootEntries_ = 1;
    // The metadata, and the root cluster of FAT32.
    countedSectors_ = firstDataSector_ + (IsFat32() ? sectorsPerBlock_ : 0);
    freeBlocks_ = blockCount_ - (IsFat32() ? 1 : 0);
}

void FATProcessor::CalculateParameters(const FormatParameters& p, FSProcessor* src) {
    if (sectorSize_ != Fat::kSectorBytes) Raise(COMMON_HERE, Err::FormatImpossible);
    // A processor filled from a recorded description formats that geometry.
    if (!src && geometryLoaded_) {
        KeepRecordedGeometry(p);
        return;
    }
    FATProcessor* source = nullptr;
    FATMergeProcessor* merge = dynamic_cast<FATMergeProcessor*>(src);
    if (merge) {
        // Both volumes' needs, the second's root as a folder with "." and
        // "..", and the first root with the folder's entries.
        const FATProcessor& a = *merge->first_;
        const FATProcessor& b = *merge->second_;
        source = merge->first_.get();
        sourceType_ = a.GetType();
        for (int k = 0; k < 8; ++k)
            requirement_[k] = uint32_t(
                std::min<uint64_t>(uint64_t(a.requirement_[k]) + b.requirement_[k], UINT32_MAX));
        const uint32_t folder = merge->FolderEntries();
        auto grow = [&](uint64_t from, uint64_t to) {
            for (int k = 0; k < 8; ++k) {
                const uint64_t unit = uint64_t(Fat::kSectorBytes) << k;
                const uint64_t more = (to + unit - 1) / unit - (from + unit - 1) / unit;
                requirement_[k] =
                    uint32_t(std::min<uint64_t>(uint64_t(requirement_[k]) + more, UINT32_MAX));
            }
        };
        grow(uint64_t(b.rootEntries_) * 32, (uint64_t(b.rootEntries_) + 2) * 32);
        grow(uint64_t(a.rootEntries_) * 32, (uint64_t(a.rootEntries_) + folder) * 32);
        rootEntries_ = a.rootEntries_ + folder;
    } else if (src) {
        source = dynamic_cast<FATProcessor*>(src);
        if (!source || (src->GetType() != kFsFAT16 && src->GetType() != kFsFAT32))
            Raise(COMMON_HERE, Err::ResizeImpossible);
        sourceType_ = src->GetType();
        std::memcpy(requirement_, source->requirement_, sizeof requirement_);
        rootEntries_ = source->rootEntries_;
    } else {
        sourceType_ = 0;
        std::memset(requirement_, 0, sizeof requirement_);
        // Room for the label entry.
        rootEntries_ = 1;
    }
    // The boot sector counts sectors in 32 bits: a larger partition gets a
    // volume of what the field holds.
    fsSectors_ = std::min<uint64_t>(partitionSectors_, UINT32_MAX);

    uint64_t reserved = p.reservedSectors;
    if (reserved == 0)
        reserved = IsFat32() ? 32 : source && !source->IsFat32() ? source->reserved_ : 1;
    // FAT32 keeps its FSInfo sector in sector 1.
    if (IsFat32() && reserved < 2) Raise(COMMON_HERE, Err::FormatImpossible);
    reserved_ = uint32_t(reserved);
    const uint32_t fats = p.fatCount ? p.fatCount : source ? source->fatCount_ : 2;
    if (fats > 127) Raise(COMMON_HERE, Err::FormatImpossible);
    fatCount_ = uint8_t(fats);
    SizeRootDirectory(p, source);

    bool capped = false;
    uint32_t chosen = 0;
    bool fits_without = false;
    if (p.forcedBlockSize) {
        if (Fat::ClusterShift(p.forcedBlockSize) < 0)
            RaiseInternal(COMMON_HERE, "Internal error: invalid cluster size");
        if (p.forcedBlockSize == 128 && !p.allowLargeClusters)
            Raise(COMMON_HERE, Err::FormatImpossible);
        chosen = p.forcedBlockSize;
    } else {
        uint64_t best = UINT64_MAX;
        for (uint32_t s = p.allowLargeClusters ? 128 : 64; s >= 1; s /= 2) {
            sectorsPerBlock_ = s;
            const uint64_t n = CountClusters(p, source, &capped);
            if (n == 0) {
                bool c = false;
                if (source && CountClusters(p, nullptr, &c) > 0) fits_without = true;
                continue;
            }
            if (p.minimal) {
                // The smallest FAT plus data; among equal costs the smaller
                // cluster.
                const uint64_t cost = uint64_t(fatCount_) * GetFATSectors(n) + uint64_t(s) * n;
                if (cost <= best) {
                    best = cost;
                    chosen = s;
                }
            } else if (chosen == 0 || (!capped && !PreferLargerCluster(n))) {
                chosen = s;
            }
        }
        if (chosen == 0)
            Raise(COMMON_HERE, fits_without ? Err::ResizeImpossible : Err::FormatImpossible);
    }
    sectorsPerBlock_ = chosen;
    uint64_t n = CountClusters(p, source, &capped);
    if (n == 0) {
        bool c = false;
        const bool fits = source && CountClusters(p, nullptr, &c) > 0;
        Raise(COMMON_HERE, fits ? Err::ResizeImpossible : Err::FormatImpossible);
    }
    for (const FATProcessor* from : {source, merge ? merge->second_.get() : nullptr}) {
        if (!from) continue;
        const uint32_t a = from->sectorsPerBlock_, b = chosen;
        if (a % b != 0 && b % a != 0) Raise(COMMON_HERE, Err::ResizeImpossible);
    }
    blockCount_ = n;
    fatSectors_ = uint32_t(GetFATSectors(n));
    if (GetFirstDataSector() + n * chosen > fsSectors_) Raise(COMMON_HERE, Err::FormatImpossible);
    if (n < GetRequiredClusters()) Raise(COMMON_HERE, Err::ResizeImpossible);
    // A merge is aligned on whichever of its volumes keeps the most in
    // place.
    if (!p.noShift) AlignDataArea(source, merge ? merge->second_.get() : nullptr);
    fatSectors_ = uint32_t(GetFATSectors(blockCount_));
    const uint64_t first = GetFirstDataSector();
    if (first + blockCount_ * chosen > fsSectors_ || first > UINT32_MAX)
        Raise(COMMON_HERE, Err::FormatImpossible);
    if (firstSector_ < p.hiddenBase || firstSector_ - p.hiddenBase > UINT32_MAX)
        Raise(COMMON_HERE, Err::FormatImpossible);
    hidden_ = uint32_t(firstSector_ - p.hiddenBase);
    firstDataSector_ = uint32_t(first);
    fsSectors_ = first + blockCount_ * chosen;
    countedSectors_ = first;
    freeBlocks_ = blockCount_ - std::min<uint64_t>(blockCount_, GetRequiredClusters());
    geometryLoaded_ = true;
    loaded_ = false;

    if (!source) {
        labelInBoot_ = true;
        if (p.labelGiven) {
            std::memset(label_, 0, sizeof label_);
            std::memcpy(label_, p.label, 11);
            Fat::NormalizeLabel(label_);
        }
        rootCluster_ = IsFat32() ? 0 : -2;
        bootKind_ = Fat::kBootUnknown;
        fileCount_ = 0;
        directoryCount_ = 1;
        dataBytes_ = 0;
        if (IsFat32()) {
            countedSectors_ += chosen;
            freeBlocks_ = blockCount_ - 1;
        }
        return;
    }
    // The new boot area and FATs must not land on the source's bad
    // clusters.
    for (const FATProcessor* from : {source, merge ? merge->second_.get() : nullptr})
        if (from && disk_ && from->disk_ == disk_ && from->HasBadClusters(firstSector_, first))
            Raise(COMMON_HERE, Err::BadBlocksPreventResize);
    std::memcpy(label_, source->label_, sizeof label_);
    const FSProcessor& counts = merge ? static_cast<const FSProcessor&>(*merge) : *source;
    fileCount_ = counts.FileCount();
    directoryCount_ = counts.DirectoryCount();
    dataBytes_ = counts.DataBytes();
    bootKind_ = source->bootKind_;
    std::memcpy(loaderName_, source->loaderName_, sizeof loaderName_);
    if (!p.keepVolumeId) std::memcpy(volumeId_, source->volumeId_, sizeof volumeId_);
    if (p.labelGiven) {
        std::memset(label_, 0, sizeof label_);
        std::memcpy(label_, p.label, 11);
        Fat::NormalizeLabel(label_);
        // The copied root directory carries the new label.
        std::memcpy(source->label_, label_, sizeof label_);
    }
    // A boot sector from another type's template has no label of its own.
    labelInBoot_ = p.labelGiven || sourceType_ != GetType();
}

}  // namespace resizer
