// The volume files of an archive that lie together in one folder (the
// root of one disc) are checked before a restore writes: a volume missing
// between those that are there, a file under a volume's name that is not
// that volume of this archive, or a volume shorter than the archive's size
// table says, would stop the copy halfway, after it had begun to write. Volumes before the first
// one present are on other discs and are asked for while the restore reads; the last volume is the
// one the archive was opened by.
#pragma once

#include <cstdint>
#include <string>

class rio_dir;

namespace backupmedia {
class MultiFileArchiveReader;
}

namespace Kestrel {

struct VolumeSetCheck {
    enum class Fault { None, Missing, Foreign, Short };
    Fault fault = Fault::None;
    uint32_t volume = 0;  // the volume's number, from 1
    std::u16string file;  // the name it is looked for by
    bool ok() const { return fault == Fault::None; }
};

// The first fault of the volumes in folder that the opened reader expects
// there, or none.
VolumeSetCheck CheckVolumeSet(rio_dir& folder, const backupmedia::MultiFileArchiveReader& reader);

}  // namespace Kestrel
