// The two routines of a file-level backup's directory snapshot: the top of
// a partition's file system above a folder, and the partition's file system
// opened as the snapshot of that partition.
//
// Stand-in: this machine has no snapshot driver, so a partition's snapshot
// is its live file system: read through the built-in driver of the volume
// table, or, when the kernel has the partition mounted, through that mount
// (a driver of ours over the device would miss what the kernel has not yet
// written, and back up stale bytes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "file/dir.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_find_dir.h"

namespace DaProcessor {

// What the snapshot of a backup keeps: the callback told around each
// mount (may be empty) and the directories mounted, by holder id.
struct SnapshotContext {
    Processor::AutoRef<CallbackHandler> callback;
    std::map<uint32_t, std::unique_ptr<i_dir>> mounted;
};

// FindVolumeTop (directory, holder id) is the administration layer's
// (processor/diskadm/da_find_dir.h): the parent is taken while "find_dir"
// finds it on the same holder.
using DaProcessor::FindVolumeTop;

// The holder's file system as the snapshot of the partition, kept in the
// context (which owns it); the callback hears (holder id, 1) before and
// (holder id, 0) after the mount. None: when report is set, the warning
// "Failed to snapshot partition with ID: {0} containing path '{1}' being
// backed up." is traced with the id and the path.
i_dir* MountSnapshotVolume(SnapshotContext& context, uint32_t holder_id, const std::u16string& path,
                           bool report);

// Traces that warning for the holder and the path.
void TraceNoSnapshot(uint32_t holder_id, const std::u16string& path);

}  // namespace DaProcessor
