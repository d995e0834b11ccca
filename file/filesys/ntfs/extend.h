// The volume-wide indexes kept in files of the $Extend directory (record
// 11) on NTFS 3.x volumes: "$O" of "$ObjId" maps object ids to files, "$R"
// of "$Reparse" lists every file with a reparse point. A holder whose file
// is missing stays empty and does nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "file/filesys/ntfs/index.h"
#include "file/filesys/ntfs/mft.h"

namespace ntfs {

class NTFSDriver;

constexpr uint64_t kRecordExtend = 11;
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseTagMountPoint = 0xA0000003;

// The record of a file named in $Extend; empty when $Extend or the name is
// missing.
FileRecordHandle OpenExtendFile(NTFSDriver& driver, const Processor::String& name);

class ObjectIdIndex {
public:
    explicit ObjectIdIndex(NTFSDriver& driver);
    ~ObjectIdIndex();
    bool Present() const { return index_ != nullptr; }
    Index* Get() { return index_.get(); }
    // An id that is not indexed is no error.
    void RemoveObjectId(const uint8_t id[16]);
    // Only when its entry names that file (reference with sequence): an
    // entry of another file is never taken out.
    void RemoveObjectIdOf(const uint8_t id[16], uint64_t reference);

private:
    FileRecordHandle record_;
    std::unique_ptr<Index> index_;
};

class ReparseIndex {
public:
    explicit ReparseIndex(NTFSDriver& driver);
    ~ReparseIndex();
    bool Present() const { return index_ != nullptr; }
    Index* Get() { return index_.get(); }
    // The entry {tag, file}; an existing one is left as it is. Nothing
    // without the index.
    void AddReparsePoint(uint32_t tag, uint64_t reference);
    void RemoveReparsePoint(uint32_t tag, uint64_t reference);
    // Whether the entry is indexed.
    bool Contains(uint32_t tag, uint64_t reference);

private:
    FileRecordHandle record_;
    std::unique_ptr<Index> index_;
};

}  // namespace ntfs
