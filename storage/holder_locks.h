// Locking the holders of a disk for writing or exclusive use.
#pragma once

#include <cstdint>

class da_computer;
class holder;
class stddisk;

bool lock_holder(holder* h, uint32_t modes, bool quiet);
void unlock_holder(holder* h, uint32_t modes);
void release_disk_locks(holder* h);
// Cancel asks to stop a pass of locks.
struct lock_cancel {
    virtual ~lock_cancel() = default;
    virtual bool stop() = 0;
};
bool lock_disk_holders(stddisk* d, uint32_t options, lock_cancel* cancel, bool continuing,
                       uint32_t excluded_id);
void unlock_all(da_computer* c, uint32_t options);
uint32_t holder_lock_state(const holder* h);
bool disk_locked(const stddisk* d);
