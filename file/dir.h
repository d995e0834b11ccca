// The directory interfaces of the file layer. Every folder of the system,
// whatever stores it, is reached through them: i_dir reads, o_dir changes,
// rio_dir does both. Operations record their failures in the object's
// file_object error and return null or 0; unlike the file-side defaults, the
// directory-side defaults overwrite a held error (the last failure wins).
//
// Every object returned (file, directory, iterator, identifier) is new and
// belongs to the caller, who deletes it. Texts returned by an iterator belong
// to the iterator and stay valid until it moves or is deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "file/file_object.h"

// Type codes of entries and directories. Codes of 128 and above are
// directories.
namespace FileType {
constexpr uint32_t Regular = 0;
constexpr uint32_t CharDevice = 1;
constexpr uint32_t BlockDevice = 2;
constexpr uint32_t Fifo = 3;
constexpr uint32_t Socket = 4;
constexpr uint32_t SymLink = 5;
constexpr uint32_t Directory = 128;
constexpr uint32_t LocalDirectory = 131;
constexpr uint32_t UnspecifiedDirectory = 137;
constexpr uint32_t DriveLetterRoot = 138;
constexpr uint32_t SystemSettings = 143;
constexpr uint32_t Home = 144;
constexpr uint32_t HomeAlt = 145;
constexpr uint32_t Temporary = 149;
constexpr uint32_t Unknown = 0xFFFFFFFF;
}  // namespace FileType

// Windows attribute bits as the directories report and take them.
namespace FileAttribute {
constexpr uint32_t ReadOnly = 0x01;
constexpr uint32_t Hidden = 0x02;
constexpr uint32_t System = 0x04;
constexpr uint32_t Folder = 0x10;
constexpr uint32_t Archive = 0x20;
constexpr uint32_t Unknown = 0xFFFFFFFF;
}  // namespace FileAttribute

// The attribute record given to CreateFile and MakeDirectory; the local
// directories read only the permission bits.
struct file_attributes {
    uint32_t attributes = 0;
    uint32_t mode = 0;
};

// The identity of one entry of one directory, independent of any open object.
class file_identifier {
public:
    virtual ~file_identifier();
    virtual file_identifier* Clone() const = 0;
    // Which implementation made the identifier (so that a directory accepts
    // only its own kind); null for kinds that do not say.
    virtual const void* ClassTag() const noexcept { return nullptr; }
};

class rio_dir;
class ri_dir;

class i_dir : public virtual file_object {
public:
    class iterator;
    class notification;

    ~i_dir() override;

    // The flag of the opening operations is ignored by the local and ZIP
    // directories.
    virtual si_file* OpenFile(const char16_t* name, bool flag) = 0;
    virtual si_file* OpenFileAt(iterator* at, bool flag) = 0;
    virtual si_file* OpenFileById(const file_identifier* id, bool flag) = 0;
    // "." opens this directory again.
    virtual i_dir* OpenDirectory(const char16_t* name) = 0;
    virtual i_dir* OpenDirectoryAt(iterator* at) = 0;
    virtual i_dir* OpenDirectoryById(const file_identifier* id) = 0;
    // Opens the directory that holds the last component of *path and moves
    // *path to that component.
    virtual i_dir* OpenPathDirectory(const char16_t** path) = 0;
    // A writable view of this directory, or null.
    virtual rio_dir* OpenWritable() { return nullptr; }
    virtual i_dir* OpenKnownFolder(uint32_t type);
    virtual iterator* Iterate() = 0;
    // Null when there is no such entry.
    virtual iterator* FindEntry(const char16_t* name) = 0;
    virtual iterator* FindEntryById(const file_identifier* id) = 0;
    // An iterator whose entry is this directory itself.
    virtual iterator* GetOwnEntry() = 0;
    // The path in the local file system, owned by the directory; null when
    // it has none.
    virtual const char16_t* GetNativePath() { return nullptr; }
    // 0 same directory, 1 the other lies inside this one, 2 unrelated.
    virtual int32_t CompareDirectory(i_dir* other) = 0;
    // 0 when both denote the same entry.
    virtual int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) = 0;
    virtual uint32_t GetDirectoryType() { return FileType::UnspecifiedDirectory; }
    virtual void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available);
    virtual void GetVolumeLabel(char16_t* buffer, uint32_t capacity);
    virtual bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }
    virtual char16_t GetSeparator() { return u'\\'; }
    virtual bool IsCaseSensitive() { return false; }
    void Control(control_message* message) override;
    // Reports changes to the notification from now on; null ends it.
    virtual void Subscribe(notification* target);
    // Watches again after a reported change.
    virtual void ResumeWatching() {}
    virtual std::pair<i_dir*, file_identifier*> Resolve(const file_identifier* id);
    virtual void* ReservedA() { return nullptr; }
    virtual std::pair<void*, void*> ReservedB() { return {nullptr, nullptr}; }
    virtual void* ReservedC() { return nullptr; }

    // Which implementation this is (so that a directory can recognise its
    // own iterators and relatives); null for kinds that do not say.
    virtual const void* ClassTag() const noexcept { return nullptr; }
};

class i_dir::iterator : public virtual file_object {
public:
    ~iterator() override;
    // Past the last entry it records 0x40002.
    virtual void Next() = 0;
    virtual file_identifier* GetIdentifier() = 0;
    virtual const char16_t* GetName() = 0;
    virtual const char16_t* GetShortName() { return nullptr; }
    virtual const char16_t* GetSecondaryName() { return GetName(); }
    virtual int64_t GetSize() = 0;
    virtual int64_t GetStoredSize() { return GetSize(); }
    virtual uint32_t GetType() = 0;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual int64_t GetModificationTime() { return 0; }
    virtual int64_t GetChangeTime() { return 0; }
    virtual int64_t GetCreationTime() { return 0; }
    virtual int64_t GetAccessTime() { return 0; }
    virtual uint32_t GetAttributes() { return FileAttribute::Unknown; }
    virtual uint32_t GetMode() { return 0xFFFFFFFF; }
    virtual bool IsHidden() { return false; }
    virtual uint32_t GetOwner() { return 0xFFFFFFFF; }
    virtual uint32_t GetGroup() { return 0xFFFFFFFF; }
    virtual uint32_t ReservedD() { return 0; }
    virtual uint64_t GetLinkCount() { return 1; }
    virtual uint32_t GetDeviceMajor() { return 0; }
    virtual uint32_t GetDeviceMinor() { return 0; }
    virtual bool ReservedE() { return true; }
    virtual uint64_t GetFileIndex() { return 0; }
    virtual const char16_t* GetLinkTarget() { return nullptr; }

    virtual const void* ClassTag() const noexcept { return nullptr; }
};

// A subscriber of directory changes. Counted atomically, because the change
// is reported on the watcher's thread while the subscriber lives on another.
class i_dir::notification {
public:
    notification() = default;
    notification(const notification&) = delete;
    notification& operator=(const notification&) = delete;

    // The directory is valid only during the call.
    virtual void DirectoryChanged(i_dir* directory) = 0;
    virtual ~notification();

    void AddRef() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the object when the last reference goes.
    void Release() noexcept;
    int32_t RefCount() const noexcept { return count_.load(std::memory_order_relaxed); }

protected:
    void* target = nullptr;

private:
    std::atomic<int32_t> count_{1};
};

// A directory whose files are sequential si_file streams.
class si_dir : public i_dir {};

// A directory whose files also offer positioning and locking.
class ri_dir : public si_dir {
public:
    ri_file* OpenFile(const char16_t* name, bool flag) override = 0;
    ri_file* OpenFileAt(iterator* at, bool flag) override = 0;
    ri_file* OpenFileById(const file_identifier* id, bool flag) override = 0;
    ri_dir* OpenKnownFolder(uint32_t type) override;
};

class ro_dir;

class o_dir : public virtual file_object {
public:
    ~o_dir() override;

    virtual ro_file* OpenFileForWrite(const char16_t* name, bool flag) = 0;
    virtual void RemoveFile(const char16_t* name) = 0;
    virtual void Rename(const char16_t* old_name, const char16_t* new_name) = 0;
    // Makes name a second (hard) link of existing.
    virtual void Link(const char16_t* name, const char16_t* existing);
    // Makes name a symbolic link whose text is target, unchanged.
    virtual void SymLink(const char16_t* name, const char16_t* target);
    virtual void MakeDirectory(const char16_t* name, const file_attributes* attributes) = 0;
    virtual void RemoveDirectory(const char16_t* name) = 0;
    virtual void SetEntryValue(const char16_t* name, uint32_t value);
    virtual void SetAttributes(const char16_t* name, uint32_t attributes);
    virtual void SetMode(const char16_t* name, uint32_t mode);
    virtual void SetOwner(const char16_t* name, uint32_t user, uint32_t group);
    // The times of the entry itself, never through a symbolic link (so a
    // folder or a link gets its times back), in milliseconds since
    // 1970-01-01 00:00 UTC; 0 leaves that time as it is.
    virtual void SetTimes(const char16_t* name, int64_t modification_time, int64_t access_time);
    // type: 0 regular file, 1 character device, 2 block device, 3 FIFO,
    // 4 socket.
    virtual void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                          uint32_t minor);
    void Control(control_message* message) override;
    virtual ro_file* CreateFile(const char16_t* name, bool flag,
                                const file_attributes* attributes) = 0;
    virtual ro_dir* OpenDirectoryForWrite(const char16_t* name) = 0;
    virtual ro_dir* OpenPathDirectoryForWrite(const char16_t** path) = 0;
    // The type code of an existing entry as the entry itself is (a symbolic
    // link is a link), or FileType::Unknown; lets a restore check what it
    // is about to write into.
    virtual uint32_t GetEntryType(const char16_t* name);
};

class ro_dir : public o_dir {};

class rio_dir : public ri_dir, public ro_dir {
public:
    rio_dir* OpenDirectory(const char16_t* name) override = 0;
    rio_dir* OpenDirectoryAt(iterator* at) override = 0;
    rio_dir* OpenDirectoryById(const file_identifier* id) override = 0;
    rio_dir* OpenPathDirectory(const char16_t** path) override = 0;
    rio_dir* OpenWritable() override { return OpenDirectory(u"."); }
    rio_dir* OpenKnownFolder(uint32_t type) override;
    // One Control for both views.
    void Control(control_message* message) override;

    ro_file* OpenFileForWrite(const char16_t* name, bool flag) override = 0;
    virtual ro_file* OpenFileForWriteAt(iterator* at, bool flag) = 0;
    virtual ro_file* OpenFileForWriteById(const file_identifier* id, bool flag) = 0;
    virtual rio_file* OpenFileReadWrite(const char16_t* name, bool flag) = 0;
    virtual rio_file* OpenFileReadWriteAt(iterator* at, bool flag) = 0;
    virtual rio_file* OpenFileReadWriteById(const file_identifier* id, bool flag) = 0;
    // Created when missing, emptied when present, open for reading and
    // writing. Serves the o_dir operation of the same name as well.
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override = 0;
    // Creates the file only when nothing has the name yet (0x40013 when
    // something has), never through a link: a check that writes a test file
    // can never truncate a file that appeared meanwhile. The default records
    // 0x4000e: the directory cannot promise that.
    virtual rio_file* CreateNewFile(const char16_t* name, const file_attributes* attributes);
    ro_dir* OpenDirectoryForWrite(const char16_t* name) override { return OpenDirectory(name); }
    ro_dir* OpenPathDirectoryForWrite(const char16_t** path) override {
        return OpenPathDirectory(path);
    }
    // From FindEntry.
    uint32_t GetEntryType(const char16_t* name) override;
};

// Null for null, else OpenDirectory(".") of the directory.
i_dir* ReopenDirectory(i_dir* directory);
rio_dir* ReopenDirectory(rio_dir* directory);
