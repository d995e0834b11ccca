// The flavour of driver for file systems with Windows semantics (FAT,
// NTFS): the volume is a windows_dir tree whose only drive is "C:". Every
// directory is a DirReference on an absolute path such as "C:\dir\sub\";
// names are combined by the Windows path rules (file/windows_dir.h), turned
// into driver paths ("C:\dir\sub\" is "/dir/sub") and handed to the
// driver's directory objects under the driver lock. The driver compares
// names through its own NormalizePath, so they are found without regard to
// case. Nothing outside drive "C:" is reached: a path that combines to
// another drive, a server or the root above the drives is refused.
#pragma once

#include <cstdint>
#include <string>

#include "file/filesys/driver.h"
#include "file/windows_dir.h"

class FileSystemDriverWindows : public FileSystemDriver {
public:
    class DirReference;
    class RootSelfIterator;

    using FileSystemDriver::FileSystemDriver;

    // A view on "C:\".
    rio_dir* RootDirectory() override;
    // The path combined with "C:\"; null when it does not combine.
    rio_dir* OpenDirectory(const char16_t* path) override;

    // "C:\" is "/", "C:\dir\sub\" is "/dir/sub".
    static std::u16string ToDriverPath(const std::u16string& path);
};

class FileSystemDriverWindows::DirReference final : public windows_dir {
public:
    // Takes a counted reference on the driver.
    DirReference(FileSystemDriver* driver, std::u16string path);
    ~DirReference() override;

    // i_dir
    ri_file* OpenFile(const char16_t* name, bool flag) override;
    ri_file* OpenFileAt(iterator* at, bool flag) override;
    ri_file* OpenFileById(const file_identifier* id, bool flag) override;
    // Above the drive is the drive root; another drive is 0x40007.
    rio_dir* OpenDirectory(const char16_t* name) override;
    rio_dir* OpenDirectoryAt(iterator* at) override;
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    // At the drive root the root's own entry, "C:" of kind 131.
    iterator* GetOwnEntry() override;
    // 0 same path, 1 the other lies below, 2 otherwise (also for a view of
    // another driver, whose "C:" is another volume).
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
    // Only at the drive root; elsewhere 0x4000e and an empty text.
    void GetVolumeLabel(char16_t* buffer, uint32_t capacity) override;
    // "BKUP", "RSTR", "SRSQ", "SSFN", "MKFF" (drive root only); the rest
    // goes to the driver.
    void Control(control_message* message) override;
    const void* ClassTag() const noexcept override { return Tag(); }
    static const void* Tag() noexcept;

    // rio_dir
    ro_file* OpenFileForWrite(const char16_t* name, bool flag) override;
    ro_file* OpenFileForWriteAt(iterator* at, bool flag) override;
    ro_file* OpenFileForWriteById(const file_identifier* id, bool flag) override;
    rio_file* OpenFileReadWrite(const char16_t* name, bool flag) override;
    rio_file* OpenFileReadWriteAt(iterator* at, bool flag) override;
    rio_file* OpenFileReadWriteById(const file_identifier* id, bool flag) override;
    // The name only reaches the driver: it decides the new file's form.
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override;

    // o_dir
    void RemoveFile(const char16_t* name) override;
    void Rename(const char16_t* old_name, const char16_t* new_name) override;
    void Link(const char16_t* name, const char16_t* existing) override;
    void SymLink(const char16_t* name, const char16_t* target) override;
    void MakeDirectory(const char16_t* name, const file_attributes* attributes) override;
    // The drive root is never removed (0x40008).
    void RemoveDirectory(const char16_t* name) override;
    void SetAttributes(const char16_t* name, uint32_t attributes) override;
    void SetTimes(const char16_t* name, int64_t modification_time, int64_t access_time) override;

    FileSystemDriver* Driver() const noexcept { return driver_; }
    // Combined and on drive "C:", else the number given.
    std::u16string Combined(const char16_t* name, uint32_t error) const;

private:
    FileSystemDriver::FileReference* Open(const char16_t* name, bool write, bool flag);
    FileSystemDriver::FileReference* OpenAt(iterator* at, bool write, bool flag);
    FileSystemDriver::FileReference* OpenById(const file_identifier* id, bool write, bool flag);

    FileSystemDriver* driver_;
};

// The drive root's own entry: "C:", kind 131, a single entry.
class FileSystemDriverWindows::RootSelfIterator final : public i_dir::iterator {
public:
    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override { return u"C:"; }
    int64_t GetSize() override { return 0; }
    uint32_t GetType() override { return FileType::LocalDirectory; }
};
