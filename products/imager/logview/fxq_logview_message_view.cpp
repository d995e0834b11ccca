/*
 * Shows one message of the browser's log in full, with labels for its number, level and date above
 * its text. create() signs the pane on with the browser and fills it at once; after that
 * onBrowserUpdate() calls showCurrent() whenever the current item changes or is to be refreshed.
 * showCurrent() reads everything from the browser again each time, so the pane keeps no copy of
 * the message outside its widgets. The step buttons do not act on the pane: they send commands to
 * the browser's target, and the result comes back as an update.
 */
#include "products/imager/logview/fxq_logview_message_view.h"

#include <memory>

#include "fox_supp/fxq_text_view.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_browser_item.h"
#include "products/imager/logview/fxq_log_processor.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_border.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_label.h"

namespace {
using V = FXQLogviewMessageView;
const FXMapEntry kMessageViewMap[] = {
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, V, onBrowserUpdate),
};
}  // namespace

FXIMPLEMENT_ABSTRACT(FXQLogviewMessageView, FXVerticalFrame, kMessageViewMap,
                     sizeof(kMessageViewMap) / sizeof(kMessageViewMap[0]))

FXQLogviewMessageView::FXQLogviewMessageView(FXWindow* parent, FXQLogBrowser* browser,
                                             uint32_t options, int32_t x, int32_t y, int32_t width,
                                             int32_t height)
    : FXVerticalFrame(parent, options, x, y, width, height), browser_(browser) {
    // Read once, here. A target given to the browser later does not reach these buttons, so it has
    // to be set before the view is built.
    FXObject* commands = browser ? browser->getTarget() : nullptr;
    auto* row = new FXHorizontalFrame(this, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    previous_ = new FXButton(row, FXString(u"<\tPrev. message"), nullptr, commands,
                             FXQLogProcessor::CmdPreviousMessage);
    next_ = new FXButton(row, FXString(u">\tNext message"), nullptr, commands,
                         FXQLogProcessor::CmdNextMessage);
    number_ = new FXLabel(row, FXString());
    level_ = new FXLabel(row, FXString());
    date_ = new FXLabel(this, FXString());
    if (FXApp* app = getApp()) {
        if (FXFont* font = app->getFont1()) {
            number_->setFont(font);
            date_->setFont(font);
        }
        // Help is offered only where a help handler is installed.
        if (app->queryFeature()) {
            next_->setStatusHelp(FXString(u"Views the next message."));
            previous_->setStatusHelp(FXString(u"Views the previous message."));
        }
    }
    new FXLabel(this, FXString(u"Details:"));
    auto* frame = new FXVerticalFrame(this, HINT_FILL_X | HINT_FILL_Y | BORDER_SUNKEN);
    // No target: a link in a log's text leads nowhere.
    text_ = new FXQTextView(frame, nullptr, 0, HINT_FILL_X | HINT_FILL_Y);
}

FXQLogviewMessageView::~FXQLogviewMessageView() {
    // Covers a pane deleted without destroy(), which would have cleared attached_.
    if (attached_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
}

void FXQLogviewMessageView::create() {
    FXVerticalFrame::create();
    if (!attached_ && browser_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        attached_ = true;
    }
    // Fills the pane now, since the current item may have been set before the pane signed on.
    showCurrent();
}

void FXQLogviewMessageView::destroy() {
    if (attached_ && browser_) {
        browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
        attached_ = false;
    }
    FXVerticalFrame::destroy();
}

int32_t FXQLogviewMessageView::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    const uint32_t flags = uint32_t(reinterpret_cast<uintptr_t>(data));
    // Other updates, such as a change of page or filter alone, leave the shown message as it is.
    if (flags & (FXQBrowser::UpdCurrent | FXQBrowser::UpdRefreshCurrent)) showCurrent();
    return 0;
}

void FXQLogviewMessageView::showCurrent() {
    auto* browser = static_cast<FXQLogBrowser*>(browser_.get());
    const FXQBrowserItem* current = browser ? browser->getCurrentItem() : nullptr;
    // With no current item the labels are emptied and the text is hidden, so nothing of the
    // previous message stays visible.
    if (!current) {
        level_->setIcon(nullptr);
        level_->setText(FXString());
        number_->setText(FXString());
        date_->setText(FXString());
        text_->hide();
        recalc();
        return;
    }
    // Owns the clone that current points to below, so it has to live until the end of the method.
    std::unique_ptr<FXQBrowserItem> first;
    if (current->isContainer()) {
        std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(current, 1));
        // A container without children stays current itself: the pane then shows its own name and
        // whatever fields it can supply.
        if (it && it->first() && it->hasMore() && it->current()) {
            first.reset(it->current()->clone());
            current = first.get();
        }
    }
    level_->setText(browser->getDisplayText(current));
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(current);
    FXString text;
    // The number gets a colon, "7" becoming "7:". An item without a number clears the label and
    // does not keep the old one.
    if (log && log->getFieldText(LogField::Number, text))
        number_->setText(
            FXString((std::u16string(text.text(), size_t(text.length())) + u":").c_str()));
    else
        number_->setText(FXString());
    text = FXString();
    if (log && log->getFieldText(LogField::DateTime, text))
        date_->setText(text);
    else
        date_->setText(FXString());
    text = FXString();
    if (log && log->getFieldText(LogField::Message, text)) {
        // A message the list holds cut is read from its place in the file,
        // as far as the view shows it.
        if (log->isMessage()) {
            // The downcast rests on the isMessage() test just above.
            const auto* message = static_cast<const FXQLogBrowserMessage*>(log);
            if (message->isCut()) text = message->readViewText();
        }
        text_->setText(text);
        text_->show();
    } else {
        // An item without message text hides the view, which would otherwise still show the last
        // message's text.
        text_->hide();
    }
    // Label widths and the text's visibility may have changed, so the layout is redone.
    recalc();
}
