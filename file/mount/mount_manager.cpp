#include "file/mount/mount_manager.h"

#include "file/dir.h"

MountManager::~MountManager() {
    {
        Processor::ScopedLock lock(mutex_);
        delete root_;
        root_ = nullptr;
    }
    mutex_.Destroy();
}

rio_dir* MountManager::OpenDirectory(uint32_t kind) {
    (void)kind;
    return nullptr;
}

rio_dir* MountManager::RootDirectory() {
    Processor::ScopedLock lock(mutex_);
    if (!root_) root_ = OpenDirectory(kDriveLettersRoot);
    return root_;
}

void MountManager::ReleaseHandlers() {
    for (DriveHandler*& h : slots_) {
        delete h;
        h = nullptr;
    }
}

uint32_t MountManager::FreeLetterMask() const {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kDrives; ++i)
        if (!slots_[i]) mask |= 1u << i;
    return mask;
}

bool MountManager::PutHandler(uint32_t index, DriveHandler* handler) {
    if (index >= kDrives || slots_[index]) return false;
    slots_[index] = handler;
    return true;
}
