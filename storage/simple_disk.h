// The sector I/O interface that the whole system reads and writes disks
// through: disks of the disk model, the partition manager's portions and
// multi-disk volumes, and the image engine's streams all implement it, so
// that every component that copies sectors works on any of them.
//
// It lives with the disk model, the lowest layer that implements it; the
// partition manager builds its geometry arithmetic on it.
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "storage/errors_disk.h"

namespace Fdisk {

// Raised by the partition manager for broken structure (not for I/O
// failures, which IoOp reports by its result).
class Error : public Common::Error {
public:
    using Common::Error::Error;
    Error() = default;
    explicit Error(const Common::Error& e) : Common::Error(e) {}
};

// Where the kernel keeps a device's sectors: the block device or the file
// they are read from, and the byte of it where the device's sector 0 lies.
// The kernel-mount check (storage/holder_of_device.h) maps it to every
// mount over the same bytes.
struct KernelBacking {
    enum class Kind : uint8_t { None, BlockDevice, File };
    Kind kind = Kind::None;
    uint32_t major = 0, minor = 0;   // a block device's numbers
    uint64_t device = 0, inode = 0;  // a file's st_dev and st_ino
    uint64_t first_byte = 0;
};

// Sectors per track, highest head number, highest cylinder number.
struct Geometry {
    uint8_t sectors_per_track = 63;
    uint8_t max_head = 15;
    uint64_t max_cylinder = 0;

    friend bool operator==(const Geometry&, const Geometry&) = default;
};

class SimpleDisk {
public:
    enum : int { kRead = 2, kWrite = 3, kFlush = 4 };

    SimpleDisk() = default;
    SimpleDisk(const SimpleDisk&) = default;
    SimpleDisk& operator=(const SimpleDisk&) = default;
    virtual ~SimpleDisk() = default;

    // op 2 reads, 3 writes, 4 flushes what was written; first sector and count are in sectors of
    // the device; buffer holds count * SectorSize() bytes. Failures are the result; only broken
    // structure throws.
    virtual Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) = 0;

    uint32_t SectorSize() const { return sector_size_; }
    uint64_t LastSector() const { return last_sector_; }
    // Number of sectors (last sector + 1; 0 for an empty device).
    uint64_t SectorCount() const { return sector_size_ ? last_sector_ + 1 : 0; }
    const Geometry& GetGeometry() const { return geometry_; }

    // Stores sector size, last sector and geometry, then recomputes the
    // highest cylinder.
    void SetUp(uint32_t sector_size, uint64_t last_sector, const Geometry& g) {
        sector_size_ = sector_size;
        last_sector_ = last_sector;
        geometry_ = g;
        RecomputeMaxCylinder();
    }
    void SetSectorSize(uint32_t s) { sector_size_ = s; }
    void SetLastSector(uint64_t last) {
        last_sector_ = last;
        RecomputeMaxCylinder();
    }
    void SetGeometry(uint8_t sectors_per_track, uint8_t max_head) {
        geometry_.sectors_per_track = sectors_per_track;
        geometry_.max_head = max_head;
        RecomputeMaxCylinder();
    }
    // last sector / heads / sectors per track, truncating.
    void RecomputeMaxCylinder() {
        uint64_t h = uint64_t(geometry_.max_head) + 1;
        uint64_t s = geometry_.sectors_per_track;
        geometry_.max_cylinder = s ? last_sector_ / h / s : 0;
    }

    // Tells whoever keeps knowledge of this device that a range of it
    // changed (the file-system drivers call it after writing a volume);
    // a plain device keeps none.
    virtual void notify_changed(uint64_t /*start*/, uint64_t /*count*/) {}

    // Whether reads may be made from several threads at once: positioned
    // transfers that share no file position or other state, as a plain
    // image file or a block device opened by its path gives. A snapshot, a
    // network stream, a tape, a compressed or multi-volume source, and any
    // device that retries or asks questions, answers no (the default):
    // callers then make one read at a time.
    virtual bool ParallelReads() const { return false; }

    // What the kernel reads this device's sectors from; None (the default)
    // for a device the kernel does not see (memory, an archive, a stream).
    // A device over another answers the other's, moved by its own start.
    virtual KernelBacking Backing() const { return {}; }

    // Makes count sectors from first read as zeros without a buffer, where
    // the device can do so cheaply (an image file's range zeroed by the
    // file system). A device that cannot answers NotOffered (the default)
    // and the caller writes zeros itself.
    virtual Common::Error ZeroSectors(uint64_t /*first*/, uint64_t /*count*/) {
        return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
    }

    Common::Error Read(uint64_t first, void* buffer, uint64_t count) {
        return IoOp(kRead, first, buffer, count);
    }
    Common::Error Write(uint64_t first, const void* buffer, uint64_t count) {
        return IoOp(kWrite, first, const_cast<void*>(buffer), count);
    }

protected:
    uint32_t sector_size_ = 0;
    uint64_t last_sector_ = 0;
    Geometry geometry_;
};

// A sector device reached with limited rights: modes 0 and 1 pass every
// request to the inner disk, mode 2 refuses all access, any other mode offers
// no I/O. The inner disk is not owned.
class SimpleDiskRestricted : public SimpleDisk {
public:
    SimpleDiskRestricted(SimpleDisk* inner, uint32_t mode) : inner_(inner), mode_(mode) {
        if (inner_) {
            sector_size_ = inner_->SectorSize();
            last_sector_ = inner_->LastSector();
            geometry_ = inner_->GetGeometry();
        }
    }

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        switch (mode_) {
            case 0:
            case 1:
                if (!inner_) throw Error(Common::Error(COMMON_HERE, Storage::Err::NoInnerDisk));
                return inner_->IoOp(op, first, buffer, count);
            case 2:
                return Common::Error(COMMON_HERE, Storage::Err::AccessRefused);
            default:
                return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
        }
    }

    // Only the modes that pass requests on read the inner disk.
    bool ParallelReads() const override { return inner_ && mode_ <= 1 && inner_->ParallelReads(); }
    KernelBacking Backing() const override {
        return inner_ && mode_ <= 1 ? inner_->Backing() : KernelBacking{};
    }

    SimpleDisk* Inner() const { return inner_; }
    uint32_t Mode() const { return mode_; }

private:
    SimpleDisk* inner_;
    uint32_t mode_;
};

}  // namespace Fdisk
