// Holds a dynamic disk's lock for a scope while its database areas are
// written; a disk without partition-manager object has no lock.
#pragma once

#include "fdisk/ver2/ldm/ldm_model.h"

namespace Fdisk::Ldm {

class DiskLock {
public:
    explicit DiskLock(LdmDisk& d) : d_(d) {
        if (d_.object) d_.object->Lock();
    }
    ~DiskLock() {
        if (d_.object) d_.object->Unlock();
    }
    DiskLock(const DiskLock&) = delete;
    DiskLock& operator=(const DiskLock&) = delete;

private:
    LdmDisk& d_;
};

}  // namespace Fdisk::Ldm
