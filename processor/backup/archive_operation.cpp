#include "processor/backup/archive_operation.h"

#include "processor/backup/backup_callback.h"

namespace DaProcessor {

ArchiveOperationImpl::~ArchiveOperationImpl() = default;

bool ArchiveOperationImpl::Prepare(const Processor::AutoRef<Processor::Progress>& progress) {
    // The plan's archive section reads from this operation's archive, not
    // from whichever archive computer the model holds first.
    BindArchive(int32_t(uint32_t(Archive().ArchiveComputer())));
    const bool prepared = OperationImpl::Prepare(progress);
    Archive().ReselectComputer();
    return prepared;
}

uint32_t ArchiveOperationImpl::Perform(const Processor::AutoRef<Processor::Progress>& progress) {
    const auto step = [&]() -> uint32_t {
        prompts_.ResetVolume();
        if (IsFileLevel()) return RunFileLevel(progress);
        return OperationImpl::Perform(progress);
    };
    Processor::AutoRef<Commit> commit = CurrentCommit();
    if (!commit) return step();
    return Tessarin::RunWithCallback(commit, GetQuietMode() == 1, DescriptionText(), &Archive(),
                                     step);
}

void ArchiveOperationImpl::Complete() {
    // A file-level run made the commit too (its progress goes there): it is
    // detached in both cases, or it would go on answering the layer's hooks.
    OperationImpl::Complete();
    if (!Archive().KeepOpen()) Archive().Close();
}

int32_t ArchiveOperationImpl::Describe(Processor::String& text) {
    text = DescriptionText();
    return 1;
}

}  // namespace DaProcessor
