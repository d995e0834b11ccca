// A volume of the disk model whose sectors are an image file of its own,
// registered under a volume key for as long as the object lives: the
// volume table opens its built-in driver as it would a partition's.
#pragma once

#include <cstdint>
#include <string>

class da_computer;
struct volume_driver_opener;

namespace MoveKit {

class ImageVolume {
public:
    ImageVolume(const std::string& image, uint32_t key);
    // Closes the table's driver of the key and unregisters the computer.
    ~ImageVolume();
    ImageVolume(const ImageVolume&) = delete;
    ImageVolume& operator=(const ImageVolume&) = delete;

private:
    da_computer* computer_;
    uint32_t key_;
};

// Opens a volume with the built-in ext2 driver only.
const volume_driver_opener& Ext2Opener();

}  // namespace MoveKit
