// The four requests of a real stage: make a portion and its volume, remove
// a volume and its portion, change a volume's portion, and remove every
// partition scheme from one disk. Each request is a property bag naming
// the stage, the computer and the object by id.
//
// Construction checks the request and locks the disks under the affected
// portion (nothing is held when it throws); Run does the work and reports
// its failure by throwing Fdisk::Error, after releasing the lock itself;
// destruction releases a lock still held and never throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fdisk/ver2/disk_locker.h"
#include "fdisk/ver2/named_vars.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk::Operation {

// The lock of one operation, released once.
class HeldLock {
public:
    HeldLock() = default;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();
    // Takes the locker and locks; a refusal is thrown as Fdisk::Error and
    // nothing is held.
    void Take(std::unique_ptr<Utility::DiskLocker> locker);
    // Unlocks; the unlock's failure is the result.
    Common::Error Release();

private:
    std::unique_ptr<Utility::DiskLocker> locker_;
};

// "StageID", "ComputerID", "PortionID" (the free space to make it in) and
// the driver's own keys. The file system is made only when the request
// names one ("FS"); a failed format leaves the portion and its volume in
// place and is reported by FormatError.
class Create {
public:
    explicit Create(const NamedVars::VarContainer& request);
    void Run();
    uint32_t GetVolumeId() const { return volume_id_; }
    uint32_t GetPortionId() const { return portion_id_; }
    const Common::Error& FormatError() const { return format_error_; }

private:
    NamedVars::VarContainer request_;
    uint32_t stage_id_;
    uint32_t computer_id_;
    uint32_t portion_id_;
    uint32_t volume_id_ = 0;
    Common::Error format_error_;
    HeldLock lock_;
};

// "StageID", "ComputerID", "VolumeID": the volume's portion is deleted and,
// when that succeeded, the volume removed.
class Delete {
public:
    explicit Delete(const NamedVars::VarContainer& request);
    void Run();

private:
    NamedVars::VarContainer request_;
    uint32_t stage_id_;
    uint32_t computer_id_;
    uint32_t volume_id_;
    uint32_t portion_id_;
    HeldLock lock_;
};

// "StageID", "ComputerID", "VolumeID" and the driver's keys: the volume's
// portion is changed and the disks under it are told so.
class Change {
public:
    explicit Change(const NamedVars::VarContainer& request);
    void Run();

private:
    NamedVars::VarContainer request_;
    uint32_t stage_id_;
    uint32_t computer_id_;
    uint32_t portion_id_;
    HeldLock lock_;
};

// "StageID", "ComputerID", "DiskID": every driver takes its scheme off that
// disk and only that disk, the drivers' changes are written, and the
// records the drivers kept on the disk are cleared. The first failure is
// thrown; after it nothing more is written.
class ClearDisk {
public:
    explicit ClearDisk(const NamedVars::VarContainer& request);
    void Run();

private:
    uint32_t stage_id_;
    uint32_t computer_id_;
    uint32_t disk_id_;
    uint32_t raw_portion_id_ = 0;
    // In driver order: the driver id and its portions on the disk.
    std::vector<std::pair<uint32_t, PortionMap>> drivers_;
    HeldLock lock_;
};

}  // namespace Fdisk::Operation
