// The base of the drive-letter mount managers: 26 drive slots (A to Z), each
// holding the handler of one drive or nothing, and the root directory that
// lists the drives, made once on demand under the manager's mutex. The base
// assigns no letters: derived managers fill and clear the slots.
#pragma once

#include <array>
#include <cstdint>

#include "processor/mutex.h"

class rio_dir;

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

    class DriveHandler {
    public:
        virtual ~DriveHandler() = default;
        // The directory at a drive-relative path ("/" separators, starting
        // with "/", no trailing separator except the drive root "/"); new and
        // owned by the caller, or null.
        virtual rio_dir* OpenPath(const char16_t* path) = 0;
        virtual uint32_t DriveKind() = 0;
        virtual uint32_t QueryDevice() { return 0; }
        virtual void Dismount() {}
    };

    MountManager() { mutex_.Init(); }
    MountManager(const MountManager&) = delete;
    MountManager& operator=(const MountManager&) = delete;
    // Deletes the cached root; the handlers are the derived manager's.
    virtual ~MountManager() = 0;

    // A new directory of the given kind; the base makes none.
    virtual rio_dir* OpenDirectory(uint32_t kind);
    // The cached root (kind 138), made once; owned by the manager.
    rio_dir* RootDirectory();
    // Deletes the handler of every slot and clears it.
    void ReleaseHandlers();
    // Bit i set when slot i ('A' + i) is empty.
    uint32_t FreeLetterMask() const;

    DriveHandler* Slot(uint32_t index) const { return index < kDrives ? slots_[index] : nullptr; }

protected:
    // Takes the handler into an empty slot; false (handler not taken) for a
    // taken slot or an index past 'Z'.
    bool PutHandler(uint32_t index, DriveHandler* handler);

private:
    std::array<DriveHandler*, kDrives> slots_{};
    rio_dir* root_ = nullptr;
    Processor::Mutex mutex_;
};
