// The cluster map and the directory walk of the FAT processors.
#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "processor/md5.h"
#include "resizer/backup/snapshot_source.h"
#include "resizer/fat/fs_fat.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

constexpr uint64_t kChainCap = 0x7FFFFF;  // sectors in one chain piece or directory

bool SameName(const uint8_t* entry, const char* name) {
    return std::memcmp(entry, name, 11) == 0;
}

bool IsDirectoryEntry(const uint8_t* e) {
    return (e[11] & 0x18) == 0x10;
}

// "NAME.EXT" of an 8.3 entry, blanks trimmed, in 13 bytes padded with NULs.
void DottedName(const uint8_t* e, char out[13]) {
    std::memset(out, 0, 13);
    int n = 8, x = 3, at = 0;
    while (n > 0 && e[n - 1] == ' ') --n;
    while (x > 0 && e[8 + x - 1] == ' ') --x;
    for (int i = 0; i < n; ++i) out[at++] = char(e[i]);
    if (x > 0) {
        out[at++] = '.';
        for (int i = 0; i < x; ++i) out[at++] = char(e[8 + i]);
    }
}

}  // namespace

template <typename F>
void FATProcessor::ForEachEntry(uint32_t copy, F&& f) {
    const uint64_t entries = blockCount_ + 2;
    const uint64_t sectors = (FatBytesNeeded() + Fat::kSectorBytes - 1) / Fat::kSectorBytes;
    // Whole entries per piece: 126 sectors hold an even number of 12-bit
    // entries, so none straddles two pieces.
    const uint64_t piece = IsFat32() ? 127 : 126;
    SectorBuffer buffer(size_t(piece * Fat::kSectorBytes), sectorSize_);
    const uint64_t base = uint64_t(reserved_) + uint64_t(copy) * fatSectors_;
    const uint32_t bits = EntryBits();
    uint64_t e = 0;
    for (uint64_t s = 0; s < sectors; s += piece) {
        const uint64_t n = std::min(piece, sectors - s);
        ReadSectors(base + s, n, buffer.Data());
        const uint64_t from = s * Fat::kSectorBytes, end = from + n * Fat::kSectorBytes;
        for (; e < entries; ++e) {
            const uint64_t at = bits == 12 ? e * 3 / 2 : e * (bits / 8);
            const uint64_t width = bits == 12 ? 2 : bits / 8;
            if (at + width > end) break;
            const uint8_t* p = buffer.Data() + (at - from);
            uint32_t v;
            if (bits == 12) {
                const uint32_t w = B::GetLe16(p);
                v = (e & 1) ? w >> 4 : w & 0xFFF;
            } else if (bits == 16) {
                v = B::GetLe16(p);
            } else {
                v = B::GetLe32(p) & 0x0FFFFFFF;
            }
            f(e, v);
        }
    }
}

int64_t FATProcessor::LinkOfValue(uint32_t v) const {
    const uint32_t bits = EntryBits();
    const uint32_t bad = bits == 12 ? 0xFF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
    if (v >= 2 && uint64_t(v) - 2 < blockCount_) return int64_t(v) - 2;
    if (v == bad) return kBad;
    if (v > bad) return kEnd;
    return kInvalid;
}

void FATProcessor::LoadFat(uint32_t kind, bool compare) {
    if (!geometryLoaded_ || blockCount_ == 0)
        RaiseInternal(COMMON_HERE, "Internal error: FAT geometry not loaded");
    loaded_ = false;
    loadKind_ = kind;
    counted_.Release();
    used_.Init(blockCount_);
    const uint32_t bits = EntryBits();
    uint32_t media[2] = {0, 0};
    ForEachEntry(activeFat_, [&](uint64_t e, uint32_t v) {
        if (e < 2)
            media[e] = v;
        else if (v != 0)
            used_.Assign(e - 2, true);
    });
    const bool media_ok = bits == 12 ? (media[0] & 0xFF0) == 0xFF0 && media[1] == 0xFFF
                          : bits == 16
                              ? (media[0] & 0xFFF0) == 0xFFF0 && media[1] == 0xFFFF
                              : (media[0] & 0x0FFFFFF0) == 0x0FFFFFF0 && media[1] == 0x0FFFFFFF;
    if (!media_ok) stateFlags_ |= 0x1;
    counted_.Build(used_);
    usedCount_ = used_.CountSet(0);
    freeBlocks_ = blockCount_ - usedCount_;
    links_.Init(usedCount_, usedCount_ + 2);
    uint64_t k = 0;
    ForEachEntry(activeFat_, [&](uint64_t e, uint32_t v) {
        if (e < 2 || v == 0) return;
        int64_t link = LinkOfValue(v);
        if (link >= 0)
            link = used_.Test(uint64_t(link)) ? int64_t(OrdinalOf(uint64_t(link))) : kInvalid;
        SetLink(k++, link);
    });
    if (compare && mirroring_)
        for (uint32_t c = 0; c < fatCount_; ++c)
            if (c != activeFat_) CompareFatCopy(c);

    fileCount_ = 0;
    directoryCount_ = 0;
    dataBytes_ = 0;
    badBlocks_ = 0;
    rootEntries_ = 0;
    std::memset(requirement_, 0, sizeof requirement_);
    skipped_.clear();
    digests_.clear();
    objects_.clear();
    bootSectDos_ = bootSectDat_ = 0;
    cmdcons_ = -3;
    visited_.Init(usedCount_);
    auto* snapshot = kind == kSnapshotLoad ? dynamic_cast<snapshot_volume*>(disk_) : nullptr;
    for (uint64_t o = 0; o < usedCount_; ++o) {
        if (Link(o) != kBad) continue;
        visited_.Assign(o, true);
        ++badBlocks_;
        // The snapshot need not keep what is never read.
        if (snapshot)
            ReadSectors(firstDataSector_ + ClusterOf(o) * sectorsPerBlock_, sectorsPerBlock_,
                        nullptr);
    }
    Walk();
    if (kind == kFastLoad) {
        RecordUnreachedChains();
    } else {
        for (uint64_t o = 0; o < usedCount_; ++o) {
            if (visited_.Test(o)) continue;
            SetLink(o, kInvalid);
            stateFlags_ |= 0x1;
        }
    }
    visited_.Release();
    loaded_ = true;
}

void FATProcessor::CompareFatCopy(uint32_t copy) {
    uint64_t k = 0;
    bool differ = false;
    ForEachEntry(copy, [&](uint64_t e, uint32_t v) {
        if (e < 2 || differ) return;
        const bool used = used_.Test(e - 2);
        if (used != (v != 0)) {
            differ = true;
            return;
        }
        if (!used) return;
        int64_t link = LinkOfValue(v);
        if (link >= 0)
            link = used_.Test(uint64_t(link)) ? int64_t(OrdinalOf(uint64_t(link))) : kInvalid;
        if (link != Link(k++)) differ = true;
    });
    if (differ) throw DifferentFATCopies();
}

void FATProcessor::ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) {
    skipSystem_ = (mode & kModeSkipSystemFiles) != 0;
    const bool compare = !(mode & kModeNoCompare) && !recorded;
    LoadFat((mode & kModeImage) ? kFastLoad : kFullLoad, compare);
    // Skipped files are dropped from the image like lost chains.
    for (uint64_t first : skipped_)
        for (uint64_t o : ChainOrdinals(int64_t(ClusterOf(first)))) SetLink(o, kInvalid);
}

void FATProcessor::PrepareSnapshot() {
    skipSystem_ = false;
    if (auto* volume = dynamic_cast<snapshot_volume*>(disk_)) {
        SnapshotLayout layout;
        layout.kind = 0;
        layout.firstSector = firstDataSector_;
        layout.sectorsPerBlock = sectorsPerBlock_;
        layout.blockCount = blockCount_;
        SetSnapshotLayout(*volume, true, layout);
        const uint64_t active = reserved_ + uint64_t(activeFat_) * fatSectors_;
        const uint64_t fats_end = reserved_ + uint64_t(fatCount_) * fatSectors_;
        ReadSectors(0, active, nullptr);
        ReadSectors(active + fatSectors_, fats_end - active - fatSectors_, nullptr);
    }
    LoadFat(kSnapshotLoad, false);
}

bool FATProcessor::IsRootIndex(int64_t index) const {
    return IsFat32() ? index == rootCluster_ : index == -2;
}

void FATProcessor::Walk() {
    pending_.clear();
    ReadRootDirectory();
    uint64_t position = 0;
    while (!pending_.empty()) {
        // Nearest at or after the current position keeps the head moving on.
        auto it = pending_.lower_bound(position);
        if (it == pending_.end()) it = pending_.begin();
        const Pending p = it->second;
        pending_.erase(it);
        position = uint64_t(p.first);
        SectorBuffer buffer;
        std::vector<uint64_t> sectors;
        ReadChain(p.first, p.clusters, buffer, sectors);
        ProcessDirectory(buffer.Data(), p.clusters * sectorsPerBlock_ * 16, sectors, p.first,
                         p.parent);
    }
}

void FATProcessor::EnqueueDirectory(int64_t first, int64_t parent) {
    if (first < 0 || uint64_t(first) >= blockCount_) Raise(COMMON_HERE, Err::DirectoryCorrupted);
    if (!used_.Test(uint64_t(first))) Raise(COMMON_HERE, Err::FatCorrupted);
    const uint64_t cap = kChainCap / sectorsPerBlock_;
    uint64_t k = OrdinalOf(uint64_t(first)), count = 0;
    for (;;) {
        if (visited_.Test(k)) Raise(COMMON_HERE, Err::FatCorrupted);
        visited_.Assign(k, true);
        if (++count > cap) Raise(COMMON_HERE, Err::FatCorrupted);
        const int64_t link = Link(k);
        if (link == kEnd) break;
        if (link < 0) Raise(COMMON_HERE, Err::FatCorrupted);
        k = uint64_t(link);
    }
    if (loadKind_ == kFastLoad && !IsRootIndex(first) && !(skipSystem_ && IsRootIndex(parent))) {
        StoreFileSize(first, count * sectorsPerBlock_ * Fat::kSectorBytes, true);
        return;
    }
    pending_.insert({uint64_t(first), Pending{first, parent, count}});
}

void FATProcessor::ReadChain(int64_t first, uint64_t clusters, SectorBuffer& buffer,
                             std::vector<uint64_t>& sectors) {
    const uint64_t bytes = clusters * sectorsPerBlock_ * Fat::kSectorBytes;
    if (bytes > SIZE_MAX) throw NotEnoughMemory();
    buffer.Allocate(size_t(bytes), sectorSize_);
    sectors.clear();
    std::vector<uint64_t> indexes;
    uint64_t k = OrdinalOf(uint64_t(first));
    for (uint64_t i = 0; i < clusters; ++i) {
        const uint64_t c = i == 0 ? uint64_t(first) : ClusterOf(k);
        indexes.push_back(c);
        sectors.push_back(firstDataSector_ + c * sectorsPerBlock_);
        if (i + 1 < clusters) k = uint64_t(Link(k));
    }
    for (uint64_t i = 0; i < clusters;) {
        uint64_t run = 1;
        while (i + run < clusters && indexes[i + run] == indexes[i] + run) ++run;
        ReadSectors(sectors[i], run * sectorsPerBlock_,
                    buffer.Data() + i * sectorsPerBlock_ * Fat::kSectorBytes);
        i += run;
    }
}

uint64_t FATProcessor::CheckLongNameSet(const uint8_t* e, uint64_t left) const {
    const uint32_t n = e[0] & 0xBF;
    if (!(e[0] & 0x40) || B::GetLe16(e + 26) != 0 || n < 1 || n > 20 || n >= left) return 0;
    const uint8_t sum = e[13];
    for (uint32_t k = 1; k < n; ++k) {
        const uint8_t* x = e + 32 * k;
        if (x[0] != n - k || x[11] != 0x0F || B::GetLe16(x + 26) != 0 || x[13] != sum) return 0;
    }
    const uint8_t* s = e + 32 * n;
    if (s[0] == 0 || s[0] == 0xE5 || (s[11] & 0x08)) return 0;
    return Fat::ShortNameChecksum(s) == sum ? n : 0;
}

void FATProcessor::ProcessDirectory(const uint8_t* entries, uint64_t count,
                                    const std::vector<uint64_t>& sectors, int64_t self,
                                    int64_t parent) {
    const bool root = IsRootIndex(self);
    if (loadKind_ == kDigestLoad && self >= 0) {
        // Over every byte of the chain read, so that an equal digest shows
        // the clusters' content unchanged.
        Md5 md5;
        md5.Update(entries, size_t(count * 32));
        for (uint64_t s : sectors) {
            uint8_t b[4];
            B::PutLe32(b, uint32_t(s));
            md5.Update(b, 4);
        }
        Digest d;
        d.cluster = uint32_t(self);
        md5.Final(d.digest);
        digests_.push_back(d);
    }
    uint64_t i = 0, counted = 1;
    if (!root) {
        auto number = [&](const uint8_t* e) { return int64_t(GetEntryCluster(e)); };
        const uint8_t* dot = entries;
        const uint8_t* dotdot = entries + 32;
        const bool parent_is_root = IsRootIndex(parent);
        const int64_t up = number(dotdot);
        if (count < 2 || !SameName(dot, ".          ") || !IsDirectoryEntry(dot) ||
            !SameName(dotdot, "..         ") || !IsDirectoryEntry(dotdot) ||
            number(dot) != self + 2 ||
            !(parent_is_root ? up == 0 || (IsFat32() && up == rootCluster_ + 2) : up == parent + 2))
            Raise(COMMON_HERE, Err::DirectoryCorrupted);
        i = 2;
        counted = 2;
    }
    while (i < count) {
        const uint8_t* e = entries + 32 * i;
        if (e[0] == 0) break;
        if (e[0] == 0xE5) {
            ++i;
            continue;
        }
        const uint8_t attr = e[11];
        if (attr == 0x0F) {
            const uint64_t n = CheckLongNameSet(e, count - i);
            if (n == 0) {
                stateFlags_ |= 0x4;
                ++i;
            } else {
                counted += n;
                i += n;
            }
            continue;
        }
        if (attr & 0x08) {
            if (root) {
                std::memcpy(label_, e, 11);
                Fat::NormalizeLabel(label_);
            } else {
                ++counted;
            }
            ++i;
            continue;
        }
        ++counted;
        if (attr & 0x10) {
            if (B::GetLe32(e + 28) != 0) Raise(COMMON_HERE, Err::DirectoryCorrupted);
            const int64_t first = int64_t(GetEntryCluster(e)) - 2;
            if (root && SameName(e, "CMDCONS    ")) cmdcons_ = first;
            EnqueueDirectory(first, self);
        } else {
            ProcessFile(e, root, cmdcons_ >= 0 && self == cmdcons_);
        }
        ++i;
    }
    StoreFileSize(self, counted * 32, true);
}

void FATProcessor::ProcessFile(const uint8_t* e, bool in_root, bool in_cmdcons) {
    const uint64_t size = B::GetLe32(e + 28);
    const uint32_t number = GetEntryCluster(e);
    if (size == 0) {
        if (number != 0) stateFlags_ |= 0x1;
        ++fileCount_;
        return;
    }
    if (number < 2 || uint64_t(number) - 2 >= blockCount_)
        Raise(COMMON_HERE, Err::DirectoryCorrupted);
    const int64_t first = int64_t(number) - 2;
    if (!used_.Test(uint64_t(first))) Raise(COMMON_HERE, Err::FatCorrupted);
    uint64_t k = OrdinalOf(uint64_t(first));
    if (skipSystem_) {
        char name[13];
        DottedName(e, name);
        if (FindSkippedSystemFile(name, in_root)) skipped_.push_back(k);
    }
    if (size == 512 &&
        ((in_root && SameName(e, "BOOTSECTDOS")) || (in_cmdcons && SameName(e, "BOOTSECTDAT")))) {
        const uint64_t at = firstSector_ + firstDataSector_ + uint64_t(first) * sectorsPerBlock_;
        (in_root ? bootSectDos_ : bootSectDat_) = at;
    }
    const uint64_t cluster_bytes = uint64_t(sectorsPerBlock_) * Fat::kSectorBytes;
    uint64_t bytes = 0;
    for (;;) {
        if (visited_.Test(k)) Raise(COMMON_HERE, Err::FatCorrupted);
        visited_.Assign(k, true);
        bytes += std::min(cluster_bytes, size - bytes);
        const int64_t link = Link(k);
        if (bytes >= size) {
            // A chain longer than its file: the rest is lost.
            if (link != kEnd) {
                SetLink(k, kEnd);
                stateFlags_ |= 0x1;
            }
            break;
        }
        if (link == kEnd) {
            if (SameName(e, "WIN386  SWP")) {
                stateFlags_ |= 0x1;
                break;
            }
            if (stateFlags_ & 0x1) Raise(COMMON_HERE, Err::FatCorrupted);
            Raise(COMMON_HERE, Err::InvalidFileSize);
        }
        if (link < 0) Raise(COMMON_HERE, Err::FatCorrupted);
        k = uint64_t(link);
    }
    StoreFileSize(first, bytes, false);
}

void FATProcessor::StoreFileSize(int64_t first, uint64_t size, bool directory) {
    if (size == 0) RaiseInternal(COMMON_HERE, "Internal error: zero size in StoreFileSize");
    if (directory && IsRootIndex(first))
        rootEntries_ = uint32_t(std::min<uint64_t>(size / 32, UINT32_MAX));
    // A copy rebuilds every chain from this list.
    if (loadKind_ == kFullLoad) objects_.push_back(Object{first, size, directory});
    if (directory) {
        ++directoryCount_;
    } else {
        ++fileCount_;
        dataBytes_ += size;
    }
    uint64_t s = (size + Fat::kSectorBytes - 1) / Fat::kSectorBytes;
    for (int k = 0; k < 8; ++k) {
        requirement_[k] = uint32_t(std::min<uint64_t>(uint64_t(requirement_[k]) + s, UINT32_MAX));
        s = (s + 1) / 2;
    }
}

void FATProcessor::RecordUnreachedChains() {
    if (usedCount_ == 0) return;
    Bitmap linked(usedCount_);
    for (uint64_t o = 0; o < usedCount_; ++o) {
        if (visited_.Test(o)) continue;
        const int64_t l = Link(o);
        if (l >= 0 && !visited_.Test(uint64_t(l))) linked.Assign(uint64_t(l), true);
    }
    const uint64_t cap = kChainCap / sectorsPerBlock_;
    const uint64_t cluster_bytes = uint64_t(sectorsPerBlock_) * Fat::kSectorBytes;
    for (uint64_t head = 0; head < usedCount_; ++head) {
        if (visited_.Test(head) || linked.Test(head)) continue;
        uint64_t o = head, first = ClusterOf(head), count = 0;
        for (;;) {
            visited_.Assign(o, true);
            ++count;
            const int64_t l = Link(o);
            const bool more = l >= 0 && !visited_.Test(uint64_t(l));
            if (count == cap || !more) {
                StoreFileSize(int64_t(first), count * cluster_bytes, false);
                count = 0;
                if (!more) break;
                first = ClusterOf(uint64_t(l));
            }
            o = uint64_t(l);
        }
    }
}

std::vector<uint64_t> FATProcessor::ChainOrdinals(int64_t first) const {
    std::vector<uint64_t> out;
    if (!IsUsed(first)) return out;
    uint64_t k = OrdinalOf(uint64_t(first));
    while (out.size() < usedCount_) {
        out.push_back(k);
        const int64_t l = Link(k);
        if (l < 0) break;
        k = uint64_t(l);
    }
    return out;
}

void FATProcessor::GetBitmap(Bitmap& used) {
    RequireLoaded();
    counted_.Release();
    uint64_t o = 0;
    for (uint64_t i = used_.FindSet(0, 0); i != Bitmap::kNone; i = used_.FindSet(i + 1, 0), ++o) {
        const int64_t l = Link(o);
        if (l == kBad || l == kInvalid) used_.Assign(i, false);
        if (i + 1 >= used_.Size()) break;
    }
    used = std::move(used_);
    loaded_ = false;
}

void FATProcessor::GetUnchangedBlocks(Bitmap& items, std::vector<uint8_t>& hashes,
                                      Bitmap& unchanged) {
    skipSystem_ = false;
    LoadFat(kDigestLoad, false);
    std::sort(digests_.begin(), digests_.end(),
              [](const Digest& a, const Digest& b) { return a.cluster < b.cluster; });
    unchanged.Init(blockCount_);
    CountedBitmap rank;
    if (items.Size()) rank.Build(items);
    for (const Digest& d : digests_) {
        if (!items.Test(d.cluster)) continue;
        const uint64_t r = rank.CountSet(0, d.cluster);
        if ((r + 1) * 16 > hashes.size() || std::memcmp(hashes.data() + r * 16, d.digest, 16) != 0)
            continue;
        for (uint64_t o : ChainOrdinals(int64_t(d.cluster))) unchanged.Assign(ClusterOf(o), true);
    }
    rank.Release();
    items.Init(digests_.empty() ? 0 : uint64_t(digests_.back().cluster) + 1);
    hashes.clear();
    hashes.reserve(digests_.size() * 16);
    for (const Digest& d : digests_) {
        items.Assign(d.cluster, true);
        hashes.insert(hashes.end(), d.digest, d.digest + 16);
    }
}

}  // namespace resizer
