#include "processor/diskadm/da_find_dir.h"

#include <memory>

#include "file/dir.h"
#include "file/file_object.h"
#include "storage/holder.h"
#include "storage/holder_finders.h"
#include "storage/holder_of_device.h"

namespace DaProcessor {

namespace {
// A walk up a folder tree never takes more steps than this.
constexpr int kMaxDepth = 4096;
}  // namespace

holder* HolderOfDirectory(i_dir* directory) {
    if (!directory) return nullptr;
    DeviceMessage device;
    directory->Control(&device);
    const bool answered = directory->Succeeded();
    directory->ResetError();
    if (!answered) return nullptr;
    // The drivers answer the holder they read; a holder gone since is none.
    if (device.sector_device) return find_holder_by_id(device.sector_device);
    return find_holder_of_block_device(device.major, device.minor);
}

uint32_t HolderIdOfDirectory(i_dir* directory) {
    holder* h = HolderOfDirectory(directory);
    return h ? h->identifier() : 0;
}

i_dir* FindVolumeTop(i_dir* directory, uint32_t holder_id) {
    if (!directory) return nullptr;
    std::unique_ptr<i_dir> at(directory->OpenDirectory(u"."));
    directory->ResetError();
    if (!at) return nullptr;
    for (int i = 0; i < kMaxDepth; ++i) {
        std::unique_ptr<i_dir> up(at->OpenDirectory(u".."));
        at->ResetError();
        // The top of a tree is its own parent.
        if (!up || up->Failed() || up->CompareDirectory(at.get()) == 0) break;
        if (HolderIdOfDirectory(up.get()) != holder_id) break;
        at = std::move(up);
    }
    return at.release();
}

}  // namespace DaProcessor
