/*
 * Opens the properties dialog for the browser's current item, builds its page tree and, where the
 * layer holds no check result yet, starts a check of the item. Control runs from execute() through
 * the dialog to the view, whose create() posts a chore that leads through refresh() to buildTree()
 * and showStatus(). There checkJob() is handed to the application's layer job, and complete()
 * follows on the GUI thread. The worker's reports reach the view through g_current, because the
 * progress hook carries no view pointer. The flags running_, cancelled_ and checkEnded_ tie the
 * start, the cancel and the completion together, so the order in which they change matters.
 */
#include "products/imager/dagui/fxq_da_properties.h"

#include <atomic>

#include "fox_supp/app_busy_guard.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/fxq_da_property_items.h"
#include "storage/disk_hooks.h"
#include "toolkit/fx_image.h"

namespace {

namespace P = DaParam;
using V = FXQDaPropertyView;

const FXMapEntry kViewMap[] = {
    FXMAPFUNC(MsgTimeout, V::TimerId, V, onTimer),
    FXMAPFUNC(MsgChore, V::StartId, V, onStart),
};

// Set by showStatus() for the length of a check and read by progressRelay(), possibly on the
// worker thread, hence atomic.
std::atomic<FXQDaPropertyView*> g_current{nullptr};

// The storage layer's progress while the check runs: nobody is told.
void QuietLockProgress(uintptr_t, uint32_t, uint32_t, uint32_t) {}
// The read-error question while the check runs: go on past the failed read
// without asking (any answer other than fail, quiet or retry does that).
int32_t GoOnPastReadError(uint32_t, int, uint64_t, uint32_t) {
    return 2;
}

}  // namespace

// --- operations ---

void FXQDaOperation::finish() {
    if (auto* processor = dynamic_cast<FXQDaProcessor*>(getProcessor()))
        processor->refreshBrowser();
}

FXQDaProperties::FXQDaProperties(FXQDaProcessor* processor) : FXQDaOperation(kId, processor) {}

// Takes the item handed in as data, and falls back on the browser's current item when data is
// null. With neither, the sender is disabled.
int32_t FXQDaProperties::updateState(FXObject* sender, void* data) {
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    auto* processor = dynamic_cast<FXQDaProcessor*>(getProcessor());
    if (!item && processor && processor->getBrowser())
        item = processor->getBrowser()->getCurrentItem();
    enable(sender, item != nullptr);
    return 1;
}

// Ignores its argument and works on the browser's current item. The result is 1 whether or not a
// dialog was shown.
int32_t FXQDaProperties::execute(void*) {
    auto* processor = dynamic_cast<FXQDaProcessor*>(getProcessor());
    auto* browser = processor ? dynamic_cast<FXQDaBrowser*>(processor->getBrowser()) : nullptr;
    if (!browser || !browser->getCurrentItem()) return 1;
    FXWindow* owner = processor->getOwnerWindow();
    FXImage* icon = nullptr;
    if (auto* app = dynamic_cast<FXQorvaneApp*>(FXApp::instance()))
        icon = dynamic_cast<FXImage*>(
            app->getIcon("icon_operation_show_properties_32.png", 528, 0xff000000u));
    // Title and description are passed empty, which makes the dialog work out its own from the
    // current item. The icon may still be null here.
    auto* dialog =
        new FXQDaPropertiesDialog(owner, browser, FXString(), FXString(), icon, 0x320000);
    // The dialog is deleted on leaving the function, also when execute() throws.
    struct Delete {
        FXQDaPropertiesDialog* d;
        ~Delete() { delete d; }
    } drop{dialog};
    dialog->execute(PLACEMENT_OWNER);
    return 1;
}

// --- the view ---

FXIMPLEMENT(FXQDaPropertyView, FXQPropertyView, kViewMap, sizeof(kViewMap) / sizeof(kViewMap[0]))

FXQDaPropertyView::FXQDaPropertyView(FXWindow* parent, FXQDaBrowser* browser, FXObject* target,
                                     uint32_t options)
    : FXQPropertyView(parent, Processor::AutoRef<Processor::Interface>(), options),
      browser_(browser),
      dialog_(target) {}

// A timeout left pending would be delivered to a destroyed view. g_current is cleared only if it
// still names this view, so that another view's check keeps its reports.
FXQDaPropertyView::~FXQDaPropertyView() {
    if (timer_) getApp()->removeTimeout(timer_);
    timer_ = nullptr;
    if (g_current.load() == this) g_current.store(nullptr);
}

FXQDaPropertyView* FXQDaPropertyView::current() {
    return g_current.load();
}

void FXQDaPropertyView::create() {
    FXQPropertyView::create();
    // The tree and the check come once the dialog's loop runs, so that the
    // dialog is on the screen while the check runs.
    if (!built_) getApp()->addChore(this, StartId);
}

// built_ is tested again because a refresh() may have built the tree between posting the chore and
// its delivery. The mask ~0u has both the tree bits and 0x400 set, so the page is filled as well.
int32_t FXQDaPropertyView::onStart(FXObject*, FXSelector, void*) {
    if (!built_) refresh(~0u);
    return 1;
}

void FXQDaPropertyView::buildTree() {
    // Set before anything else, so that a refresh() arriving during the build, or after a build
    // without an item, does not build again.
    built_ = true;
    const FXQBrowserItem* item = browser_ ? browser_->getCurrentItem() : nullptr;
    if (!item) {
        fillTree();
        return;
    }
    auto* general = appendItem(new FXQDaPropertyItem(this, browser_, item, FXQDaPage::General));
    bool check = false;
    using K = FXQDaParitionProperty;
    if (FXQDaBrowser::isDiskSpace(item)) {
        if (FXQDaBrowser::isVolume(item))
            appendItem(new K(this, browser_, item, FXQDaPage::Location), general);
        if (FXQDaBrowser::isPartition(item)) {
            DaProcessor::BrowserItem* object = FXQDaBrowser::objectOf(item);
            // da_get_param answers for the layer's current object, so the item's object has to be
            // selected before its file system code is read.
            if (object) object->Select();
            const uint32_t fs = uint32_t(da_get_param(P::kFs));
            appendItem(new K(this, browser_, item, FXQDaPage::Signature), general);
            auto* fsNode = appendItem(new K(this, browser_, item, FXQDaPage::FileSystem));
            // The code decides which nodes hang below the file system. Code 7 gets Special,
            // Clusters, FileRecords, Statistic and Errors; code 3 gets the same with Blocks and
            // Inodes; code 9 has no record page; code 8 is left with Clusters and Errors.
            const bool stats = (fs >= 1 && fs <= 7) || fs == 9 || fs == 10;
            if (stats) appendItem(new K(this, browser_, item, FXQDaPage::Special), fsNode);
            appendItem(new K(this, browser_, item,
                             fs >= 7 && fs <= 10 ? FXQDaPage::Clusters : FXQDaPage::Blocks),
                       fsNode);
            if (fs >= 3 && fs <= 7)
                appendItem(new K(this, browser_, item,
                                 fs == 7 ? FXQDaPage::FileRecords : FXQDaPage::Inodes),
                           fsNode);
            if (stats) appendItem(new K(this, browser_, item, FXQDaPage::Statistic), fsNode);
            appendItem(new K(this, browser_, item, FXQDaPage::Errors), fsNode);
            if (da_get_param(P::kStructErrs) != 0)
                appendItem(new K(this, browser_, item, FXQDaPage::StructureErrors));
        }
        // Needed for a disk space that is not a partition, which nothing above has selected; the
        // check word read next belongs to the current object.
        if (DaProcessor::BrowserItem* object = FXQDaBrowser::objectOf(item)) object->Select();
        check = da_get_param(P::kCheck) == 0;
    } else if (FXQDaBrowser::hasObjectOf(item) && !FXQDaBrowser::isCollectingDisk(item)) {
        if (DaProcessor::BrowserItem* object = FXQDaBrowser::objectOf(item)) object->Select();
        appendItem(new FXQDaDiskProperty(this, browser_, item, FXQDaPage::DiskSpecial), general);
        appendItem(new FXQDaDiskProperty(this, browser_, item, FXQDaPage::DiskGeometry), general);
    }
    fillTree();
    if (tree()) tree()->expandAll(nullptr);
    // Comes last because showStatus() returns only after the job is back, and complete() refills a
    // page of the tree built above.
    if (check) startCheck();
}

void FXQDaPropertyView::refresh(uint32_t mask) {
    // The object of a dialog does not change while it is open: the tree is
    // made once.
    if ((mask & 0x11) && !built_) buildTree();
    if (mask & 0x400) refreshPage();
}

void FXQDaPropertyView::showStatus() {
    FXQPropertyView::showStatus();
    // A second call during a check shows the status row again but starts no second job.
    if (running_) return;
    if (!timer_) timer_ = getApp()->addTimeout(kTickMs, this, TimerId);
    running_ = true;
    checkError_ = Common::Error();
    // Published before the progress hook is installed, so that the first report already finds its
    // view.
    g_current.store(this);
    const DaHooks::ProgressHook savedProgress = DaHooks::GetProgress();
    const DiskHooks::LockProgress savedLockProgress = DiskHooks::GetLockProgress();
    const DiskHooks::IoErrorQuestion savedQuestion = DiskHooks::GetIoErrorQuestion();
    DaHooks::SetProgress(&progressRelay);
    DiskHooks::SetLockProgress(&QuietLockProgress);
    DiskHooks::SetIoErrorQuestion(&GoOnPastReadError);
    // Whatever way the job ends, the hooks are the caller's again, the
    // layer's lock is free and the completion step has run.
    struct Restore {
        FXQDaPropertyView* view;
        DaHooks::ProgressHook progress;
        DiskHooks::LockProgress lockProgress;
        DiskHooks::IoErrorQuestion question;
        ~Restore() {
            DaHooks::SetProgress(progress);
            DiskHooks::SetLockProgress(lockProgress);
            DiskHooks::SetIoErrorQuestion(question);
            if (g_current.load() == view) g_current.store(nullptr);
        }
    } restore{this, savedProgress, savedLockProgress, savedQuestion};
    try {
        // Without an application object the job runs directly on the calling thread.
        if (auto* app = FXQDaApp::instance())
            app->runLayerJob(&checkJob, this);
        else
            checkJob(this);
    } catch (const Common::Error& e) {
        // Kept for checkError(). Exceptions of other types pass through to the caller, after
        // Restore has put the hooks back.
        checkError_ = e;
    }
    // Usually checkJob() has already run the step and running_ is false. This covers a step that
    // could not be delivered to the GUI thread.
    if (running_) complete();
}

int32_t FXQDaPropertyView::checkJob(void* self) {
    auto* view = static_cast<FXQDaPropertyView*>(self);
    // Taken before End exists, because End's destructor is what gives the lock back.
    da_set_param(P::kLock, 1);
    // However the check ends: the completion step on the GUI thread (a
    // close that waits for the check is waiting for it there), then the
    // lock is released.
    struct End {
        FXQDaPropertyView* view;
        ~End() {
            auto finish = [](void* v) -> int32_t {
                auto* w = static_cast<FXQDaPropertyView*>(v);
                // Tested when the step is delivered, so that it does not run twice for one check.
                if (w->running_) w->complete();
                return 0;
            };
            FXQDaApp* app = FXQDaApp::instance();
            // An exception leaving a destructor would terminate the program, so it is swallowed
            // here, and the lock below is still released.
            try {
                if (app && !app->isGuiThread())
                    app->serialize(finish, view);
                else
                    finish(view);
            } catch (...) {
                // The check's start runs the step when the job is back.
            }
            da_set_param(P::kLock, 0);
        }
    } end{view};
    // The result is computed before end is destroyed, so the completion step sees a finished
    // check. showStatus() does not use the value.
    return int32_t(view->runCheck());
}

uint64_t FXQDaPropertyView::runCheck() {
    // The layer's check of the current partition: a full read of its file
    // system, reported through the progress hook; the check word it sets
    // keeps the counts it made.
    return da_set_param(P::kCheck, 1);
}

void FXQDaPropertyView::complete() {
    // Must be cleared before hideStatus() is called, which would otherwise take the check as still
    // running, set the cancel flag and wait. checkEnded_ must be set before refreshPage(), since
    // the pages choose between "Calculating" and a final text by it.
    running_ = false;
    checkEnded_ = true;
    // The cancel was this check's; a later operation must not see it.
    if (cancelled_) da_set_param(P::kCancelFlag, 0);
    cancelled_ = false;
    hideStatus();
    // The browser is updated only if the check left a non-zero check word, meaning there are
    // counts to show.
    if (da_get_param(P::kCheck) != 0 && browser_) browser_->requestUpdate(0x400);
    // A check that failed shows its errors page from what the layer says;
    // the page is refilled either way.
    refreshPage();
}

// Serves both the completion step and a close during the check. With running_ false it just stops
// the timer and hides the row; with running_ true it cancels first and waits.
void FXQDaPropertyView::hideStatus() {
    AppBusyGuard busy(dynamic_cast<FXQorvaneApp*>(getApp()));
    if (timer_) getApp()->removeTimeout(timer_);
    timer_ = nullptr;
    if (running_) {
        cancelled_ = true;
        da_set_param(P::kCancelFlag, 1);
        // The worker ends on its own once it sees the flag; the check's
        // start then runs the completion step.
        while (running_)
            if (!getApp()->runOneEvent()) break;
    }
    FXQPropertyView::hideStatus();
}

// The fired handle is dropped first, then a new timeout is armed as long as the bar stays within
// kCreepLimit. At 88 the bar moves to 89 and arms once more; at 89 the next value, 90, is over the
// limit and the creeping stops.
int32_t FXQDaPropertyView::onTimer(FXObject*, FXSelector, void*) {
    timer_ = nullptr;
    const uint32_t p = getProgress();
    if (p + 1 <= kCreepLimit) {
        setProgress(p + 1);
        timer_ = getApp()->addTimeout(kTickMs, this, TimerId);
    }
    return 1;
}

void FXQDaPropertyView::onProgress(void*, uint8_t, uint32_t current, uint32_t total) {
    if (total == 0) return;
    const uint64_t q = uint64_t(current) * 100 / total;
    // A report moves the bar down but not up: with the bar at 40, a report of 30 out of 120 gives
    // 25 and sets it back, while 60 out of 120 gives 50 and leaves it at 40.
    if (q < getProgress()) setProgress(uint32_t(q));
}

// Carries a report from whichever thread the layer calls on to the GUI thread. The report lives on
// this stack frame, so this relies on serialize() returning only after deliver has run.
void FXQDaPropertyView::progressRelay(void* object, uint8_t flag, uint32_t current,
                                      uint32_t total) {
    FXQDaPropertyView* view = g_current.load();
    if (!view) return;
    struct Report {
        FXQDaPropertyView* view;
        void* object;
        uint8_t flag;
        uint32_t current, total;
    } report{view, object, flag, current, total};
    auto deliver = [](void* a) -> int32_t {
        auto* r = static_cast<Report*>(a);
        r->view->onProgress(r->object, r->flag, r->current, r->total);
        return 0;
    };
    auto* app = FXQDaApp::instance();
    if (app && !app->isGuiThread())
        app->serialize(deliver, &report);
    else
        deliver(&report);
}

// --- the dialog ---

FXIMPLEMENT(FXQDaPropertiesDialog, FXQPropertyDialog, nullptr, 0)

namespace {

// A given title wins; otherwise an item named "Disk 1" yields "Disk 1 Properties".
FXString DialogTitle(FXQDaBrowser* browser, const FXString& title) {
    if (!title.empty()) return title;
    FXString name;
    if (browser)
        if (const FXQBrowserItem* item = browser->getCurrentItem()) name = item->getName();
    FXString s = name;
    s.append(u" Properties");
    return s;
}

FXString DialogDescription(const FXString& description) {
    if (!description.empty()) return description;
    return FXString(
        u"You can view the current settings for the selected item. Choose the property you would "
        u"like to view from the tree.");
}

}  // namespace

FXQDaPropertiesDialog::FXQDaPropertiesDialog(FXWindow* owner, FXQDaBrowser* browser,
                                             const FXString& title, const FXString& description,
                                             FXImage* icon, uint32_t options)
    : FXQPropertyDialog(owner, Processor::AutoRef<Processor::Interface>(),
                        DialogTitle(browser, title), DialogDescription(description), icon, options),
      browser_(browser) {}

FXQDaPropertiesDialog::~FXQDaPropertiesDialog() = default;

FXQPropertyView* FXQDaPropertiesDialog::createView(FXComposite* parent) {
    return new FXQDaPropertyView(parent, browser_, this, 0x30000c00);
}

// Null if the view is of another class.
FXQDaPropertyView* FXQDaPropertiesDialog::daView() const {
    return dynamic_cast<FXQDaPropertyView*>(view());
}
