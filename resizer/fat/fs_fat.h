// The FAT processors: FAT12 and FAT16 (type 9, one class) and FAT32
// (type 10). They recognise and describe a volume, load its active FAT into
// a compact cluster map, walk and check its directory tree, hand the image
// engine the clusters in use (swap and hibernation files left out on
// request) with the fixed regions kept apart, keep digests of directory
// contents for incremental images, repair a volume after a sector restore, change its
// label in place, plan the geometry of a new or copied volume, format it,
// and copy a volume onto another place, size, cluster size or FAT type.
//
// Rules:
// - A block is a cluster; cluster index i is cluster number i + 2.
// - Only the used clusters take a link slot: links are kept by ordinal (the
//   rank of the cluster among the used ones) in a packed array.
// - Damage that cannot be repaired in memory raises its named error before
//   anything is written ("FAT corrupted", "Directory corrupted", "Invalid
//   file size", "Internal error: different FAT copies"); repairs in memory
//   set stateFlags bits: 0x1 lost or over-long chains, bad media entries,
//   a zero-size file with clusters; 0x4 broken long-name sets; 0x40 a FAT
//   too short for the clusters.
// - A label change writes the root directory, then the boot sector and
//   (FAT32) its backup copy, so that the two copies keep agreeing.
// - A copy or resize refuses everything it can refuse before its first
//   write, the order of an overlapping copy included; the FATs, the fixed
//   root and the boot area are written last.
// - After a sector restore only the boot sector (geometry, hidden sectors,
//   and the FAT32 backup copy) and the FAT copies other than the active
//   one are written; a hidden-sector value that does not fit its 32-bit
//   field is refused before anything is written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/number_array.h"
#include "resizer/counted_bitmap.h"
#include "resizer/fat/fat_boot.h"
#include "resizer/fs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

// Raised when the FAT copies differ while they are compared.
class DifferentFATCopies : public Error {
public:
    DifferentFATCopies();
};

class FATProcessor : public FSProcessor {
public:
    // Load kinds.
    enum LoadKind : uint32_t { kFastLoad = 0, kFullLoad = 1, kSnapshotLoad = 2, kDigestLoad = 3 };
    // Mode bits of ReadControlStructures.
    static constexpr uint32_t kModeImage = 1, kModeSkipSystemFiles = 2, kModeNoCompare = 4;

    FATProcessor();
    ~FATProcessor() override;

    // Mode 1: fast load (the FAT and the root level); else full load. 2:
    // swap and hibernation files are not imaged. 4 (or a recorded
    // description): the FAT copies are not compared.
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    void PrepareSnapshot() override;
    // Plans the geometry for partitionSectors (see fat_plan.cpp): cluster
    // size, reserved sectors, FATs, the FAT16 root and the cluster count,
    // from the parameters and, for a copy, the source's needs. Every
    // refusal comes before anything is written. A fresh processor that
    // SetVolumeInfo filled keeps that recorded geometry for a format.
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    // Copies the fully loaded FAT source onto this planned target (see
    // fat_copy.cpp): another disk, or the same one overlapping it.
    void Resize(FSProcessor& source) override;
    // FAT32 keeps clusters large enough for the count.
    virtual bool PreferLargerCluster(uint64_t clusters) const;
    void Format() override;
    void FinishRestore(const FormatParameters& parameters) override;
    void GetVolumeInfo(VolumeInfo& description) override;
    void SetVolumeInfo(const VolumeInfo& description) override;
    // Checks the whole tree first (a damaged volume is never written);
    // ResizeRequired when the root directory has no room for the label.
    void SetLabel(const FormatParameters& parameters) override;
    void GetBitmap(Bitmap& used) override;
    // Only directories count: their digest is taken over their whole
    // content (and where it lies). A file's clusters are never reported
    // unchanged: FAT keeps no change time, and a file rewritten with the
    // same size, time and clusters (or written to in place) has the same
    // entry and chain, so the image reads it and compares its chunks.
    void GetUnchangedBlocks(Bitmap& items, std::vector<uint8_t>& item_hashes,
                            Bitmap& unchanged) override;
    // {0, reserved, active FAT start, active FAT end, end of the FATs, first
    // data sector}, a start equal to the one before it removing both.
    void GetRegions(NumberArray& starts) override;
    // The second volume (FAT12/16/32, fully loaded like this one) under a
    // new folder of this one's root; the result, owning both, is the
    // source of a copy. "Merge impossible" for any other type.
    std::unique_ptr<FSProcessor> Merge(std::unique_ptr<FSProcessor> second,
                                       const char16_t* directory_name) override;

    bool IsFat32() const { return GetType() == kFsFAT32; }
    bool IsFat12() const { return !IsFat32() && Fat::IsFat12(blockCount_); }
    uint32_t BootKind() const { return bootKind_; }
    const uint8_t* LoaderName() const { return loaderName_; }
    uint32_t ReservedSectors() const { return reserved_; }
    uint32_t SectorsPerFat() const { return fatSectors_; }
    uint32_t FatCount() const { return fatCount_; }
    uint32_t ActiveFat() const { return activeFat_; }
    uint32_t FirstDataSector() const { return firstDataSector_; }
    uint32_t RootEntries() const { return rootEntries_; }
    int64_t RootCluster() const { return rootCluster_; }
    const uint32_t* RequirementTable() const { return requirement_; }
    // Clusters the data needs at the current cluster size.
    virtual uint64_t GetRequiredClusters() const;

    // Sectors one FAT needs for n clusters.
    virtual uint64_t GetFATSectors(uint64_t clusters) const = 0;
    virtual uint64_t GetFirstDataSector() const;

protected:
    friend class FatCopy;
    friend class FATMergeProcessor;
    // Link values.
    static constexpr int64_t kEnd = -1, kBad = -2, kInvalid = -3;

    // A chain the full load reached: a file with data or a directory (the
    // root too; first -2 is the fixed root), with its size in bytes (a
    // directory's: its counted entries x 32).
    struct Object {
        int64_t first;
        uint64_t size;
        bool directory;
    };

    // Planning.
    virtual void SizeRootDirectory(const FormatParameters& parameters, const FATProcessor* source);
    virtual uint32_t FixedRootSectors() const { return 0; }
    virtual void SetFixedRootSectors(uint32_t) {}
    // The clusters of the current cluster size that fit fsSectors (0: none)
    // within the type's limits; capped: the partition would give more than
    // the type holds.
    uint64_t CountClusters(const FormatParameters& parameters, const FATProcessor* source,
                           bool* capped) const;
    uint64_t MinimumClusters(const FATProcessor* source) const;
    // Moves the data area so that its cluster grid lies on the source's on
    // the same disk; the shift goes into the FAT16 root or the FAT32
    // reserved sectors.
    // other: the second volume of a merge, or none.
    void AlignDataArea(const FATProcessor* source, const FATProcessor* other);
    // The shift (below the target cluster and within the budget) that keeps
    // the most file clusters of the sources on this disk in place; 0 when
    // none would stay.
    uint64_t ChooseDataShift(const FATProcessor* source, const FATProcessor* other,
                             uint64_t budget) const;
    void KeepRecordedGeometry(const FormatParameters& parameters);
    // Whether the absolute sectors hold clusters marked bad.
    bool HasBadClusters(uint64_t absolute, uint64_t count) const;

    struct Pending {
        int64_t first;
        int64_t parent;
        uint64_t clusters;
    };
    struct Digest {
        uint32_t cluster;
        uint8_t digest[16];
    };

    // Fills the geometry from a checked boot sector.
    void TakeGeometry(const Fat::Geometry& g, const uint8_t* sector);
    virtual void WriteBackupBootSector(const uint8_t* sector);
    virtual void PrepareReservedArea();
    virtual void ReadRootDirectory() = 0;
    // First cluster number of a directory entry.
    virtual uint32_t GetEntryCluster(const uint8_t* entry) const = 0;
    virtual void ReadFixedRoot(uint8_t* buffer);
    virtual void WriteFixedRoot(const uint8_t* buffer);
    // The FAT16 fixed root that WriteMetadata writes; none for FAT32.
    virtual uint8_t* FixedRootImage() { return nullptr; }
    virtual void WriteLabel() = 0;
    virtual void WriteMetadata() = 0;

    // FAT entries.
    uint32_t EntryBits() const { return IsFat32() ? 32 : IsFat12() ? 12 : 16; }
    uint64_t FatBytesNeeded() const;
    // Calls f(cluster number, value) for entries 0 .. clusters + 1 of copy k.
    template <typename F>
    void ForEachEntry(uint32_t copy, F&& f);
    int64_t LinkOfValue(uint32_t value) const;
    void LoadFat(uint32_t kind, bool compare);
    void CompareFatCopy(uint32_t copy);
    void WriteFatCopies();

    // Links by ordinal.
    int64_t Link(uint64_t ordinal) const { return int64_t(links_.Get(ordinal)) - 3; }
    void SetLink(uint64_t ordinal, int64_t link) { links_.Set(ordinal, uint64_t(link + 3)); }
    uint64_t OrdinalOf(uint64_t cluster) const { return counted_.CountSet(0, cluster); }
    uint64_t ClusterOf(uint64_t ordinal) const { return counted_.FindSet(ordinal, 0, blockCount_); }
    bool IsUsed(int64_t cluster) const {
        return cluster >= 0 && uint64_t(cluster) < blockCount_ && used_.Test(uint64_t(cluster));
    }

    // The directory walk.
    void Walk();
    bool IsRootIndex(int64_t index) const;
    void EnqueueDirectory(int64_t first, int64_t parent);
    // The directory's clusters into buffer, with the sector of each.
    void ReadChain(int64_t first, uint64_t clusters, SectorBuffer& buffer,
                   std::vector<uint64_t>& sectors);
    void ProcessDirectory(const uint8_t* entries, uint64_t count,
                          const std::vector<uint64_t>& sectors, int64_t self, int64_t parent);
    // The number of entries of a valid long-name set, 0 for a broken one.
    uint64_t CheckLongNameSet(const uint8_t* entry, uint64_t left) const;
    void ProcessFile(const uint8_t* entry, bool in_root, bool in_cmdcons);
    void StoreFileSize(int64_t first, uint64_t size, bool directory);
    void RecordUnreachedChains();
    // The ordinals of a chain from its first cluster index.
    std::vector<uint64_t> ChainOrdinals(int64_t first) const;
    // Copies directory entries compacted (deleted and broken long-name
    // entries dropped, the root's label entry moved to the end); cluster
    // numbers are kept.
    // With renumber, the first clusters are read as the source writes
    // them and replaced by the target's numbers.
    struct Renumber {
        const FATProcessor* source;
        // Source cluster number to target cluster number (0 stays 0).
        std::function<uint32_t(uint32_t)> map;
        // The high half goes to offset 20 (a FAT32 source or target).
        bool high;
    };
    void CopyDirectory(const uint8_t* source, uint64_t count, uint8_t* target, uint64_t room,
                       bool is_root, const Renumber* renumber = nullptr) const;
    // The label in the boot sector at offset, and its FAT32 backup copy.
    void WriteBootLabel(uint32_t offset);
    void LabelBytes(uint8_t* out) const;
    void RequireLoaded() const;

    // Geometry.
    uint32_t bootKind_ = 0;
    uint8_t loaderName_[11];
    uint32_t firstDataSector_ = 1;
    uint32_t reserved_ = 0;
    uint32_t fatSectors_ = 0;
    uint8_t fatCount_ = 0;
    uint8_t activeFat_ = 0;
    bool mirroring_ = true;
    uint32_t hidden_ = 0;
    uint32_t backupBoot_ = 0;
    uint32_t sourceType_ = 0;
    int64_t rootCluster_ = -3;
    uint32_t rootEntries_ = 0;
    uint32_t requirement_[8] = {};
    uint64_t bootSectDos_ = 0;
    uint64_t bootSectDat_ = 0;
    int64_t cmdcons_ = -3;
    bool labelInBoot_ = false;
    bool geometryLoaded_ = false;
    bool loaded_ = false;
    SectorBuffer reservedArea_;

    // The cluster map.
    Bitmap used_;
    CountedBitmap counted_;
    uint64_t usedCount_ = 0;
    NumberArray links_;
    Bitmap visited_;
    std::vector<uint64_t> skipped_;
    uint32_t loadKind_ = kFastLoad;
    bool skipSystem_ = false;
    std::multimap<uint64_t, Pending> pending_;
    std::vector<Digest> digests_;
    std::vector<Object> objects_;
};

class FAT16Processor final : public FATProcessor {
public:
    FAT16Processor();
    uint32_t GetType() const override { return kFsFAT16; }
    uint64_t ReadSuperblock() override;
    void GetVolumeInfo(VolumeInfo& description) override;
    void SetVolumeInfo(const VolumeInfo& description) override;
    uint64_t GetRequiredClusters() const override;
    uint64_t GetFATSectors(uint64_t clusters) const override { return Fat::Fat16Sectors(clusters); }
    uint64_t GetFirstDataSector() const override;
    uint32_t RootDirectorySectors() const { return rootSectors_; }

protected:
    void SizeRootDirectory(const FormatParameters& parameters, const FATProcessor* source) override;
    uint32_t FixedRootSectors() const override { return rootSectors_; }
    void SetFixedRootSectors(uint32_t sectors) override { rootSectors_ = sectors; }
    void PrepareReservedArea() override;
    void ReadRootDirectory() override;
    uint32_t GetEntryCluster(const uint8_t* entry) const override;
    void ReadFixedRoot(uint8_t* buffer) override;
    void WriteFixedRoot(const uint8_t* buffer) override;
    uint8_t* FixedRootImage() override { return fixedRoot_.Data(); }
    void WriteLabel() override;
    void WriteMetadata() override;

private:
    uint32_t rootSectors_ = 0;
    SectorBuffer fixedRoot_;
};

class FAT32Processor final : public FATProcessor {
public:
    uint32_t GetType() const override { return kFsFAT32; }
    uint64_t ReadSuperblock() override;
    uint64_t GetFATSectors(uint64_t clusters) const override { return Fat::Fat32Sectors(clusters); }
    bool PreferLargerCluster(uint64_t clusters) const override;

protected:
    void WriteBackupBootSector(const uint8_t* sector) override;
    void PrepareReservedArea() override;
    void ReadRootDirectory() override;
    uint32_t GetEntryCluster(const uint8_t* entry) const override;
    void WriteLabel() override;
    void WriteMetadata() override;

private:
    // The root chain whole, and the sector of each of its clusters.
    void ReadRootChain(SectorBuffer& buffer, std::vector<uint64_t>& ordinals);
};

// Two FAT volumes presented as one source: the first's tree at the root,
// the second's root as a new folder in it (its label dropped, "." and ".."
// put first). The folder's name is cleaned of the characters FAT names
// cannot hold and made unique in the first root (case ignored) with a
// " (n)" suffix. Label and serial are the first volume's. Only planning
// (CalculateParameters) and copying (Resize) of a FAT target use it; its
// own volume operations are refused.
class FATMergeProcessor final : public FSProcessor {
public:
    explicit FATMergeProcessor(const char16_t* name);
    // Takes both volumes; nothing here can fail, so the holder of first
    // can hand it over without a window where two own it.
    void Adopt(FATProcessor* first, std::unique_ptr<FATProcessor> second) noexcept;
    uint32_t GetType() const override { return first_->GetType(); }
    uint64_t ReadSuperblock() override;
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    void Resize(FSProcessor& source) override;
    void Format() override;
    void GetBitmap(Bitmap& used) override;

    // The cleaned folder name (UTF-16).
    const std::u16string& FolderName() const { return name_; }
    // Root entries the folder's long name and short entry may take.
    uint32_t FolderEntries() const;
    // Puts the folder entry pointing at cluster after the last used entry
    // of the converted root; "Internal error: no space in root directory"
    // without room.
    void WriteFolderEntry(uint8_t* root, uint64_t room, uint32_t cluster, bool fat32) const;

private:
    friend class FatCopy;
    friend class FATProcessor;
    std::unique_ptr<FATProcessor> first_, second_;
    std::u16string name_;
};

// Enters FAT16 (9) and FAT32 (10) in the factory table.
void RegisterFATProcessors();

}  // namespace resizer
