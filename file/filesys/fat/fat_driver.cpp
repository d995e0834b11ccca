#include "file/filesys/fat/fat_driver.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "file/filesys/block_cache.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/errors.h"
#include "file/filesys/fat/fat_directory.h"
#include "file/filesys/fat/fat_entry_id.h"
#include "file/filesys/fat/fat_table.h"
#include "file/filesys/messages.h"
#include "file/native_name.h"
#include "processor/byte_order.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "processor/utilities_time.h"

using FileSys::BlockHandle;
using FileSys::Raise;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe32;
namespace Err = Processor::Err;

namespace {

constexpr uint32_t kFsInfoLead = 0x41615252;
constexpr uint32_t kFsInfoStruct = 0x61417272;
// FAT12 below this many clusters, FAT16 from it.
constexpr uint64_t kFat16Clusters = 4085;
constexpr uint64_t kMaxFat16Clusters = 65525;
constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFEE;
// Above this the shared-chain guard would cost more than 16 MiB: it is
// left out.
constexpr uint32_t kMaxCountedClusters = 64u << 20;

[[noreturn]] void Damaged(uint64_t where) {
    Raise(where, Err::Corrupted);
}

volume_fs_driver* OpenFat(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count, uint32_t) {
    return FATDriver::TryCreate(disk, first, count, nullptr);
}

}  // namespace

const volume_driver_opener kFatDriverOpener{&OpenFat};

FATDriver* FATDriver::TryCreate(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                                const uint8_t* first_sector) {
    try {
        return new FATDriver(disk, first, length, first_sector);
    } catch (const Common::Error&) {
        return nullptr;
    }
}

FATDriver::FATDriver(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                     const uint8_t* first_sector)
    : FileSystemDriverWindows(disk, first, length) {
    // Before any read: the boot sector's fields assume at least 512 bytes.
    if (SectorSize() < 512) Damaged(COMMON_HERE);
    BlockHandle boot;
    if (!first_sector) {
        boot = FileSys::GetBlock(this, 0, 1, false);
        first_sector = boot.Data();
    }
    ReadGeometry(first_sector);
    if (width_ == Width::Fat12)
        handler_ = std::make_unique<FAT12Handler>(this);
    else if (width_ == Width::Fat16)
        handler_ = std::make_unique<FAT16Handler>(this);
    else
        handler_ = std::make_unique<FAT32Handler>(this);
}

void FATDriver::ReadGeometry(const uint8_t* b) {
    const uint64_t ss = SectorSize();
    if (GetLe16(b + 510) != 0xAA55) Damaged(COMMON_HERE);
    if (b[0] != 0xE9 && b[0] != 0xEB) Damaged(COMMON_HERE);
    const uint32_t spc = b[13];
    if (spc == 0 || (spc & (spc - 1)) != 0) Damaged(COMMON_HERE);
    sectors_per_cluster_ = spc;
    reserved_sectors_ = GetLe16(b + 14);
    const int8_t fats = int8_t(b[16]);
    if (reserved_sectors_ == 0 || fats < 1) Damaged(COMMON_HERE);
    fat_count_ = uint32_t(fats);
    uint64_t total = GetLe32(b + 32);
    if (total == 0) total = GetLe16(b + 19);

    const uint32_t fat16_size = GetLe16(b + 22);
    uint64_t clusters = 0;
    if (fat16_size != 0) {
        const uint32_t root_entries = GetLe16(b + 17);
        const uint32_t per_sector = uint32_t(ss / 32);
        if (root_entries == 0 || root_entries % per_sector != 0) Damaged(COMMON_HERE);
        root_directory_sectors_ = root_entries / per_sector;
        sectors_per_fat_ = fat16_size;
        const uint64_t data = uint64_t(reserved_sectors_) + uint64_t(fat_count_) * fat16_size +
                              root_directory_sectors_;
        if (data >= total) Damaged(COMMON_HERE);
        first_data_sector_ = uint32_t(data);
        clusters = (total - data) / spc;
        if (clusters < 1 || clusters > kMaxFat16Clusters) Damaged(COMMON_HERE);
        const uint64_t nibbles = clusters < kFat16Clusters ? 3 : 4;
        if (((clusters + 2) * nibbles - 1) / (2 * ss) >= sectors_per_fat_) {
            // The table cannot describe every cluster: only what it holds
            // is used, and never under another width.
            const uint64_t held = uint64_t(sectors_per_fat_) * 2 * ss / nibbles;
            if (held < 3) Damaged(COMMON_HERE);
            clusters = held - 2;
            if ((clusters < kFat16Clusters ? 3 : 4) != nibbles) Damaged(COMMON_HERE);
        }
        width_ = nibbles == 3 ? Width::Fat12 : Width::Fat16;
        root_cluster_ = 0;
        mirror_fats_ = fat_count_ > 1;
        active_fat_start_ = reserved_sectors_;
        fsinfo_sector_ = 0;
    } else {
        if (GetLe16(b + 42) != 0) Damaged(COMMON_HERE);
        sectors_per_fat_ = GetLe32(b + 36);
        const uint64_t data = uint64_t(reserved_sectors_) + uint64_t(fat_count_) * sectors_per_fat_;
        if (sectors_per_fat_ == 0 || data > 0xFFFFFFFFu || data >= total) Damaged(COMMON_HERE);
        first_data_sector_ = uint32_t(data);
        clusters = (total - data) / spc;
        if (clusters < 1 || clusters > kMaxFat32Clusters) Damaged(COMMON_HERE);
        const uint64_t per_sector = ss / 4;
        if ((clusters + 1) / per_sector >= sectors_per_fat_)
            clusters = uint64_t(sectors_per_fat_) * per_sector - 2;
        width_ = Width::Fat32;
    }
    if (clusters * spc + first_data_sector_ > SectorCount()) Damaged(COMMON_HERE);
    cluster_count_ = uint32_t(clusters);
    if (width_ == Width::Fat32) {
        root_cluster_ = GetLe32(b + 44);
        if (!ValidCluster(root_cluster_)) Damaged(COMMON_HERE);
        const uint16_t flags = GetLe16(b + 40);
        const uint32_t active = flags & 0x0F;
        if (active >= fat_count_) Damaged(COMMON_HERE);
        active_fat_start_ = reserved_sectors_ + active * sectors_per_fat_;
        const uint32_t fsinfo = GetLe16(b + 48);
        fsinfo_sector_ = fsinfo < reserved_sectors_ ? fsinfo : 0;
        mirror_fats_ = fat_count_ > 1 && (flags & 0x80) == 0;
        root_directory_sectors_ = 0;
    }
}

FATDriver::~FATDriver() {
    // The FSInfo sector already holds the count: it changed with the table.
    try {
        Flush();
    } catch (const Common::Error&) {
        // Once more in order; what still fails is not left to the
        // framework's last write, which goes in sector order.
        try {
            Flush();
        } catch (const Common::Error& e) {
            HoldBackUnordered(e);
        }
    }
    fsinfo_block_ = BlockHandle();
    handler_.reset();
}

void FATDriver::BeginChanges() {
    if (changes_begun_) return;
    // Counted, not taken from the FSInfo sector: another writer may have
    // left a wrong count there, and carrying it on would keep it wrong.
    const uint32_t free = handler_->CountFree();
    if (fsinfo_sector_ != 0) {
        BlockHandle info = FileSys::GetBlock(this, fsinfo_sector_, 1, false);
        const uint8_t* p = info.Data();
        if (GetLe32(p) != kFsInfoLead || GetLe32(p + 484) != kFsInfoStruct ||
            GetLe16(p + 510) != 0xAA55) {
            fsinfo_sector_ = 0;
        } else {
            FileSys::CheckWritable(info);
            fsinfo_free_ = GetLe32(p + 488);
            fsinfo_block_ = std::move(info);
            const uint32_t hint = GetLe32(fsinfo_block_.Data() + 492);
            if (hint != 0xFFFFFFFFu && !ValidCluster(hint)) {
                PutLe32(fsinfo_block_.Data() + 492, 0xFFFFFFFFu);
                fsinfo_block_.MarkDirty();
            }
        }
    }
    free_count_ = free;
    free_count_valid_ = true;
    changes_begun_ = true;
    StoreFreeCount();
}

void FATDriver::StoreFreeCount() {
    if (!fsinfo_block_ || fsinfo_sector_ == 0) return;
    uint8_t* at = fsinfo_block_.Data() + 488;
    if (GetLe32(at) == free_count_) return;
    PutLe32(at, free_count_);
    fsinfo_free_ = free_count_;
    fsinfo_block_.MarkDirty();
}

uint32_t FATDriver::NormalizeCluster(uint32_t n) {
    return ValidCluster(n) ? n : 2;
}

uint32_t FATDriver::FreeClusterCount(bool strict) {
    if (fsinfo_sector_ != 0 && !free_count_valid_) {
        BlockHandle info = FileSys::GetBlock(this, fsinfo_sector_, 1, false);
        const uint8_t* p = info.Data();
        if (GetLe32(p) != kFsInfoLead || GetLe32(p + 484) != kFsInfoStruct ||
            GetLe16(p + 510) != 0xAA55) {
            fsinfo_sector_ = 0;
            if (strict) Damaged(COMMON_HERE);
        } else {
            const uint32_t on_disk = GetLe32(p + 488);
            // Carries the changes made before the first read into the count.
            free_count_ = on_disk + free_count_ - fsinfo_free_;
            fsinfo_free_ = on_disk;
            free_count_valid_ = on_disk < cluster_count_;
        }
    }
    if (fsinfo_sector_ != 0 && free_count_ >= cluster_count_) free_count_valid_ = false;
    if (!free_count_valid_) {
        free_count_ = handler_->CountFree();
        free_count_valid_ = true;
    }
    return free_count_;
}

void FATDriver::Released(uint32_t c) {
    // One that nothing on the disk named is free at once.
    if (fresh_.erase(c) == 0) released_.insert(c);
    directory_blocks_.erase(ClusterSector(c));
}

uint32_t FATDriver::AllocateCluster() {
    BeginChanges();
    uint32_t c = 0;
    for (uint64_t passed = 0;;) {
        if (hint_.first == hint_.end && !handler_->FindFreeRun(hint_, true)) {
            if (released_.empty()) Raise(COMMON_HERE, Err::DiskFull);
            WriteBack();
            passed = 0;
            continue;
        }
        c = hint_.first++;
        if (!released_.count(c)) break;
        // Seen more often than there are such clusters: the search went
        // round and found no other free one.
        if (++passed > released_.size()) {
            WriteBack();
            passed = 0;
        }
    }
    SetTableEntry(c, 0xFFFFFFFFu);
    fresh_.insert(c);
    --free_count_;
    StoreFreeCount();
    return c;
}

void FATDriver::FreeChain(uint32_t first) {
    if (!ValidCluster(first)) return;
    BeginChanges();
    ClusterRun run{0, 0, first};
    uint64_t freed = 0;
    while (handler_->NextRun(run)) {
        for (uint32_t c = run.first; c < run.end; ++c) {
            // A chain leading into a cluster already freed ends there.
            if (handler_->Entry(c) == 0 || ++freed > cluster_count_) return;
            FileSys::DiscardBlock(this, ClusterSector(c));
            SetTableEntry(c, 0);
            Released(c);
            ++free_count_;
            StoreFreeCount();
        }
    }
}

uint32_t FATDriver::AllocateRun(uint32_t n) {
    if (n == 0 || n > cluster_count_) Raise(COMMON_HERE, Err::DiskFull);
    BeginChanges();
    // A stretch is not searched around the freed clusters: they are
    // written back first (a defragmentation, after its file's Flush).
    if (!released_.empty()) WriteBack();
    ClusterRun& h = hint_;
    if (h.end - h.first < n) {
        if (h.first == h.end && !handler_->FindFreeRun(h, true)) Raise(COMMON_HERE, Err::DiskFull);
        const uint32_t start = h.first;
        // Free runs end at table-sector bounds: neighbouring ones join.
        for (uint64_t rounds = 0; h.end - h.first < n; ++rounds) {
            ClusterRun r{0, 0, h.next};
            if (rounds > cluster_count_ || !handler_->FindFreeRun(r, true))
                Raise(COMMON_HERE, Err::DiskFull);
            if (r.first == h.end) {
                h.end = r.end;
            } else {
                h.first = r.first;
                h.end = r.end;
            }
            h.next = r.next;
            if (h.end - h.first >= n) break;
            // Once round the volume without a stretch long enough.
            if (r.first <= start && start < r.end) Raise(COMMON_HERE, Err::DiskFull);
        }
    }
    const uint32_t first = h.first;
    for (uint32_t c = first; c < first + n; ++c) {
        SetTableEntry(c, c + 1 < first + n ? c + 1 : 0xFFFFFFFFu);
        fresh_.insert(c);
        --free_count_;
        StoreFreeCount();
    }
    h.first = first + n;
    return first;
}

void FATDriver::FreeCluster(uint32_t c) {
    BeginChanges();
    FileSys::DiscardBlock(this, ClusterSector(c));
    SetTableEntry(c, 0);
    Released(c);
    ++free_count_;
    StoreFreeCount();
}

void FATDriver::SetTableEntry(uint32_t c, uint32_t v) {
    const uint32_t old = preds_built_ ? handler_->Entry(c) : 0;
    handler_->SetEntry(c, v);
    if (!preds_built_) return;
    if (ValidCluster(old)) Predecessors(old, -1);
    if (ValidCluster(v)) Predecessors(v, +1);
}

uint32_t FATDriver::Predecessors(uint32_t c, int change) {
    // Two bits a cluster: 0, 1, or 2 for "two or more", which stays.
    const uint64_t i = uint64_t(c) - 2;
    uint8_t& byte = preds_[size_t(i / 4)];
    const int shift = int(i % 4) * 2;
    uint32_t n = (byte >> shift) & 3u;
    if (change > 0 && n < 2) ++n;
    if (change < 0 && n == 1) --n;
    byte = uint8_t((byte & ~(3u << shift)) | (n << shift));
    return n;
}

void FATDriver::CheckSoleChain(uint32_t first) {
    if (!ValidCluster(first)) return;
    if (!preds_built_) {
        if (cluster_count_ > kMaxCountedClusters) return;
        preds_.assign((size_t(cluster_count_) + 3) / 4, 0);
        for (uint32_t c = 2; c < cluster_count_ + 2; ++c) {
            const uint32_t v = handler_->Entry(c);
            if (ValidCluster(v)) Predecessors(v, +1);
        }
        preds_built_ = true;
    }
    if (Predecessors(first, 0) != 0) Damaged(COMMON_HERE);
    for (const ClusterRun& r : ChainRuns(first))
        for (uint32_t c = r.first; c < r.end; ++c)
            if (c != first && Predecessors(c, 0) != 1) Damaged(COMMON_HERE);
}

uint16_t FATDriver::Random16() {
    // A small linear congruential generator, seeded from the clock: the
    // tails only have to differ from attempt to attempt.
    if (random_ == 0) random_ = uint32_t(Processor::GetTimeMilliseconds()) | 1;
    random_ = random_ * 1103515245u + 12345u;
    return uint16_t(random_ >> 16);
}

void FATDriver::Control(control_message* request) {
    if (request && request->tag == ControlTag::MakeFilesFirst) {
        auto* m = static_cast<FileSys::MakeFilesFirstMessage*>(request);
        MakeFilesFirst(m->first, m->second);
        return;
    }
    FileSystemDriverWindows::Control(request);
}

void FATDriver::MakeFilesFirst(const char16_t* first, const char16_t* second) {
    if (!first) Raise(COMMON_HERE, Err::NotFound);
    auto* root = static_cast<FATDirectory*>(FileSys::GetDirectory(this, 0));
    FileSys::DirectoryPin pin(root);
    auto find = [&](const char16_t* name) {
        uint8_t s[11];
        if (!FATDirectory::ToShortName(name, s)) Raise(COMMON_HERE, Err::NotFound);
        return root->FindShortName(s);
    };
    const uint32_t a = find(first);
    const uint32_t b = second ? find(second) : a;
    root->MakeFilesFirst(a, b);
}

std::vector<ClusterRun> FATDriver::ChainRuns(uint32_t first) {
    std::vector<ClusterRun> runs;
    ClusterRun run{0, 0, first};
    uint64_t total = 0;
    while (handler_->NextRun(run)) {
        total += run.end - run.first;
        if (total > cluster_count_) Damaged(COMMON_HERE);
        runs.push_back(run);
    }
    return runs;
}

void FATDriver::SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) {
    const uint64_t t =
        (uint64_t(cluster_count_) * sectors_per_cluster_ + first_data_sector_) * SectorSize();
    const uint64_t f = uint64_t(FreeClusterCount(false)) * sectors_per_cluster_ * SectorSize();
    if (total) *total = t;
    if (free) *free = f;
    if (available) *available = f;
}

void FATDriver::VolumeLabel(char16_t* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return;
    buffer[0] = 0;
    uint8_t label[12] = {};
    bool found = false;
    // The root directory is read past the cache, so that its blocks keep
    // whatever form the directory code gives them.
    auto scan = [&](uint64_t first, uint64_t count) {
        std::vector<uint8_t> data(count * SectorSize());
        FileSys::ReadSectors(this, data.data(), first, count);
        for (size_t at = 0; at + 32 <= data.size(); at += 32) {
            const uint8_t* e = data.data() + at;
            if (e[0] == 0) return true;
            if (e[0] == 0xE5) continue;
            if ((e[11] & 0x08) && e[11] != 0x0F) {
                std::memcpy(label, e, 11);
                found = true;
                return true;
            }
        }
        return false;
    };
    if (root_cluster_ == 0) {
        scan(first_data_sector_ - root_directory_sectors_, root_directory_sectors_);
    } else {
        bool done = false;
        for (const ClusterRun& run : ChainRuns(root_cluster_)) {
            for (uint32_t c = run.first; c < run.end && !done; ++c)
                done = scan(ClusterSector(c), sectors_per_cluster_);
            if (done) break;
        }
    }
    if (!found) {
        std::vector<uint8_t> boot(SectorSize());
        FileSys::ReadSectors(this, boot.data(), 0, 1);
        std::memcpy(label, boot.data() + (width_ == Width::Fat32 ? 71 : 43), 11);
    }
    for (int i = 0; i < 11; ++i)
        if (label[i] == 0) label[i] = ' ';
    bool ok = false;
    std::u16string text = TextFromNative(reinterpret_cast<const char*>(label), &ok);
    if (!ok) return;
    while (!text.empty() && text.back() == u' ') text.pop_back();
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = 0;
}

int32_t FATDriver::CompareNames(const file_identifier* a, const file_identifier* b) {
    auto ea = dynamic_cast<const FatEntryId*>(a);
    auto eb = dynamic_cast<const FatEntryId*>(b);
    if (!ea || !eb) Raise(COMMON_HERE, Err::OpenError);
    return std::memcmp(ea->short_name, eb->short_name, sizeof ea->short_name);
}

void FATDriver::NormalizePath(std::u16string& path) {
    for (char16_t& c : path)
        if (c < 0xD800 || c > 0xDFFF) c = char16_t(u_toupper(c));
}

FileSystemDriver::DirectoryObject* FATDriver::CreateDirectoryObject(uint32_t id) {
    if (id != 0 && !ValidCluster(id)) Raise(COMMON_HERE, Err::OpenError);
    return new FATDirectory(this, id);
}

void FATDriver::NoteTableChange(const BlockHandle& block) {
    if (table_shadow_.count(block.FirstSector())) return;
    const size_t bytes = size_t(block.Length()) * SectorSize();
    table_shadow_.emplace(block.FirstSector(),
                          std::vector<uint8_t>(block.Data(), block.Data() + bytes));
}

namespace {

// One sector, aligned as the block cache aligns its data.
struct AlignedSector {
    explicit AlignedSector(uint32_t size, uint32_t alignment = 0)
        : align_(alignment ? alignment : size),
          data_(static_cast<uint8_t*>(::operator new(size, std::align_val_t(align_)))) {}
    ~AlignedSector() { ::operator delete(data_, std::align_val_t(align_)); }
    AlignedSector(const AlignedSector&) = delete;
    AlignedSector& operator=(const AlignedSector&) = delete;
    uint8_t* Data() const noexcept { return data_; }

private:
    uint32_t align_;
    uint8_t* data_;
};

Common::Error WriteFailure(const Common::Error& cause) {
    Common::Error failure(COMMON_HERE, Err::WriteError);
    failure.Chain(cause);
    return failure;
}

}  // namespace

FATDriver::Phase FATDriver::PhaseOf(const FileSys::Block* b) const {
    const uint64_t table_end = uint64_t(first_data_sector_) - root_directory_sectors_;
    if (b->first < table_end) return Phase::Table;
    if (b->first < first_data_sector_) return Phase::Entries;
    const uint64_t c = (b->first - first_data_sector_) / sectors_per_cluster_ + 2;
    if (directory_blocks_.count(b->first) && !fresh_.count(uint32_t(c))) return Phase::Entries;
    return Phase::Data;
}

Common::Error FATDriver::WriteTableSectors(uint64_t sector, const uint8_t* data, uint32_t count) {
    AlignedSector buffer(SectorSize() * count, SectorSize());
    std::memcpy(buffer.Data(), data, size_t(SectorSize()) * count);
    // The first copy first: a reader that finds the copies differing takes
    // the first.
    const uint32_t copies = mirror_fats_ ? fat_count_ : 1;
    for (uint32_t copy = 0; copy < copies; ++copy) {
        const uint64_t at = mirror_fats_ ? sector - active_fat_start_ + reserved_sectors_ +
                                               uint64_t(copy) * sectors_per_fat_
                                         : sector;
        Common::Error e = Disk()->Write(FirstSector() + at, buffer.Data(), count);
        if (e) return WriteFailure(e);
    }
    return {};
}

Common::Error FATDriver::WriteStagedTables(bool links) {
    const uint32_t ss = SectorSize();
    const uint64_t table_end = uint64_t(first_data_sector_) - root_directory_sectors_;
    const uint32_t limit = cluster_count_ + 2;
    for (FileSys::Block* b : FileSys::CachedBlocksBelow(this, table_end)) {
        auto shadow = table_shadow_.find(b->first);
        // A clean block with a shadow went out whole already.
        if (shadow == table_shadow_.end() || !b->dirty.load()) continue;
        if (b->first < active_fat_start_ || b->first >= active_fat_start_ + sectors_per_fat_)
            continue;
        const uint8_t* now = b->Data();
        const std::vector<uint8_t>& disk = shadow->second;
        const uint64_t bytes = uint64_t(b->length) * ss;
        const uint64_t off = (b->first - active_fat_start_) * ss;
        // Entry n of the table at byte n * 3 / 2, n * 2 or n * 4.
        auto pos = [&](uint32_t n) -> uint64_t {
            if (width_ == Width::Fat12) return uint64_t(n) * 3 / 2;
            return uint64_t(n) * (width_ == Width::Fat16 ? 2 : 4);
        };
        const uint64_t size = width_ == Width::Fat32 ? 4 : 2;
        auto get = [&](const uint8_t* d, uint32_t n) -> uint32_t {
            const uint8_t* p = d + (pos(n) - off);
            if (width_ == Width::Fat32) return GetLe32(p) & 0x0FFFFFFFu;
            const uint32_t w = GetLe16(p);
            if (width_ == Width::Fat16) return w;
            return (n & 1) ? w >> 4 : w & 0x0FFF;
        };
        auto take = [&](uint8_t* to, uint32_t n) {
            uint8_t* p = to + (pos(n) - off);
            const uint8_t* q = now + (pos(n) - off);
            if (width_ != Width::Fat12) {
                std::memcpy(p, q, size_t(size));
                return;
            }
            const uint16_t mask = (n & 1) ? 0xFFF0 : 0x0FFF;
            Processor::Bytes::PutLe16(p, uint16_t((GetLe16(p) & ~mask) | (GetLe16(q) & mask)));
        };
        const uint32_t end_mark = width_ == Width::Fat12   ? 0xFF8u
                                  : width_ == Width::Fat16 ? 0xFFF8u
                                                           : 0x0FFFFFF8u;
        std::vector<uint8_t> allocated = disk, linked;
        const uint32_t lo =
            uint32_t(std::max<uint64_t>(2, width_ == Width::Fat12 ? off * 2 / 3 : off / size));
        for (uint32_t n = lo; n < limit; ++n) {
            if (pos(n) < off) continue;
            if (pos(n) + size > off + bytes) break;
            if (get(disk.data(), n) == 0 && get(now, n) != 0) take(allocated.data(), n);
        }
        const std::vector<uint8_t>* before = &disk;
        const std::vector<uint8_t>* staged = &allocated;
        if (links) {
            linked = allocated;
            for (uint32_t n = lo; n < limit; ++n) {
                if (pos(n) < off) continue;
                if (pos(n) + size > off + bytes) break;
                if (get(disk.data(), n) >= end_mark && ValidCluster(get(now, n)))
                    take(linked.data(), n);
            }
            before = &allocated;
            staged = &linked;
        }
        // Runs of changed sectors go out in one write each: a FAT12 entry
        // that straddles two sectors is never left half written.
        auto changed = [&](uint32_t i) {
            return std::memcmp(staged->data() + uint64_t(i) * ss, before->data() + uint64_t(i) * ss,
                               ss) != 0;
        };
        for (uint32_t i = 0; i < b->length;) {
            if (!changed(i)) {
                ++i;
                continue;
            }
            uint32_t j = i + 1;
            while (j < b->length && changed(j)) ++j;
            if (Common::Error e =
                    WriteTableSectors(b->first + i, staged->data() + uint64_t(i) * ss, j - i))
                return e;
            i = j;
        }
    }
    return {};
}

Common::Error FATDriver::WriteFullTables() {
    const uint64_t table_end = uint64_t(first_data_sector_) - root_directory_sectors_;
    std::vector<FileSys::Block*> blocks = FileSys::CachedBlocksBelow(this, table_end);
    Common::Error first_failure;
    if (!mirror_fats_) {
        for (FileSys::Block* b : blocks) {
            if (b->first < reserved_sectors_ || !b->dirty.load()) continue;
            Common::Error e = FileSys::TryWriteBlock(this, b);
            if (e && !first_failure) first_failure = e;
        }
        return first_failure;
    }
    // Every changed table block goes into every copy; one that fails
    // anywhere stays dirty. Only changed ones: a write-back runs at every
    // close, and on FAT32 the whole table is cached once it was counted.
    for (FileSys::Block* b : blocks) {
        if (!b->dirty.load()) continue;
        if (b->first < active_fat_start_ || b->first >= active_fat_start_ + sectors_per_fat_)
            continue;
        bool all = true;
        for (uint32_t copy = 0; copy < fat_count_; ++copy) {
            const uint64_t at = b->first - active_fat_start_ + reserved_sectors_ +
                                uint64_t(copy) * sectors_per_fat_;
            Common::Error e = FileSys::TryWriteBlockCopy(this, b, at);
            if (e) {
                all = false;
                if (!first_failure) first_failure = e;
            }
        }
        if (all) b->dirty.store(0);
    }
    return first_failure;
}

void FATDriver::WriteBack() {
    Processor::ScopedLock cache(CacheLock());
    const std::vector<FileSys::Block*> blocks = FileSys::CachedBlocksBelow(this, UINT64_MAX);
    const uint64_t table_end = uint64_t(first_data_sector_) - root_directory_sectors_;
    bool table_changes = false;
    for (FileSys::Block* b : blocks)
        if (b->dirty.load() && b->first >= reserved_sectors_ && b->first < table_end)
            table_changes = true;
    // 1. While the table changes, no count on the disk claims to be right.
    if (table_changes && fsinfo_block_ && fsinfo_sector_ != 0) {
        AlignedSector info(SectorSize());
        std::memcpy(info.Data(), fsinfo_block_.Data(), SectorSize());
        PutLe32(info.Data() + 488, 0xFFFFFFFFu);
        if (Common::Error e = Disk()->Write(FirstSector() + fsinfo_sector_, info.Data(), 1))
            throw WriteFailure(e);
    }
    auto write_phase = [&](Phase phase, bool late) {
        Common::Error first_failure;
        for (FileSys::Block* b : blocks) {
            if (!b->dirty.load() || b->first < table_end || PhaseOf(b) != phase) continue;
            if (phase == Phase::Entries && late_entry_blocks_.count(b->first) != size_t(late))
                continue;
            // The others of the phase still go out; the next phase waits.
            Common::Error e = FileSys::TryWriteBlock(this, b);
            if (e && !first_failure) first_failure = e;
        }
        if (first_failure) throw first_failure;
    };
    // 2. Data, and directory clusters nothing on the disk names yet.
    write_phase(Phase::Data, false);
    // 3 and 4. The new chains, then the links that lead into them.
    if (Common::Error e = WriteStagedTables(false)) throw e;
    if (Common::Error e = WriteStagedTables(true)) throw e;
    // 5. The entries; what they name is on the disk now.
    write_phase(Phase::Entries, false);
    write_phase(Phase::Entries, true);
    late_entry_blocks_.clear();
    fresh_.clear();
    // 6. Frees and cuts, once nothing on the disk names those clusters.
    if (Common::Error e = WriteFullTables()) throw e;
    // 7. The FSInfo count and whatever else is left.
    FileSystemDriverWindows::WriteBack();
    table_shadow_.clear();
    released_.clear();
}

void FATDriver::HoldBackUnordered(const Common::Error& cause) {
    Processor::ScopedLock cache(CacheLock());
    bool dropped = false;
    for (FileSys::Block* b : FileSys::CachedBlocksBelow(this, UINT64_MAX)) {
        if (!b->dirty.load() || (b->first >= first_data_sector_ && PhaseOf(b) == Phase::Data))
            continue;
        b->dirty.store(0);
        dropped = true;
    }
    if (!dropped) return;
    Processor::Trace::dispatch(
        4, 0, cause.Code(),
        Processor::String::FromUtf8(
            "FAT write-back failed: table and entry changes dropped, not written out of order"));
    Processor::Trace::dispatchError(4, cause);
}

const uint8_t* FindPartitionEntry(const uint8_t* sector, bool want_extended) {
    if (GetLe16(sector + 510) != 0xAA55) return nullptr;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = sector + 446 + i * 16;
        const uint8_t type = e[4];
        const bool extended = type == 5 || type == 15;
        if (type != 0 && extended == want_extended && GetLe32(e + 12) != 0) return e;
    }
    return nullptr;
}
