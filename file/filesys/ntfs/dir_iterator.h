// Listing an NTFS directory: the in-order walk of its "$I30" index, every
// answer about the current entry taken from the entry's $FILE_NAME key
// without opening the file, except the short name, the link count and the
// security descriptor, which DirectoryRecord looks up. Filtered, the
// volume's system entries and the DOS-only names are skipped, so that every
// file shows once under its long name.
//
// Times are converted signed: a file of 1960 is reported before 1970.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/filesys/driver.h"
#include "file/filesys/ntfs/index.h"
#include "file/filesys/ntfs/mft.h"
#include "processor/string.h"

namespace ntfs {

class NTFSDriver;

// Name spaces of $FILE_NAME.
constexpr uint8_t kNamespacePosix = 0;
constexpr uint8_t kNamespaceWin32 = 1;
constexpr uint8_t kNamespaceDos = 2;
constexpr uint8_t kNamespaceWin32AndDos = 3;

// The record-level side of one directory: its file-name index, opened on
// first use, and the lookups of its entries. The driver's directory
// objects own one; iterators share it.
class DirectoryRecord {
public:
    DirectoryRecord(NTFSDriver& driver, uint64_t number);
    ~DirectoryRecord();
    DirectoryRecord(const DirectoryRecord&) = delete;
    DirectoryRecord& operator=(const DirectoryRecord&) = delete;

    NTFSDriver& Driver() const { return driver_; }
    BaseFileRecord& Record() const { return *record_.Get(); }
    Index& Names();
    // A cursor on the entry of that name (case as the upcase table has
    // it); 0x40011 when there is none.
    std::unique_ptr<IndexCursor> FindName(const Processor::String& name);
    // The 8.3 name of an entry: its own for a DOS name, the DOS partner of
    // a Win32 name; 0x40011 otherwise.
    Processor::String ShortName(const uint8_t* entry);
    // Every name of the entry's file once, a Win32 name and its DOS partner
    // together once.
    uint16_t LinkCount(const uint8_t* entry);
    // The entry's file's descriptor, or the built-in default.
    std::vector<uint8_t> EntrySecurity(const uint8_t* entry);

private:
    NTFSDriver& driver_;
    FileRecordHandle record_;
    std::unique_ptr<Index> names_;
};

// Records 0 to 15, and entries of system directories other than the root.
bool IsSystemEntry(const uint8_t* entry);
// A system entry or a DOS-only name.
bool IsHiddenEntry(const uint8_t* entry);
// The file layer's type of a name's attributes and reparse tag.
uint32_t EntryFileType(uint32_t attributes, uint32_t reparse_tag);
// The descriptor reported for files that have none: 100 bytes,
// administrators own it, everyone and the system may do everything.
std::vector<uint8_t> DefaultDescriptor();

class NTFSIterator final : public FileSystemDriver::IteratorObject {
public:
    // At the first (visible) entry, or at the named one; 0x40002 when the
    // directory has no visible entry, 0x40011 when the name is missing or
    // hidden while filtered.
    NTFSIterator(std::shared_ptr<DirectoryRecord> directory, const Processor::String& start,
                 bool filtered);
    ~NTFSIterator() override;

    void Next() override;
    file_identifier* MakeId() override;
    const char16_t* Name() override;
    uint64_t Size() override;
    uint64_t AllocatedSize() override;
    uint32_t Kind() override;
    int64_t ModifyTime() override;
    int64_t CreateTime() override;
    int64_t AccessTime() override;
    bool Hidden() override;
    uint64_t RecordPosition() override;
    const char16_t* ShortName() override;
    uint32_t Attributes() override;
    void Request(FileSys::SecurityRequestMessage* request) override;
    uint64_t LinkCount() override;

    // A copy of the current index entry: it stays readable when the
    // directory changes under the listing.
    const uint8_t* Entry() const { return entry_.data(); }

private:
    const uint8_t* Key() const { return ie::Key(entry_.data()); }
    void SkipHidden();
    // Copies the entry under the cursor and notes the index's version.
    void Settle();

    std::shared_ptr<DirectoryRecord> directory_;
    std::unique_ptr<IndexCursor> cursor_;
    std::vector<uint8_t> entry_;
    uint64_t version_ = 0;
    Processor::String name_;
    bool named_ = false;
    Processor::String short_name_;
    bool filtered_;
};

}  // namespace ntfs
