#include "products/imager/wizards/clone/fxq_mover_callback.h"

#include <cstdio>
#include <string>

#include "processor/backup/archive_prompts.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/message_format.h"
#include "products/imager/dagui/fxq_da_app.h"

using Processor::DaTextRecord;
using Processor::String;
using Tessarin::PromptText;
namespace Answer = DaProcessor::Answer;

namespace {
// The box kinds of a record's flags.
constexpr uint32_t kErrorBox = 1;
// Errors of a file-system check are its findings, not a failed device.
constexpr uint32_t kCheckCommand = DaParam::kCheck;
// A lock the disk refuses now is taken at the next start.
constexpr int32_t kAfterRestart = 4;
}  // namespace

FXQMoverCallback::FXQMoverCallback(FXQDaApp* app) : FXQDaCallback(app) {}

FXQMoverCallback::~FXQMoverCallback() = default;

void FXQMoverCallback::setActive(bool on, uint32_t sourceDisk, uint32_t targetDisk) {
    sourceDisk_.store(sourceDisk);
    targetDisk_.store(targetDisk);
    if (on) {
        ignored_.store(0);
        deviceError_.store(false);
        heard_.store(0);
    }
    active_.store(on);
}

int32_t FXQMoverCallback::DiskIoError(uint32_t disk, int kind, uint64_t sector, uint32_t tag) {
    String text;
    if (active_.load() && kind == DaProcessor::IoKind::kRead && disk == sourceDisk_.load()) {
        text = PromptText(MoverCallbackMsg::ReadSource,
                          u"Failed to read from the sector {0} of the Source disk");
    } else if (active_.load() && kind == DaProcessor::IoKind::kWrite &&
               disk == targetDisk_.load()) {
        text = PromptText(MoverCallbackMsg::WriteDestination,
                          u"Failed to write to the sector {0} of the Destination disk");
    } else {
        return FXQDaCallback::DiskIoError(disk, kind, sector, tag);
    }
    DaTextRecord record;
    // Digits alone: a sector number is read back, never grouped.
    record.text = Processor::FormatMessage(
        text, Processor::Variant::FromText(std::to_string(sector).c_str()));
    record.flags = kErrorBox | Processor::Answer::Retry | Processor::Answer::Ignore |
                   Processor::Answer::IgnoreAll | Processor::Answer::Cancel;
    switch (showMessage(record)) {
        case Processor::Answer::Retry:
            return Answer::kRetry;
        case Processor::Answer::Ignore:
            ignored_.fetch_add(1);
            return Answer::kIgnore;
        case Processor::Answer::IgnoreAll:
            ignored_.fetch_add(1);
            return Answer::kIgnoreAll;
        default:
            return Answer::kCancel;
    }
}

void FXQMoverCallback::CommandStarted(uint32_t param_id) {
    heard_.fetch_add(1);
    FXQDaCallback::CommandStarted(param_id);
}

int32_t FXQMoverCallback::PartitionBusy(uintptr_t, uint32_t, const String&) {
    return kAfterRestart;
}

void FXQMoverCallback::CommandError(void* context, void* holder, uint32_t param_id,
                                    Common::Error error, uint8_t detail) {
    if (param_id != kCheckCommand) {
        if (!active_.load()) {
            lastError_.store(error.Code());
        } else if (!deviceError_.exchange(true)) {
            String errorText;
            DaProcessor::ErrorText(errorText, error);
            DaTextRecord record;
            record.code = error.Code();
            char number[16];
            std::snprintf(number, sizeof number, "0x%X", error.Code());
            record.text = Processor::FormatMessageText3(
                PromptText(MoverCallbackMsg::DeviceError,
                           u"A device error was found. The program cannot continue and has "
                           u"stopped the operation.\n\nError number: {0}\nError description: "
                           u"{1}\n\nThe disks were left as the operation reached them. Please "
                           u"check the disks and their cables, then contact the support of "
                           u"Qorvane Tessarin."),
                Processor::Variant::FromText(number),
                Processor::Variant::FromString(Processor::ProtectMarkup(errorText)));
            record.flags = kErrorBox;
            showMessage(record);
            // Stopped through its cancel, the commit returns and the
            // wizard reports it.
            if (FXQDaApp* a = app())
                if (Processor::AutoRef<DaProcessor::Commit> commit = a->getCommit())
                    commit->Cancel();
        }
    }
    FXQDaCallback::CommandError(context, holder, param_id, error, detail);
}
