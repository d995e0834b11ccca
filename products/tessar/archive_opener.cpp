/*
 * Turns an archive path into an image reader and hands that to the disk-administration layer.
 * Ownership moves one way: volumes into the image, the image into reader_, then to the layer,
 * leaving computer_ as the handle. Opening anything closes the previous archive first.
 */
#include "products/tessar/archive_opener.h"

#include "backup/file_writer/multi_volume_reader.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/tessar/dod_aviza_archive_callback.h"

bool ArchiveOpener::open(rio_dir* location, const std::u16string& path) {
    Common::Error error;
    std::unique_ptr<backupmedia::MultiFileArchiveReader> volumes =
        backupmedia::CreateMultiFileArchiveReader(
            location, path.c_str(), std::make_unique<DodAvizaArchiveCallBack>(app_), error);
    // Failure also goes through setReader, so the archive opened before is closed too.
    if (!volumes || error.Failed()) return setReader(nullptr);
    std::unique_ptr<resizer::BackupImageReader> image;
    if (resizer::CreateBackupImageReader(std::unique_ptr<ri_file>(volumes.release()), image)
            .Failed())
        image.reset();
    return setReader(std::move(image));
}

bool ArchiveOpener::setReader(std::unique_ptr<resizer::BackupImageReader> reader) {
    close();
    if (!reader) return false;
    reader_ = std::move(reader);
    if (reader_->CheckPassword(reinterpret_cast<const uint8_t*>(""), 0)) return attach();
    // Still true with computer_ at 0: the reader stays held for a later attach.
    return true;
}

bool ArchiveOpener::attach() {
    if (reader_ && computer_ == 0 && da_is_initialized()) {
        // The layer takes the reader over.
        da_set_param(DaParam::kOpenArchive, da_value(uintptr_t(reader_.release())));
        if (da_get_param(DaParam::kComputerArchive))
            computer_ = uint32_t(da_get_param(DaParam::kComputer));
        return true;
    }
    return reader_ != nullptr || computer_ != 0;
}

void ArchiveOpener::close() {
    if (computer_ != 0) {
        // The close request names no computer, so this one is selected first.
        da_set_param(DaParam::kComputer, da_value(computer_));
        da_set_param(DaParam::kCloseComputer, 0);
    } else {
        reader_.reset();
    }
    // Zeroed so that the destructor's close does not repeat the request.
    computer_ = 0;
    reader_.reset();
}
