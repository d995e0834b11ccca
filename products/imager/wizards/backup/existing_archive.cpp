#include "products/imager/wizards/backup/existing_archive.h"

#include <memory>

#include "file/dir.h"
#include "processor/backup/archive_location.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/file_archive.h"
#include "processor/error.h"
#include "resizer/backup/image_reader.h"

ExistingArchive ProbeExistingArchive(rio_dir& folder, const Processor::String& path,
                                     const Processor::String& user,
                                     const Processor::String& password) {
    ExistingArchive out;
    const char16_t* rest = path.Buffer();
    std::unique_ptr<rio_dir> parent(folder.OpenPathDirectory(&rest));
    folder.ResetError();
    if (!parent || !rest || !*rest) return out;
    std::unique_ptr<i_dir::iterator> entry(parent->FindEntry(rest));
    parent->ResetError();
    if (!entry || entry->Failed()) return out;
    const uint32_t type = entry->GetType();
    if (type >= FileType::Directory && type != FileType::Unknown) return out;
    out.kind = ExistingArchive::NoArchive;
    out.size = entry->GetSize() > 0 ? uint64_t(entry->GetSize()) : 0;
    out.modifiedMs = entry->GetModificationTime();

    // A location of its own: the backup's stays as the wizard made it.
    Tessarin::TsImageArchive probe;
    probe.SetUserName(user);
    probe.SetUserPassword(password);
    if (!probe.OpenArchiveFile(path, &folder)) return out;
    DaProcessor::ImageStream* location = probe.Location();
    if (!location || !location->Connect(user, password)) return out;
    static const uint8_t kNoPit[16] = {};
    Common::Error error;
    try {
        if (!location->OpenArchiveReader(kNoPit, error)) return out;
        // Unprotected archives take the empty password and nothing else.
        if (resizer::BackupImageReader* reader = location->ImageReader()) {
            out.isProtected = !reader->CheckPassword(nullptr, 0);
            if (auto* list = dynamic_cast<resizer::BackupImageReaderImp*>(reader))
                out.size = list->FileSize();
            out.kind = ExistingArchive::Archive;
        } else if (DaProcessor::FileBackupReader* files = location->FileReader()) {
            out.isProtected = !files->CheckPassword(nullptr, 0);
            out.kind = ExistingArchive::Archive;
        }
    } catch (const Common::Error&) {
        // A damaged trailer: the file is there, but no archive of ours.
        out.kind = ExistingArchive::NoArchive;
        out.isProtected = false;
    }
    probe.Close();
    return out;
}
