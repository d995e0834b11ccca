// The end of an image archive: the item list (image, disk, value and
// partition-stream items as tag records, each behind a u16 length) and the
// trailer record, followed by the trailer's u32 length and the magic
// 0x94E18A2B as the archive's last 8 bytes. The reader finds its way from
// there; every length and position it takes from the archive is checked
// against the archive's size before it is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processor/md5.h"
#include "resizer/backup/tag_record.h"
#include "resizer/backup/volume_info.h"

class o_file;
class ri_file;

namespace resizer {

constexpr uint32_t kArchiveMagic = 0x94E18A2B;
constexpr int32_t kOffsetUnknown = 0x7FFFFFFF;
constexpr uint32_t kArchiveValueDefault = 0x7FFFFFFF;

// The disk record of a disk item.
struct DiskRecord {
    uint32_t number = 0;  // 1-based position in its computer
    uint64_t sectorCount = 0;
    uint8_t sectorsPerTrack = 0;
    uint8_t headsMinusOne = 0;
    uint64_t cylinders = 0;  // derived on reading
    uint32_t sectorSize = 0;
    uint8_t biosNumber = 0;
    bool biosKnown = false;
    uint32_t interfaceType = 0;  // 0-11
    uint32_t host = 0, bus = 0, target = 0;
    std::string model;  // at most 63 characters are stored
    bool computerKind3 = false;
    std::u16string name;
    uint32_t value7 = 0;
    bool closingFlag = false;
};

// The partition record of a partition-stream item.
struct PartitionRecord {
    bool notAligned = false;
    bool mainTable = false;
    bool boot = false;
    uint32_t hideMode = 0;  // 0-2
    uint8_t typeByte = 0;
    uint8_t geometry[8] = {127, 127, 127, 127, 127, 127, 127, 127};
    uint8_t driveLetter = 127;
    uint32_t tableNumbers[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    uint8_t id[16] = {};
    std::u16string label;
    uint32_t baseItem = 0;  // 0: no base
};

// What an appender attaches to an item; destroyed with it.
class ImageItemAdditions {
public:
    virtual ~ImageItemAdditions() = default;
};

enum class ItemKind : uint32_t { Image = 1, Disk = 2, Value = 3, PartitionStream = 4 };

struct ImageItem {
    ItemKind kind = ItemKind::Image;
    // Image item.
    uint32_t time = 0;
    int32_t offsetMinutes = kOffsetUnknown;
    bool hasComment = false;
    std::vector<uint8_t> comment;
    uint32_t convertedTime = 0xFFFFFFFF;
    uint32_t type = 0;
    uint8_t id[16] = {};
    // Disk item.
    DiskRecord disk;
    PositionPair diskStream;
    // Value item.
    uint32_t value = 0;
    // Partition-stream item: header block and chunk map, hashes, auxiliary maps.
    PartitionRecord partition;
    PositionPair tail, hashes, auxiliary;
    VolumeInfo volume;
    std::unique_ptr<ImageItemAdditions> additions;
};

void WriteDiskRecord(TagRecord& record, const DiskRecord& disk);
// "Unsupported image version" for a sector count or sectors per track of 0.
void ReadDiskRecord(TagRecord& record, DiskRecord& disk);
void WritePartitionRecord(TagRecord& record, const PartitionRecord& partition);
void ReadPartitionRecord(TagRecord& record, PartitionRecord& partition);

// Zigzag code of a time-zone offset: 2m, (-2m) | 1 for m < 0, 1 = unknown.
uint32_t EncodeOffset(int32_t minutes);
int32_t DecodeOffset(uint32_t code);

class ImageList {
public:
    ImageItem& AddImage(uint32_t time, int32_t offset_minutes, const uint8_t* comment,
                        size_t length, uint32_t type, const uint8_t id[16]);
    ImageItem& AddDisk(const DiskRecord& disk, const PositionPair& stream,
                       std::unique_ptr<ImageItemAdditions> additions = nullptr);
    ImageItem& AddValue(uint32_t value);
    ImageItem& AddPartitionStream(const VolumeInfo& volume, const PartitionRecord& partition,
                                  const PositionPair& tail, const PositionPair& hashes,
                                  const PositionPair& auxiliary,
                                  std::unique_ptr<ImageItemAdditions> additions = nullptr);
    // Null past the end.
    ImageItem* ItemAt(size_t index) const {
        return index < items_.size() ? items_[index].get() : nullptr;
    }
    size_t Count() const { return items_.size(); }

protected:
    std::vector<std::unique_ptr<ImageItem>> items_;
};

// The tag record of one item; index is its place in the list (the head
// gets no type flag).
void BuildItemRecord(TagRecord& record, const ImageItem& item, size_t index);

class ImageListWriter : public ImageList {
public:
    // An empty text clears the comment.
    void SetComment(const uint8_t* text, size_t length);
    // Length 0 makes the archive unprotected; otherwise a fresh random salt.
    void SetPassword(const uint8_t* text, size_t length);
    void SetProtection(bool is_protected, const PasswordDigestRecord& record) {
        protected_ = is_protected;
        password_ = record;
    }
    void SetBlockSize(uint32_t size) { blockSize_ = size; }
    void SetArchiveValue(uint32_t value) { archiveValue_ = value; }
    bool IsProtected() const { return protected_; }

    // Writes the item list at list_position (the stream's current write
    // position) and the trailer. An archive comment that begins with FF FE
    // is UTF-16 text and is stored as trailer tag 0x22 without the prefix
    // (readers refuse such a 0x61); an image item's UTF-16 comment is
    // stored as its 0x61 with all its bytes, so that it is kept whole.
    void WriteEnd(o_file& stream, uint64_t list_position);

private:
    bool hasComment_ = false;
    std::vector<uint8_t> comment_;
    bool protected_ = false;
    PasswordDigestRecord password_{};
    uint32_t blockSize_ = 0;
    uint32_t archiveValue_ = kArchiveValueDefault;
};

class ImageListReader : public ImageList {
public:
    // Reads the trailer and, without a password, the items. The stream
    // stays the caller's and must outlive the reader.
    //
    // An archive whose last 4 bytes are not the magic holds the partial
    // data of a backup that never finished (a killed or failed append): it
    // opens at the highest earlier end found searching backwards, an end
    // whose trailer parses, whose list lies directly before it and (without
    // a password) whose items read. Bytes above that end are never used.
    explicit ImageListReader(ri_file& stream);

    // Unprotected: true exactly for length 0. Protected: true when the
    // digest matches, and the items are read then.
    bool CheckPassword(const uint8_t* text, size_t length);
    void ReadItems();
    void CopyPasswordRecord(ImageListWriter& writer) const {
        writer.SetProtection(protected_, password_);
    }

    bool IsProtected() const { return protected_; }
    bool HasComment() const { return hasComment_; }
    const std::vector<uint8_t>& Comment() const { return comment_; }
    uint32_t BlockSize() const { return blockSize_; }
    uint32_t ArchiveValue() const { return archiveValue_; }
    const PositionPair& List() const { return list_; }
    // Where the archive ends: the stream's size, or the earlier end it was
    // opened at.
    uint64_t End() const { return archiveSize_; }
    // The stream's size.
    uint64_t FileSize() const { return fileSize_; }
    bool EndRecovered() const { return archiveSize_ != fileSize_; }
    // Volume files of the archive that its medium found past the stream's
    // end and ignored (a later backup whose end it could not read).
    uint32_t IgnoredVolumes() const { return ignoredVolumes_; }

private:
    void ReadEnd(uint64_t archive_end, bool searched);
    uint64_t FindEarlierEnd();
    void ClassifyRecord(TagRecord& record, const uint8_t identity[8], int64_t medium_time);

    ri_file& stream_;
    uint64_t fileSize_ = 0;
    uint64_t archiveSize_ = 0;
    uint32_t ignoredVolumes_ = 0;
    // A list that failed to read fails again, never reads as empty.
    Common::Error itemsError_;
    PositionPair list_;
    bool hasComment_ = false;
    std::vector<uint8_t> comment_;
    bool protected_ = false;
    PasswordDigestRecord password_{};
    uint32_t blockSize_ = 0;
    uint32_t archiveValue_ = kArchiveValueDefault;
};

}  // namespace resizer
