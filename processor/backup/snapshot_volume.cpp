/*
 * Turns a holder id into an open directory and lends the caller a raw pointer to it, while the
 * context's map keeps the object alive. A failed open travels up as null, which ends in an
 * optional warning and a null result.
 */
#include "processor/backup/snapshot_volume.h"

#include "file/filesys/probe/driver_probe.h"
#include "file/posix_dir.h"
#include "processor/string.h"
#include "processor/trace_message.h"
#include "processor/variant.h"
#include "storage/holder_finders.h"
#include "storage/holder_of_device.h"
#include "storage/volume_local_dir.h"

namespace DaProcessor {

namespace {

constexpr int32_t kWarningLevel = 3;
constexpr uint32_t kTraceModule = 11;

const char16_t kNoSnapshot[] =
    u"Failed to snapshot partition with ID: {0} containing path '{1}' being backed up.\nBackup "
    u"operation will not snapshot that path.";

// The id itself is carried in the pointer argument, so a callback must convert it back and not
// dereference it.
void Tell(SnapshotContext& context, uint32_t holder_id, bool before) {
    if (context.callback)
        context.callback->DiskFlagNotice(reinterpret_cast<void*>(uintptr_t(holder_id)), before);
}

i_dir* OpenVolume(uint32_t holder_id) {
    holder* h = find_holder_by_id(holder_id);
    if (!h) return nullptr;
    const std::string mounted = kernel_mount_point_of_holder(h);
    if (!mounted.empty()) return new posix_dir(mounted);
    // The option value 1 of the volume lookup.
    return GetVolumeLocalDir(FileSys::kAnyDriverOpener, holder_id, true);
}

}  // namespace

i_dir* MountSnapshotVolume(SnapshotContext& context, uint32_t holder_id, const std::u16string& path,
                           bool report) {
    Tell(context, holder_id, true);
    std::unique_ptr<i_dir> directory(OpenVolume(holder_id));
    // Sent before the result is checked, so a failed open gets its closing notice too.
    Tell(context, holder_id, false);
    if (directory) {
        // Taken before the move empties the owner. Mounting the same id again destroys the earlier
        // directory, and pointers returned for it dangle.
        i_dir* kept = directory.get();
        context.mounted[holder_id] = std::move(directory);
        return kept;
    }
    if (report) TraceNoSnapshot(holder_id, path);
    return nullptr;
}

void TraceNoSnapshot(uint32_t holder_id, const std::u16string& path) {
    Processor::Variant args[] = {Processor::Variant::FromULong(holder_id),
                                 Processor::Variant::FromString(Processor::String(path.c_str()))};
    // The 2 is the length of args, whose order matches {0} and {1}.
    Processor::TraceMessage(kWarningLevel, kTraceModule, 0, Processor::String(kNoSnapshot), args,
                            2);
}

}  // namespace DaProcessor
