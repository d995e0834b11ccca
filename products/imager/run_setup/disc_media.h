// The media of the CD/DVD recorder locations: a backup onto a recorder
// writes through the CD/DVD library's multi-volume disc writer, one volume
// per disc session, and an append continues the archive on its last disc.
#pragma once

#include "processor/backup/archive_location.h"

namespace RunSetup {

class DiscMedia : public DaProcessor::CdMediaFactory {
public:
    std::unique_ptr<o_file> CreateWriter(const backupmedia::DeviceRecord& record,
                                         const Processor::String& name,
                                         std::unique_ptr<MultiFileArchiveCallBack> write,
                                         bool silent, Common::Error& error) override;
    std::unique_ptr<o_file> CreateAppender(const backupmedia::DeviceRecord& record,
                                           const Processor::String& name,
                                           std::unique_ptr<MultiFileArchiveCallBack> read,
                                           std::unique_ptr<MultiFileArchiveCallBack> write,
                                           bool silent, Common::Error& error) override;
};

}  // namespace RunSetup
