// Writing one NTFS file back from its file-level backup records: a chain
// of sub-objects, each taking the record kind it knows (1 attributes, 5
// times, 2 Windows backup streams, 3 raw encrypted data - refused, 4 plain
// data). Records may arrive cut into pieces of any size; each sub-object
// keeps its place from one piece to the next.
//
// Plain data keeps its holes: each whole cluster of zeros at a cluster
// boundary is passed over, the data made sparse before the first one (data
// that cannot be made sparse gets its zeros written), and a file ending in
// a hole gets its size when the restore completes; the names then carry
// the data's size, allocation and sparse bit. Sparse blocks of backup
// streams make their data sparse too, so the gaps between them stay holes.
//
// The archive is untrusted: a stream name must be even and at most 524
// bytes, a security descriptor at most 65536 bytes and self-relative, reparse
// data at most 16384 bytes, a sparse block must end below 2^63 (0x4000d
// otherwise, before anything is allocated for it). Data that the volume
// cannot take whole is 0x40004, never a silently shorter file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "file/filesys/backup_objects.h"
#include "file/filesys/ntfs/file_ops.h"
#include "processor/string.h"

namespace ntfs {

constexpr uint32_t kTypeReparsePoint = 0xc0;
constexpr uint32_t kMaxStreamNameBytes = 2 * 262;
constexpr uint32_t kMaxReparseBytes = 16384;

// Restore flags.
constexpr uint32_t kRestoreNoSecurity = 1;
constexpr uint32_t kRestoreKeepTimes = 2;

// Backup-stream ids.
constexpr uint32_t kStreamData = 1;
constexpr uint32_t kStreamSecurity = 3;
constexpr uint32_t kStreamAlternateData = 4;
constexpr uint32_t kStreamObjectId = 7;
constexpr uint32_t kStreamReparse = 8;
constexpr uint32_t kStreamSparseBlock = 9;

// ":name:$DATA" to "name"; "" stays ""; other forms 0x4000d.
Processor::String ParseStreamName(const Processor::String& stream);

// Collects bytes up to a fixed capacity.
class FixedBuffer {
public:
    explicit FixedBuffer(uint32_t capacity) : bytes_(capacity) {}
    uint32_t Fill(const uint8_t* data, uint32_t count);
    bool Complete() const { return filled_ == bytes_.size(); }
    void Clear() { filled_ = 0; }
    const uint8_t* Data() const { return bytes_.data(); }
    uint32_t Capacity() const { return uint32_t(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
    uint32_t filled_ = 0;
};

class RestoreSubObject {
public:
    virtual ~RestoreSubObject() = default;
    // The bytes taken of the piece; 0 for a kind it does not know.
    virtual uint32_t Consume(int32_t kind, const uint8_t* bytes, uint32_t count) = 0;
    // After the last piece of a restore that is kept.
    virtual void Complete() {}
};

class RestoreWinStream {
public:
    virtual ~RestoreWinStream() = default;
    // Bytes at `offset` of the stream data of a stream of `size` bytes.
    virtual uint32_t WriteStream(const Processor::String& name, uint64_t size, uint64_t offset,
                                 const uint8_t* bytes, uint32_t count) = 0;
};

class RestoreObject final : public FileSystemDriver::RestoreObject, public RestoreSubObject {
public:
    // For a file the plain-data writer comes last; it needs the unnamed
    // $DATA (0x4000d without).
    RestoreObject(std::shared_ptr<FileOperations> file, uint32_t flags, bool is_file);
    ~RestoreObject() override;

    void Write(int32_t kind, const void* data, uint32_t count) override;
    void Complete() override;
    uint32_t Consume(int32_t kind, const uint8_t* bytes, uint32_t count) override;
    uint32_t Dispatch(int32_t kind, const uint8_t* bytes, uint32_t count);

private:
    std::vector<std::unique_ptr<RestoreSubObject>> parts_;
    size_t current_ = 0;
};

}  // namespace ntfs
