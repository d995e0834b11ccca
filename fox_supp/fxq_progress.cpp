// The application progress: status records broadcast to the status views
// and the progress window under the GUI lock, the nesting that decides when
// the progress window exists and is modal, the operation timer, and the
// modal loop that lets a dialog step in front of the progress window.
#include "fox_supp/fxq_app.h"
#include "processor/catalogue.h"
#include "processor/trace.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_window.h"

namespace F = FXQStatusFlag;

namespace {
FXString TextOf(const Processor::String& s) {
    return FXString(static_cast<const icu::UnicodeString&>(s));
}
}  // namespace

bool FXQorvaneApp::setStatus(const FXQStatus& status) {
    return applyStatus(status);
}

bool FXQorvaneApp::applyStatus(const FXQStatus& status) {
    struct Call {
        FXQorvaneApp* app;
        const FXQStatus* status;
    } call{this, &status};
    const int32_t result = callLocked(
        [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            return c->app->broadcast(*c->status) ? 1 : 0;
        },
        &call);
    if (!(status.flags & F::NoEvents)) runModalWhileEvents(nullptr);
    return result != 0;
}

void FXQorvaneApp::applyTo(FXQProgressBase* view, const FXQStatus& status, bool show) {
    if (!view) return;
    const uint32_t f = status.flags;
    if (f & F::Title) view->setTitle(TextOf(status.first));
    if (f & F::Text) view->setText(TextOf(status.second));
    if (!(f & (F::Value | F::KeepBar)))
        view->hideProgressBar();
    else if (f & F::Value)
        view->setProgress(int32_t(status.percentage));
    if (f & F::Attribute) {
        view->setAttribute(status.attribute);
    } else if (f & F::Icon) {
        view->setIcon(status.icon, (f & F::IconFirst) ? status.iconArg1 : 0,
                      (f & F::IconSecond) ? status.iconArg2 : 0);
    }
    if (show) {
        view->createView();
        view->showView();
    }
}

bool FXQorvaneApp::broadcast(const FXQStatus& status) {
    const uint32_t f = status.flags;
    if (!(f & F::WindowOnly)) {
        std::vector<FXQProgressBase*> views;
        {
            Processor::ScopedLock hold(choreMutex_);
            views.assign(statusListeners_.begin(), statusListeners_.end());
        }
        for (FXQProgressBase* v : views) applyTo(v, status, v->isViewEnabled() && !(f & F::Quiet));
    }
    if (!progressWindow_.window) makeProgressWindow();
    bool show = true;
    if (f & F::NoWindow) show = false;
    if ((f & F::Quiet) && !(statusFlags_ & F::LongOperation)) show = false;
    if ((f & (F::LongOperation | F::Keep)) && (statusFlags_ & F::NoWindow)) show = false;
    applyTo(progressWindow_.view, status, show);
    if (!(f & (F::Keep | F::LongOperation))) statusFlags_ = 0;
    statusFlags_ |= f;
    return true;
}

void FXQorvaneApp::makeProgressWindow() {
    progressWindow_ = running_ ? createProgressWindow() : createSplashWindow();
}

void FXQorvaneApp::deleteProgressWindow(FXQProgressWindow& window) {
    FXWindow* w = window.window;
    window = FXQProgressWindow{};
    if (!w) return;
    w->destroy();
    delete w;
}

int32_t FXQorvaneApp::beginLocked(int32_t step, FXQProgressWindow window) {
    if ((statusFlags_ & F::NoWindow) || (step == 0 && !window.window)) {
        deleteProgressWindow(window);
        return 0;
    }
    if (progressDepth_ == 0) {
        if (!window.window && !progressWindow_.window)
            makeProgressWindow();
        else if (window.window)
            progressWindow_ = window;
    }
    if (progressWindow_.window && step != 0) {
        endModalLoop(progressWindow_.window, false, false);
        beginModal(progressWindow_.window);
    }
    progressDepth_ += step;
    return progressDepth_;
}

FXQProgressWindow FXQorvaneApp::endLocked(int32_t depth) {
    if (depth != 0) progressDepth_ = depth;
    if (progressDepth_ > 0) progressDepth_ -= 1;
    FXQProgressWindow handed{};
    if (progressDepth_ == 0 && progressWindow_.window) {
        std::vector<FXQProgressBase*> views;
        {
            Processor::ScopedLock hold(choreMutex_);
            views.assign(statusListeners_.begin(), statusListeners_.end());
        }
        for (FXQProgressBase* v : views) v->hideView();
        endModalLoop(progressWindow_.window, progressWindow_.window->shown(), false);
        if (operationTimer_) operationTimer_ = removeTimeout(operationTimer_);
        statusFlags_ &= ~F::AskProgress;
        handed = progressWindow_;
        progressWindow_ = FXQProgressWindow{};
    }
    return handed;
}

int32_t FXQorvaneApp::beginProgress() {
    struct Call {
        FXQorvaneApp* app;
    } call{this};
    return callLocked(
        [](void* p) -> int32_t {
            return static_cast<Call*>(p)->app->beginLocked(1, FXQProgressWindow{});
        },
        &call);
}

int32_t FXQorvaneApp::endProgress(int32_t depth) {
    struct Call {
        FXQorvaneApp* app;
        int32_t depth;
    } call{this, depth};
    return callLocked(
        [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            const int32_t old = c->app->progressDepth_;
            FXQProgressWindow handed = c->app->endLocked(c->depth);
            c->app->deleteProgressWindow(handed);
            return old;
        },
        &call);
}

void FXQorvaneApp::addStatusListener(FXQProgressBase* view) {
    Processor::ScopedLock hold(choreMutex_);
    statusListeners_.insert(view);
}

void FXQorvaneApp::removeStatusListener(FXQProgressBase* view) {
    Processor::ScopedLock hold(choreMutex_);
    statusListeners_.erase(view);
}

int32_t FXQorvaneApp::onOperationTimer(FXObject*, FXSelector, void*) {
    operationTimer_ = nullptr;
    beginWaitCursor(1);
    FXQStatus status;
    status.flags = F::LongOperation;
    setStatus(status);
    return 1;
}

int32_t FXQorvaneApp::runModalFor(FXWindow* window) {
    if (!isGuiThread()) {
        // A modal loop on another thread takes the events and the GUI lock
        // away from the GUI thread, which then never answers what the dialog
        // waits for: refused, as a cancel, and logged as the fault it is. A
        // worker asks through serialize.
        refusedModalLoops_.fetch_add(1);
        Processor::Trace::dispatch(Processor::Trace::Level::Error,
                                   Processor::Trace::Module::General, Processor::Msg::InternalError,
                                   u"internal error: a modal loop was asked for off the GUI "
                                   u"thread; refused");
        return 0;
    }
    if (!window || window == getActiveWindow(true)) return FXApp::runModalFor(window);
    const int32_t oldDepth = progressDepth_;
    // The timer is looked at first: ending the progress below removes it.
    const bool hadTimer = operationTimer_ != nullptr;
    if (operationTimer_) operationTimer_ = removeTimeout(operationTimer_);
    FXQProgressWindow handed{};
    {
        struct Call {
            FXQorvaneApp* app;
            FXQProgressWindow* handed;
        } call{this, &handed};
        callLocked(
            [](void* p) -> int32_t {
                auto* c = static_cast<Call*>(p);
                *c->handed = c->app->endLocked(1);
                return 0;
            },
            &call);
    }
    const bool wasShown = handed.window && handed.window->shown();
    if (wasShown) handed.window->hide();
    const uint32_t cursor = isDisplayOpen() ? endWaitCursor(2) : 0;
    int32_t code = 0;
    try {
        code = FXApp::runModalFor(window);
    } catch (...) {
        if (isDisplayOpen()) beginWaitCursor(cursor);
        beginLocked(oldDepth, handed);
        if (wasShown && handed.window) handed.window->show();
        if (hadTimer && !operationTimer_) operationTimer_ = addTimeout(5000, this, 4);
        throw;
    }
    if (isDisplayOpen()) beginWaitCursor(cursor);
    beginLocked(oldDepth, handed);
    if (wasShown && handed.window) handed.window->show();
    if (hadTimer && !operationTimer_) operationTimer_ = addTimeout(5000, this, 4);
    return code;
}
