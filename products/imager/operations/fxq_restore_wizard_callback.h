// FXQRestoreWizardCallback: the restore wizard's callback. It answers two
// questions of a running restore itself: a volume that cannot be locked
// (finishing after a reboot is possible only when the archive stays
// readable then, that is when it lies on an MBR disk), and how an error is
// reported. Everything else goes the way of FXQDaCallback.
//
// Rules:
// - Outside text (the layer's error text) goes into the message's mark-up
//   only as a protected run.
// - After the user cancelled, an error is passed on without a message.
// - Every error is passed on to the forwarding operation, whatever was
//   answered.
#pragma once

#include <cstdint>
#include <functional>

#include "products/imager/operations/fxq_da_callback.h"

// Message numbers of the callback.
namespace RestoreCallbackMsg {
constexpr uint32_t GptDetails = 1312;
constexpr uint32_t Gpt = 1313;
constexpr uint32_t DynamicDetails = 1314;
constexpr uint32_t Dynamic = 1315;
constexpr uint32_t UnknownDetails = 1316;
constexpr uint32_t Unknown = 1317;
constexpr uint32_t PartitionErrorDetails = 1439;
constexpr uint32_t PartitionError = 1440;
constexpr uint32_t ReadArchiveDetails = 3358;
constexpr uint32_t ReadArchive = 3359;
constexpr uint32_t WriteDiskDetails = 3360;
constexpr uint32_t WriteDisk = 3361;
}  // namespace RestoreCallbackMsg

// The partitioning value (vol_unsup_ps) of the disk that holds the archive.
constexpr uint32_t kArchiveOnMbr = 0;
constexpr uint32_t kArchiveOnDynamic = 66;
constexpr uint32_t kArchiveOnGpt = 238;

// The answers of the lock question.
constexpr int32_t kLockCancel = 1;
constexpr int32_t kLockAfterReboot = 4;

class FXQRestoreWizardCallback : public FXQDaCallback {
public:
    // archivePartitioning: the dialog's test of the folder that holds the
    // selected archive (its disk's vol_unsup_ps value).
    FXQRestoreWizardCallback(FXQDaApp* app, std::function<uint32_t()> archivePartitioning);
    ~FXQRestoreWizardCallback() override;

    int32_t PartitionBusy(uintptr_t context, uint32_t reason,
                          const Processor::String& description) override;
    void CommandError(void* context, void* holder, uint32_t param_id, Common::Error error,
                      uint8_t detail) override;

private:
    std::function<uint32_t()> archivePartitioning_;
};
