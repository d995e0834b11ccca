// Drive letters for the disk model's volumes. The manager is the disk
// model's volume_mounter_hook while it exists: the disk model asks it for a
// handler per volume and for the free letters, and tells it when all drives
// are to be released. A handler is at once the disk model's vol_handler of
// the volume and the drive handler of its letter: it forwards sector I/O to
// the disk with the volume's start added and opens the volume's file system
// with a built-in driver on the first path opened on the drive.
//
// Rules:
// - The disk model owns the handlers it obtained; the letter table holds a
//   counted reference of each lettered one and gives it back when the
//   letter goes. A release of all drives therefore frees nothing the disk
//   model still holds, and nothing twice.
// - A handler takes only a free letter; a letter outside 'A' to 'Z' (or a
//   taken one) leaves it attached, usable and without a letter.
// - One driver per volume: when the disk model's volume table already
//   serves the volume, the handler takes that driver instead of opening a
//   second one (two caches would write one volume).
// - try_lock hands the volume over only when no file or directory of it is
//   open and everything cached was written back; a failed write-back keeps
//   the volume served and answers false. A volume handed over is served
//   again only after an unlock or a new attach, and then by a fresh driver:
//   the disk model may have changed it meanwhile.
// - A driver outliving its handler (a file still open) reaches no freed
//   handler: its I/O fails with "device closed".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "file/mount/mount_manager.h"
#include "processor/mutex.h"
#include "storage/local_computer.h"
#include "storage/partition_claims.h"
#include "storage/vol_handler.h"

class FileSystemDriver;

class VolumeMountManager : public MountManager, public volume_mounter_hook {
public:
    class VolHandler;

    // Becomes the current manager and the disk model's hook.
    VolumeMountManager();
    // Stops being either (when it still is).
    ~VolumeMountManager() override;

    // volume_mounter_hook.
    void begin() override {}
    // Every letter is given up (MountManager::ReleaseHandlers).
    void unmount_all() override;
    vol_handler* make_volume_handler() override;
    uint32_t free_letter_mask() override { return FreeLetterMask(); }

    // The most recently constructed manager still alive, or null.
    static VolumeMountManager* Current();

    // Takes a free letter for the handler (its old letter is given up
    // first); 0 or any other value, or a taken letter, leaves it without.
    // Without a current manager the handler keeps no letter.
    static void SetDriveLetter(VolHandler* handler, uint8_t letter);

protected:
    // The handler that make_volume_handler answers.
    virtual VolHandler* CreateVolumeHandler();
};

class VolumeMountManager::VolHandler : public vol_handler, public MountManager::DriveHandler {
public:
    // What a driver's device shares with its handler.
    struct DeviceLink;

    VolHandler();
    ~VolHandler() override;

    // Sector I/O relative to the volume: forwarded to the attached disk
    // with the volume's start added; 0x4000e while detached from a disk.
    // Every write request counts once, whatever its length.
    Common::Error IoOp(int kind, uint64_t first, void* buffer, uint64_t count) override;
    // The attached disk's, from the volume's start: the drivers over the
    // volume ask the kernel's mounts by it.
    Fdisk::KernelBacking Backing() const override;
    // The attach of the disk model (its checked binding, the flag being
    // the volume's letter); always accepted.
    bool accept_binding(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count,
                        uint32_t letter) override;
    // A plain binding (no letter) attaches too.
    void on_bound(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count) override;
    // While a disk is attached the volume may be in use at any time, so a
    // lock always asks try_lock.
    uint64_t in_use_count() const override;
    // Takes the volume from the built-in driver and claims the kernel's
    // partitions under it exclusively (storage/partition_claims.h): a
    // volume the kernel has mounted, or another program holds, is refused
    // with nothing changed.
    bool try_lock() override;
    // The device-level lock holds the volume the same way.
    bool try_device_lock() override { return try_lock(); }
    // Serves the volume again and gives the claim back.
    bool release_device_lock() override;
    uint8_t letter() const override;
    void set_letter(uint8_t letter, bool by_system) override;
    void set_platform_letter(uint8_t letter, bool* reboot) override;
    vol_handler* has_device() override;
    i_dir* mount_path(const char16_t* path) override { return OpenPath(path); }

    // MountManager::DriveHandler.
    rio_dir* OpenPath(const char16_t* path) override;
    uint32_t DriveKind() override { return kDriveVolume; }
    // The disk model's id of the volume's holder.
    uint32_t QueryDevice() override { return error_tag(); }
    // Writes back what the driver caches (nothing while detached).
    void Dismount() override;
    void AddDriveRef() override { add_ref(); }
    void ReleaseDriveRef() override { release(); }
    void LetterReleased(uint8_t letter) override;

    // Attaches to the disk that holds the volume and takes the letter.
    bool Attach(Fdisk::SimpleDisk* disk, uint8_t letter);
    // Drops the driver and the letter and forgets the disk.
    bool Detach();
    // While detached: gives up the driver (files still open keep it).
    virtual bool DropDriver();
    // Serves the volume again after try_lock.
    void Unlock();

    uint64_t WriteCount() const;
    bool Detached() const;
    FileSystemDriver* Driver() const { return driver_; }
    Fdisk::SimpleDisk* AttachedDisk() const { return attached_; }

protected:
    friend class VolumeMountManager;

    // Opens (or takes from the volume table) the built-in driver of the
    // volume; null when none serves it. Under the handler mutex.
    FileSystemDriver* OpenDriver();
    // Keeps a driver opened over DriverDevice() (one reference).
    void KeepDriver(FileSystemDriver* driver);
    // A sector device over this handler for a driver to own.
    Fdisk::SimpleDisk* NewDriverDevice();
    // The sector count of the volume, in 64 bits.
    uint64_t VolumeSectors() const { return LastSector() + 1; }
    // The block device the attached volume lies on and the volume's byte
    // range there; false for a volume of no block device or a range that
    // does not fit 64 bits.
    bool DeviceRange(std::string* device, uint64_t* offset, uint64_t* length) const;

    // Claims the kernel's partitions under the attached volume; true for a
    // volume of no block device. Under the handler mutex.
    bool ClaimVolume();

    mutable Processor::Mutex mutex_;
    KernelPartitions::Claim claim_;
    FileSystemDriver* driver_ = nullptr;
    Fdisk::SimpleDisk* attached_ = nullptr;
    bool detached_ = true;
    uint8_t letter_ = 0;
    uint64_t write_count_ = 0;
    // Shared with the devices handed to drivers, cleared when this handler
    // goes.
    std::shared_ptr<DeviceLink> link_;
};
