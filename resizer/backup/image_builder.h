// The image builder: writes one new image archive onto a media writer. For
// each backup it adds an image item, then the disks (their own sectors as a
// disk stream), computer values and volumes (the used blocks as an image
// stream) the caller chose; closing writes the item list and the trailer.
//
// Making a complete archive file:
//
//   std::unique_ptr<resizer::BackupImageBuilder> builder;
//   Common::Error e = resizer::CreateBackupImageBuilder(
//       std::make_unique<posix_file>(fd), builder);        // owns the writer
//   BuilderParameters p;  builder->GetParameters(p);
//   p.codec = 8; p.type = 0;  builder->SetParameters(p);  // optional
//   builder->SetComment("text");                          // optional
//   builder->BackUpDisk(disk_record, disk, ranges, n, &cancel, progress, false);
//   builder->AddValueItem(2);                             // optional
//   builder->BackUpPlainVolume(volume_info, partition_record, progress, false);
//   builder->Close();        // item list and trailer; the writer is released
//
// Each operation returns its error. After a failed or cancelled one the
// backup is incomplete: Close then writes no item list and no trailer (so
// the bytes written never read as a complete archive, and an appended
// backup leaves the archive's old end the last one), releases the writer
// and answers the first failure. The first item is the backup's image item
// (added by the first back-up operation).
//
// Rules of the copy:
// - A volume without a known file system (type 0, or an analysis that
//   failed) has every sector copied, the last block clipped to the volume,
//   so no tail sector is left out.
// - The region list holds (first, end) pairs; an odd last value is the
//   first block sector.
// - Disk ranges stay 64-bit; overlapping or touching ranges merge to the
//   larger end, and the total is that of the merged ranges.
// - A set cancel flag ends the copy with "Operation canceled by user"
//   after the piece in hand; a read failure is "Read error" with the
//   disk's error as cause ("Unable to create volume snapshot" when the
//   snapshot is gone); nothing is retried.
// - A chunk of the base is kept unread only when the copy writes nothing
//   into it (see OutputStream).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "resizer/backup/image_list.h"
#include "resizer/backup/output_stream.h"
#include "resizer/backup/snapshot_source.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/backup/volume_info.h"
#include "resizer/format_parameters.h"

class file_object;

namespace resizer {

// The builder's options record (copied whole by get and set).
struct BuilderParameters {
    uint32_t codec = 1;            // codec of every chunk and map (0-11)
    uint32_t chunkSize = 0x40000;  // bytes of sector data per chunk
    uint32_t type = 2;             // 0 full, 1 differential, 2 incremental, 3
    uint8_t fullMaps = 1;          // ask the processor for its full level
    uint8_t auxiliaryMaps = 1;     // use and store the processor's auxiliary maps
    uint8_t optionByte = 0;        // carried for the backup operation
    uint32_t value = 0x4000;       // carried
    uint8_t flag = 1;              // carried
    uint32_t workers = 0;          // compress workers; 0: one per processor
};

struct SectorRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

class BackupImageBuilder {
public:
    virtual ~BackupImageBuilder() = default;

    // Length 0: no password. Always true.
    virtual bool SetPassword(const uint8_t* text, size_t length) = 0;
    virtual void GetParameters(BuilderParameters& out) const = 0;
    virtual void SetParameters(const BuilderParameters& parameters) = 0;
    // Zero-terminated text (the backup's description); none or empty clears.
    virtual Common::Error SetComment(const char* text) = 0;
    // Item list and trailer, then the writer is released.
    virtual Common::Error Close() = 0;
    // The appender chooses and loads its bases here; the builder has none.
    // True when an old backup of the volume was chosen as its base. The
    // backup checks the choice again against its own analysis of what it
    // reads before it uses a base.
    virtual bool SelectBases(const VolumeInfo& volume, const PartitionRecord& partition) = 0;
    virtual Common::Error PrepareBases() = 0;
    // The disk's own sectors in ranges into a disk stream, and a disk item.
    virtual Common::Error BackUpDisk(const DiskRecord& record, Fdisk::SimpleDisk& disk,
                                     const SectorRange* ranges, size_t count,
                                     const std::atomic<uint8_t>* cancel, ProgressFunction progress,
                                     bool media_lock) = 0;
    // The kind of the computer the following disks belong to (2 or 3).
    virtual Common::Error AddValueItem(uint32_t value) = 0;
    // The volume read straight from its place on volume.disk.
    virtual Common::Error BackUpPlainVolume(const VolumeInfo& volume,
                                            const PartitionRecord& partition,
                                            ProgressFunction progress, bool media_lock) = 0;
    // The volume read through a snapshot device; the cancel flag is the
    // volume info's.
    virtual Common::Error BackUpVolume(snapshot_volume* source, const VolumeInfo& volume,
                                       const PartitionRecord& partition, ProgressFunction progress,
                                       bool media_lock) = 0;
    virtual bool MediaPads() const = 0;
    virtual file_object* MediaStream() const = 0;
    virtual void SetMark(uint8_t mark) = 0;
    virtual uint8_t GetMark() const = 0;
};

class BackupImageBuilderImp : public BackupImageBuilder, public ImageListWriter {
public:
    // The archive stream starts at start (0 for a new archive).
    BackupImageBuilderImp(std::unique_ptr<o_file> media, uint64_t start = 0);
    ~BackupImageBuilderImp() override;

    bool SetPassword(const uint8_t* text, size_t length) override;
    void GetParameters(BuilderParameters& out) const override { out = parameters_; }
    void SetParameters(const BuilderParameters& parameters) override { parameters_ = parameters; }
    Common::Error SetComment(const char* text) override;
    using ImageListWriter::SetComment;
    Common::Error Close() override;
    bool SelectBases(const VolumeInfo&, const PartitionRecord&) override { return false; }
    Common::Error PrepareBases() override { return Common::Error(); }
    Common::Error BackUpDisk(const DiskRecord& record, Fdisk::SimpleDisk& disk,
                             const SectorRange* ranges, size_t count,
                             const std::atomic<uint8_t>* cancel, ProgressFunction progress,
                             bool media_lock) override;
    Common::Error AddValueItem(uint32_t value) override;
    Common::Error BackUpPlainVolume(const VolumeInfo& volume, const PartitionRecord& partition,
                                    ProgressFunction progress, bool media_lock) override;
    Common::Error BackUpVolume(snapshot_volume* source, const VolumeInfo& volume,
                               const PartitionRecord& partition, ProgressFunction progress,
                               bool media_lock) override;
    bool MediaPads() const override { return stream_ && stream_->Padding(); }
    file_object* MediaStream() const override { return stream_ ? stream_->MediaStream() : nullptr; }
    void SetMark(uint8_t mark) override { mark_ = mark; }
    uint8_t GetMark() const override { return mark_; }

    // Adds this backup's image item, once per builder.
    void BeginImage();

    // For the archive copy, which writes into the builder directly. All
    // raise. WriteBlock of length 0 gives the zero pair and writes nothing.
    void WriteBytes(const void* data, uint32_t length);
    uint64_t Position() const;
    void Pad();
    PositionPair WriteBlock(const void* data, uint32_t length);
    void AddDiskItemWithRawStream(const DiskRecord& record, const void* data, uint32_t length);
    // The item list and trailer at the current position, without releasing
    // the stream: the archive is readable now and may still grow (a later
    // end supersedes this one).
    void WriteArchiveEnd();
    StreamWrapper* ArchiveStream() const { return stream_.get(); }

protected:
    // The layout of a new stream for the volume; the builder's is fresh
    // (base item index 0), the appender's continues a base.
    virtual std::unique_ptr<PreviousBackup> CreateLayout(const VolumeInfo& volume,
                                                         const PartitionRecord& partition,
                                                         uint32_t& base_item);
    // Called before this backup's image item is added (the appender puts
    // the old items first and refuses a protected archive without its
    // password).
    virtual void OnBeginImage() {}

private:
    void RequireStream() const;
    void DoBackUpVolume(snapshot_volume* source, const VolumeInfo& volume,
                        const PartitionRecord& partition, ProgressFunction progress,
                        bool media_lock);
    void DoBackUpDisk(const DiskRecord& record, Fdisk::SimpleDisk& disk, const SectorRange* ranges,
                      size_t count, const std::atomic<uint8_t>* cancel, ProgressFunction progress,
                      bool media_lock);

    // Keeps the first failure of an operation.
    Common::Error Noted(Common::Error e);

    BuilderParameters parameters_;
    std::unique_ptr<StreamWrapper> stream_;
    Common::Error failed_;
    bool imageBegun_ = false;
    uint8_t mark_ = 0;
};

// A builder on the writer, which it then owns. A missing writer is "Write
// error"; a writer already in error is "Write error" with that error as
// cause, and the writer is released.
Common::Error CreateBackupImageBuilder(std::unique_ptr<o_file> media,
                                       std::unique_ptr<BackupImageBuilder>& out);

// The fresh layout (geometry rules of the builder): S halves from the
// volume's sectors per block until it fits the chunk (an odd S becomes 1),
// chunk boundaries fall on the file system's block grid unless not aligned,
// hashes kept for every image type but 0.
std::unique_ptr<FreshLayout> CreateFreshLayout(const VolumeInfo& info, uint32_t chunk_bytes,
                                               bool not_aligned, bool keep_hashes);

// The copy of one volume into one image stream, the builder's steps without
// the items: what an appender or a test drives directly.
struct VolumeBackupOptions {
    int codec = 1;
    uint32_t chunkBytes = 256 * 1024;
    uint32_t workers = 0;  // 0: every processor
    bool notAligned = false;
    uint32_t imageType = 0;  // hashes are kept for every type but 0
    bool fullMaps = false;
    bool auxiliaryMaps = false;
    ProgressFunction progress;
    Processor::Mutex* mediaLock = nullptr;  // held around each source read
};

struct VolumeBackupResult {
    VolumeInfo stored;  // the volume info for the partition-stream item
    StreamPositions positions;
    uint64_t sectorsCopied = 0;
    bool notAligned = false;  // the stream was laid out without a file system
};

// Images the volume read through source (placed at its sector 0) into the
// archive stream. info describes the volume (type 0: no file system).
// layout: none for a fresh one.
VolumeBackupResult BackUpVolume(snapshot_volume& source, const VolumeInfo& info,
                                StreamWrapper& stream, const VolumeBackupOptions& options,
                                std::unique_ptr<PreviousBackup> layout = nullptr);

// Sorted and merged ranges of {first sector, count}; empty ones dropped.
std::vector<std::pair<uint64_t, uint64_t>> MergeRanges(
    std::vector<std::pair<uint64_t, uint64_t>> ranges, uint64_t* total);

// Saves the disk's sectors in ranges into a disk stream; the zero pair
// when nothing is saved.
PositionPair BackUpDisk(Fdisk::SimpleDisk& disk, std::vector<std::pair<uint64_t, uint64_t>> ranges,
                        StreamWrapper& stream, int codec, uint32_t chunk_bytes,
                        const std::atomic<uint8_t>* cancel, ProgressFunction progress = nullptr,
                        Processor::Mutex* media_lock = nullptr);

}  // namespace resizer
