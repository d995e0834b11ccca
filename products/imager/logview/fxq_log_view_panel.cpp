/*
 * Builds the log viewer's window content around one browser and one command processor. The
 * constructor makes the processor first and sets it as the browser's target, because the tool
 * buttons and the message view send their commands there. create() signs the panel on with the
 * browser; the browser's update notices then arrive in onBrowserUpdate(), which refreshes the
 * paging buttons. destroy() or the destructor signs it off again, with attached_ keeping the two
 * calls in balance. The widgets belong to their parent windows, and the member pointers merely
 * refer to them.
 */
#include "products/imager/logview/fxq_log_view_panel.h"

#include <string>

#include "fox_supp/fxq_browser_view.h"
#include "fox_supp/fxq_icon_list.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_processor.h"
#include "products/imager/logview/fxq_log_view_list.h"
#include "products/imager/logview/fxq_logview_message_view.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_splitter.h"

namespace {

using P = FXQLogViewPanel;
const FXMapEntry kLogViewPanelMap[] = {
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, P, onBrowserUpdate),
};

constexpr uint32_t kButtonOptions = 0x106000;

// The toolkit splits the text at tabs into label, tip and status help. "Save\tSave log entry to
// file" has a tip, while a double tab leaves the tip empty and fills the help.
FXButton* ToolButton(FXComposite* parent, const char16_t* text, FXObject* target, uint32_t id) {
    return new FXButton(parent, FXString(text), nullptr, target, id, kButtonOptions, 0, 0, 0, 0, 6,
                        6, 6, 6);
}

// "Previous n entries" / "Next n entries".
FXString Entries(const char16_t* word, uint32_t n) {
    // A count of 0 gives "Next no entries", 1 gives "Next one entry" and 20 gives "Next 20
    // entries".
    std::u16string text = word;
    if (n == 0) {
        text += u" no entries";
    } else if (n == 1) {
        text += u" one entry";
    } else {
        const std::string digits = std::to_string(n);
        // Digits are plain ASCII, so widening them one by one is a correct conversion.
        text += u" " + std::u16string(digits.begin(), digits.end()) + u" entries";
    }
    return FXString(text.c_str());
}

}  // namespace

FXIMPLEMENT(FXQLogViewPanel, FXPacker, kLogViewPanelMap,
            sizeof(kLogViewPanelMap) / sizeof(kLogViewPanelMap[0]))

FXQLogViewPanel::FXQLogViewPanel(FXComposite* parent, FXQLogBrowser* browser)
    : FXPacker(parent, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4), browser_(browser) {
    processor_ = std::make_unique<FXQLogProcessor>(browser, nullptr, 0);
    // Must come before the message view is built: its constructor reads the browser's target once,
    // for its step buttons.
    if (browser) browser->setTarget(processor_.get(), 0);
    FXObject* commands = processor_.get();

    auto* bars = new FXVerticalFrame(this, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* files = new FXHorizontalFrame(bars, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    delete_ = ToolButton(files, u"Delete\tDelete the selected log entry", commands,
                         FXQLogProcessor::CmdDelete);
    deleteAll_ = ToolButton(files, u"Delete All\tDelete all log entries", commands,
                            FXQLogProcessor::CmdDeleteAll);
    save_ = ToolButton(files, u"Save\tSave log entry to file", commands, FXQLogProcessor::CmdSave);
    new FXFrame(files, HINT_FIXED_WIDTH, 0, 0, 10, 0);
    // The paging buttons have a frame of their own so that updatePanel() can show or hide both
    // with one call.
    paging_ = new FXHorizontalFrame(files, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    less_ = ToolButton(paging_, u"Less\tLess log entries", commands, FXQLogProcessor::CmdLess);
    more_ = ToolButton(paging_, u"More\tMore log entries", commands, FXQLogProcessor::CmdMore);

    auto* split = new FXSplitter(this, HINT_FILL_X | HINT_FILL_Y);
    auto* left = new FXVerticalFrame(split, HINT_FILL_Y | HINT_FIXED_WIDTH, 0, 0, 200, 0);
    left->setWindowText(FXString(u"LogviewFileFrame"));
    // The file list shows the page: the root's children.
    if (browser && !browser->getLocation()) browser->setLocation(browser->getRoot(), false);
    files_ = new FXQIconList(left, browser, HINT_FILL_X | HINT_FILL_Y);
    files_->setViewMode(FXQIconList::List, false);
    files_->setWindowText(FXString(u"LogviewFileView"));
    auto* right = new FXSplitter(split, SPLIT_VERTICAL | HINT_FILL_X | HINT_FILL_Y);
    auto* top = new FXVerticalFrame(right, HINT_FILL_X | HINT_FIXED_HEIGHT, 0, 0, 0, 200);
    top->setWindowText(FXString(u"LogviewMessageFrame"));
    messages_ =
        new FXQLogViewList(top, browser, BROWSERVIEW_SHOW_CURRENT | HINT_FILL_X | HINT_FILL_Y);
    messages_->setViewMode(FXQIconList::Details, false);
    messages_->setWindowText(FXString(u"LogviewMessageView"));
    auto* bottom = new FXVerticalFrame(right, HINT_FILL_X | HINT_FILL_Y);
    view_ = new FXQLogviewMessageView(bottom, browser, HINT_FILL_X | HINT_FILL_Y);

    // Built after the lists although it stands above them: its buttons need messages_ as their
    // target, while its place comes from bars, the panel's first child.
    auto* arrange = new FXHorizontalFrame(bars, HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    ToolButton(arrange, u"Show/Hide &Error Items\t\tShow/Hide Error Items", messages_,
               FXQLogViewList::CmdToggleErrors);
    ToolButton(arrange, u"Show/Hide &Warning Items\t\tShow/Hide Warning Items", messages_,
               FXQLogViewList::CmdToggleWarnings);
    ToolButton(arrange, u"Show/Hide &Information Items\t\tShow/Hide Information Items", messages_,
               FXQLogViewList::CmdToggleInformation);
    new FXFrame(arrange, HINT_FIXED_WIDTH, 0, 0, 10, 0);
    ToolButton(arrange, u"Arrange Ic&ons by\t\tArrange Icons by", messages_,
               FXQIconList::CmdContextMenu);
    ToolButton(arrange, u"Choose Columns...\t\tChoose Columns", messages_,
               FXQIconList::CmdChooseDetails);
    // Bit 0 passes the test in updatePanel(), so the paging group is right before the first notice
    // arrives.
    updatePanel(0x1);
}

FXQLogViewPanel::~FXQLogViewPanel() {
    // Needed when the panel is deleted without destroy(); after destroy() attached_ is false and
    // the browser is not told twice.
    if (attached_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    auto* b = browser();
    // processor_ is freed after this body, and a browser that outlives the panel would keep a
    // dangling target. A target that someone else has set since is left in place.
    if (b && b->getTarget() == processor_.get()) b->setTarget(nullptr, 0);
}

FXQLogBrowser* FXQLogViewPanel::browser() const {
    // The cast holds because the constructor, which takes an FXQLogBrowser, is what fills
    // browser_. The result is null for a panel built without a browser.
    return static_cast<FXQLogBrowser*>(browser_.get());
}

void FXQLogViewPanel::create() {
    FXPacker::create();
    // A repeated create() must not sign the panel on a second time.
    if (!attached_ && browser_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        attached_ = true;
    }
}

void FXQLogViewPanel::destroy() {
    if (attached_ && browser_) {
        browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
        // Lets a later create() sign on again and keeps the destructor from signing off once more.
        attached_ = false;
    }
    FXPacker::destroy();
}

void FXQLogViewPanel::updatePanel(uint32_t flags) {
    FXQLogBrowser* b = browser();
    if (!b || !(flags & 0x11)) return;
    // Either neighbour page brings up both buttons. On the last page of 120 files they read
    // "Previous 50 entries" and "Next no entries".
    if (b->hasNextPage() || b->hasPreviousPage()) {
        const FXString less = Entries(u"Previous", b->previousCount());
        const FXString more = Entries(u"Next", b->nextCount());
        less_->setText(less);
        less_->setTipText(less);
        more_->setText(more);
        more_->setTipText(more);
        paging_->show();
    } else {
        paging_->hide();
    }
    // The new labels have other widths and the group may have come or gone, so the layout is
    // worked out again.
    recalc();
}

int32_t FXQLogViewPanel::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    // The flags travel in the pointer's own value; data points at nothing and must not be
    // dereferenced.
    updatePanel(uint32_t(reinterpret_cast<uintptr_t>(data)));
    return 0;
}
