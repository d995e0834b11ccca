/*
 * Restores the partition layout of an archived Windows system onto local disks and prepares its
 * loader and Windows volumes there. InstallFlitback checks the image and the first disk before
 * writing, makes that disk's partition entries, then those of further image disks, and handles the
 * volume contents last. What the partition steps achieved is gathered in one BootVolumeEdit, which
 * the Windows volume's preparation receives, so that preparation has to follow them. Failures go
 * through Reporter to the caller's callback; those on further disks set the result without ending
 * the run.
 */
#include "recovery/flitback/install_flitback.h"

#include <algorithm>
#include <memory>

#include "recovery/flitback/driver_placeholder.h"
#include "recovery/flitback/image_volumes.h"
#include "recovery/flitback/loader_volume.h"
#include "recovery/flitback/source_device.h"
#include "recovery/flitback/volume_preparation.h"
#include "recovery/flitback/volume_values.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/backup/volume_info.h"
#include "storage/simple_disk.h"
#include "storage/stddisk.h"

namespace Flitback {

using Processor::String;
namespace R = InstallResult;

namespace {

const char16_t* const kOpenDestination = u"Can't open destination disk on the local computer";
const char16_t* const kBootAreaText = u"Can't restore boot area to the destination disk";
const char16_t* const kListText = u"Can't enumerate volumes in the image";

// Sends codes and percentages to the request's callbacks, either of which may be unset. It keeps a
// reference, so the request has to outlive it.
class Reporter {
public:
    explicit Reporter(const InstallRequest& r) : r_(r) {}
    // Hands the code back, so a caller can report and leave in one statement: return
    // report.Fail(code).
    uint32_t Fail(uint32_t code, const String& text) const {
        if (r_.error) r_.error(text, code);
        return code;
    }
    uint32_t Fail(uint32_t code) const { return Fail(code, InstallErrorText(code)); }
    void Progress(uint32_t percent) const {
        if (r_.progress) r_.progress(percent);
    }

private:
    const InstallRequest& r_;
};

}  // namespace

// The cases are literal numbers while InstallFlitback passes InstallResult constants, so
// renumbering a constant means moving its text here too.
String InstallErrorText(uint32_t code) {
    switch (code) {
        case 3:
            return String(u"No enough memory available");
        case 4:
            return String(u"No system volume found in the image");
        case 5:
            return String(u"No boot volume found in the image");
        case 6:
            return String(u"No Windows directory found on the system volume");
        case 7:
            return String(kListText);
        case 8:
            return String(kOpenDestination);
        case 10:
            return String(u"Can't get system volume parameters");
        case 11:
            return String(kBootAreaText);
        case 12:
            return String(u"Can't get boot volume parameters");
        case 14:
            return String(u"Can't restore system volume to the destination disk");
        case 15:
            return String(u"Can't restore boot volume to the destination disk");
        case 16:
            return String(u"Can't mount file system to the boot volume");
        case 17:
            return String(u"Can't open Registry directory on the boot volume");
        case 18:
            return String(u"Can't open Registry file on the boot volume");
        case 19:
            return String(u"Can't find the disk the source image located at");
        case 20:
            return String(u"Can't get the boot volume device name");
        case 21:
            return String(u"Can't add the block device filter driver to the registry");
        case 22:
            return String(u"Can't disable paging executive on the target system");
        case 23:
            return String(u"Can't open system directory on the boot volume");
        case 24:
            return String(u"Can't write the block device filter driver to the boot volume");
        case 25:
            return String(u"Can't write the bitmap file to the boot volume");
        case 26:
            return String(u"Cannot open BOOT.INI on the partition being restored.");
        case 27:
            return String(u"Cannot modify BOOT.INI on the partition being restored.");
        case 28:
            return String(u"Can't restore partition table to the destination disk");
        case 29:
            return String(kOpenDestination);
        case 30:
            return String(
                u"The Flitback driver files in the program's resources are placeholders: Flitback "
                u"needs the real driver files");
        // Codes without a case, such as 9 or 13, give an empty text; Fail still delivers them to
        // the callback.
        default:
            return String();
    }
}

uint32_t InstallFlitback(const InstallRequest& r) {
    const Reporter report(r);
    // Before anything else: with a placeholder as its boot-start filter the
    // restored Windows would not start.
    if (AnyPlaceholderDriver(r.drivers)) return report.Fail(R::kPlaceholderDriver);
    // Lives until the function returns, by whichever path, so it also covers the image queries
    // made late in the run, after the partition entries exist.
    QueriesOnly queries;
    ImageVolumes image(r.reader, r.image_computer);
    const uint32_t system = image.FindVolume(1);
    if (!system) return report.Fail(R::kNoSystemVolume);
    const uint32_t boot = image.FindVolume(2);
    if (!boot) return report.Fail(R::kNoBootVolume);
    String windows;
    if (!image.GetWindowsDirectory(windows)) return report.Fail(R::kNoWindowsDirectory);
    // A loader of its own partition is restored on the same destination
    // disk as Windows; one on another image disk is refused before the
    // first write.
    const bool own_loader = system != boot;
    if (own_loader && image.DiskNumber(system) != image.DiskNumber(boot))
        return report.Fail(R::kSystemVolume);

    // Read before anything is written: the disk rescans that follow the
    // new entries may renumber the holders.
    const KeptRegion archive = RegionOf(r.machine, r.archive_holder);
    uint32_t source_disk = 0, source_partition = 0;
    // A failed lookup does not end the run here: the result matters only when the archive is not
    // remote, and is tested where the source device is named.
    const bool source_found =
        FindSourcePartition(r.machine, r.archive_holder, source_disk, source_partition);

    std::vector<VolumeEntry> listed;
    if (!image.ListDiskVolumes(listed)) return report.Fail(R::kNoVolumeList);
    listed = ApplySelection(std::move(listed), r.selection);

    // Index 0 means BIOS disk 0x80 when the request lists no destinations, otherwise the first one
    // listed. A read-only disk comes back with id 0 and ends the run.
    const LocalDisk first_disk = FindLocalDisk(r.machine, 0, r.destinations);
    if (!first_disk.id) return report.Fail(R::kNoDestination);
    // A kept partition in the way of the Windows volume ends the run before
    // anything is written.
    if (image.BlockedOn(first_disk, boot, archive) ||
        (own_loader && image.BlockedOn(first_disk, system, archive)))
        return report.Fail(R::kBootArea);
    // The partition entries are made on the image disk's table only: with
    // its boot code not copied, nothing more is written.
    if (r.selection.empty() && !image.CopyMbr(first_disk, system))
        return report.Fail(R::kNoDestination);

    resizer::VolumeInfo system_info, boot_info;
    if (image.GetVolumeInfo(system, system_info).Failed())
        return report.Fail(R::kNoSystemParameters);
    // When one volume is both loader and Windows volume, a single query serves both roles, and its
    // failure counts as one of the system volume.
    if (!own_loader)
        boot_info = system_info;
    else if (image.GetVolumeInfo(boot, boot_info).Failed())
        return report.Fail(R::kNoBootParameters);
    struct Collected {
        uint32_t holder;
        uint64_t first;
    };
    std::vector<Collected> collected = {{boot, image.FirstSector(boot)}};
    // The queried info is not kept. The call makes an unreadable volume end the run before the
    // first partition entry is made.
    for (const VolumeEntry& e : listed) {
        resizer::VolumeInfo v;
        if (image.GetVolumeInfo(e.holder, v).Failed()) return report.Fail(R::kNoBootParameters);
        collected.push_back({e.holder, image.FirstSector(e.holder)});
    }
    // Entries are made in ascending order of their first sector on the image disk. The Windows
    // volume was put in first but takes its place by position: starts of 206848, 2048 and 900000
    // are handled as 2048, 206848, 900000.
    std::stable_sort(collected.begin(), collected.end(),
                     [](const Collected& a, const Collected& b) { return a.first < b.first; });
    std::vector<uint32_t> restored_holders;
    for (const Collected& c : collected) {
        const BootAreaResult done = image.RestoreBootArea(first_disk, c.holder, archive);
        if (done == BootAreaResult::kRestored) {
            restored_holders.push_back(c.holder);
            continue;
        }
        // A failed partition other than the loader's or the Windows volume is reported and passed
        // over; it stays out of restored_holders and does not change the return value.
        report.Fail(R::kBootArea);
        if (c.holder == boot || c.holder == system) return R::kBootArea;
    }
    // Runs parallel to listed, one flag for each entry at the same index, because VolumeParameters
    // takes the two together.
    std::vector<bool> restored;
    for (const VolumeEntry& e : listed)
        restored.push_back(std::find(restored_holders.begin(), restored_holders.end(), e.holder) !=
                           restored_holders.end());
    report.Progress(5);

    BootVolumeEdit edit;
    edit.windows_directory = windows;
    edit.volume_values = VolumeParameters(listed, restored);
    edit.image_name = r.image_name;
    edit.source_image_number = image.ArchiveIndex(boot);
    edit.remote_image = r.remote_image;
    edit.drivers = r.drivers;

    // Further image disks onto the local disks after the first; their
    // failures are reported, the run goes on and ends with the first.
    uint32_t further = 0;
    // Each failure reaches the callback, but only the first code is kept for the return value.
    auto note = [&](uint32_t code, const char16_t* text) {
        report.Fail(code, String(text));
        if (!further) further = code;
    };
    uint32_t k = 0;
    // Image disks numbered below the Windows volume's are not visited. With Windows on image disk
    // 1, number 2 runs with k = 0 and goes to local index 1, which is BIOS disk 0x81 when no
    // destinations are listed. The first number without partitions ends the loop.
    for (uint32_t number = image.DiskNumber(boot) + 1;; ++number) {
        std::vector<VolumeEntry> parts;
        if (!image.ListVolumesOfDiskNumber(number, parts)) {
            note(R::kFurtherDiskList, kListText);
            break;
        }
        if (parts.empty()) break;
        const LocalDisk disk = FindLocalDisk(r.machine, k + 1, r.destinations);
        // A missing local disk still uses up its k, so later image disks keep their pairing: if
        // index 1 is missing, image disk 3 still goes to index 2. No parameter is stored for the
        // skipped disk.
        if (!disk.id) {
            note(R::kFurtherDiskMissing, kOpenDestination);
            ++k;
            continue;
        }
        // One slot per partition of the image disk, 0 meaning not restored. With three partitions
        // of archive indexes 4, 5 and 6 and the second one failing, the table is 4, 0, 6. If the
        // boot code copy fails, all slots stay 0 and the table is stored all the same.
        std::vector<uint32_t> table(parts.size(), 0);
        if (!image.CopyMbr(disk, parts.front().holder)) {
            // The entries would go onto a table the image disk never had.
            note(R::kFurtherMbr, kBootAreaText);
        } else {
            const std::vector<VolumeEntry> chosen = ApplySelection(parts, r.selection);
            // chosen is read by the index of parts, so this relies on ApplySelection keeping
            // length and order; an archive index of 0 marks a partition left out.
            for (size_t i = 0; i < parts.size(); ++i) {
                if (chosen[i].archive_index == 0) continue;
                if (image.RestoreBootArea(disk, parts[i].holder, archive) ==
                    BootAreaResult::kRestored)
                    table[i] = parts[i].archive_index;
                else
                    note(R::kFurtherBootArea, kBootAreaText);
            }
        }
        edit.volume_values.push_back(DiskParameter(k, table));
        ++k;
    }

    report.Progress(10);
    if (r.remote_image) {
        edit.source_device = String();
    } else {
        if (!source_found) return report.Fail(R::kNoSourceDisk);
        const std::optional<String> device = SourceDeviceName(source_disk, source_partition);
        if (!device) return report.Fail(R::kNoSourceDisk);
        edit.source_device = *device;
    }

    // The disk's device as the commits left it.
    const LocalDisk target = FindLocalDisk(r.machine, 0, r.destinations);
    if (!target.device) return report.Fail(R::kSystemVolume);
    const bool nt6 = image.Kind() == WindowsKind::kNt6;
    // Owns what loader.stream points to, so it has to stay alive until EditLoaderBootIni has run
    // near the end.
    std::unique_ptr<resizer::SafeImageStream> loader_stream;
    LoaderVolume loader;
    if (own_loader) {
        loader_stream = image.OpenImageStream(system);
        if (!loader_stream) return report.Fail(R::kSystemVolume);
        loader.stream = &loader_stream->Stream();
        loader.target = target.device;
        loader.target_first = image.FirstSector(system);
        loader.partition_sectors = image.PartitionSectors(system);
        loader.volume = system_info;
        // Windows from NT 6 on boots from the BCD store and has no boot.ini to edit.
        loader.edit_boot_ini = !nt6;
        if (const uint32_t code = RestoreLoaderVolume(loader)) return report.Fail(code);
    }
    std::unique_ptr<Fdisk::SimpleDisk> stream = image.OpenVolumeStream(boot);
    // Without a separate loader partition this volume is the system volume too, hence the
    // different code.
    if (!stream) return report.Fail(own_loader ? R::kBootVolume : R::kSystemVolume);
    VolumePreparation p;
    p.stream = stream.get();
    p.target = target.device;
    p.target_first = image.FirstSector(boot);
    p.volume = boot_info;
    p.edit = edit;
    p.winload = nt6;
    // boot.ini lies on the loader's volume.
    p.edit_boot_ini = !nt6 && !own_loader;
    p.progress = r.progress;
    p.file_list = r.file_list;
    if (const uint32_t code = PrepareRestoredVolume(p)) return report.Fail(code);
    // Comes after the Windows volume's preparation, so a failure there leaves the loader's
    // boot.ini unedited.
    if (loader.edit_boot_ini)
        if (const uint32_t code = EditLoaderBootIni(loader)) return report.Fail(code);
    // Full progress is reported even when a further disk failed; the return value tells the
    // difference, 0 meaning no such failure.
    report.Progress(100);
    return further;
}

}  // namespace Flitback
