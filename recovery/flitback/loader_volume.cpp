#include "recovery/flitback/loader_volume.h"

#include <memory>
#include <vector>

#include "file/dir.h"
#include "processor/byte_order.h"
#include "recovery/flitback/boot_area.h"
#include "recovery/flitback/boot_ini.h"
#include "recovery/flitback/read_pass.h"
#include "resizer/backup/sequential_stream.h"
#include "storage/simple_disk.h"

namespace Flitback {

namespace {

// The volume's sectors on the destination: the partition's, or the
// stream's when none is known.
uint64_t VolumeSectors(const LoaderVolume& v) {
    return v.partition_sectors ? v.partition_sectors : v.stream->SectorCount();
}

}  // namespace

uint32_t RestoreLoaderVolume(const LoaderVolume& v) {
    if (!v.stream || !v.target) return LoaderResult::kNotRestored;
    const uint64_t sectors = v.stream->SectorCount();
    const uint64_t partition = VolumeSectors(v);
    // The stream must not reach past the partition it is restored into.
    if (sectors == 0 || sectors > partition || v.target_first >= v.target->SectorCount() ||
        partition > v.target->SectorCount() - v.target_first)
        return LoaderResult::kNotRestored;
    try {
        v.stream->CopyTo(*v.target, v.target_first, sectors, nullptr, {}, 1);
    } catch (const Common::Error&) {
        return LoaderResult::kNotRestored;
    }
    // The copy put the image's boot sector back over the geometry.
    if (CopyBootArea(v.volume, v.stream, v.target, v.target_first).Failed())
        return LoaderResult::kNotRestored;
    if (v.volume.type == resizer::kFsNTFS) {
        // The backup lies at the sector the boot sector counts as the
        // volume's size, normally the partition's last.
        std::vector<uint8_t> boot(v.target->SectorSize());
        if (boot.size() < 0x30 ||
            v.target->IoOp(Fdisk::SimpleDisk::kRead, v.target_first, boot.data(), 1).Failed())
            return LoaderResult::kNotRestored;
        const uint64_t backup = Processor::Bytes::GetLe64(boot.data() + 0x28);
        if (backup < partition &&
            v.target->IoOp(Fdisk::SimpleDisk::kWrite, v.target_first + backup, boot.data(), 1)
                .Failed())
            return LoaderResult::kNotRestored;
    }
    return 0;
}

uint32_t EditLoaderBootIni(const LoaderVolume& v) {
    if (!v.stream || !v.target) return LoaderResult::kNoBootIni;
    std::unique_ptr<rio_dir> root = OpenFileSystem(v.target, v.target_first, VolumeSectors(v));
    if (!root) return LoaderResult::kNoBootIni;
    std::unique_ptr<ri_file> ini(root->OpenFile(u"boot.ini", false));
    root->ResetError();
    if (!ini) return LoaderResult::kNoBootIni;
    ini.reset();
    if (ModifyBootIniForFlitback(root.get(), u"boot.ini") != BootIniResult::kOk)
        return LoaderResult::kBootIniEdit;
    return 0;
}

}  // namespace Flitback
