// The built-in FAT12/FAT16/FAT32 driver. The constructor decides from the
// boot sector alone whether the volume is FAT, and which width its table
// has; every field it uses is checked first and a damaged boot sector is
// refused with 0x4000d before anything is written.
//
// Rules that keep the user's data:
// - the table width follows the cluster count: below 4085 clusters FAT12,
//   from 4085 up to 65524 FAT16 (what the formatters and the kernel use),
//   else FAT32 by its own layout;
// - a boot sector that describes more sectors than the volume has, or
//   whose table cannot hold its clusters, is refused, never clipped into a
//   different width;
// - FAT sectors are read from the active copy only; with mirroring on,
//   every write-back copies them into every copy, and a copy that cannot
//   be written leaves the block dirty and is reported;
// - the FSInfo free count is written back only when the table changed, and
//   a damaged FSInfo sector is never written; before the first change the
//   table is counted once, so the count it gets is what the table holds
//   even when the one found was wrong, and it goes out with every
//   write-back of the changes, not only when the driver is closed (a
//   driver kept open must not leave a stale count behind a flushed table);
//   a next-free hint that names no cluster becomes "unknown";
// - every walk of a chain that only reads it stops after cluster-count
//   clusters with 0x4000d, so a chain that loops on a damaged volume ends;
// - a chain that another chain runs into (cross-linked) is never changed
//   or freed (0x4000d): it would damage the other file;
// - a write-back puts the changes on the disk in an order of which every
//   prefix is a sound volume, so that a power cut loses at worst clusters
//   (allocated, named by nothing) and leaves every file old or new:
//     1. the FSInfo free count "unknown" (the table is about to change);
//     2. file data, and directory clusters that nothing on the disk names;
//     3. the table entries of newly allocated clusters, every FAT copy;
//     4. the links from a chain's old end to its new clusters;
//     5. directory entries, a renamed file's old entry last;
//     6. the rest of the table: freed clusters and cut chains;
//     7. the FSInfo sector with its count, and anything else;
//   a phase that fails stops the write-back before the next one;
// - a cluster freed since the last write-back is taken again only after
//   the next one (the entry that named it may still be on the disk): the
//   allocator passes over it, and writes back first only when no other
//   free cluster is left.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/filesys/block_cache.h"
#include "file/filesys/windows_view.h"
#include "storage/volume_local_dir.h"

// A stretch of consecutive clusters [first, end) and, for a chain run, the
// table value in its last entry; for a free run, where the search goes on.
struct ClusterRun {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t next = 0;
};

class FATDriver : public FileSystemDriverWindows {
public:
    class FATHandler;
    class FATDirectory;
    class FATIterator;
    class FATFile;

    enum class Width { Fat12, Fat16, Fat32 };

    // The driver, or null when the volume is not FAT (or is damaged);
    // other exceptions than Common::Error pass through.
    static FATDriver* TryCreate(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                                const uint8_t* first_sector);

    // Throws 0x4000d for anything but a sound FAT boot sector.
    FATDriver(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
              const uint8_t* first_sector);
    // Writes back a changed free count into the FSInfo sector, then every
    // dirty block.
    ~FATDriver() override;

    void SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) override;
    void VolumeLabel(char16_t* buffer, uint32_t capacity) override;
    int32_t CompareNames(const file_identifier* a, const file_identifier* b) override;
    void NormalizePath(std::u16string& path) override;
    DirectoryObject* CreateDirectoryObject(uint32_t id) override;
    // Every dirty block, in the order of the rules above.
    void WriteBack() override;
    // Before a table block changes: what the disk holds of it is kept
    // until the write-back that puts the change out.
    void NoteTableChange(const FileSys::BlockHandle& block);
    // The block at this volume sector holds directory entries.
    void NoteDirectoryBlock(uint64_t sector) { directory_blocks_.insert(sector); }
    // The block holds the old entry of a renamed file: it goes out after
    // the other entry blocks, so that a cut leaves the file under both
    // names rather than under none.
    void NoteLateEntryBlock(uint64_t sector) { late_entry_blocks_.insert(sector); }
    // n when it is a valid cluster, else 2.
    virtual uint32_t NormalizeCluster(uint32_t n);
    // "MKFF": MakeFilesFirst; the rest to the base.
    void Control(control_message* request) override;
    // Puts the named entries (second may be null) first in the root
    // directory; 0x40011 when one is missing.
    void MakeFilesFirst(const char16_t* first, const char16_t* second);

    // The free clusters; strict: a damaged FSInfo sector is 0x4000d (else
    // it is dropped and the table is counted).
    uint32_t FreeClusterCount(bool strict);
    // A new end-of-chain cluster, next fit from the allocation hint;
    // 0x40004 when the volume is full.
    uint32_t AllocateCluster();
    // Frees the chain from first (nothing for an invalid first cluster).
    void FreeChain(uint32_t first);
    // n consecutive free clusters from the allocation hint, chained, the
    // last ending the chain; 0x40004 when the volume has no such stretch.
    uint32_t AllocateRun(uint32_t n);
    // Frees one cluster; its cached data are dropped unwritten.
    void FreeCluster(uint32_t c);
    // Every change of the table goes through here (the handler's SetEntry
    // with the guard's counts kept).
    void SetTableEntry(uint32_t c, uint32_t v);
    // Before a chain is changed or freed: 0x4000d when another chain or
    // entry shares it (its first cluster is entered from another cluster,
    // or one of the others from more than one), as on a damaged volume.
    // The table is counted once, on the first call.
    void CheckSoleChain(uint32_t first);
    // 16 pseudo-random bits for the short-name tails.
    uint16_t Random16();
    // The chain from first as runs, at most cluster-count clusters (0x4000d
    // beyond: the chain loops).
    std::vector<ClusterRun> ChainRuns(uint32_t first);

    Width TableWidth() const noexcept { return width_; }
    uint32_t ClusterCount() const noexcept { return cluster_count_; }
    uint32_t RootCluster() const noexcept { return root_cluster_; }
    uint32_t SectorsPerCluster() const noexcept { return sectors_per_cluster_; }
    uint32_t ReservedSectors() const noexcept { return reserved_sectors_; }
    uint32_t FsInfoSector() const noexcept { return fsinfo_sector_; }
    uint32_t SectorsPerFat() const noexcept { return sectors_per_fat_; }
    uint32_t FatCount() const noexcept { return fat_count_; }
    uint32_t ActiveFatStart() const noexcept { return active_fat_start_; }
    uint32_t RootDirectorySectors() const noexcept { return root_directory_sectors_; }
    uint32_t FirstDataSector() const noexcept { return first_data_sector_; }
    bool MirrorFats() const noexcept { return mirror_fats_; }
    uint32_t ClusterBytes() const noexcept { return sectors_per_cluster_ * SectorSize(); }
    uint64_t ClusterSector(uint32_t c) const noexcept {
        return uint64_t(c - 2) * sectors_per_cluster_ + first_data_sector_;
    }
    bool ValidCluster(uint32_t v) const noexcept { return v >= 2 && v - 2 < cluster_count_; }
    FATHandler& Handler() noexcept { return *handler_; }
    ClusterRun& AllocationHint() noexcept { return hint_; }

private:
    void ReadGeometry(const uint8_t* boot);
    // Before the first change of the table: the free count from a count of
    // the table, the FSInfo sector held with it.
    void BeginChanges();
    // The free count into the held FSInfo sector, when it differs.
    void StoreFreeCount();
    // A cluster freed: one that the disk may still show named is kept
    // from the allocator until the write-back.
    void Released(uint32_t c);
    // The phases of WriteBack; each returns the first failure.
    enum class Phase { Data, Table, Entries };
    Phase PhaseOf(const FileSys::Block* b) const;
    Common::Error WriteStagedTables(bool links);
    Common::Error WriteTableSectors(uint64_t sector, const uint8_t* data, uint32_t count);
    Common::Error WriteFullTables();
    // After a failed write-back at destruction: the changes that cannot go
    // out in order are dropped (and traced), never written out of order.
    void HoldBackUnordered(const Common::Error& cause);

    Width width_ = Width::Fat12;
    uint32_t cluster_count_ = 0;
    uint32_t root_cluster_ = 0;
    uint32_t sectors_per_cluster_ = 0;
    uint32_t reserved_sectors_ = 0;
    uint32_t fsinfo_sector_ = 0;
    uint32_t sectors_per_fat_ = 0;
    uint32_t fat_count_ = 0;
    uint32_t active_fat_start_ = 0;
    uint32_t root_directory_sectors_ = 0;
    uint32_t first_data_sector_ = 0;
    uint32_t fsinfo_free_ = 0;
    uint32_t free_count_ = 0;
    bool free_count_valid_ = false;
    bool mirror_fats_ = false;
    // Set before the first allocation or freeing: a volume only read keeps
    // its FSInfo sector untouched.
    bool changes_begun_ = false;
    FileSys::BlockHandle fsinfo_block_;
    std::unique_ptr<FATHandler> handler_;
    ClusterRun hint_{2, 2, 2};
    uint32_t random_ = 0;
    // The number of table entries that lead to each cluster (0, 1, 2 = two
    // or more), two bits a cluster.
    uint32_t Predecessors(uint32_t c, int change);
    std::vector<uint8_t> preds_;
    bool preds_built_ = false;
    // Table blocks changed since the last complete write-back, as the disk
    // holds them (by first sector).
    std::map<uint64_t, std::vector<uint8_t>> table_shadow_;
    // Clusters allocated since the last write-back that wrote the entries:
    // nothing on the disk names them yet.
    std::set<uint32_t> fresh_;
    // First sectors of the cluster blocks that hold directory entries.
    std::set<uint64_t> directory_blocks_;
    std::set<uint64_t> late_entry_blocks_;
    // Clusters freed since the last complete write-back that the disk may
    // still show named: not taken again before it.
    std::set<uint32_t> released_;
};

// The FAT driver and no other, for the volume lookup
// (storage/volume_local_dir.h).
extern const volume_driver_opener kFatDriverOpener;

// The first partition entry of an MBR sector whose type is not 0, is an
// extended one (5, 15) exactly when want_extended, and whose sector count
// is not 0; null when none is, or the sector has no MBR signature.
const uint8_t* FindPartitionEntry(const uint8_t* sector, bool want_extended);
