#include "products/imager/rescuecd/restore/volume_set_check.h"

#include <memory>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/volume_format.h"
#include "file/dir.h"

namespace Kestrel {

namespace {

enum class Found { Absent, Volume, Other, Short };

// What the folder holds under the name: nothing, volume k of the archive
// (Short when it ends before the payload the size table gives it), or
// something else (another archive's volume, another number, no volume at
// all, a file that does not read).
Found Look(rio_dir& folder, const std::u16string& name, const backupmedia::VolumeHeader& expected,
           uint64_t payload) {
    std::unique_ptr<ri_file> file(folder.OpenFile(name.c_str(), false));
    folder.ResetError();
    if (!file) return Found::Absent;
    uint8_t bytes[backupmedia::kVolumeHeaderSize] = {};
    uint32_t got = 0;
    file->SeekSet(0);
    if (file->Succeeded()) file->Read(bytes, sizeof bytes, got);
    backupmedia::VolumeHeader header;
    if (file->Failed() || !header.Decode(bytes, got)) return Found::Other;
    if (header.magic != expected.magic || header.archive_id != expected.archive_id ||
        header.volume != expected.volume)
        return Found::Other;
    const int64_t size = file->SeekEnd(0);
    if (file->Failed() || size < int64_t(backupmedia::kVolumeHeaderSize)) return Found::Short;
    return uint64_t(size) - backupmedia::kVolumeHeaderSize < payload ? Found::Short : Found::Volume;
}

}  // namespace

VolumeSetCheck CheckVolumeSet(rio_dir& folder, const backupmedia::MultiFileArchiveReader& reader) {
    VolumeSetCheck result;
    const uint32_t count = reader.VolumeCount();
    if (count < 2) return result;
    backupmedia::ArchiveNameGenerator names(reader.Names());
    struct Seen {
        std::u16string name;
        Found found = Found::Absent;
    };
    std::vector<Seen> seen(count - 1);
    uint32_t first = 0;  // the first volume with a file under its name
    for (uint32_t k = 1; k < count; ++k) {
        backupmedia::VolumeHeader expected;
        expected.magic = reader.HeaderMagic();
        expected.archive_id = reader.ArchiveId();
        expected.volume = k;
        // The reader checked the table's sums; volume k's payload is the
        // stretch of the stream it holds.
        const std::vector<uint64_t>& offsets = reader.Offsets();
        const uint64_t payload = k < offsets.size() ? offsets[k] - offsets[k - 1] : 0;
        Seen& s = seen[k - 1];
        s.name = names.Name(k);
        s.found = Look(folder, s.name, expected, payload);
        // The reader takes volume 1 under the base name too.
        if (k == 1 && s.found == Found::Absent &&
            reader.HeaderMagic() == backupmedia::kVolumeMagic) {
            const std::u16string base = names.Name(0);
            const Found as_base = Look(folder, base, expected, payload);
            if (as_base == Found::Volume) s.found = as_base;
        }
        if (s.found != Found::Absent && first == 0) first = k;
    }
    if (first == 0) return result;
    for (uint32_t k = first; k < count; ++k) {
        const Seen& s = seen[k - 1];
        if (s.found == Found::Volume) continue;
        result.fault = s.found == Found::Absent  ? VolumeSetCheck::Fault::Missing
                       : s.found == Found::Short ? VolumeSetCheck::Fault::Short
                                                 : VolumeSetCheck::Fault::Foreign;
        result.volume = k;
        result.file = s.name;
        return result;
    }
    return result;
}

}  // namespace Kestrel
