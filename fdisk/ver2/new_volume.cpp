#include "fdisk/ver2/new_volume.h"

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk {

NewVolume::NewVolume(uint32_t stage_id, uint32_t computer_id, const PSPortion& portion)
    : Volume(stage_id, computer_id, portion.GetId(), 1),
      portion_(std::make_unique<PSPortion>(portion)) {
    SimpleDisk* device = portion_->GetDisk();
    if (!device) throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound);
    Properties().Set(Keys::Size, device->SectorCount());
}

NewVolume::~NewVolume() {
    file_system_.reset();
    portion_.reset();
}

FileSystem* NewVolume::GetFileSystem() {
    if (!file_system_) file_system_ = std::make_unique<FileSystem>(*this);
    return file_system_.get();
}

}  // namespace Fdisk
