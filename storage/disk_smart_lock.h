// The exclusive lock of a disk object ("smart lock"), held for the lifetime
// of the lock object, and the hand-over that a holder of the lock makes to
// the storage model: a value, one status byte of the locked disk and the
// disk it comes from.
//
// Rules:
// - One lock per disk at a time: a second lock of a locked disk is not
//   taken.
// - The lock is taken only when every volume of the disk can be locked for
//   exclusive writing; a refusal (a mounted volume in use) gives back the
//   volume locks taken before it, so that a lock not taken leaves nothing
//   locked.
// - The hand-over happens only under a lock that is held. It goes to the
//   receiver that the layer above installs; without one it is dropped.
#pragma once

#include <cstdint>
#include <vector>

class holder;
class stddisk;

class disk_smart_lock {
public:
    explicit disk_smart_lock(stddisk* disk);
    ~disk_smart_lock();
    disk_smart_lock(const disk_smart_lock&) = delete;
    disk_smart_lock& operator=(const disk_smart_lock&) = delete;

    bool locked() const { return locked_; }
    stddisk* disk() const { return disk_; }

private:
    stddisk* disk_;
    bool locked_ = false;
    std::vector<holder*> taken_;  // the volumes this lock locked
};

// Whether a smart lock holds the disk now.
bool disk_smart_locked(const stddisk* disk);

struct smart_lock_hand_over {
    uint64_t value = 0;
    uint8_t status = 0;       // the locked disk's status byte (its disk flag)
    stddisk* from = nullptr;  // the disk the value comes from
};

using SmartLockReceiver = void (*)(stddisk* locked, const smart_lock_hand_over& h);
// Installs the receiver (null: none); answers the one installed before.
SmartLockReceiver SetSmartLockReceiver(SmartLockReceiver receiver);

// Hands the value and the source disk over for the locked disk, its status
// byte filled in; false (nothing handed) when the lock is not held.
bool hand_over_under_lock(const disk_smart_lock& lock, uint64_t value, stddisk* from);
