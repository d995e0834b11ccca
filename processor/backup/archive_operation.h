// The operation side shared by the backup, restore and check operations: a
// disk-administration operation that works on one archive state. After the
// prepare step the archive computer is selected again (the replayed plan
// may have selected another); a file-level archive runs the file-level
// process instead of the commit; at the end the commit is detached and the
// archive closed unless the script said it stays open. The run holds a
// BackupCallback in front of its commit; the operation's questions go to
// its question handler (none: the operations decide without asking).
#pragma once

#include <cstdint>

#include "processor/backup/archive_prompts.h"
#include "processor/backup/archive_state.h"
#include "processor/diskadm/da_operation.h"
#include "processor/messenger.h"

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
    // Whether the run is the file-level process rather than the commit.
    virtual bool IsFileLevel() { return Archive().ArchiveKind() == kFileLevelArchive; }

    // Who shows the operation's questions (none: nobody listens).
    void SetQuestionHandler(const Processor::AutoRef<Processor::Messenger>& handler) {
        prompts_.SetQuestionHandler(handler);
    }
    Processor::AutoRef<Processor::Messenger> QuestionHandler() const {
        return prompts_.QuestionHandler();
    }
    Tessarin::ArchivePrompts& Prompts() { return prompts_; }
    // The writer continues an existing archive (the backup's append).
    virtual bool IsContinuation() { return false; }

protected:
    // The archive this operation works on (the operation itself).
    virtual Tessarin::TsImageArchive& Archive() = 0;
    // The file-level process (the backup and the restore supply it): 0 done.
    virtual uint32_t RunFileLevel(const Processor::AutoRef<Processor::Progress>&) { return 0; }
    // The operation's description.
    virtual Processor::String DescriptionText() { return description_; }

private:
    struct PromptView : Tessarin::ArchivePrompts::Operation {
        explicit PromptView(ArchiveOperationImpl& op) : op(op) {}
        Tessarin::TsImageArchive& PromptArchive() override { return op.Archive(); }
        bool PromptQuiet() override { return op.GetQuietMode() != 0; }
        bool PromptContinuation() override { return op.IsContinuation(); }
        ArchiveOperationImpl& op;
    };

    uint32_t quietMode_ = 0;
    uint8_t flag_ = 0;
    PromptView view_{*this};
    Tessarin::ArchivePrompts prompts_{view_};
};

}  // namespace DaProcessor
