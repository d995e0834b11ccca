#include "products/tessar/dod_aviza_archive_callback.h"

#include <string>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "processor/errors_runtime.h"
#include "processor/nls/error_format.h"
#include "processor/nls/message_format.h"
#include "products/imager/dagui/fxq_da_pending_dialog.h"
#include "products/tessar/dod_aviza_app.h"

namespace {

FXString Message(uint32_t n, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(n);
    return FXString(text && *text ? text : fallback);
}

struct Question {
    DodAvizaArchiveCallBack* self;
    FXQorvaneApp* app;
    uint32_t volume;
    Common::Error reason;
    bool retry = false;
};

// Serves the events already queued, a bounded number of passes, so that a
// chore that re-posts itself can never keep the question here.
void DrainEvents(FXApp* app) {
    for (int i = 0; i < 64 && app->peekEvent(); ++i) app->runOneEvent();
}

int32_t Ask(void* p) {
    auto* q = static_cast<Question*>(p);
    bool information = false;
    FXQMessageBoxParams box;
    box.owner = q->app->getActiveWindow(true);
    // The operation's progress dialog steps aside: the time the user takes
    // to answer counts neither as elapsed nor in the estimate, its own
    // cancel question closes, and the box stands over it.
    auto* da = dynamic_cast<FXQDaApp*>(q->app);
    FXQDaPendingDialog* progress = da ? da->progressDialog() : nullptr;
    if (progress) {
        progress->pauseTiming();
        progress->closeQuestion();
        box.owner = progress;
    }
    box.text = q->self->questionText(q->volume, q->reason, information);
    box.style = information ? FXQBoxStyle::Information : FXQBoxStyle::Error;
    box.buttons = FXQBoxButton::Retry | FXQBoxButton::Cancel;
    q->retry = FXQMessageBox::run(box) == FXQBoxButton::Retry;
    if (!q->retry)
        if (auto* app = dynamic_cast<DodAvizaApp*>(q->app)) app->setVolumeRequestCancelled();
    if (progress && da->progressDialog() == progress) progress->resumeTiming();
    DrainEvents(q->app);
    return 1;
}

}  // namespace

FXString DodAvizaArchiveCallBack::errorText(const Common::Error& error) {
    return FXString(Processor::StandardErrorText(error.Code()));
}

FXString DodAvizaArchiveCallBack::questionText(uint32_t volume, const Common::Error& reason,
                                               bool& information) {
    information = reason.Code() == Processor::Err::NotFound;
    if (information)
        return Message(4031,
                       u"Press <bold>Retry</bold> when ready or press <bold>Cancel</bold> "
                       u"to cancel the operation.");
    // The text can carry a path: it never becomes mark-up.
    FXString text(Processor::ProtectMarkup(errorText(reason).str()));
    if (reason.Code() != Processor::Err::Busy) {
        FXString more = Message(4035,
                                u"\nA possible reason may be poor media quality.\n\nPlease "
                                u"press <bold>Retry</bold> to continue with Volume {0} or "
                                u"press <bold>Cancel</bold> to cancel the operation.");
        const std::string number = std::to_string(volume);
        icu::UnicodeString body = more.str();
        body.findAndReplace(icu::UnicodeString(u"{0}"), icu::UnicodeString::fromUTF8(number));
        text.appendString(FXString(body));
    }
    return text;
}

Common::Error DodAvizaArchiveCallBack::RequestVolume(uint32_t volume, const Common::Error& reason) {
    Question q{this, app_, volume, reason};
    app_->serialize(&Ask, &q);
    if (q.retry) return Common::Error();
    return Common::MakeErrorRecord(kCancelPlace, Processor::Err::Cancelled);
}
