// The operation side shared by the backup, restore and check operations: a
// disk-administration operation that works on one archive state. After the
// prepare step the archive computer is selected again (the replayed plan
// may have selected another); a file-level archive runs the file-level
// process instead of the commit; at the end the commit is detached and the
// archive closed unless the script said it stays open.
#pragma once

#include <cstdint>

#include "processor/backup/archive_state.h"
#include "processor/diskadm/da_operation.h"

namespace DaProcessor {

class ArchiveOperationImpl : public OperationImpl {
public:
    ArchiveOperationImpl() = default;
    ~ArchiveOperationImpl() override;

    bool Prepare(const Processor::AutoRef<Processor::Progress>& progress) override;
    uint32_t Perform(const Processor::AutoRef<Processor::Progress>& progress) override;
    void Complete() override;
    int32_t Describe(Processor::String& text) override;

    void SetQuietMode(uint32_t mode) { quietMode_ = mode; }
    uint32_t GetQuietMode() const { return quietMode_; }
    void SetFlag(uint8_t flag) { flag_ = flag; }
    uint8_t GetFlag() const { return flag_; }
    bool IsFileLevel() { return Archive().ArchiveKind() == kFileLevelArchive; }

protected:
    // The archive this operation works on (the operation itself).
    virtual Tessarin::TsImageArchive& Archive() = 0;
    // The file-level process (the backup and the restore supply it): 0 done.
    virtual uint32_t RunFileLevel(const Processor::AutoRef<Processor::Progress>&) { return 0; }
    // The operation's description.
    virtual Processor::String DescriptionText() { return description_; }

private:
    uint32_t quietMode_ = 0;
    uint8_t flag_ = 0;
};

}  // namespace DaProcessor
