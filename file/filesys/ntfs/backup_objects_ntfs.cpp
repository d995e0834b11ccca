/*
 * Presents a file's attributes, times and security as backup parts that are read one after
 * another. A container copies the current part's kind, size and alignment into itself, and a part
 * marks itself finished by setting its kind to the end value, on which the container moves on.
 * Start must come before the first Read, so that those fields describe a part.
 */
#include "file/filesys/ntfs/backup_objects_ntfs.h"

#include <cstring>

#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

void BackupObject::Add(std::unique_ptr<FileSystemDriver::BackupObject> part) {
    parts_.push_back(std::move(part));
}

// Skips finished parts, including those that had nothing to give from the start. With none left,
// or none added, the container itself reports the end.
void BackupObject::Settle() {
    while (current_ < parts_.size() && parts_[current_]->kind == FileSys::BackupKindEnd) ++current_;
    if (current_ == parts_.size()) {
        kind = FileSys::BackupKindEnd;
        return;
    }
    kind = parts_[current_]->kind;
    size = parts_[current_]->size;
    alignment = parts_[current_]->alignment;
}

void BackupObject::Start() {
    current_ = 0;
    Settle();
}

uint32_t BackupObject::Read(void* buffer) {
    if (current_ >= parts_.size()) return 0;
    const uint32_t n = parts_[current_]->Read(buffer);
    // Needed after each read, since the part may have finished or changed its size.
    Settle();
    return n;
}

BackupAttributes::BackupAttributes(std::shared_ptr<FileOperations> file) : file_(std::move(file)) {
    kind = FileSys::BackupKindAttributes;
}

uint32_t BackupAttributes::Read(void* buffer) {
    PutLe32(static_cast<uint8_t*>(buffer), file_->GetAttributes());
    kind = FileSys::BackupKindEnd;
    return 4;
}

// Takes the times at construction and does not keep the file, so later changes to it do not show
// in the backup.
BackupFileTimes::BackupFileTimes(std::shared_ptr<FileOperations> file) {
    BaseFileRecord& r = file->Record();
    AttributeHandle si(&r, r.FindAttribute(kTypeStandardInformation, 0, Processor::String()));
    uint8_t v[48];
    if (!si || si->GetSize() < sizeof v || si->Read(0, sizeof v, v) != sizeof v)
        Corrupt(COMMON_HERE, "file without a whole standard information");
    // The modification time at offset 8 goes first, then the creation time at offset 0.
    PutLe64(record_, uint64_t(NtfsTimeToUnixMs(GetLe64(v + 8))));
    PutLe64(record_ + 8, uint64_t(NtfsTimeToUnixMs(GetLe64(v))));
    kind = FileSys::BackupKindTimes;
    size = 16;
}

uint32_t BackupFileTimes::Read(void* buffer) {
    std::memcpy(buffer, record_, sizeof record_);
    kind = FileSys::BackupKindEnd;
    return 16;
}

BackupSecurity::BackupSecurity(std::shared_ptr<FileOperations> file) {
    const std::vector<uint8_t> d = file->GetSecurity();
    size = 0;
    if (d.empty()) {
        kind = FileSys::BackupKindEnd;
        return;
    }
    record_.assign(20, 0);
    PutLe32(record_.data(), 3);
    PutLe32(record_.data() + 4, 2);
    PutLe64(record_.data() + 8, d.size());
    record_.insert(record_.end(), d.begin(), d.end());
    kind = FileSys::BackupKindStreams;
}

// Works in two calls: the first copies nothing, answers 0 and publishes the needed size; the
// second copies the record. A descriptor of 100 bytes gives a size of 120, with the 20-byte head.
uint32_t BackupSecurity::Read(void* buffer) {
    if (size < record_.size()) {
        size = uint32_t(record_.size());
        return 0;
    }
    std::memcpy(buffer, record_.data(), record_.size());
    kind = FileSys::BackupKindEnd;
    return uint32_t(record_.size());
}

}  // namespace ntfs
