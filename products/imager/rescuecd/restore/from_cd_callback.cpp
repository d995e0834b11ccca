#include "products/imager/rescuecd/restore/from_cd_callback.h"

#include <atomic>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/errors_runtime.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_pending_dialog.h"
#include "products/imager/rescuecd/restore/kestrel_texts.h"

namespace Kestrel {

namespace {

std::atomic<uint32_t> gLastRequested{0};
std::atomic<bool> gPromptCancelled{false};

struct Prompt {
    FXQDaApp* app;
    uint32_t volume;
    FXWindow* owner = nullptr;
    FXQPendingDialog* progress = nullptr;
};

// Under the GUI lock: the owner, and the progress window steps aside.
int32_t StepAside(void* p) {
    auto* prompt = static_cast<Prompt*>(p);
    FXQDaApp* app = prompt->app;
    prompt->owner = app->getActiveWindow(true);
    FXQPendingDialog* progress = app->progressDialog();
    if (progress && progress->shown()) {
        progress->pauseTiming();
        progress->closeQuestion();
        prompt->owner = progress;
        prompt->progress = progress;
    }
    return 0;
}

int32_t StepBack(void* p) {
    auto* prompt = static_cast<Prompt*>(p);
    if (prompt->progress && prompt->app->progressDialog() == prompt->progress)
        prompt->progress->resumeTiming();
    return 0;
}

// The box itself runs on the GUI thread (the message box carries a call
// from another thread over): a reader thread that kept the GUI lock
// through it would stop the very loop that shows it.
//
// While the copy runs (the progress window is up) a Cancel stops a copy
// that has begun to write, so it is asked once more: No brings the prompt
// back, and the restore can go on with the disc.
uint32_t AskForVolume(Prompt& prompt) {
    prompt.app->callLocked(&StepAside, &prompt);
    uint32_t pressed = 0;
    for (;;) {
        pressed = uint32_t(ShowMessageBox(prompt.owner, FXQBoxStyle::Information, FXString(),
                                          VolumePromptText(prompt.volume),
                                          FXQBoxButton::Retry | FXQBoxButton::Cancel));
        if (pressed == FXQBoxButton::Retry || !prompt.progress) break;
        constexpr uint32_t kNoIsDefault = 1u << FXQBoxButton::DefaultShift;
        const uint32_t stop = uint32_t(ShowMessageBox(
            prompt.owner, FXQBoxStyle::Confirmation, FXString(), Text(Msg::StopRestore),
            FXQBoxButton::Yes | FXQBoxButton::No | kNoIsDefault));
        if (stop == FXQBoxButton::Yes) break;
    }
    prompt.app->callLocked(&StepBack, &prompt);
    return pressed;
}

class FromCDCallBack : public MultiFileArchiveCallBack {
public:
    explicit FromCDCallBack(FXQDaApp* app) : app_(app) {}

    Common::Error RequestVolume(uint32_t volume, const Common::Error&) override {
        // Once the person has said Cancel, the reader's further tries are
        // not asked about again.
        if (gPromptCancelled)
            return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Cancelled);
        if (gLastRequested.exchange(volume) != volume) return Common::Error();
        Prompt prompt{app_, volume};
        if (app_ && AskForVolume(prompt) == FXQBoxButton::Retry) return Common::Error();
        gPromptCancelled = true;
        return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Cancelled);
    }

private:
    FXQDaApp* app_;
};

}  // namespace

FXString VolumePromptText(uint32_t volume) {
    const AnyValue parts[] = {AnyValue(Text(Msg::InsertVolume)), AnyValue(Text(Msg::PressRetry))};
    const FXString pattern = AnyValue::formatMessage(FXString(u"{0}\n\n{1}"), parts, 2);
    const AnyValue number(volume);
    return AnyValue::formatMessage(pattern, &number, 1);
}

bool VolumePromptCancelled() {
    return gPromptCancelled;
}

void ClearVolumePromptCancelled() {
    gPromptCancelled = false;
}

std::unique_ptr<MultiFileArchiveCallBack> MakeFromCDCallBack(FXQDaApp* app) {
    return std::make_unique<FromCDCallBack>(app);
}

}  // namespace Kestrel
