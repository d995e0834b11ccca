// The directory of a mounted Linux file system: a rio_dir over one native
// path. It opens local files and subdirectories, lists entries, changes the
// file system, reports space and the device that holds it, and reports
// changes of its contents through the process-wide watcher.
//
// Names given to it are UTF-16 texts relative to the directory; ".." and
// absolute names are honoured, as trusted paths need them. Names that come
// from an archive, a script or a peer must pass is_confined_entry_name first
// (file/name_utils.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "file/dir.h"
#include "file/posix_file.h"

struct DirectoryWatch;
struct DirectoryWatcher;

// Joins a native name to a native path: a leading '/' starts again at the
// root, "." changes nothing, ".." goes up one level, repeated '/' count once.
void JoinNativePath(std::string& path, const char* name);
// 0 when equal, 1 when b lies inside a, 2 otherwise.
int32_t ComparePaths(const std::string& a, const std::string& b);

class posix_dir : public rio_dir {
public:
    class stat_iterator;
    class iterator;
    class self_iterator;

    // Copies the path; nothing is checked on the file system.
    explicit posix_dir(std::string native_path);
    posix_dir(const posix_dir&) = delete;
    posix_dir& operator=(const posix_dir&) = delete;
    ~posix_dir() override;

    // i_dir
    ri_file* OpenFile(const char16_t* name, bool flag) override;
    ri_file* OpenFileAt(i_dir::iterator* at, bool flag) override;
    ri_file* OpenFileById(const file_identifier* id, bool flag) override;
    posix_dir* OpenDirectory(const char16_t* name) override;
    posix_dir* OpenDirectoryAt(i_dir::iterator* at) override;
    posix_dir* OpenDirectoryById(const file_identifier* id) override;
    posix_dir* OpenPathDirectory(const char16_t** path) override;
    // 143 "/etc", 144 and 145 the folder in HOME, 149 "/tmp".
    posix_dir* OpenKnownFolder(uint32_t type) override;
    i_dir::iterator* Iterate() override;
    i_dir::iterator* FindEntry(const char16_t* name) override;
    i_dir::iterator* FindEntryById(const file_identifier* id) override;
    i_dir::iterator* GetOwnEntry() override;
    const char16_t* GetNativePath() override;
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    uint32_t GetDirectoryType() override { return FileType::LocalDirectory; }
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
    bool IsSeparator(char16_t c) override { return c == u'/'; }
    char16_t GetSeparator() override { return u'/'; }
    bool IsCaseSensitive() override { return true; }
    // "GSYP": the device numbers of the file system that holds the folder.
    void Control(control_message* message) override;
    void Subscribe(notification* target) override;
    void ResumeWatching() override;
    const void* ClassTag() const noexcept override;
    static const void* Tag() noexcept;

    // rio_dir
    ro_file* OpenFileForWrite(const char16_t* name, bool flag) override;
    ro_file* OpenFileForWriteAt(i_dir::iterator* at, bool flag) override;
    ro_file* OpenFileForWriteById(const file_identifier* id, bool flag) override;
    rio_file* OpenFileReadWrite(const char16_t* name, bool flag) override;
    rio_file* OpenFileReadWriteAt(i_dir::iterator* at, bool flag) override;
    rio_file* OpenFileReadWriteById(const file_identifier* id, bool flag) override;
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override;
    // O_EXCL; a missing permission is 0x40014.
    rio_file* CreateNewFile(const char16_t* name, const file_attributes* attributes) override;

    // o_dir
    void RemoveFile(const char16_t* name) override;
    void Rename(const char16_t* old_name, const char16_t* new_name) override;
    void MakeDirectory(const char16_t* name, const file_attributes* attributes) override;
    void RemoveDirectory(const char16_t* name) override;
    // Owner and mode are set on the entry itself, never through a symbolic
    // link; a link's mode is not supported by Linux (0x4000e).
    void SetOwner(const char16_t* name, uint32_t user, uint32_t group) override;
    void SetMode(const char16_t* name, uint32_t mode) override;
    void SetTimes(const char16_t* name, int64_t modification_time, int64_t access_time) override;
    void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                  uint32_t minor) override;
    void Link(const char16_t* name, const char16_t* existing) override;
    void SymLink(const char16_t* name, const char16_t* target) override;

    // Holds a descriptor of the folder from now until the object goes, so
    // that FindEntry, the opens of files, RemoveFile, MakeDirectory,
    // SymLink, SetOwner, SetMode and SetTimes reach an entry named by one
    // component relative to it rather than by walking the whole path again;
    // where the folder cannot be opened nothing changes. For the folders a
    // job walks for a short while (a restore's, a move's listing): a held
    // descriptor keeps the file system busy.
    void HoldDescriptor();

    // Opens a native path with O_LARGEFILE and close-on-exec added; failures
    // are recorded in the directory.
    posix_file* OpenNative(const std::string& path, int flags, mode_t mode);

    const std::string& NativePath() const noexcept { return path_; }
    // Converts the name and joins it to the path; empty (0x40006 recorded)
    // when the name cannot be converted.
    std::string ChildNativePath(const char16_t* name);

    // A temporary directory of the watcher that shares a watch.
    posix_dir(std::string native_path, DirectoryWatch* shared);

private:
    friend struct DirectoryWatcher;

    std::string EntryPathOf(i_dir::iterator* at);
    // The descriptor and name that reach child: the held folder and the
    // entry's own name for one of its entries, else AT_FDCWD and the path.
    int At(const std::string& child, const char*& name) const;
    std::string IdentifierPath(const file_identifier* id);
    posix_file* OpenChild(const std::string& child, int flags, mode_t mode);
    i_dir::iterator* AdoptSelfIterator(self_iterator* it);
    void DeviceOf(DeviceMessage* message);

    std::string path_;
    std::u16string text_path_;
    bool text_path_made_ = false;
    DirectoryWatch* watch_ = nullptr;
    int descriptor_ = -1;  // held by HoldDescriptor
};

// The part of the local iterators that reads an entry's status record.
class posix_dir::stat_iterator : public i_dir::iterator {
public:
    stat_iterator() = default;
    stat_iterator(const stat_iterator&) = delete;
    stat_iterator& operator=(const stat_iterator&) = delete;

    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    int64_t GetSize() override;
    int64_t GetStoredSize() override;
    uint32_t GetType() override;
    int64_t GetModificationTime() override;
    int64_t GetChangeTime() override;
    int64_t GetAccessTime() override;
    uint32_t GetMode() override;
    bool IsHidden() override;
    uint32_t GetOwner() override;
    uint32_t GetGroup() override;
    uint64_t GetLinkCount() override;
    // The inode number: equal for the links of one file on one volume.
    uint64_t GetFileIndex() override;
    uint32_t GetDeviceMajor() override;
    uint32_t GetDeviceMinor() override;
    const char16_t* GetLinkTarget() override;
    const void* ClassTag() const noexcept override;

    // The current entry's native name, or null.
    virtual const char* NativeName() = 0;
    // Makes sure the status record is the current entry's; records a
    // failure.
    virtual void StatStep() = 0;
    // The full native path of the current entry.
    virtual std::string EntryPath() = 0;

protected:
    // Forgets everything about the current entry.
    void ClearEntry();
    // lstat of the path into the record; keeps the path of a link.
    bool StatPath(const std::string& path);
    // The status record after the stat step, or null on failure.
    const struct stat64* Status();

    std::u16string name_;
    bool name_made_ = false;
    std::u16string link_target_;
    bool valid_ = false;
    struct stat64 status_ = {};
    std::string link_path_;
    int32_t link_state_ = 0;  // 0 not read, 1 read, -1 failed
};

// The listing iterator over an open directory stream.
class posix_dir::iterator : public posix_dir::stat_iterator {
public:
    iterator(std::string directory_path, void* stream);
    ~iterator() override;
    void Next() override;
    uint32_t GetType() override;
    // The entry's inode number as the listing gives it, without reading the
    // entry's status (for a mount point the number of the folder beneath
    // it): good for ordering, not for telling files apart.
    uint64_t ListedIndex();
    const char* NativeName() override;
    void StatStep() override;
    std::string EntryPath() override;

private:
    std::string directory_path_;  // with a final '/' (except for "/")
    void* stream_;                // DIR*
    void* entry_ = nullptr;       // struct dirent64*
    bool ended_ = false;          // the listing has given its last entry
    bool vanished_ = false;       // the last status read found no entry
};

// An iterator on one given path: exactly one entry.
class posix_dir::self_iterator : public posix_dir::stat_iterator {
public:
    explicit self_iterator(std::string path);
    // The entry at path whose status the caller has just read.
    self_iterator(std::string path, const struct stat64& status);
    void Next() override;
    const char* NativeName() override { return name_bytes_.c_str(); }
    void StatStep() override;
    std::string EntryPath() override { return path_; }

private:
    std::string path_;
    std::string name_bytes_;
};

// The directory of the working directory: made on first use ("/" when the
// working directory cannot be read) and kept until the process ends.
// Callers must not delete it.
posix_dir* GetCurrentPosixDir();
// Tests that change the working directory: the next call reads it again.
// The earlier object stays alive (callers may still hold it).
void ForgetCurrentPosixDirForTests();
