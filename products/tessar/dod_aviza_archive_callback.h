// The imaging program's answer when a multi-volume archive misses a volume
// or cannot read one: a Retry/Cancel question on the GUI thread. Cancel
// also makes the application's cancel query answer true for the rest of
// the run, so the operation that asked ends.
#pragma once

#include <cstdint>

#include "backup/callback.h"
#include "processor/error.h"
#include "toolkit/fx_string.h"

class FXQorvaneApp;

class DodAvizaArchiveCallBack : public MultiFileArchiveCallBack {
public:
    // The place code of the cancel answer.
    static constexpr uint64_t kCancelPlace = 0xae9e78e542c9f159ull;

    explicit DodAvizaArchiveCallBack(FXQorvaneApp* app) : app_(app) {}
    ~DodAvizaArchiveCallBack() override = default;

    // From any thread: asks on the GUI thread; an empty error to retry the
    // volume, the cancel error (0x4000f) otherwise.
    Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) override;
    // The standard text of the error's number.
    virtual FXString errorText(const Common::Error& error);

    // The question's mark-up for that volume and reason (outside text
    // protected), and whether it is of the information kind.
    FXString questionText(uint32_t volume, const Common::Error& reason, bool& information);

private:
    FXQorvaneApp* app_;
};
