/*
 * Hands each file-system request to the processors held in one process-wide atomic slot.
 */
#include "fdisk/ver2/fs_processors.h"

#include <atomic>

#include "fdisk/ver2/errors.h"

namespace Fdisk {

namespace {

std::atomic<FileSystemProcessors*> g_processors{nullptr};

}  // namespace

FileSystemProcessors* SetFileSystemProcessors(FileSystemProcessors* processors) {
    return g_processors.exchange(processors);
}

Common::Error RunFileSystemRequest(uint32_t request, PartitionParameters& partition,
                                   const CreationParameters* creation) {
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread exchanges the slot in between.
    FileSystemProcessors* processors = g_processors.load();
    if (!processors) return Common::Error(COMMON_HERE, Err::NotSupported);
    return processors->Run(request, partition, creation);
}

}  // namespace Fdisk
