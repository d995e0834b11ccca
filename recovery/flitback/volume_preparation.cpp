#include "recovery/flitback/volume_preparation.h"

#include <memory>

#include "file/dir.h"
#include "recovery/flitback/boot_area.h"
#include "recovery/flitback/boot_ini.h"
#include "recovery/flitback/disk_biw.h"
#include "recovery/flitback/read_pass.h"

namespace Flitback {

uint32_t PrepareRestoredVolume(const VolumePreparation& p, DriverChoice* choice) {
    if (!p.stream || !p.target || p.volume.sectorsPerBlock == 0)
        return PrepareResult::kSystemVolume;
    std::unique_ptr<disk_biw> disk;
    try {
        disk = std::make_unique<disk_biw>(p.stream, p.target, p.volume.sectorsPerBlock,
                                          p.target_first, RestoredPrefix(p.volume));
    } catch (const Common::Error&) {
        // The volume does not fit the destination or the bitmap file.
        return PrepareResult::kSystemVolume;
    }
    BootFileRequest request;
    request.disk = disk.get();
    request.windows_directory = p.edit.windows_directory;
    request.pass = 1;
    if (ReadBootFiles(request, false, p.winload).kind != BootFilesResult::kOk)
        return PrepareResult::kSystemVolume;
    if (p.progress) p.progress(35);
    request.pass = 2;
    request.file_list = static_cast<const uint8_t*>(p.file_list.data);
    request.file_list_size = p.file_list.size;
    if (ReadBootFiles(request, false, p.winload).kind != BootFilesResult::kOk)
        return PrepareResult::kBootVolume;
    if (p.progress) p.progress(60);

    disk->SetPassThrough(true);
    {
        std::unique_ptr<rio_dir> root = OpenFileSystem(disk.get(), 0, disk->SectorCount());
        if (!root) return PrepareResult::kMount;
        BootVolumeEdit edit = p.edit;
        edit.target_partition_start = p.target_first;
        edit.cluster_sectors = p.volume.sectorsPerBlock;
        if (uint32_t code = EditBootVolume(root.get(), edit, choice, p.progress)) return code;
        if (p.edit_boot_ini) {
            std::unique_ptr<ri_file> ini(root->OpenFile(u"boot.ini", false));
            root->ResetError();
            if (!ini) return PrepareResult::kNoBootIni;
            ini.reset();
            if (ModifyBootIniForFlitback(root.get(), u"boot.ini") != BootIniResult::kOk)
                return PrepareResult::kBootIniEdit;
        }
    }
    return WriteBitmapFileTwice(*disk);
}

}  // namespace Flitback
