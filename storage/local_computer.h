// The computer of the storage model that stands for the running machine.
// It starts device discovery, takes the BIOS numbering from the kernel
// command line and low memory, opens the snapshot-control pipe with its
// device-event thread, and makes one block-device disk per discovered whole
// disk on request.
#pragma once

#include <cstdint>

#include "storage/da_computer.h"

// The volume mount manager's services as the local computer calls them; the
// mount manager registers itself while it exists.
class volume_mounter_hook {
public:
    virtual ~volume_mounter_hook() = default;
    // A first lock of the disks before a run of changes.
    virtual void begin() = 0;
    // Releases the mounts of all drive letters.
    virtual void unmount_all() = 0;
    virtual vol_handler* make_volume_handler() = 0;
    // Bit i set when drive letter i (A = 0) has no mount.
    virtual uint32_t free_letter_mask() = 0;
};
void SetVolumeMounterHook(volume_mounter_hook* hook);
volume_mounter_hook* VolumeMounterHook();

class local_computer : public plain_computer {
public:
    // Start-up levels.
    enum : int32_t { kNew = 0, kDiscovered = 3, kEventsRunning = 4 };

    local_computer() = default;
    ~local_computer() override;

    void release() override;
    vol_handler* make_volume_handler() override;
    bool scan_disks(uint32_t options) override;
    bool open(uint32_t options) override;
    bool refresh() override;
    bool disk_count(uint32_t* count) override;
    stddisk* make_disk(uint32_t key) override;
    uint32_t free_letter_mask() override;
    void notify_disks_changed() override;
    void notify_structure_changed() override;
    void notify_disk(uint32_t key) override;
    void notify_disk_range(uint32_t key, uint64_t start, uint64_t count) override;
    void notify_volume(uint32_t key) override;
    void* flush() override;
    void close_devices() override;
    void apply_platform_letters() override;

    static bool DisksLocked();
};

// Makes the local computer and starts it (registered as the local
// computer); null when its start-up fails.
local_computer* StartLocalComputer(uint32_t options);
