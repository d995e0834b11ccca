// Reading the stored data of one entry: the records after its file record,
// offered to the file layer as element streams, and one stored file as a
// plain input stream.
#pragma once

#include <memory>

#include "archive/header.h"
#include "file/file_backup.h"

namespace Archive {

// The data records of one entry; a structural record (kind 100 or more)
// ends them.
class DataReader final : public file_backup_reader {
public:
    explicit DataReader(ReaderImpl2* reader) : reader_(reader) {}
    // A view of the record, owned by the caller; valid until the next call.
    i_file* NextElement(uint8_t& kind) override;

private:
    ReaderImpl2* reader_;
};

// Opens the main data of a stored file (its first plain-data record, or
// its first backup-stream record read as data). The item's data must start
// with a file record (0x4000d otherwise). Null with error set on failure.
std::unique_ptr<i_file> OpenStoredFile(ri_file* archive, const Header::Item& item,
                                       Common::Error& error);

}  // namespace Archive
