// Where the volume files of an archive go. A multi-volume writer never
// touches directories or devices itself: it creates, closes, removes and
// renames its volumes, and learns block sizes, free space and media events,
// through a file space. The file spaces made here put the volumes into a
// writable directory and wrap each volume file in small proxies that end
// the volume at the configured size or when the disk's free space is used
// up, and that slow writing down to a share of the elapsed time or to a
// byte rate (timed on the monotonic clock, so a clock step changes
// nothing).
//
// Limits: a volume-size limit of 0 or below is refused (0x4000a); a
// positive limit is rounded down to the block size, and a volume is never
// smaller than the writer's minimum (1024 bytes). Speed: 0 or -100 and below
// none, -99 to -1 a percentage of the time spent writing, above 0 bytes per
// second.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/file_writer/volume_format.h"
#include "file/dir.h"
#include "file/file_object.h"

namespace backupmedia {

class ExtendedFileSpace : public virtual file_object {
public:
    ~ExtendedFileSpace() override;
    virtual void BeginMedium() {}
    virtual void EndMedium() {}
    virtual void ReleaseMedium() = 0;
    // A new volume file of at least minimum bytes (the maximum only bounds
    // the minimum); null with the error.
    virtual o_file* CreateVolumeFile(const char16_t* name, int64_t minimum, int64_t maximum) = 0;
    // Closes (destroys) the file; true when the volume ended exactly at the
    // configured volume-size limit, so the next one may follow on the same
    // medium.
    virtual bool CloseVolumeFile(o_file* file) = 0;
    virtual void RemoveVolumeFile(const char16_t* name) = 0;
    virtual void RenameVolumeFile(const char16_t* from, const char16_t* to) = 0;
    // Whether a file of that name is on the medium already: the writer
    // writes a new volume whose name is taken under another name until the
    // new archive is committed. Media that are only ever filled afresh
    // answer false.
    virtual bool VolumeFileExists(const char16_t*) { return false; }
    // The volume header at the start of the file of that name; false when
    // there is none (no such file, a file of another kind, or a medium that
    // cannot be read back). The writer tells by it which files are volumes
    // of the archive it replaces, so that no other file is ever removed.
    virtual bool ReadVolumeHeader(const char16_t*, VolumeHeader&) { return false; }
    // Whether ReadVolumeHeader and VolumeFileNames answer for this medium.
    // Where they cannot (a disc being recorded), the writer takes the files
    // of its names for the older archive's, as it can tell nothing else.
    virtual bool CanReadBack() { return false; }
    // The names of the files on the medium at hand; empty when it cannot
    // tell. Only for finding what a killed run left.
    virtual std::vector<std::u16string> VolumeFileNames() { return {}; }
    virtual uint32_t BlockSize() = 0;
    virtual uint32_t BufferAlignment() { return 1; }
    virtual bool CanPad() { return false; }
    virtual uint32_t PaddingRequest() { return 0; }
    virtual uint32_t ClosingExtra(uint32_t) { return 0; }
    virtual bool RenameAtFinalFlush() { return false; }
    virtual bool KeepNumberedName() { return false; }
    // Default: not supported (0x4000e).
    virtual void EraseMedium();
    // The largest size of the next volume; INT64_MAX when unknown.
    virtual int64_t SpaceForVolume(const char16_t*, bool) { return INT64_MAX; }
};

// The clock of the speed limiters: the monotonic clock, replaceable by the
// tests (null restores it).
class LimiterClock {
public:
    virtual ~LimiterClock() = default;
    virtual int64_t NowNanoseconds() = 0;
    virtual void SleepNanoseconds(int64_t nanoseconds) = 0;
};
void SetLimiterClockForTests(LimiterClock* clock);

// The plain file space over a writable directory (owned: destroyed with the
// file space, and on failure). Null with the error when the limit is 0 or
// below (0x4000a) or nothing can be allocated (0x40006).
std::unique_ptr<ExtendedFileSpace> CreateFileSpace(std::unique_ptr<o_dir> directory,
                                                   int64_t volume_limit, int64_t speed,
                                                   Common::Error* error = nullptr);
// The same over a read/write directory, keeping 512 KiB of the disk's free
// space free (a volume ends where the free space less the reserve ends).
std::unique_ptr<ExtendedFileSpace> CreateFileSpaceWithReserve(std::unique_ptr<rio_dir> directory,
                                                              int64_t volume_limit,
                                                              Common::Error* error = nullptr);

}  // namespace backupmedia
