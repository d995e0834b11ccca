// The appender: adds a backup (full, differential or incremental) to an
// existing archive. It reads the archive's trailer and item list, keeps
// every old item, and works as the builder on the same archive from its
// current end; closing writes the old items, then the new ones, and a new
// trailer behind them.
//
// Rules:
// - The base of a volume is an earlier partition-stream item of the same
//   volume (same placement, sizes, file system, identifiers) that stored
//   hashes: the first backup's for a differential, the latest for an
//   incremental, none for a full one. Chunks whose MD5 did not change keep
//   the base's entry and are not stored again.
// - A base is used only when it fits: same sector size, codec 0 exactly
//   when the base is store-only, and a chunk grid the new volume's blocks
//   fall on.
// - Hash and auxiliary-map blocks are bounded by the archive's size before
//   anything of their size is allocated.
// - A protected archive takes no backup before its password was given
//   ("Internal error: password required"); the new end keeps the archive's
//   password record.
// - The old end stays untouched until Close writes the new one; a caller
//   whose append failed cuts the archive back to OldSize() to drop the
//   partial data. An append that died without that cut (killed, power
//   lost) leaves an archive that still opens at its old end (see
//   ImageListReader); the next append cuts those bytes away through its
//   writer (which must then be an ro_file) before it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_list.h"

class ri_file;
class o_file;

namespace resizer {

class BackupImageAppender : public BackupImageBuilderImp {
public:
    // reading: the archive; writing: the same archive, written at its end.
    BackupImageAppender(std::unique_ptr<ri_file> reading, std::unique_ptr<o_file> writing,
                        uint64_t size);
    ~BackupImageAppender() override;

    // False on a wrong password; on success the old items are read.
    bool SetPassword(const uint8_t* text, size_t length) override;
    bool SelectBases(const VolumeInfo& volume, const PartitionRecord& partition) override;
    Common::Error PrepareBases() override;
    // Without a backup begun the archive is left as it was.
    Common::Error Close() override;
    uint64_t OldSize() const { return oldSize_; }
    // Whether an unfinished backup's bytes were cut from the archive's end.
    bool DroppedUnfinished() const { return droppedUnfinished_; }

protected:
    std::unique_ptr<PreviousBackup> CreateLayout(const VolumeInfo& volume,
                                                 const PartitionRecord& partition,
                                                 uint32_t& base_item) override;
    void OnBeginImage() override;

private:
    class OldList;
    class ChunkMapAndHash;
    void TakeOldItems();

    std::unique_ptr<ri_file> reading_;
    std::unique_ptr<OldList> old_;
    uint64_t oldSize_;
    bool itemsTaken_ = false;
    bool passwordGiven_ = false;
    bool droppedUnfinished_ = false;
    size_t oldCount_ = 0;
    friend Common::Error CreateBackupImageAppender(std::unique_ptr<ri_file>,
                                                   std::unique_ptr<o_file>,
                                                   std::unique_ptr<BackupImageAppender>&);
};

// An appender on the archive; a missing stream or one in error is "Read
// error" (with its error as cause).
Common::Error CreateBackupImageAppender(std::unique_ptr<ri_file> reading,
                                        std::unique_ptr<o_file> writing,
                                        std::unique_ptr<BackupImageAppender>& out);

// Whether a stored partition-stream item is of the same volume.
bool SameVolume(const ImageItem& item, const VolumeInfo& volume, const PartitionRecord& partition);

}  // namespace resizer
