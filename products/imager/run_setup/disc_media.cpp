/*
 * Opens the output file of a backup onto a recorder, handing the device record, the converted name
 * and the moved callbacks to the CD/DVD library. Both ways give the caller an owned o_file or
 * null, so a new archive and a continued one are handled alike from there on.
 */
#include "products/imager/run_setup/disc_media.h"

#include "backup/cdr_archive_writer.h"
#include "backup/file_writer/cd_archive_appender.h"
#include "processor/errors_runtime.h"

namespace RunSetup {

std::unique_ptr<o_file> DiscMedia::CreateWriter(const backupmedia::DeviceRecord& record,
                                                const Processor::String& name,
                                                std::unique_ptr<MultiFileArchiveCallBack> write,
                                                bool silent, Common::Error& error) {
    std::unique_ptr<o_file> writer =
        backupmedia::CreateCdArchiveWriter(record, name.ToU16(), std::move(write), silent);
    // The writer names no cause of its own: the open is a failed write.
    if (!writer) error = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::WriteError);
    // On success error is left as the caller passed it.
    return writer;
}

std::unique_ptr<o_file> DiscMedia::CreateAppender(const backupmedia::DeviceRecord& record,
                                                  const Processor::String& name,
                                                  std::unique_ptr<MultiFileArchiveCallBack> read,
                                                  std::unique_ptr<MultiFileArchiveCallBack> write,
                                                  bool silent, Common::Error& error) {
    // The library gets the caller's error record itself, so a null result is passed on below
    // without making one here.
    std::unique_ptr<backupmedia::MultiFileArchiveAppender> appender =
        backupmedia::CreateCdArchiveAppender(record, name.ToU16(), std::move(read),
                                             std::move(write), silent, error);
    if (!appender) return nullptr;
    // Handed on through its public reading-and-writing side.
    return std::unique_ptr<o_file>(static_cast<rio_file*>(appender.release()));
}

}  // namespace RunSetup
