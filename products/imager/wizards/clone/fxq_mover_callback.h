// FXQMoverCallback: the callback of a running disk clone or add-disk
// commit. While active it asks itself about a read error on the source
// disk and a write error on the destination (Retry, Ignore, Ignore All,
// Cancel), takes every lock refusal as work for after a restart, and shows
// a device error and stops the commit. Everything else goes the way of
// FXQDaCallback.
//
// Rules:
// - A device error never switches the machine off: the box is shown, the
//   commit is cancelled and returns, so that the wizard can report it and
//   the disks can still be looked at.
// - Every sector the person chose to pass over (Ignore, Ignore All) is
//   counted: a copy that passed a sector is not a good copy, and the old
//   disk must then not be wiped or laid out anew.
// - Outside text (the error's own text) goes into the box only protected.
// - Every error is forwarded, whatever was shown.
#pragma once

#include <atomic>
#include <cstdint>

#include "products/imager/operations/fxq_da_callback.h"

namespace MoverCallbackMsg {
constexpr uint32_t DeviceError = 650;
constexpr uint32_t WriteDestination = 1279;
constexpr uint32_t ReadSource = 1289;
}  // namespace MoverCallbackMsg

class FXQMoverCallback : public FXQDaCallback {
public:
    explicit FXQMoverCallback(FXQDaApp* app);
    ~FXQMoverCallback() override;

    int32_t DiskIoError(uint32_t disk_number, int kind, uint64_t sector, uint32_t tag) override;
    int32_t PartitionBusy(uintptr_t context, uint32_t reason,
                          const Processor::String& description) override;
    void CommandError(void* context, void* holder, uint32_t param_id, Common::Error error,
                      uint8_t detail) override;
    void CommandStarted(uint32_t param_id) override;

    // The commit's disks (the numbers the disk model reports sector errors
    // with).
    void setActive(bool on, uint32_t sourceDisk, uint32_t targetDisk);
    bool active() const { return active_.load(); }
    uint32_t lastError() const { return lastError_.load(); }
    void clearLastError() { lastError_.store(0); }
    // Sectors passed over at the person's answer since the last activation.
    uint32_t ignoredSectors() const { return ignored_.load(); }
    // A device error stopped the commit.
    bool deviceErrorShown() const { return deviceError_.load(); }
    // Commands of the commit it heard start since the last activation: 0
    // while another receiver stood in front of it and answered for it.
    uint32_t commandsHeard() const { return heard_.load(); }

private:
    std::atomic<bool> active_{false};
    std::atomic<uint32_t> sourceDisk_{0};
    std::atomic<uint32_t> targetDisk_{0};
    std::atomic<uint32_t> lastError_{0};
    std::atomic<uint32_t> ignored_{0};
    std::atomic<bool> deviceError_{false};
    std::atomic<uint32_t> heard_{0};
};
