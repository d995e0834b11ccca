// The NTFS file-system processor (type 7). It reads and writes the MFT
// itself through the processor's checked sector I/O, never through the
// file-level NTFS driver.
//
// Rules:
// - Reading operations never write. A full read (ReadControlStructures
//   without the quick bit) checks every in-use record, every run list
//   against every other (a cluster owned twice is refused), the cluster
//   bitmap against the owned clusters, the MFT bitmap against the records
//   and every directory index; any failure ends the operation before the
//   caller copies anything.
// - The used-cluster vector holds what an image must keep: in quick mode
//   exactly the cluster bitmap less bad clusters; in full mode the owned
//   clusters less the MFT bitmap, $LogFile and $Bitmap contents, bad and
//   unowned clusters (all rebuilt on restore); on request the contents of
//   page and hibernation files named in the root directory.
// - Writing operations change record 3 (label, in $MFT and in $MFTMirr),
//   the boot sectors (restore fix-up) or lay out a new volume (format).
//   The backup boot sector is written at the sector named by the boot
//   sector's total-sector field, right after the volume, where NTFS looks
//   for it; the middle form stays where it was.
// - Copy, move and resize (CalculateParameters with a source, then
//   Resize; ntfs_resize.cpp) keep the cluster size, make it smaller, or
//   make it larger (ntfs_resize_growth.cpp; on one disk, groups already in
//   place stay and the others go only over source clusters the copy does
//   not read). Everything that can refuse comes before the first
//   write: a target too small, bad clusters under an overlapping target, a
//   dirty volume, a $LogFile with work to redo, a hibernated system, a
//   record of $MFTMirr, $LogFile or $Volume whose rewritten run list does
//   not fit (other files, $MFT included, are rebuilt over more extents and
//   records; ntfs_rebuild.cpp), compressed files under smaller clusters
//   without room for their units cut anew (ntfs_resize_resplit.cpp),
//   larger clusters over an overlapping
//   target without room for the groups that must move, a layout for larger
//   clusters past the memory limit. Data moves first, then the boot
//   sector, the records, the directory index entries' copies of the
//   flags and data sizes the copy changed, $MFTMirr, and the rebuilt MFT
//   bitmap, $LogFile and $Bitmap last.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "file/bitmap.h"
#include "resizer/counted_bitmap.h"
#include "resizer/fs_processor.h"
#include "resizer/ntfs/ntfs_growth.h"
#include "resizer/ntfs/ntfs_records.h"

namespace resizer {

class NTFSProcessor final : public FSProcessor {
public:
    // A record without "FILE", or an unused record with broken fixups.
    class NoFileRecordMagic : public Error {
    public:
        NoFileRecordMagic();
    };
    // A rewritten run list, attribute or record does not fit.
    class FullCopyingRequired : public Error {
    public:
        FullCopyingRequired();
    };

    NTFSProcessor();

    uint32_t GetType() const override { return kFsNTFS; }
    uint64_t ReadSuperblock() override;
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    void PrepareSnapshot() override;
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    void Resize(FSProcessor& source) override;
    void Format() override;
    void FinishRestore(const FormatParameters& parameters) override;
    void GetVolumeInfo(VolumeInfo& description) override;
    void SetVolumeInfo(const VolumeInfo& description) override;
    void SetLabel(const FormatParameters& parameters) override;
    void GetBitmap(Bitmap& used) override;
    // No GetUnchangedBlocks: nothing in a file's records provably moves
    // when its non-resident data is written (the data is not journaled,
    // and a handle may stop the time updates), so an incremental image
    // reads every used cluster and compares its chunks.

    // Record and bitmap I/O of every NTFS operation.
    void ReadRecord(uint8_t* buffer, uint32_t number);
    void WriteRecord(const uint8_t* buffer, uint32_t number);
    // Record `number` and those after it that lie in the same run of the
    // MFT, at most `most`, in one transfer; answers how many were read
    // (1 when a record spans runs) and sets *sector to the first sector of
    // a run of more than one.
    uint32_t ReadRecordRun(uint8_t* buffer, uint32_t number, uint32_t most,
                           uint64_t* sector = nullptr);
    void LoadBitmap(Bitmap& vector, uint64_t bits, bool resident_allowed,
                    AttributeEnumerator& enumerator, uint32_t type, const char16_t* name,
                    uint32_t name_length, uint32_t error);
    void LoadBitmapRunlist(StoredRunlist& runs, AttributeEnumerator& enumerator, uint32_t type,
                           uint64_t bits, uint32_t error);
    uint32_t GetCompressionUnit(const uint8_t* attribute) const;
    void LoadMft();

    uint32_t RecordSectors() const { return recordSectors_; }
    uint32_t RecordBytes() const { return recordSectors_ * 512; }
    uint32_t RecordCount() const { return recordCount_; }
    uint64_t Clusters() const { return blockCount_; }
    const StoredRunlist& MftRuns() const { return mftRuns_; }
    uint32_t ReqBlocks(uint32_t i) const { return reqBlocks_[i]; }
    uint32_t LogFileClusters() const { return logFileClusters_; }
    uint32_t FreeRecords() const { return freeRecords_; }
    uint32_t ExtraHardLinks() const { return extraLinks_; }
    bool MiddleBackup() const { return middleBackup_; }
    uint32_t MftLcn() const { return mftLcn_; }
    uint32_t MftMirrLcn() const { return mftMirrLcn_; }
    uint32_t IndexSectors(uint32_t log2) const { return indexSectors_[log2 - 1]; }
    // After PrepareSnapshot: every cluster free in the cluster bitmap or
    // owned by an attribute, as the snapshot showed them.
    const Bitmap& AccountedClusters() const { return accounted_; }
    // After ReadControlStructures: the clusters a copy reads.
    const Bitmap& UsedClusters() const { return used_; }

    // The most memory a change to larger clusters may plan with: the layout
    // keeps 24 bytes per run of used source clusters, 16 bytes per run of
    // target clusters and three bits per target cluster. Past it the copy is refused before any
    // write, with the amount it would need. By default 1 GiB on 32-bit systems, unlimited on 64-bit
    // ones; tests lower it.
    static void SetGrowthMemoryLimit(uint64_t bytes);
    static uint64_t GrowthMemoryLimit();

    // Record geometry without a volume, for reading records from memory.
    void UseGeometry(uint32_t record_sectors, uint32_t sectors_per_cluster, uint64_t clusters,
                     uint32_t records);

    // The target cluster of a used source cluster during a copy or
    // resize planned from a source.
    uint32_t RemapBlock(uint32_t unit) const;
    // Rewrites a record of the source for the target (run lists, the
    // metadata files' places and sizes); whether anything changed.
    // FullCopyingRequired when a rewritten run list does not fit. With
    // `whole` (a file being rebuilt) the first extent of the rebuilt
    // metadata and, under larger clusters, of every attribute takes all its
    // target runs and the other extents stay as they are, to be dropped.
    bool UpdateRecord(FileRecord& record, bool whole = false);
    // Which of the attributes the target lays out anew the attribute of a
    // base record is: 0 the MFT bitmap, 1 $LogFile's data, 2 $Bitmap's
    // data, 3 the $Bad stream; -1 for any other.
    static int RebuiltMetadata(uint32_t base, const uint8_t* attribute);

    // The first LCN of a system file's data in a new volume.
    uint32_t FileFirstBlock(uint32_t record) const;
    // The $FILE_NAME value of a system file of a new volume; its length.
    uint32_t GetFileNameStream(uint32_t record, uint8_t* buffer) const;

private:
    friend class FileRecord;
    friend class NtfsScan;
    friend class NtfsSnapshotScan;

    void ClearIfNonResident(uint32_t record, uint32_t type, const char16_t* name,
                            uint32_t name_length, bool clear, bool subtract, uint32_t* clusters_out,
                            std::vector<uint32_t>* lcns_out = nullptr);
    void LeaveOutPageFiles();
    void ComputeReqBlocksForFormat();
    void FormatLayout(uint32_t c, uint32_t layout[8]) const;
    void BuildSystemRecord(FileRecord& record, uint32_t number);
    void BuildRootIndexBlock(uint8_t* block);
    uint64_t BackupBootSector(uint64_t total_sectors) const;
    void TransferRecord(uint8_t* buffer, uint32_t number, bool write);
    // $Volume's name set to `label` (32 UTF-16 units, up to the last
    // non-zero one) in the MFT and its mirror; "Unable to set volume
    // label" when the record has no name or no room.
    void WriteVolumeLabel(const uint8_t* label);

    // Copy and resize (ntfs_resize.cpp).
    void PlanFromSource(const FormatParameters& p, NTFSProcessor& s);
    // Where a sector of the source that starts a used cluster lies on the
    // target once the copy is done (absolute); 0 when it has no place of
    // its own there (not at a cluster start, unused, or inside a target
    // cluster it shares with others).
    uint64_t RemapMarkedSector(const NTFSProcessor& s, uint64_t absolute) const;
    void RefuseUncleanSource(NTFSProcessor& s);
    void PlanMap(NTFSProcessor& s);
    uint64_t DryRun(NTFSProcessor& s);
    void MoveData(NTFSProcessor& s);
    void WriteMetadata(const uint8_t* boot);
    // The target's $LogFile lies where the source's did and already holds
    // only 0xFF bytes, what the reset would write.
    bool LogAlreadyEmpty();
    uint32_t MftBitmapClusters() const;
    // The target clusters of the rebuilt metadata (metaClusters_) among
    // those `taken` leaves free, marked taken; FullCopyingRequired when
    // too few are left. With `in_place` (a copy onto the source's own
    // clusters), a file whose source clusters are all still free and
    // inside the target stays on them (a grown $Bitmap goes on past its
    // end where that is free).
    void PlaceMetadata(Bitmap& taken, const NTFSProcessor* in_place = nullptr);
    uint32_t BitmapClusters() const;
    uint64_t Slot(uint64_t k) const;
    // Every used source unit that can change its sectors (in place, those
    // below the window's end cannot).
    void ForEachMovedUnit(NTFSProcessor& s, const std::function<void(uint32_t)>& fn);
    void RenumberIndexes(FileRecord& record);
    uint64_t IndexBlocksToRenumber(NTFSProcessor& owner, FileRecord& record);
    bool RescaleIndexRoot(uint8_t* value, uint32_t length);
    bool RescaleList(uint8_t* value, uint32_t length) const;
    uint64_t ListSectors(FileRecord& record);
    void RescaleListOnDisk(FileRecord& record);
    bool ClusterSizeChanges() const { return ratio_ > 1 || growth_ > 1; }
    // A file whose rewritten run lists no longer fit its records, laid out
    // anew over its records and free ones with a resident attribute list
    // (ntfs_rebuild.cpp); queued for writing with the other records.
    void RebuildFile(NTFSProcessor& s, uint32_t base);
    struct RebuiltRecord {
        uint32_t number;
        std::vector<uint8_t> bytes;  // fixups prepared
    };
    std::vector<RebuiltRecord> rebuiltRecords_;
    // Attribute lists of rebuilt files that live on disk: their target
    // clusters and bytes.
    struct RelocatedList {
        std::vector<uint32_t> clusters;
        std::vector<uint8_t> bytes;
    };
    std::vector<RelocatedList> relocatedLists_;
    // Directory index entries carry copies of a file's flags and of its
    // unnamed data's sizes. Where the copy changes those (data stored
    // expanded, allocations rounded to larger clusters, the rebuilt
    // metadata files' sizes), the new values by base record; then the
    // index nodes that hold an entry of such a file (kIndexRootNode for
    // the root), per directory, found while planning and rewritten after
    // the records.
    struct NameCopy {
        bool flags = false;  // no longer compressed; sparse when `sparse`
        bool sparse = false;
        bool sizes = false;
        uint64_t allocated = 0;
        uint64_t data = 0;
        uint16_t sequence = 0;  // of the base record, as the entries name it
    };
    std::map<uint32_t, NameCopy> nameCopies_;
    struct IndexRefresh {
        uint32_t directory;
        std::vector<uint32_t> nodes;
    };
    std::vector<IndexRefresh> indexRefresh_;
    // The sectors the refresh writes.
    uint64_t PlanIndexRefresh(NTFSProcessor& s);
    void RefreshIndexEntries();
    // The entries of a checked index node that name a file of nameCopies_;
    // with `apply` their copies are set.
    uint32_t RefreshNode(uint8_t* node, bool apply) const;
    // The records of rebuilt files, and the target's MFT bitmap with the
    // records they took or gave up.
    Bitmap rebuilt_;
    Bitmap targetMftBitmap_;
    // Larger clusters (ntfs_resize_growth.cpp).
    void PlanGrowth(NTFSProcessor& s);
    void PlanGrowthLayout(NTFSProcessor& s);
    void CopyGrown(NTFSProcessor& s);
    void BuildGrownMftRuns();
    struct GrownAttribute {
        std::vector<Ntfs::GrowthSourceRun> runs;
        uint64_t dataClusters = 0;
        bool sparse = false;    // a run is a hole
        bool inflated = false;  // compressed in the source, stored uncompressed
    };
    // The runs of one extent (source VCNs [lowest, highest]) of an
    // attribute of the base record, in target clusters, with its target
    // VCNs; null when the extent keeps no target cluster. With `whole`,
    // the runs of the whole attribute.
    const GrownAttribute* GrownExtentRuns(uint32_t base, const uint8_t* attribute, RunEncoder& runs,
                                          uint64_t& lowest, uint64_t& highest,
                                          bool whole = false) const;

    uint32_t recordSectors_ = 2;
    uint32_t recordCount_ = 0;
    uint32_t indexBlockSectors_ = 8;
    StoredRunlist mftRuns_;
    uint32_t mftLcn_ = 0;
    uint32_t mftMirrLcn_ = 0;
    uint32_t mirroredRecords_ = 0;
    uint32_t firstRunRecords_ = 0;
    uint32_t freeRecords_ = 0;
    uint32_t extraLinks_ = 0;
    Bitmap used_;
    Bitmap accounted_;
    Bitmap mftBitmap_;
    Bitmap needsProcessing_;
    uint32_t reqBlocks_[8] = {};
    uint32_t bootClusters_ = 0;
    uint32_t logFileClusters_ = 0;
    bool middleBackup_ = false;
    uint32_t indexSectors_[7] = {};
    uint32_t listSectors_ = 0;
    bool skipIndexVerification_ = false;
    // The boot sector's total-sector field: the backup boot sector lies
    // right after it.
    uint64_t totalSectors_ = 0;
    bool mftLoaded_ = false;

    // Copy and resize: the source, the map of its used clusters (same
    // start on one disk: clusters below windowEnd_ stay, the rest fill
    // the free clusters from the start; otherwise all are packed from
    // cluster 0 in their order) and the target clusters of the rebuilt
    // metadata (MFT bitmap, $LogFile, $Bitmap, in this order).
    NTFSProcessor* source_ = nullptr;
    // Source clusters per target cluster.
    uint32_t ratio_ = 1;
    // Target clusters g times larger than the source's: every non-resident
    // attribute (base record, type, name) with its runs in target clusters
    // and the target clusters that hold data; the virtual sequence of the
    // layout, one target cluster per g positions in their order.
    uint32_t growth_ = 1;
    std::map<std::tuple<uint32_t, uint32_t, std::u16string>, GrownAttribute> grown_;
    Ntfs::GrowthPositions growthPositions_;
    std::vector<Ntfs::GrowthLayout::Inflation> growthInflations_;
    // The target cluster of every layout group, and the groups that already
    // lie there on the same disk and are not written (the kept window).
    Ntfs::GrowthGroupMap growthMap_;
    // Compressed attributes under smaller clusters (ntfs_resize_resplit.cpp):
    // each (base record, type, name) with its source runs, its unit in
    // source clusters, its target runs (units of 16 target clusters) and
    // the target clusters holding data; the source clusters they own, which
    // the one-to-one map does not copy.
    struct SplitAttribute {
        std::vector<Ntfs::GrowthSourceRun> source;
        std::vector<Ntfs::GrowthSourceRun> target;
        uint32_t unit = 0;
        uint64_t dataClusters = 0;
    };
    std::map<std::tuple<uint32_t, uint32_t, std::u16string>, SplitAttribute> split_;
    Bitmap splitClusters_;
    uint64_t splitWritten_ = 0;
    void PlanResplit(NTFSProcessor& s);
    void CopyResplit(NTFSProcessor& s);
    void ReadSplitUnit(NTFSProcessor& s, const std::vector<std::pair<uint64_t, uint64_t>>& pieces,
                       uint8_t* buffer);
    // The target runs of one extent of a compressed attribute.
    const SplitAttribute* SplitExtentRuns(uint32_t base, const uint8_t* attribute,
                                          RunEncoder& runs) const;
    // Target clusters for the layout groups on a target overlapping its
    // source: groups already in place stay, the rest go only where no
    // cluster the copy still reads lies.
    void PlaceGrownGroups(NTFSProcessor& s, uint64_t meta);
    bool window_ = false;
    uint32_t windowEnd_ = 0;
    CountedBitmap rank_;
    std::vector<uint32_t> metaClusters_;
    // The clusters the source's MFT bitmap, $LogFile and $Bitmap held, in
    // VCN order (read with the control structures): an in-place copy keeps
    // each rebuilt file where it was when those clusters stay free, so the
    // free space it leaves is not cut up and an already empty log need not
    // be written again.
    std::vector<uint32_t> metaSource_[3];
    Bitmap rewritten_;
    Bitmap renumber_;
    Bitmap lists_;
    Bitmap targetUsed_;

    // Format.
    uint32_t hiddenSectors_ = 0;
    uint64_t creationTime_ = 0;
    uint32_t formatFree_ = 0;
    uint32_t layout_[8] = {};
    uint32_t upcaseLcn_ = 0, attrDefLcn_ = 0, rootIndexLcn_ = 0, logFileLcn_ = 0, bitmapLcn_ = 0,
             bitmapClusters_ = 0;
};

// Enters the NTFS factory in the table (type 7).
void RegisterNTFSProcessor();

}  // namespace resizer
