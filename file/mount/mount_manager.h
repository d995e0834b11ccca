// The base of the drive-letter mount managers: 26 drive slots (A to Z), each
// holding the handler of one drive or nothing, and the root directory that
// lists the drives, made once on demand under the manager's mutex. The base
// assigns no letters: derived managers fill and clear the slots.
//
// Rules:
// - A slot holds a counted reference of its handler: taken when the slot is
//   set, given back when it is cleared. A handler the manager made itself
//   goes with its last reference; one that another owner holds (the disk
//   model's volume handlers) survives the clearing of its slot.
// - Slots are read and changed under the manager mutex, and a lookup takes
//   a reference, so a directory on another thread never uses a handler that
//   a release of all drives has just given up.
// - The letter root and its directories never throw: failures are their
//   file_object error. Paths below a letter are combined by the Windows
//   path rules first, so ".." never leads out of a drive; a handler is
//   handed only "/"-separated paths without "." or ".." components.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "file/windows_dir.h"
#include "processor/mutex.h"

// The kind numbers of drives and of the letter-listing root.
enum mount_kind : uint32_t {
    kDriveFloppy = 129,
    kDriveRemovable = 130,
    kDriveVolume = 131,
    kDriveCdRom = 133,
    kDriveLettersRoot = 138,
};

class MountManager {
public:
    static constexpr uint32_t kDrives = 26;

    class Directory;
    class LetterIterator;

    class DriveHandler {
    public:
        DriveHandler() = default;
        DriveHandler(const DriveHandler&) = delete;
        DriveHandler& operator=(const DriveHandler&) = delete;
        virtual ~DriveHandler() = default;
        // The directory at a drive-relative path ("/" separators, starting
        // with "/", no trailing separator except the drive root "/"); new and
        // owned by the caller, or null.
        virtual rio_dir* OpenPath(const char16_t* path) = 0;
        virtual uint32_t DriveKind() = 0;
        virtual uint32_t QueryDevice() { return 0; }
        virtual void Dismount() {}

        // The counted references: 1 at construction (the maker's); the last
        // release deletes. Handlers with a count of their own forward both.
        virtual void AddDriveRef() { count_.fetch_add(1, std::memory_order_relaxed); }
        virtual void ReleaseDriveRef() {
            if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
        }
        // Told when a release of all drives took the handler's letter away.
        virtual void LetterReleased(uint8_t letter) { (void)letter; }

    private:
        std::atomic<int32_t> count_{1};
    };

    // A counted reference of a handler, given back at the end of its scope.
    class DriveRef {
    public:
        DriveRef() = default;
        explicit DriveRef(DriveHandler* adopted) : h_(adopted) {}
        DriveRef(const DriveRef&) = delete;
        DriveRef& operator=(const DriveRef&) = delete;
        DriveRef(DriveRef&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
        ~DriveRef() {
            if (h_) h_->ReleaseDriveRef();
        }
        DriveHandler* get() const { return h_; }
        DriveHandler* operator->() const { return h_; }
        explicit operator bool() const { return h_ != nullptr; }

    private:
        DriveHandler* h_ = nullptr;
    };

    MountManager() { mutex_.Init(); }
    MountManager(const MountManager&) = delete;
    MountManager& operator=(const MountManager&) = delete;
    // Deletes the cached root; the handlers are the derived manager's.
    virtual ~MountManager() = 0;

    // A new directory of the given kind (138: the letter root at the top);
    // any other kind gives null.
    virtual rio_dir* OpenDirectory(uint32_t kind);
    // The cached root (kind 138), made once; owned by the manager.
    rio_dir* RootDirectory();
    // Clears every slot and gives back its reference (a handler the manager
    // made goes with it); each handler is told that its letter went.
    void ReleaseHandlers();
    // Bit i set when slot i ('A' + i) is empty; bits 26 to 31 clear.
    uint32_t FreeLetterMask() const;

    // The handler of a slot with a reference of the caller's, or empty.
    DriveRef AcquireSlot(uint32_t index) const;
    // The handler of a slot without a reference: for the single thread
    // that owns the manager and its slots (the partition mounter).
    DriveHandler* Slot(uint32_t index) const;

    // Puts a handler into a slot, taking a reference of its own; the
    // reference of whatever the slot held is given back. False (nothing
    // taken) for an index past 'Z'.
    bool SetSlot(uint32_t index, DriveHandler* handler);
    // Empties a slot only while it holds that handler; the slot's reference
    // is given back. False when the slot held something else.
    bool ClearSlot(uint32_t index, DriveHandler* handler);

    // Splits a drive-relative path into its components: false for a path
    // that does not start with "/" or has an empty, "..", or backslashed
    // component ("." components are dropped).
    static bool SplitDrivePath(const char16_t* path, std::vector<std::u16string>* components);

protected:
    // Takes the caller's reference of the handler into an empty slot; false
    // (handler not taken) for a taken slot or an index past 'Z'.
    bool PutHandler(uint32_t index, DriveHandler* handler);

    Processor::Mutex& ManagerMutex() const { return mutex_; }

private:
    std::array<DriveHandler*, kDrives> slots_{};
    rio_dir* root_ = nullptr;
    mutable Processor::Mutex mutex_;
};

// The tree of all drives: at the root (empty path) the occupied letters as
// entries "X:"; below a letter, every operation is forwarded to the
// directory that the letter's handler opens. Destroy every directory and
// iterator before the manager.
class MountManager::Directory : public windows_dir {
public:
    // The root when path is empty, else a normalised "X:\..." path.
    Directory(MountManager* manager, std::u16string path);
    ~Directory() override;

    ri_file* OpenFile(const char16_t* name, bool flag) override;
    ri_file* OpenFileAt(iterator* at, bool flag) override;
    ri_file* OpenFileById(const file_identifier* id, bool flag) override;
    rio_dir* OpenDirectory(const char16_t* name) override;
    rio_dir* OpenDirectoryAt(iterator* at) override;
    rio_dir* OpenDirectoryById(const file_identifier* id) override;
    rio_dir* OpenKnownFolder(uint32_t type) override;
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    iterator* GetOwnEntry() override;
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    uint32_t GetDirectoryType() override;
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
    void GetVolumeLabel(char16_t* buffer, uint32_t capacity) override;
    void Control(control_message* message) override;

    ro_file* OpenFileForWrite(const char16_t* name, bool flag) override;
    ro_file* OpenFileForWriteAt(iterator* at, bool flag) override;
    ro_file* OpenFileForWriteById(const file_identifier* id, bool flag) override;
    rio_file* OpenFileReadWrite(const char16_t* name, bool flag) override;
    rio_file* OpenFileReadWriteAt(iterator* at, bool flag) override;
    rio_file* OpenFileReadWriteById(const file_identifier* id, bool flag) override;
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override;
    void RemoveFile(const char16_t* name) override;
    void Rename(const char16_t* old_name, const char16_t* new_name) override;
    void Link(const char16_t* name, const char16_t* existing) override;
    void SymLink(const char16_t* name, const char16_t* target) override;
    void MakeDirectory(const char16_t* name, const file_attributes* attributes) override;
    void RemoveDirectory(const char16_t* name) override;
    void SetEntryValue(const char16_t* name, uint32_t value) override;
    void SetAttributes(const char16_t* name, uint32_t attributes) override;
    void SetMode(const char16_t* name, uint32_t mode) override;
    void SetOwner(const char16_t* name, uint32_t user, uint32_t group) override;
    void SetTimes(const char16_t* name, int64_t modification_time, int64_t access_time) override;
    void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                  uint32_t minor) override;

    // The handler of a "X:\..." path (a reference) and the path rewritten in
    // place into the handler's form ("C:\" -> "/", "C:\a\b\" -> "/a/b").
    // A derived tree may serve further path forms with handlers of its own.
    virtual DriveRef HandlerForPath(std::u16string& path) const;

protected:
    bool AtRoot() const { return path_.empty(); }
    // The directory of the current path on its drive, or null (0x40007).
    rio_dir* DriveDirectory();
    // The directory that holds name and the name's last component, or null
    // (0x40007): name must lie below a drive root.
    rio_dir* ContainingDriveDirectory(const char16_t* name, std::u16string* leaf);
    // Moves the callee's error into this directory and deletes the callee.
    template <typename T>
    void TakeOver(T* callee);
    // TakeOver, with 0x40007 turned into the given number.
    template <typename T>
    void TakeOverAs(T* callee, uint32_t instead);

    MountManager* manager_;
};

// The occupied letters in alphabetical order, each as the entry "X:"; the
// end is error 0x40002.
class MountManager::LetterIterator : public i_dir::iterator {
public:
    // At the first occupied letter.
    explicit LetterIterator(const MountManager* manager);
    // At the given letter, without advancing.
    LetterIterator(const MountManager* manager, char16_t letter);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    int64_t GetSize() override { return 0; }
    uint32_t GetType() override;

private:
    const MountManager* manager_;
    char16_t name_[3] = {u'@', u':', 0};
};
