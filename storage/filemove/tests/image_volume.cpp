/*
 * Builds a computer, disk and holder chain in memory so that a lookup by volume key ends at an
 * image file. The constructor links the chain and the destructor takes it out again, while the
 * ext2 opener is separate and must be installed by the test.
 */
#include "storage/filemove/tests/image_volume.h"

#include <memory>
#include <utility>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/volume_local_dir.h"

namespace MoveKit {

namespace {

class ListedDisk : public stddisk {
public:
    using stddisk::stddisk;
};

class ImageHolder : public partition_holder {
public:
    ImageHolder(stddisk* d, std::string image, uint32_t key)
        : partition_holder(d, 0, 0, nullptr, 0, key), image_(std::move(image)) {}
    // Each call opens the image anew and hands the device to the caller, so the holder keeps only
    // the path.
    std::unique_ptr<Fdisk::SimpleDisk> open_volume_device() const override {
        return std::make_unique<Fdisk::ImageFileDisk>(image_, 512);
    }

private:
    std::string image_;
};

volume_fs_driver* OpenExt2(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count, uint32_t) {
    return ext2::ext2Driver::TryCreate(disk, first, count, nullptr);
}

}  // namespace

const volume_driver_opener& Ext2Opener() {
    // Static, so the address a test passes to SetMounterDriverOpener stays valid after this
    // returns.
    static const volume_driver_opener opener{&OpenExt2};
    return opener;
}

ImageVolume::ImageVolume(const std::string& image, uint32_t key)
    : computer_(new plain_computer), key_(key) {
    auto* disk = new ListedDisk(computer_);
    computer_->disks.push_back(disk);
    disk->holders.push_back(new ImageHolder(disk, image, key));
    // Registered last, when the disk and its keyed holder are already in place.
    register_computer(computer_);
}

ImageVolume::~ImageVolume() {
    // The driver is released by key first, while the computer is still registered.
    ReleaseVolumeLocalDriver(key_);
    Unlink(Computers(), computer_);
    computer_->release();
}

}  // namespace MoveKit
