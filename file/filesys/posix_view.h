// The flavour of driver for file systems with POSIX semantics (ext2): one
// root "/", "/" the only separator, names passed on without case folding,
// owners, modes, hard and symbolic links and device nodes. Every directory
// is a DirReference on a driver path ("/" or "/a/b"); names are joined by
// JoinPath, which never leaves the volume (".." stops at "/"), and handed
// to the driver's directory objects under the driver lock. The driver
// decides which names it accepts.
#pragma once

#include <cstdint>
#include <string>

#include "file/filesys/driver.h"

class FileSystemDriverPosix : public FileSystemDriver {
public:
    class DirReference;
    class RootSelfIterator;

    using FileSystemDriver::FileSystemDriver;

    rio_dir* RootDirectory() override;
    // A view on the path as given.
    rio_dir* OpenDirectory(const char16_t* path) override;

    // Joins name to path in place: a leading "/" starts again at the root;
    // "." is skipped, ".." goes up one level and stays at "/", runs of "/"
    // count once. No other unit is special.
    static void JoinPath(std::u16string& path, const char16_t* name);
    // Not empty, no "/", neither "." nor "..".
    static bool IsPlainName(const char16_t* name);
};

class FileSystemDriverPosix::DirReference final : public rio_dir {
public:
    // Takes a counted reference on the driver.
    DirReference(FileSystemDriver* driver, std::u16string path);
    ~DirReference() override;

    // i_dir
    ri_file* OpenFile(const char16_t* name, bool flag) override;
    ri_file* OpenFileAt(iterator* at, bool flag) override;
    ri_file* OpenFileById(const file_identifier* id, bool flag) override;
    // Not checked: a missing directory fails on first use.
    rio_dir* OpenDirectory(const char16_t* name) override;
    rio_dir* OpenDirectoryAt(iterator* at) override;
    rio_dir* OpenDirectoryById(const file_identifier* id) override;
    rio_dir* OpenPathDirectory(const char16_t** path) override;
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    // At the root its own entry "/" of kind 131.
    iterator* GetOwnEntry() override;
    // "/" at the root, else the path and "/".
    const char16_t* GetNativePath() override;
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
    void GetVolumeLabel(char16_t* buffer, uint32_t capacity) override;
    bool IsSeparator(char16_t c) override { return c == u'/'; }
    char16_t GetSeparator() override { return u'/'; }
    bool IsCaseSensitive() override { return true; }
    // "BKUP", "RSTR", "SRSQ"; the rest goes to the driver.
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
    // The driver decides the new file's mode.
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override;

    // o_dir
    void RemoveFile(const char16_t* name) override;
    void Rename(const char16_t* old_name, const char16_t* new_name) override;
    void Link(const char16_t* name, const char16_t* existing) override;
    void SymLink(const char16_t* name, const char16_t* target) override;
    void MakeDirectory(const char16_t* name, const file_attributes* attributes) override;
    void RemoveDirectory(const char16_t* name) override;
    void SetMode(const char16_t* name, uint32_t mode) override;
    void SetTimes(const char16_t* name, int64_t modification_time, int64_t access_time) override;
    void SetOwner(const char16_t* name, uint32_t user, uint32_t group) override;
    void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                  uint32_t minor) override;

    const std::u16string& Path() const noexcept { return path_; }
    // The name joined to this path; an empty or null name is the error.
    std::u16string Joined(const char16_t* name, uint32_t error) const;
    FileSystemDriver* Driver() const noexcept { return driver_; }

private:
    FileSystemDriver::FileReference* Open(const char16_t* name, bool write, bool flag);
    FileSystemDriver::FileReference* OpenAt(iterator* at, bool write, bool flag);
    FileSystemDriver::FileReference* OpenById(const file_identifier* id, bool write, bool flag);

    FileSystemDriver* driver_;
    std::u16string path_;
    std::u16string text_;  // path_text, made on first use
};

// The root's own entry: "/", kind 131, a single entry.
class FileSystemDriverPosix::RootSelfIterator final : public i_dir::iterator {
public:
    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override { return u"/"; }
    int64_t GetSize() override { return 0; }
    uint32_t GetType() override { return FileType::LocalDirectory; }
};
