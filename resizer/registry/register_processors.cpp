/*
 * Groups the registration calls of the single processors into two sets that a program runs before
 * it opens volumes. Both sets enter the whole-volume processor, so they can be used alone or
 * together.
 */
#include "resizer/registry/register_processors.h"

#include <atomic>

#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/fat/fs_fat.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/hpfs/hpfs_processor.h"
#include "resizer/jfs/jfs_processor.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/reiser4/reiser4_processor.h"
#include "resizer/reiserfs/reiserfs_processor.h"
#include "resizer/swap/linux_swap_processor.h"
#include "resizer/xfs/xfs_processor.h"

namespace resizer {

namespace {
std::atomic<bool> g_registered{false};
}  // namespace

void RegisterProcessors() {
    // A volume without a file system is imaged and restored by the
    // whole-volume processor: every program that restores needs it.
    RegisterNoFSProcessor();
    RegisterFATProcessors();
    RegisterNTFSProcessor();
    RegisterExt2fsProcessor();
    RegisterExt3fsProcessor();
    RegisterReiserFSProcessor();
    RegisterHPFSProcessor();
    RegisterLinuxSwapProcessor();
    // Stored last with release order, so a thread that reads true through ProcessorsRegistered
    // also sees the table entries made above.
    g_registered.store(true, std::memory_order_release);
}

// Leaves g_registered alone: after this set by itself, ProcessorsRegistered still answers false.
void RegisterLinuxProcessors() {
    RegisterNoFSProcessor();
    RegisterJFSProcessor();
    RegisterXFSProcessor();
    RegisterReiser4Processor();
}

bool ProcessorsRegistered() {
    return g_registered.load(std::memory_order_acquire);
}

}  // namespace resizer
