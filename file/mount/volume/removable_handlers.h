// Drive handlers of the devices that are read directly with the built-in
// drivers: floppy drives and removable block devices (sticks, card readers).
//
// Rules:
// - The device is opened on the first OpenPath and kept open; a medium
//   change closes it, and the next OpenPath probes the new medium, but only
//   when no directory or file of the old medium is still open (until then
//   it answers null).
// - The size handed to the drivers is the medium's own (the block device's
//   size, an image file's length), so that a boot sector that claims more
//   than the medium holds is caught by the driver's checks and never sends
//   reads or writes past the medium.
// - The device is opened read-only, and read-write only on the first write.
#pragma once

#include <cstdint>
#include <string>

#include "file/mount/volume/device_control.h"
#include "file/mount/volume/linux_mount_manager.h"
#include "processor/error.h"
#include "processor/mutex.h"
#include "storage/simple_disk.h"

class FileSystemDriver;

class LinuxMountManager::GenericHandler : public MountManager::DriveHandler,
                                          public Fdisk::SimpleDisk {
public:
    // A host path ("/dev/sda"), redirected under the platform root.
    explicit GenericHandler(std::string device_path);
    ~GenericHandler() override;

    rio_dir* OpenPath(const char16_t* path) override;
    void Dismount() override;

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        return TransferSectors(op, first, buffer, count);
    }
    virtual Common::Error TransferSectors(int mode, uint64_t first, void* buffer, uint64_t count);
    // The medium's block device (also behind a raw device bound to it): a
    // medium the kernel holds mounted is never written by the driver.
    Fdisk::KernelBacking Backing() const override;

    const std::string& DevicePath() const { return device_path_; }
    bool IsOpen() const;

protected:
    // The driver of the medium (a counted reference for the handler), or null.
    virtual FileSystemDriver* ProbeDriver(uint64_t start, uint64_t count, uint8_t* first_sector);
    FileSystemDriver* GenericProbe(uint64_t start, uint64_t count, const uint8_t* first_sector);
    virtual bool MediaChanged() = 0;
    virtual void AfterOpen() {}
    int Descriptor() const { return fd_; }
    // Reads one sector into the buffer (sector size bytes).
    bool ReadSector(uint64_t sector, uint8_t* buffer);

private:
    void CloseDevice();

    int fd_ = -1;
    std::string device_path_;
    // The block device itself, also once a raw device is bound to it: a raw
    // device answers neither the sector size nor the medium's size.
    std::string block_device_;
    FileSystemDriver* driver_ = nullptr;
    int32_t raw_number_ = -2;
    mutable Processor::Mutex mutex_;
    bool writable_ = false;
};

class LinuxMountManager::FloppyHandler : public LinuxMountManager::GenericHandler {
public:
    explicit FloppyHandler(std::string device_path);
    uint32_t DriveKind() override { return kDriveFloppy; }

    // The geometry that a FAT boot sector asks of the drive; false when the
    // sector gives none (sectors per track 1 to 63, 1 or 2 heads).
    static bool GeometryOfBootSector(const uint8_t* sector, FloppyGeometry* out);

protected:
    FileSystemDriver* ProbeDriver(uint64_t start, uint64_t count, uint8_t* first_sector) override;
    bool MediaChanged() override;

private:
    std::string block_path_;
};

class LinuxMountManager::RemovableHandler : public LinuxMountManager::GenericHandler {
public:
    explicit RemovableHandler(std::string device_path) : GenericHandler(std::move(device_path)) {}
    uint32_t DriveKind() override { return kDriveRemovable; }

    // The partition a partitioned medium is read through: the first primary
    // entry that is not extended, else the first logical drive of the first
    // extended entry. False when the table gives none; start and length
    // are checked against the medium.
    bool ChoosePartition(const uint8_t* first_sector, uint64_t* start, uint64_t* length);

protected:
    FileSystemDriver* ProbeDriver(uint64_t start, uint64_t count, uint8_t* first_sector) override;
    bool MediaChanged() override;
    void AfterOpen() override;
};

// A CD or DVD drive: the medium is mounted through the kernel (udf, else
// iso9660; read-only, nosuid and nodev, as every foreign medium) on a fresh
// directory under /mnt, unmounted again when it changes, on Dismount and at
// destruction.
class LinuxMountManager::CDROMHandler : public MountManager::DriveHandler {
public:
    explicit CDROMHandler(std::string device_path);
    ~CDROMHandler() override;

    rio_dir* OpenPath(const char16_t* path) override { return MountCD(path); }
    uint32_t DriveKind() override { return kDriveCdRom; }
    void Dismount() override;

    rio_dir* MountCD(const char16_t* path);
    const std::string& DevicePath() const { return device_path_; }
    // 0 not mounted, 1 mounted, 2 to be unmounted.
    uint32_t MountState() const;
    std::string MountDirectory() const;
    // The file-system type of the mount ("" when none).
    std::string MountedType() const;
    // MS_MGC_VAL | MS_SILENT | MS_RDONLY | MS_NOSUID | MS_NODEV.
    static unsigned long MountFlags();

private:
    bool Unmount();

    std::string device_path_;
    std::string mount_directory_;
    uint32_t state_ = 0;
    std::string type_;
    int fd_ = -1;
    mutable Processor::Mutex mutex_;
};
