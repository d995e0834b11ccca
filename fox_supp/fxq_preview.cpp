/*
 * Shows a preview of a browser's current item, in a panel that swaps preview widgets as the kind
 * of item changes. The panel signs on with the browser, gathers its update bits and handles them
 * together in a chore. That chore takes a copy of the current item, asks the browser for a preview
 * factory, rebuilds the preview if the factory differs, and fills it at once or after a delay. The
 * simple preview here shows icon, name and description, and passes clicked links on to its target.
 */
#include "fox_supp/fxq_preview.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_text_view.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"

namespace {

const FXMapEntry kSimplePreviewMap[] = {
    FXMAPFUNC(MsgCommand, FXQSimplePreview::kLinkId, FXQSimplePreview, onCmdLink),
};

using P = FXQPreviewPanel;

const FXMapEntry kPanelMap[] = {
    FXMAPFUNC(MsgTimeout, P::kShowTimerId, P, onTimeout),
    FXMAPFUNC(MsgCommand, FXWindow::HoldRefresh, P, onCmdHoldRefresh),
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, P, onBrowserUpdate),
    FXMAPFUNC(MsgChore, P::kApplyChoreId, P, onApplyChore),
};

// Update flags the panel reads: bit 0 (part of a new root, and of every bit
// at create) shows at once even with a delay; a changed current item; a
// refresh of the current item, which first shows nothing.
constexpr uint32_t kShowNow = 0x1;
constexpr uint32_t kCurrent = FXQBrowser::UpdCurrent;
constexpr uint32_t kRefresh = FXQBrowser::UpdRefreshCurrent;

// The frame colours of every preview: base, highlight, shadow, border.
void FrameColours(FXPacker* p, FXApp* app) {
    if (!app) return;
    p->setBaseColour(app->getColor(0).color());
    p->setLightColour(app->getColor(2).color());
    p->setDarkColour(app->getColor(3).color());
    p->setEdgeColour(app->getColor(1).color());
}

}  // namespace

FXIMPLEMENT_ABSTRACT(FXQPreview, FXPacker, nullptr, 0)
FXIMPLEMENT(FXQSimplePreview, FXQPreview, kSimplePreviewMap,
            sizeof(kSimplePreviewMap) / sizeof(kSimplePreviewMap[0]))
FXIMPLEMENT(FXQPreviewPanel, FXComposite, kPanelMap, sizeof(kPanelMap) / sizeof(kPanelMap[0]))

// ---- previews ----------------------------------------------------------------

FXQPreview::FXQPreview(FXWindow* parent, FXQBrowser* browser, uint32_t options)
    : FXPacker(parent, options, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4), browser_(browser) {
    // Starts hidden; the panel shows it once it is in place.
    flags_ &= ~WINFLAG_SHOWN;
    if (parent) setBackColor(FXColorRef::makeColor(parent->getBackColor()));
    FrameColours(this, getApp());
}

FXQPreview::FXQPreview() {
    flags_ &= ~WINFLAG_SHOWN;
    if (FXApp* app = FXApp::instance()) {
        setBackColor(app->getBackColor());
        FrameColours(this, app);
    }
}

FXQSimplePreview::FXQSimplePreview(FXWindow* parent, FXQBrowser* browser, uint32_t options)
    : FXQPreview(parent, browser, options) {}

// Has the form of a preview factory: parent and browser in, new preview out. The constructor makes
// no children, so createChildren has to follow it.
FXQPreview* FXQSimplePreview::create(FXWindow* parent, FXQBrowser* browser) {
    auto* preview = new FXQSimplePreview(parent, browser, HINT_FILL_X);
    preview->createChildren();
    return preview;
}

void FXQSimplePreview::createChildren() {
    auto* row = new FXHorizontalFrame(this, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    icon_ =
        new FXLabel(row, FXString(), nullptr, LABEL_ALIGN_LEFT | LABEL_ALIGN_TOP | LABEL_ICON_LEFT,
                    0, 0, 0, 0, 2, 2, 2, 2);
    name_ = new FXLabel(row, FXString(), nullptr, LABEL_ALIGN_LEFT | HINT_FILL_X | HINT_CENTRE_Y, 0,
                        0, 0, 0, 2, 2, 2, 2);
    if (FXApp* app = getApp()) name_->setFont(app->getFont(1));
    // The preview is the target of its own text view, so a clicked link arrives in onCmdLink
    // through kLinkId.
    description_ =
        new FXQTextView(this, this, kLinkId, TEXTVIEW_BASE_BACK | HINT_FILL_X | HINT_FILL_Y);
}

// Only reads the item; the caller keeps it and may delete it after the call.
void FXQSimplePreview::showItem(const FXQBrowserItem* item) {
    if (!item) {
        hide();
        return;
    }
    show();
    FXQBrowser* browser = getBrowser();
    if (!browser) return;
    // Labels show their text as written; the description is mark-up, whose
    // outside parts the browser has protected.
    if (name_) name_->setText(browser->getDisplayText(item));
    if (icon_) icon_->setIcon(browser->getItemIcon(item, 1));
    if (description_) description_->setText(browser->getTypeText(item));
    recalc();
}

int32_t FXQSimplePreview::onCmdLink(FXObject*, FXSelector, void* data) {
    // A link of the description goes on to the preview's target; what the
    // target handled is not run a second time as a verb.
    if (FXObject* t = getTarget())
        return t->handleMessage(this, FXSEL(MsgCommand, getSelector()), data);
    return 0;
}

// ---- the panel ---------------------------------------------------------------

FXQPreviewPanel::FXQPreviewPanel(FXWindow* parent, FXQBrowser* browser, uint32_t options, int32_t x,
                                 int32_t y, int32_t width, int32_t height)
    : FXComposite(parent, options, x, y, width, height), browser_(browser) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    if (parent) setBackColor(FXColorRef::makeColor(parent->getBackColor()));
    // Stays hidden until getPreviewFactory is asked about an item.
    if ((options & PREVIEWPANEL_HIDE_PARENT) && parent) parent->hide();
}

FXQPreviewPanel::~FXQPreviewPanel() {
    // A timeout or chore still queued would call a panel that is gone, so both are withdrawn
    // first.
    dropTimer();
    if (auto* app = dynamic_cast<FXQorvaneApp*>(getApp())) app->removeChoresFor(this, 0);
    // registered_ keeps the sign-off to one: after destroy() it is false and this is skipped.
    if (registered_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    registered_ = false;
}

void FXQPreviewPanel::create() {
    if (isCreated()) return;
    if (browser_ && !registered_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        registered_ = true;
    }
    FXComposite::create();
    // All bits set includes kShowNow, so the first item appears without the delay.
    applyChanges(0xFFFFFFFFu);
}

void FXQPreviewPanel::destroy() {
    dropTimer();
    if (registered_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    registered_ = false;
    FXComposite::destroy();
}

void FXQPreviewPanel::layout() {
    if (preview_) preview_->position(0, 0, getWidth(), getHeight());
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQPreviewPanel::getDefaultWidth() {
    return preview_ ? preview_->getDefaultWidth() : 0;
}

int32_t FXQPreviewPanel::getDefaultHeight(int32_t width) {
    return preview_ ? preview_->getDefaultHeight(width) : 0;
}

// More than a query: with PREVIEWPANEL_HIDE_PARENT it also shows the parent for an item and hides
// it for null.
FXQPreviewFactory FXQPreviewPanel::getPreviewFactory(const FXQBrowserItem* item) {
    if (options_ & PREVIEWPANEL_HIDE_PARENT) {
        if (FXWindow* parent = getParent()) {
            if (!item) {
                parent->hide();
                return nullptr;
            }
            parent->show();
        }
    }
    return browser_ && item ? browser_->getPreviewFactory(item) : nullptr;
}

void FXQPreviewPanel::dropTimer() {
    if (timer_ && getApp()) getApp()->removeTimeout(timer_);
    timer_ = nullptr;
}

void FXQPreviewPanel::dropPreview() {
    if (!preview_) return;
    FXQPreview* old = preview_;
    // Cleared before the old preview goes, so a layout or size request made meanwhile finds none
    // instead of a dying one.
    preview_ = nullptr;
    if (old->isCreated()) old->destroy();
    delete old;
}

void FXQPreviewPanel::endWithoutPreview() {
    // getPreviewFactory has shown the parent for the item; without a preview it is hidden again.
    if ((options_ & PREVIEWPANEL_HIDE_PARENT) && getParent()) getParent()->hide();
}

void FXQPreviewPanel::applyChanges(uint32_t flags) {
    // A newer change cancels a delayed show still waiting, so quick steps through a list fill the
    // preview only for the item where they stop.
    dropTimer();
    // The copy belongs to this method, and each way out below must delete it.
    FXQBrowserItem* item = browser_ ? browser_->copyCurrentItem() : nullptr;
    if (!item) {
        dropPreview();
        // Forgotten together with the preview, so the next item builds a new one.
        factory_ = nullptr;
        // Called for its effect on the parent; the result is not needed.
        getPreviewFactory(nullptr);
        endWithoutPreview();
        return;
    }
    FXQPreviewFactory factory = getPreviewFactory(item);
    // A preview is reused while the factory stays the same. If the factory returned null last
    // time, the missing preview makes it run again.
    if (factory && (!preview_ || factory != factory_)) {
        factory_ = factory;
        dropPreview();
        preview_ = factory(this, browser_.get());
        if (preview_) {
            // Links clicked in the preview thus go to the panel's own target, under the panel's
            // selector.
            preview_->setTarget(getTarget());
            preview_->setSelector(getSelector());
            // A new preview is empty, so it must be filled even if the update did not report a
            // changed item.
            flags |= kCurrent;
            // Previews are made hidden; showing an item need not show one
            // (the disk preview only fills itself), so the panel does.
            if (isCreated()) preview_->create();
            preview_->show();
            recalc();
        }
    }
    if (!preview_) {
        delete item;
        endWithoutPreview();
        return;
    }
    if (flags & (kShowNow | kCurrent | kRefresh)) {
        // With a delay of 300, kCurrent alone starts the timer, while kCurrent with kShowNow fills
        // the preview here.
        if (delay_ == 0 || (flags & kShowNow)) {
            if (flags & kRefresh) preview_->showItem(nullptr);
            preview_->showItem(item);
            // Showing nothing first hid the preview.
            preview_->show();
        } else if (getApp()) {
            timer_ = getApp()->addTimeout(delay_, this, kShowTimerId);
        }
        show();
        if (isCreated()) preview_->create();
    }
    delete item;
}

int32_t FXQPreviewPanel::onTimeout(FXObject*, FXSelector, void*) {
    // The timeout has fired and its handle is spent, so dropTimer must not remove it later.
    timer_ = nullptr;
    if (!preview_ || !browser_) return 0;
    // Asks for the current item afresh, since it may have changed or gone during the delay.
    FXQBrowserItem* item = browser_->copyCurrentItem();
    if (!item) return 0;
    FXApp* app = getApp();
    // Remembered so that the end of the wait cursor matches its beginning; no return may come
    // between the two.
    const bool wait = app && app->isDisplayOpen();
    if (wait) app->beginWaitCursor(1);
    preview_->showItem(item);
    if (isCreated()) preview_->create();
    preview_->show();
    if (wait) app->endWaitCursor(0);
    delete item;
    recalc();
    return 0;
}

int32_t FXQPreviewPanel::onCmdHoldRefresh(FXObject* sender, FXSelector sel, void* data) {
    if (options_ & PREVIEWPANEL_HIDE_PARENT) return 0;
    return FXComposite::onCmdHoldRefresh(sender, sel, data);
}

int32_t FXQPreviewPanel::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    // The data is the bits themselves, not a pointer to them. Bits add up until the chore runs, so
    // 0x1 followed by kCurrent leads to one applyChanges with both.
    pending_ |= uint32_t(reinterpret_cast<uintptr_t>(data));
    if (auto* app = dynamic_cast<FXQorvaneApp*>(getApp()))
        app->postChore(this, kApplyChoreId, nullptr, 0, true);
    return 0;
}

int32_t FXQPreviewPanel::onApplyChore(FXObject*, FXSelector, void*) {
    const uint32_t flags = pending_;
    // Cleared before the work, so an update that arrives during applyChanges is kept for the next
    // chore. A chore that finds no bits does nothing.
    pending_ = 0;
    if (flags) applyChanges(flags);
    return 1;
}
