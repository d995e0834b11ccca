#include "fox_supp/fxq_pending_dialog.h"

#include <optional>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "graphics/event_queue.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_switcher.h"

namespace {

using D = FXQPendingDialog;

const FXMapEntry kPendingDialogMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, D, onKeyPress),
    FXMAPFUNC(MsgClose, 0, D, onClose),
    FXMAPFUNC(MsgCommand, D::ClosePressed, D, onClose),
    FXMAPFUNC(MsgCommand, D::CancelPressed, D, onCmdCancel),
    FXMAPFUNC(MsgCommand, D::Message, D, onCmdMessage),
    FXMAPFUNC(MsgCommand, D::StepProgress, D, onCmdValue),
    FXMAPFUNC(MsgCommand, D::StepTotal, D, onCmdValue),
    FXMAPFUNC(MsgCommand, D::StepText, D, onCmdStepText),
    FXMAPFUNC(MsgCommand, D::Nothing, D, onCmdNothing),
    FXMAPFUNC(MsgCommand, D::TotalProgress, D, onCmdValue),
    FXMAPFUNC(MsgCommand, D::Total, D, onCmdValue),
    FXMAPFUNC(MsgCommand, D::Elapsed, D, onCmdValue),
    FXMAPFUNC(MsgCommand, D::EnableCancel, D, onCmdEnableCancel),
    FXMAPFUNC(MsgCommand, D::Answer, D, onCmdAnswer),
    FXMAPFUNC(MsgChore, D::Answer, D, onChoreAnswer),
    FXMAPFUNC(MsgCommand, D::StepBytes, D, onCmdStepBytes),
    FXMAPFUNC(MsgTimeout, D::StepBytes, D, onRateTimer),
};

// The window's focus flag.
constexpr uint32_t kFocused = 0x10;

// How often the rate is looked at again while no bytes come.
constexpr uint32_t kRateLookMillis = 1000;

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

std::atomic<FXQPendingDialog::Clock> gClock{nullptr};

}  // namespace

FXIMPLEMENT(FXQPendingDialog, FXDialogBox, kPendingDialogMap,
            sizeof(kPendingDialogMap) / sizeof(kPendingDialogMap[0]))

FXQPendingDialog::FXQPendingDialog(FXWindow* owner, const FXString& title, uint32_t options,
                                   int32_t x, int32_t y, int32_t width, int32_t height,
                                   int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                                   int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXDialogBox(owner, title, options | FXQPendingOption::Cancel, x, y, width, height,
                  paddingLeft, paddingRight, paddingTop, paddingBottom, spacingX, spacingY) {}

FXQPendingDialog::~FXQPendingDialog() {
    if (rateTimer_)
        if (FXApp* app = getApp()) app->removeTimeout(rateTimer_);
    rateTimer_ = nullptr;
    if (auto* app = FXQorvaneApp::instance()) app->removeChoresFor(this, Answer);
    delete question_;
    question_ = nullptr;
}

int64_t FXQPendingDialog::nowMillis() {
    if (Clock clock = gClock.load()) return clock();
    return FXApp::now() / 1000;
}

FXQPendingDialog::Clock FXQPendingDialog::setClock(Clock clock) {
    return gClock.exchange(clock);
}

void FXQPendingDialog::build() {
    if (built_) return;
    built_ = true;
    FXApp* app = getApp();
    auto* main = new FXHorizontalFrame(this, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    if (auto* q = dynamic_cast<FXQorvaneApp*>(app)) {
        bannerIcon_ = static_cast<FXIcon*>(q->getIcon("banner.png", 0x10, 0xff000000));
        if (bannerIcon_) {
            logoIcon_ = static_cast<FXIcon*>(q->getIcon("qorvane.png", 0x10, 0xff000000));
            bannerPanel_ = new FXVerticalFrame(main, 0x3900, 0, 0, bannerIcon_->getWidth(), 0, 0, 0,
                                               0, 0, 0, 0);
            new FXLabel(bannerPanel_, FXString(), bannerIcon_, 0x8808, 0, 0, 0, 0, 0, 0, 0, 0);
            new FXLabel(bannerPanel_, FXString(), logoIcon_, 0x8808, 0, 0, 0, 0, 0, 0, 0, 0);
            const FXColor c = bannerColor_;
            bannerColor_ = ~c;
            setBannerColor(c);
        }
    }
    auto* content = new FXVerticalFrame(main, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* messageFrame = new FXVerticalFrame(content, 0x3C03, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    messageFrame->setBackColor(app->getBackColor());
    messageView_ = new FXQTextView(messageFrame, nullptr, 0, 0xC00);
    auto* group = new FXVerticalFrame(content, 0x403, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4);
    stepLabel_ = new FXLabel(group, FXString(u"Current operation:"), nullptr, 0x8400, 0, 0, 0, 0, 2,
                             2, 2, 2);
    stepSwitcher_ = new FXSwitcher(group, 0xE00, 0, 0, 0, 30);
    stepBar_ = new FXProgressBar(stepSwitcher_, nullptr, 0, 0x5C00, 0, 0, 0, 0, 2, 2, 2, 2);
    stepTextA_ = new FXLabel(stepSwitcher_, FXString(u"Preparing..."), nullptr, 0x8400, 0, 0, 0, 0,
                             2, 2, 2, 2);
    stepTextB_ = new FXLabel(stepSwitcher_, FXString(u"Finishing..."), nullptr, 0x8400, 0, 0, 0, 0,
                             2, 2, 2, 2);
    // Shown once the operation gives bytes: an operation that never does
    // keeps the window as it was.
    bytesLabel_ = new FXLabel(group, FXString(), nullptr, 0x8400, 0, 0, 0, 0, 2, 2, 2, 2);
    bytesLabel_->hide();
    auto* row = new FXHorizontalFrame(group, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    remainingCaption_ = new FXLabel(row, FXString(u"Time remaining:"), nullptr, 0x48800);
    remainingLabel_ = new FXLabel(row, FXString(), nullptr, 0x50400);
    totalBar_ = new FXProgressBar(group, nullptr, 0, 0x5600, 0, 0, 0, 30, 2, 2, 2, 2);
    if (options_ & (FXQPendingOption::Cancel | FXQPendingOption::Close)) {
        auto* buttons = new FXHorizontalFrame(content, 0x10004, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4);
        if (options_ & FXQPendingOption::Cancel)
            cancelButton_ = new FXButton(buttons, Text(534, u"&Cancel"), nullptr, this,
                                         CancelPressed, 0x106000, 0, 0, 0, 0, 20, 20, 2, 2);
        if (options_ & FXQPendingOption::Close) {
            const bool ownTop = dynamic_cast<FXTopWindow*>(getOwner()) != nullptr;
            closeButton_ =
                new FXButton(buttons, ownTop ? FXString(u"&Close") : FXString(u"Close &Window"),
                             nullptr, this, ClosePressed, 0xC106000, 0, 0, 0, 0, 20, 20, 2, 2);
        }
    }
    timing_ = false;
    startTime_ = lastEstimateTime_ = pausedMillis_ = pauseStart_ = 0;
    paused_ = false;
    lastRemaining_ = 0;
    stepRate_.restart();
}

void FXQPendingDialog::create() {
    build();
    FXDialogBox::create();
}

void FXQPendingDialog::destroy() {
    if (rateTimer_)
        if (FXApp* app = getApp()) app->removeTimeout(rateTimer_);
    rateTimer_ = nullptr;
    if (auto* app = dynamic_cast<FXQorvaneApp*>(getApp())) {
        app->removeChoresFor(this, Answer);
        if (bannerIcon_) app->releaseResource(bannerIcon_);
        if (logoIcon_) app->releaseResource(logoIcon_);
    }
    if (question_) {
        closeQuestion();
        question_->destroy();
        delete question_;
        question_ = nullptr;
    }
    FXDialogBox::destroy();
}

void FXQPendingDialog::setBannerColor(FXColor colour) {
    if (colour == bannerColor_) return;
    bannerColor_ = colour;
    if (!bannerPanel_) return;
    bannerPanel_->setBackColor(FXColorRef::makeColor(colour));
    for (FXWindow* c = bannerPanel_->getFirst(); c; c = c->getNext())
        c->setBackColor(FXColorRef::makeColor(colour));
}

int32_t FXQPendingDialog::getDefaultWidth() {
    return 370 + (bannerPanel_ ? bannerPanel_->getWidth() : 0);
}

int32_t FXQPendingDialog::getDefaultHeight(int32_t width) {
    if (!bannerPanel_) return 400;
    const int32_t pads = getPaddingTop() + getPaddingBottom();
    return pads + bannerPanel_->getHeightForWidth(width - pads);
}

// ---- handlers ----

int32_t FXQPendingDialog::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    if (flags_ & kFocused) return FXDialogBox::onKeyPress(sender, sel, data);
    return 0;
}

int32_t FXQPendingDialog::onClose(FXObject* sender, FXSelector sel, void* data) {
    if (options_ & FXQPendingOption::Close) {
        getApp()->stopModal(this, 0);
        return 1;
    }
    return FXDialogBox::onClose(sender, sel, data);
}

int32_t FXQPendingDialog::onCmdCancel(FXObject*, FXSelector, void*) {
    if (cancelButton_ && !cancelButton_->isEnabled()) return 1;
    FXApp* app = getApp();
    if (question_ && !question_->isCreated()) {
        delete question_;
        question_ = nullptr;
    }
    if (!question_) {
        FXQMessageBoxParams p;
        p.owner = this;
        p.style = FXQBoxStyle::Confirmation;
        p.title = FXString(u"Cancel Operation");
        p.text = FXString(u"Do you really want to cancel the operation?");
        question_ = FXQMessageBox::make(p);
        question_->create();
        question_->setTarget(this);
        question_->setSelector(Answer);
    }
    if (!question_->shown()) {
        question_->show(PLACEMENT_OWNER);
        app->beginModal(question_);
        app->refresh();
    }
    return 1;
}

int32_t FXQPendingDialog::onCmdAnswer(FXObject*, FXSelector, void* data) {
    if (auto* app = dynamic_cast<FXQorvaneApp*>(getApp())) {
        app->postChore(this, Answer, nullptr, reinterpret_cast<uintptr_t>(data), true);
        return 1;
    }
    return 0;
}

int32_t FXQPendingDialog::onChoreAnswer(FXObject*, FXSelector, void* data) {
    const uintptr_t answer = reinterpret_cast<uintptr_t>(data);
    if (question_) {
        closeQuestion();
        question_->destroy();
        delete question_;
        question_ = nullptr;
    }
    getApp()->refresh();
    if (answer == kYes) requestCancel();
    return 1;
}

void FXQPendingDialog::closeQuestion() {
    if (!question_ || !question_->shown()) return;
    getApp()->endModalLoop(question_, false, true);
    question_->hide();
}

int32_t FXQPendingDialog::onCmdMessage(FXObject*, FXSelector, void* data) {
    if (messageView_ && data) messageView_->setText(*static_cast<const FXString*>(data));
    return 1;
}

int32_t FXQPendingDialog::onCmdStepText(FXObject*, FXSelector, void* data) {
    if (!stepLabel_ || !data) return 1;
    const FXString& text = *static_cast<const FXString*>(data);
    // Another step: its bytes and rate start afresh.
    if (text != stepLabel_->getText()) {
        stepRate_.restart();
        stepBytesDone_ = stepBytesTotal_ = 0;
        stepBytesKnown_ = false;
        if (bytesLabel_) bytesLabel_->setText(FXString());
    }
    stepLabel_->setText(text);
    return 1;
}

int32_t FXQPendingDialog::onCmdStepBytes(FXObject*, FXSelector, void* data) {
    if (!bytesLabel_ || !data) return 1;
    const auto* bytes = static_cast<const uint64_t*>(data);
    stepBytesTotal_ = bytes[1];
    stepBytesDone_ =
        stepBytesTotal_ != 0 && bytes[0] > stepBytesTotal_ ? stepBytesTotal_ : bytes[0];
    stepBytesKnown_ = true;
    stepRate_.add(nowMillis(), stepBytesDone_);
    showStepBytes();
    if (!bytesLabel_->shown()) {
        bytesLabel_->show();
        if (FXWindow* parent = bytesLabel_->getParent()) parent->recalc();
    }
    if (!rateTimer_)
        if (FXApp* app = getApp()) rateTimer_ = app->addTimeout(kRateLookMillis, this, StepBytes);
    return 1;
}

void FXQPendingDialog::showStepBytes() {
    // A step that gave no bytes yet keeps its line empty.
    if (!bytesLabel_ || !stepBytesKnown_) return;
    const FXString text = FXQProgressEstimate::StepBytesText(stepBytesDone_, stepBytesTotal_,
                                                             stepRate_.bytesPerSecond(nowMillis()));
    if (text != bytesLabel_->getText()) bytesLabel_->setText(text);
}

int32_t FXQPendingDialog::onRateTimer(FXObject*, FXSelector, void*) {
    rateTimer_ = nullptr;
    showStepBytes();
    if (FXApp* app = getApp()) rateTimer_ = app->addTimeout(kRateLookMillis, this, StepBytes);
    return 1;
}

int32_t FXQPendingDialog::onCmdEnableCancel(FXObject*, FXSelector, void* data) {
    if (cancelButton_) data ? cancelButton_->enable() : cancelButton_->disable();
    return 1;
}

int32_t FXQPendingDialog::onCmdValue(FXObject*, FXSelector sel, void* data) {
    if (!data) return 1;
    const uint64_t v = *static_cast<const uint64_t*>(data);
    switch (FXSELID(sel)) {
        case StepProgress:
            stepPosition_ = v;
            applyStepBar();
            break;
        case StepTotal:
            stepTotal_ = v;
            applyStepBar();
            break;
        case TotalProgress:
            setTotalProgress(v);
            break;
        case Total:
            total_ = v;
            applyTotalBar();
            break;
        case Elapsed:
            estimateFromElapsed(*static_cast<const int64_t*>(data));
            break;
        default:
            break;
    }
    return 1;
}

void FXQPendingDialog::scaleForBar(uint64_t position, uint64_t total, uint32_t& barPosition,
                                   uint32_t& barTotal) {
    while (total > 0x7FFFFFFFu || position > 0x7FFFFFFFu) {
        total >>= 1;
        position >>= 1;
    }
    barPosition = uint32_t(position);
    barTotal = uint32_t(total);
}

void FXQPendingDialog::applyTotalBar() {
    if (!totalBar_) return;
    uint32_t p = 0, t = 0;
    scaleForBar(position_, total_, p, t);
    totalBar_->setTotal(t);
    totalBar_->setProgress(p);
}

void FXQPendingDialog::applyStepBar() {
    if (!stepBar_) return;
    uint32_t p = 0, t = 0;
    scaleForBar(stepPosition_, stepTotal_, p, t);
    stepBar_->setTotal(t);
    stepBar_->setProgress(p);
}

// ---- timing ----

void FXQPendingDialog::startTiming() {
    lastRemaining_ = 0;
    startTime_ = nowMillis();
    timing_ = true;
    lastEstimateTime_ = startTime_ - 10000;
}

void FXQPendingDialog::setTotalProgress(uint64_t position) {
    position_ = position;
    applyTotalBar();
    if (options_ & FXQPendingOption::NoEstimate) return;
    if (!timing_) startTiming();
    if (position > 0 && position < total_) {
        const int64_t now = nowMillis() - (paused_ ? nowMillis() - pauseStart_ : 0);
        estimateFromElapsed((now - startTime_) / 1000);
    } else if (total_ != 0 && position >= total_) {
        // Done: no time is left to tell.
        if (remainingLabel_) remainingLabel_->setText(FXString());
        lastRemaining_ = 0;
    }
}

void FXQPendingDialog::estimateFromElapsed(int64_t elapsed) {
    // A position past the total counts as the total: nothing is left.
    const std::optional<uint32_t> remaining = FXQProgressEstimate::RemainingSeconds(
        elapsed, position_, total_ > position_ ? total_ : position_);
    if (remaining) showRemaining(*remaining);
}

void FXQPendingDialog::showRemaining(uint32_t s) {
    const int64_t now = nowMillis();
    if (lastEstimateTime_ == 0) lastEstimateTime_ = now - 11000;
    if (!(double(s) < lastRemaining_ || now - lastEstimateTime_ > 10000)) return;
    const FXString text = FXQProgressEstimate::RemainingText(s);
    if (remainingLabel_) remainingLabel_->setText(text);
    lastRemaining_ = double(s);
    lastEstimateTime_ = now;
}

void FXQPendingDialog::pauseTiming() {
    if (options_ & FXQPendingOption::NoEstimate) return;
    pauseStart_ = nowMillis();
    paused_ = true;
}

void FXQPendingDialog::resumeTiming() {
    if ((options_ & FXQPendingOption::NoEstimate) || !paused_) return;
    const int64_t d = nowMillis() - pauseStart_;
    pauseStart_ = 0;
    paused_ = false;
    pausedMillis_ += d;
    startTime_ += (d / 1000) * 1000;
    // The pause is no part of the step's rate.
    stepRate_.restart();
}

// ---- thread-safe setters ----

void FXQPendingDialog::send(uint32_t id, void* data) {
    GrEventQueue::lockGui();
    try {
        handleMessage(this, FXSEL(MsgCommand, id), data);
    } catch (...) {
        GrEventQueue::unlockGuiAndWake(true);
        throw;
    }
    GrEventQueue::unlockGuiAndWake(true);
}

void FXQPendingDialog::setMessage(const FXString& markup) {
    FXString copy = markup;
    send(Message, &copy);
}

void FXQPendingDialog::setMessage(const FXString& pattern, const AnyValue* args, int32_t count) {
    FXString text = AnyValue::formatMarkup(pattern, args, count);
    send(Message, &text);
}

void FXQPendingDialog::setStepProgress(uint64_t value) {
    send(StepProgress, &value);
}

void FXQPendingDialog::setStepTotal(uint64_t value) {
    send(StepTotal, &value);
}

void FXQPendingDialog::setStepText(const FXString& text) {
    FXString copy = text;
    send(StepText, &copy);
}

void FXQPendingDialog::setProgress(uint64_t value) {
    send(TotalProgress, &value);
}

void FXQPendingDialog::setTotal(uint64_t value) {
    send(Total, &value);
}

void FXQPendingDialog::setElapsed(int64_t seconds) {
    send(Elapsed, &seconds);
}

void FXQPendingDialog::setStepBytes(uint64_t done, uint64_t total) {
    uint64_t bytes[2] = {done, total};
    send(StepBytes, bytes);
}

void FXQPendingDialog::enableCancel(bool on) {
    send(EnableCancel, reinterpret_cast<void*>(uintptr_t(on ? 1 : 0)));
}

void FXQPendingDialog::refresh() {
    GrEventQueue::lockGui();
    FXDialogBox::refresh();
    GrEventQueue::unlockGuiAndWake(true);
}
