// The Flitback installer: from the sector image of a disk it restores onto
// the local disks the boot code, the partition entries and boot areas of
// the image's partitions, and through the copy-on-read disk the files that
// Windows needs to start; then it edits the restored system offline (the
// boot-time restore driver with its parameters, the network service,
// kernel paging off, the page file gone, boot.ini trimmed) and leaves the
// bitmap of restored clusters in "\bitmap.qnv".
//
// Driver images that are placeholders (driver_placeholder.h) end the
// installation with 30 before anything is read from the image or written.
//
// Each step checks before it writes and a failure ends the installation
// with its code; what was written before stays. In particular:
// - a failed copy of the image disk's boot code onto the first local disk
//   stops with 8 before any partition entry is made on the old table;
// - the partition holding the archive and the protected partitions are
//   never deleted: an image partition over one is not restored (its value
//   0), and the installation stops with 11 when it is the system or the
//   boot volume;
// - "Volume%u" holds 0 for a partition whose boot area was not restored;
// - failures on further disks are reported and the run goes on; it then
//   ends with the first such code instead of success.
//
// The system volume (the loader's) may be a partition of its own beside
// the boot volume (Windows) on the same image disk: it is then restored
// whole (loader_volume.h), its boot.ini trimmed there, and the copy-on-read
// disk, the offline edits and the bitmap file serve the boot volume alone.
// A loader on another image disk is refused with 14 before anything is
// written.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/string.h"
#include "recovery/flitback/boot_volume_edit.h"

namespace resizer {
class BackupImageReader;
}

namespace Flitback {

namespace InstallResult {
constexpr uint32_t kOk = 0;
constexpr uint32_t kNoMemory = 3;
constexpr uint32_t kNoSystemVolume = 4;
constexpr uint32_t kNoBootVolume = 5;
constexpr uint32_t kFurtherDiskMissing = 5;
constexpr uint32_t kNoWindowsDirectory = 6;
constexpr uint32_t kNoVolumeList = 7;
constexpr uint32_t kNoDestination = 8;
constexpr uint32_t kNoSystemParameters = 10;
constexpr uint32_t kBootArea = 11;
constexpr uint32_t kNoBootParameters = 12;
constexpr uint32_t kSystemVolume = 14;
constexpr uint32_t kBootVolume = 15;
constexpr uint32_t kNoSourceDisk = 19;
constexpr uint32_t kFurtherDiskList = 27;
constexpr uint32_t kFurtherBootArea = 28;
constexpr uint32_t kFurtherMbr = 29;
constexpr uint32_t kPlaceholderDriver = EditResult::kPlaceholderDriver;
}  // namespace InstallResult

struct InstallRequest {
    resizer::BackupImageReader* reader = nullptr;
    da_value image_computer = 0;  // the computer the archive is attached as
    Processor::String image_name;
    DriverImages drivers;
    MemoryBlock file_list;  // "winfile.lst"
    uint32_t archive_holder = 0;
    // The machine's computer, which holds the archive's partition and the
    // destination disks (0: the layer's local computer).
    da_value machine = 0;
    std::vector<int32_t> selection;      // archive indexes; empty: all
    std::vector<da_value> destinations;  // local disks; empty: by BIOS number
    bool remote_image = false;
    std::function<void(uint32_t percent)> progress;
    std::function<void(const Processor::String& text, uint32_t code)> error;
};

// The message of a failure code (the first meaning of a code that has two).
Processor::String InstallErrorText(uint32_t code);

uint32_t InstallFlitback(const InstallRequest& request);

}  // namespace Flitback
