/*
 * Runs the single help window: it loads and parses a help document, shows its topics as a tree
 * beside the current page, and keeps the reading history. A request enters at showHelp, which
 * creates or reuses the window; openTopic parses the document on first use and builds the view. A
 * button, link or tree click then sets the browser's current item, the browser notifies the
 * processor, and onBrowserChanged renders the page and updates the back and forward lists. The
 * browser points into the parsed document, so the document must outlive the view, and the
 * processor must go before the browser.
 */
#include "fox_supp/fxq_help_window.h"

#include <algorithm>
#include <functional>

#include "file/file_object.h"
#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_file_icons.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "processor/resources/xml_file.h"
#include "processor/xml_stream.h"
#include "resources/help_pictures.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_splitter.h"
#include "toolkit/fx_tab_book.h"
#include "toolkit/fx_tab_item.h"
#include "toolkit/fx_tree_list.h"

namespace {

// A catalogue message number with the built-in text that stands in for it. In the button texts a
// tab separates the label from the tip.
struct Wording {
    uint32_t message;
    const char16_t* text;
};
constexpr Wording kTitle{1960, u"Qorvane\u00A0\u00A0Tessarin"};
constexpr Wording kNotFound{
    1953, u"Help file \"{0}\" not found. Please reinstall Qorvane\u00A0\u00A0Tessarin"};
constexpr Wording kTopicMissing{1954, u"Help topic {0} not found."};
constexpr Wording kBadFile{1955,
                           u"Failed to load help file \"{0}\" line:{1} column:{2}\nPlease "
                           u"reinstall Qorvane\u00A0\u00A0Tessarin"};
constexpr Wording kHide{1947, u"Hide\tHide Navigation Bar"};
constexpr Wording kHome{1948, u"Home\tGo to: {0}"};
constexpr Wording kBack{1945, u"Back\tBack to: {0}"};
constexpr Wording kForward{1946, u"Forward\tForward to: {0}"};
constexpr Wording kPrev{1951, u"Prev\tGo to previous topic: {0}"};
constexpr Wording kNext{1949, u"Next\tGo to next topic: {0}"};
constexpr Wording kPrint{1952, u"Print\tPrint current topic"};
constexpr Wording kContents{1957, u"Contents"};

FXString Text(const Wording& w) {
    // A null and an empty catalogue text both count as missing.
    const char16_t* t = Processor::MessageText(w.message);
    return FXString(t && *t ? t : w.text);
}

// Puts value in place of {0}: kBack filled with "Setup" gives the label "Back", a tab, and the tip
// "Back to: Setup".
FXString Filled(const Wording& w, const FXString& value) {
    const AnyValue args[] = {value};
    return AnyValue::formatMessage(Text(w), args, 1);
}

// The one help window, or null: showHelp sets it and the window's destructor clears it. gFile is
// the name it was opened with and decides whether a later request can reuse it.
FXQXMLHelp* gWindow = nullptr;
FXString gFile;
FXQXMLHelp::ErrorSink gSink = nullptr;

// An operation of the help processor made of two functions.
class HelpOperation : public FXQProcessorOperation {
public:
    // The functions passed in capture the processor's this pointer, so an operation must not run
    // after its processor is gone.
    HelpOperation(uint32_t id, FXQProcessor* p, std::function<void()> run,
                  std::function<void(FXObject*)> update)
        : FXQProcessorOperation(id, p), run_(std::move(run)), update_(std::move(update)) {}
    int32_t run(void*) override {
        run_();
        return 1;
    }
    void update(FXObject* sender, void*) override { update_(sender); }

private:
    std::function<void()> run_;
    std::function<void(FXObject*)> update_;
};

// Gives null both for a null item and for an item of another class, so callers need a single
// check.
const FXQHelpItem* AsHelp(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQHelpItem*>(item);
}

}  // namespace

// --- page ---

FXQHelpTextView::FXQHelpTextView(FXWindow* parent, FXQHelpBrowser* browser, uint32_t options)
    : FXQTextView(parent, nullptr, 0, options), browser_(browser) {}

// Tries the link as a topic id first; an empty text or an unknown id goes to the base class. A hit
// draws nothing here: the change of current item reaches the processor, which calls render and
// records the step.
bool FXQHelpTextView::handleLink(const FXString& text) {
    if (text.empty()) return FXQTextView::handleLink(text);
    std::unique_ptr<FXQBrowserItem> hit(browser_->findById(std::u16string(text.text())));
    if (!hit) return FXQTextView::handleLink(text);
    browser_->setCurrentItem(hit.get(), true);
    return true;
}

void FXQHelpTextView::render() {
    const FXQBrowserItem* current = browser_->getCurrentItem();
    shown_.reset();
    if (!current) {
        setText(FXString());
        return;
    }
    // The page keeps its own clone, so onBrowserChanged can compare what is on screen with the
    // browser's new current item.
    shown_.reset(current->clone());
    setText(browser_->transform(shown_.get()));
    layout();
    // Scrolling comes after layout, since the reachable range depends on the laid-out text. The
    // pending position serves one page and is then cleared, so a page reached by a link or by Next
    // starts at 0, 0.
    setPosition(pendingX_, pendingY_);
    pendingX_ = pendingY_ = 0;
}

// --- navigation ---

namespace {
using HP = FXQHelpProcessor;
const FXMapEntry kHelpProcessorMap[] = {
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, HP, onBrowserChanged),
};
}  // namespace

FXIMPLEMENT(FXQHelpProcessor, FXQProcessor, kHelpProcessorMap,
            sizeof(kHelpProcessorMap) / sizeof(kHelpProcessorMap[0]))

FXQHelpProcessor::FXQHelpProcessor(FXApp* app, FXQHelpBrowser* browser, FXQHelpTextView* view)
    : FXQProcessor(app, nullptr, 0), browser_(browser), view_(view) {
    // Each operation reaches the processor through its base constructor; no pointer is kept here.
    // The first function carries out the command, the second answers a button that asks for its
    // state and text.
    new HelpOperation(
        CmdBack, this, [this] { back(); }, [this](FXObject* s) { updateBack(s); });
    new HelpOperation(
        CmdForward, this, [this] { forward(); }, [this](FXObject* s) { updateForward(s); });
    new HelpOperation(
        CmdHome, this, [this] { home(); }, [this](FXObject* s) { updateHome(s); });
    new HelpOperation(
        CmdPrev, this, [this] { previous(); }, [this](FXObject* s) { updateStep(s, false); });
    new HelpOperation(
        CmdNext, this, [this] { next(); }, [this](FXObject* s) { updateStep(s, true); });
    new HelpOperation(
        CmdPrint, this,
        [this] {
            if (view_) view_->print();
        },
        [this](FXObject* s) { answer(s, true, Text(kPrint)); });
    // Seeds the history with the starting page. This keeps the rule that the front of back_ is the
    // page shown, so two entries are needed before Back leads anywhere.
    if (const FXQBrowserItem* c = browser_->getCurrentItem())
        back_.push_front(Entry{std::shared_ptr<FXQBrowserItem>(c->clone()), 0, 0});
    // Announces this processor to the browser. The destructor sends the matching MsgDestroyed, so
    // the browser must still be alive at that point.
    browser_->handleMessage(this, FXSEL(MsgCreated, 0), nullptr);
}

FXQHelpProcessor::~FXQHelpProcessor() {
    if (browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), nullptr);
}

FXString FXQHelpProcessor::titleOf(const FXQBrowserItem* item) const {
    return item ? browser_->getItemText(item) : FXString();
}

// Null is accepted because next() and previous() pass on search results, which are null at the
// ends of the document.
void FXQHelpProcessor::open(const FXQBrowserItem* item) {
    if (item) browser_->setCurrentItem(item, true);
}

void FXQHelpProcessor::answer(FXObject* sender, bool on, const FXString& text) const {
    if (!sender) return;
    FXQProcessorOperation::enable(sender, on);
    // A label takes the text before the tab and the tip after it.
    // A button that leads nowhere keeps its label and loses its tip.
    if (auto* label = dynamic_cast<FXLabel*>(sender)) {
        if (!text.empty()) label->setText(FXString::section(text, 0, u'\t'));
        label->setTipText(FXString::section(text, 1, u'\t'));
        return;
    }
    // A sender that is not a label gets the whole text, tab included. The message takes a
    // non-const pointer, hence the copy.
    FXString copy = text;
    sender->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetStringValue), &copy);
}

int32_t FXQHelpProcessor::onBrowserChanged(FXObject*, FXSelector, void* data) {
    // The flags are the pointer value itself, not something it points to.
    const uint32_t flags = uint32_t(reinterpret_cast<uintptr_t>(data));
    if (!(flags & FXQBrowser::UpdCurrent)) return 0;
    const FXQBrowserItem* current = browser_->getCurrentItem();
    if (!current) return 1;
    // A topic already on screen stops here, so a repeated notification adds no history entry and
    // leaves forward_ intact.
    if (view_ && (!view_->shownItem() || !view_->shownItem()->isSameItem(current)))
        view_->render();
    else
        return 1;
    std::shared_ptr<FXQBrowserItem> s(current->clone());
    bool move = false;
    // back() and forward() put their target on the front of both lists before opening it. Finding
    // the new page on both fronts therefore marks a move through the history rather than a fresh
    // visit; both markers are dropped and the page is pushed again below.
    if (!forward_.empty() && !back_.empty() && forward_.front().item->isSameItem(s.get()) &&
        back_.front().item->isSameItem(s.get())) {
        forward_.pop_front();
        back_.pop_front();
        move = true;
    }
    // Taken after render, so the entry holds the position the page was just scrolled to.
    back_.push_front(Entry{s, view_ ? view_->getScrollX() : 0, view_ ? view_->getScrollY() : 0});
    // A fresh visit starts a new branch, and the pages that lay ahead no longer follow from it.
    if (!move) forward_.clear();
    return 1;
}

// Example with C shown, back_ = C, B, A and forward_ empty: C moves to forward_ with its present
// scroll position, then B is added as marker, giving back_ = B, A and forward_ = B, C. The change
// to B removes both markers and pushes B again, which leaves back_ = B, A and forward_ = C.
void FXQHelpProcessor::back() {
    if (back_.size() < 2) return;
    Entry shown = back_.front();
    shown.x = view_ ? view_->getScrollX() : 0;
    shown.y = view_ ? view_->getScrollY() : 0;
    forward_.push_front(shown);
    back_.pop_front();
    const Entry& p = back_.front();
    // Must come before open(), because the render that the change triggers uses up the pending
    // position.
    if (view_) view_->setPending(p.x, p.y);
    forward_.push_front(Entry{p.item, p.x, p.y});  // the marker the change removes
    open(p.item.get());
}

// The mirror of back(). With back_ = B, A and forward_ = C, the marker makes back_ = C, B, A;
// onBrowserChanged then drops C from both lists and pushes it once, ending with back_ = C, B, A
// and forward_ empty.
void FXQHelpProcessor::forward() {
    if (forward_.empty()) return;
    // A copy, because onBrowserChanged pops this entry from the lists while its item is still
    // being opened.
    const Entry f = forward_.front();
    if (view_) view_->setPending(f.x, f.y);
    back_.push_front(Entry{f.item, f.x, f.y});  // the marker the change removes
    open(f.item.get());
}

void FXQHelpProcessor::home() {
    open(browser_->getRoot());
}

void FXQHelpProcessor::next() {
    std::unique_ptr<FXQBrowserItem> n(nextTopic(browser_->getCurrentItem(), false));
    open(n.get());
}

void FXQHelpProcessor::previous() {
    std::unique_ptr<FXQBrowserItem> p(previousTopic(browser_->getCurrentItem()));
    open(p.get());
}

// Walks the topics in reading order: first child, else the following sibling, else the same
// question asked of the parent. With root holding A (children A1, A2) and B, the steps from A are
// A1, A2, B and then null. skip leaves out the children.
FXQBrowserItem* FXQHelpProcessor::nextTopic(const FXQBrowserItem* item, bool skip) const {
    const FXQHelpItem* h = AsHelp(item);
    if (!h) return nullptr;
    if (!skip && h->isTopic()) {
        std::unique_ptr<FXQBrowser::iterator> it(browser_->createChildIterator(h, 1));
        for (; it && it->hasMore(); it->next()) {
            const FXQHelpItem* c = AsHelp(it->current());
            if (c && c->isTopic()) return c->clone();
        }
    }
    const Processor::XmlElement* up = h->getElement()->parent;
    // The root ends the climb even if its element has a parent of its own, so the last topic
    // yields null.
    if (!up || h->isSameItem(browser_->getRoot())) return nullptr;
    std::unique_ptr<FXQHelpItem> parent(browser_->makeHelpItem(up));
    const auto& kids = up->children;
    for (size_t i = 0; i < kids.size(); ++i) {
        // Elements are matched by address, so the item must come from the same parsed document as
        // the browser's.
        if (kids[i].get() != h->getElement()) continue;
        if (i + 1 < kids.size()) {
            std::unique_ptr<FXQHelpItem> following(browser_->makeHelpItem(kids[i + 1].get()));
            if (following->isTopic()) return following.release();
        }
        break;
    }
    // The parent's children are finished, so skip must be true: otherwise the step from A2 would
    // climb to A and go down to A1 again.
    return nextTopic(parent.get(), true);
}

// Steps back in reading order. With root holding A (children A1, A2) and B, B leads to A2, A1
// leads to A, and A leads to the root, which itself has nothing before it.
FXQBrowserItem* FXQHelpProcessor::previousTopic(const FXQBrowserItem* item) const {
    const FXQHelpItem* h = AsHelp(item);
    if (!h || h->isSameItem(browser_->getRoot())) return nullptr;
    const Processor::XmlElement* up = h->getElement()->parent;
    if (!up) return nullptr;
    std::unique_ptr<FXQHelpItem> found;
    // Leaves found at the nearest topic before this one; elements that are not topics are passed
    // over.
    for (const auto& kid : up->children) {
        if (kid.get() == h->getElement()) break;
        std::unique_ptr<FXQHelpItem> c(browser_->makeHelpItem(kid.get()));
        if (c->isTopic()) found = std::move(c);
    }
    // The first topic under a parent is preceded by the parent's own page.
    if (!found) return browser_->makeHelpItem(up);
    // The earlier sibling's children are read after the sibling itself, so its last child topic
    // comes first when going back.
    if (found->hasSubTopics()) {
        std::unique_ptr<FXQHelpItem> last;
        for (const auto& kid : found->getElement()->children) {
            std::unique_ptr<FXQHelpItem> c(browser_->makeHelpItem(kid.get()));
            if (c->isTopic()) last = std::move(c);
        }
        if (last) return last.release();
    }
    return found.release();
}

void FXQHelpProcessor::updateBack(FXObject* sender) {
    // Entry 0 is the page shown; entry 1 is the one back() would open, so its title goes in the
    // tip.
    if (back_.size() >= 2)
        answer(sender, true, Filled(kBack, titleOf(back_[1].item.get())));
    else
        answer(sender, false, FXString());
}

void FXQHelpProcessor::updateForward(FXObject* sender) {
    if (!forward_.empty())
        answer(sender, true, Filled(kForward, titleOf(forward_.front().item.get())));
    else
        answer(sender, false, FXString());
}

void FXQHelpProcessor::updateHome(FXObject* sender) {
    // Without a root the button is left as it was.
    if (browser_->getRoot()) answer(sender, true, Filled(kHome, titleOf(browser_->getRoot())));
}

// Uses the same searches as next() and previous(), so the button is enabled when pressing it would
// lead to a topic. The item found serves for its title and is freed on return.
void FXQHelpProcessor::updateStep(FXObject* sender, bool forwardStep) {
    const FXQBrowserItem* c = browser_->getCurrentItem();
    std::unique_ptr<FXQBrowserItem> to(forwardStep ? nextTopic(c, false) : previousTopic(c));
    if (to)
        answer(sender, true, Filled(forwardStep ? kNext : kPrev, titleOf(to.get())));
    else
        answer(sender, false, FXString());
}

// --- view ---

namespace {
using HV = FXQHelpView;
// The tree's command and click messages share one handler. If both arrive for one choice, the
// second finds the page already shown and adds nothing to the history.
const FXMapEntry kHelpViewMap[] = {
    FXMAPFUNC(MsgCommand, FXQHelpView::CmdLink, HV, onCmdLink),
    FXMAPFUNC(MsgCommand, 3, HV, onCmdHide),
    FXMAPFUNC(MsgUpdate, 3, HV, onUpdHide),
    FXMAPFUNC(MsgCommand, FXQHelpView::CmdContents, HV, onContents),
    FXMAPFUNC(MsgClicked, FXQHelpView::CmdContents, HV, onContents),
};
constexpr uint32_t kButtonOptions = BORDER_RAISED | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;
}  // namespace

FXIMPLEMENT(FXQHelpView, FXPacker, kHelpViewMap, sizeof(kHelpViewMap) / sizeof(kHelpViewMap[0]))

FXQHelpView::FXQHelpView(FXComposite* parent, Processor::XmlDocument* help, uint32_t options)
    : FXPacker(parent, options, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) {
    auto* app = dynamic_cast<FXQorvaneApp*>(getApp());
    browser_ = new FXQHelpBrowser(app, help);
    // Paired with the Release at the end of the destructor.
    browser_->AddRef();
    browser_->setViewMode(2);
    setWindowText(FXString(u"HELPVIEW"));
    // The buttons: Hide toggles the contents; the others go to the
    // processor, which enables them and names where they lead.
    auto* bar =
        new FXHorizontalFrame(this, HINT_SIDE_TOP | HINT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    // words and ids run in parallel, in the order button(i) documents. Index 0, Hide, is handled
    // apart from the others below.
    const Wording* words[] = {&kHide, &kHome, &kBack, &kForward, &kPrev, &kNext};
    const uint32_t ids[] = {3,
                            FXQHelpProcessor::CmdHome,
                            FXQHelpProcessor::CmdBack,
                            FXQHelpProcessor::CmdForward,
                            FXQHelpProcessor::CmdPrev,
                            FXQHelpProcessor::CmdNext};
    for (size_t i = 0; i < 6; ++i) {
        FXString text = Text(*words[i]);
        // Fills {0} with nothing for now, so no raw placeholder shows before the processor's first
        // update names a target. Hide has no placeholder.
        if (i > 0) text = Filled(*words[i], FXString());
        // The target stays null here because the processor needs the text view, which is built
        // further down.
        buttons_.push_back(
            new FXButton(bar, text, nullptr, nullptr, ids[i], kButtonOptions, 0, 0, 80, 26));
    }
    auto* frame = new FXHorizontalFrame(this, HINT_SIDE_TOP | HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0,
                                        4, 4, 4, 4, 4, 4);
    auto* split = new FXSplitter(frame, HINT_FILL_X | HINT_FILL_Y);
    // The contents: a tab book of one tab, "Contents", whose page holds the
    // tree of the topics; Hide shows and hides the whole book.
    auto* book =
        new FXTabBook(split, nullptr, 0, HINT_FILL_Y | HINT_FIXED_WIDTH, 0, 0, 200, 0, 0, 0, 0, 0);
    book->setWindowText(FXString(u"HELPVIEW_LEFT"));
    left_ = book;
    FXIcon* tabPicture = FXQFileIcons::singleOf(browser_->getItemIcon(browser_->getRoot(), 0));
    new FXTabItem(book, Text(kContents), tabPicture, 0x106000, 0, 0, 0, 0, 2, 2, 2, 2);
    auto* page = new FXHorizontalFrame(book, 0x2C00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* sunk = new FXVerticalFrame(page, 0x3C00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    tree_ = new FXTreeList(sunk, 0, this, CmdContents, HINT_FILL_X | HINT_FILL_Y);
    auto* right =
        new FXHorizontalFrame(split, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    text_ = new FXQHelpTextView(right, browser_, HINT_FILL_X | HINT_FILL_Y);
    browser_->setTextView(text_);
    processor_ = std::make_unique<FXQHelpProcessor>(getApp(), browser_, text_);
    buttons_[0]->setTarget(this);
    for (size_t i = 1; i < 6; ++i) buttons_[i]->setTarget(processor_.get());
    // The tree starts at the root's children, so the root page has no node of its own and is
    // reached by Home. The first page is rendered directly, as no change of current item has
    // happened yet to cause it.
    if (browser_->getRoot()) {
        fillContents(nullptr, browser_->getRoot(), 0);
        text_->render();
    }
}

// The order matters. The buttons still exist here and must stop pointing at the processor before
// it is freed; the processor's destructor sends a message to the browser, so the browser is
// released last.
FXQHelpView::~FXQHelpView() {
    for (FXButton* b : buttons_) b->setTarget(nullptr);
    processor_.reset();
    browser_->setTextView(nullptr);
    browser_->Release();
}

void FXQHelpView::fillContents(FXTreeItem* parent, const FXQBrowserItem* item, int depth) {
    // Bounds the recursion on a very deeply nested document; topics below that depth are left out
    // of the tree.
    if (depth > 64) return;
    std::unique_ptr<FXQBrowser::iterator> it(browser_->createChildIterator(item, 1));
    for (; it && it->hasMore(); it->next()) {
        const FXQHelpItem* c = AsHelp(it->current());
        if (!c || !c->isTopic()) continue;
        // The tree nodes carry plain pointers to these clones, and onContents reads them back. The
        // vector owns them, and growing it moves the owners but not the items, so the pointers
        // hold.
        contentsItems_.emplace_back(c->clone());
        // The tree draws an icon whole: the first state of each strip.
        const auto single = [this](FXIcon* strip) {
            FXIcon* icon = FXQFileIcons::singleOf(strip);
            // An icon can be created only while the display is open; one already created is left
            // alone.
            if (icon && !icon->isCreated() && getApp()->isDisplayOpen()) icon->create();
            return icon;
        };
        FXTreeItem* node = tree_->addItemLast(
            parent, browser_->getItemText(c), single(browser_->getItemOpenIcon(c, 0)),
            single(browser_->getItemIcon(c, 0)), contentsItems_.back().get());
        if (c->hasSubTopics()) fillContents(node, c, depth + 1);
    }
}

int32_t FXQHelpView::onCmdHide(FXObject*, FXSelector, void*) {
    if (left_->shown())
        left_->hide();
    else
        left_->show();
    // Asks for a new layout, so the page can take over or give back the width of the contents.
    recalc();
    return 1;
}

// Id 3 toggles the contents here, not the view itself: the Hide button is
// a plain button that stays enabled, never a check of the view's state.
int32_t FXQHelpView::onUpdHide(FXObject* sender, FXSelector, void*) {
    if (sender) sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::Enable), nullptr);
    return 1;
}

int32_t FXQHelpView::onContents(FXObject*, FXSelector, void* data) {
    auto* node = static_cast<FXTreeItem*>(data);
    if (!node) return 0;
    // The pointer stored by fillContents, still owned by contentsItems_.
    auto* item = static_cast<const FXQBrowserItem*>(node->getData());
    if (item) browser_->setCurrentItem(item, true);
    return 1;
}

// False means the document has no topic with this number; the current page then stays and
// openTopic reports it.
bool FXQHelpView::selectTopic(uint32_t topic) {
    std::unique_ptr<FXQBrowserItem> item(browser_->findByNumber(topic));
    if (!item) return false;
    browser_->setCurrentItem(item.get(), true);
    return true;
}

// --- window ---

namespace {
const FXMapEntry kXmlHelpMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, FXQXMLHelp, onKeyPress),
};
}  // namespace

FXIMPLEMENT(FXQXMLHelp, FXTopWindow, kXmlHelpMap, sizeof(kXmlHelpMap) / sizeof(kXmlHelpMap[0]))

FXQXMLHelp::FXQXMLHelp(FXWindow* owner, const FXString& file, const void* data, uint32_t size)
    : FXTopWindow(owner, Text(kTitle), nullptr, nullptr, 0xFE0000, 0, 0, 800, 600, 0, 0, 0, 0, 0,
                  0),
      file_(file) {
    setWindowText(FXString(u"HELPWINDOW_MAIN"));
    // The window's pictures: a question mark on a blue disc, large for the
    // window and small for its title.
    const HelpPictures::Png& large = HelpPictures::kWindowPictures[0];
    const HelpPictures::Png& small = HelpPictures::kWindowPictures[1];
    icon_ = std::make_unique<FXPNGIcon>(getApp(), large.data, large.size, 0xFF000000u, 0);
    miniIcon_ = std::make_unique<FXPNGIcon>(getApp(), small.data, small.size, 0xFF000000u, 0);
    setIcon(icon_.get());
    setMiniIcon(miniIcon_.get());
    // The bytes are copied because they are parsed later, in openTopic, and the window should not
    // depend on the caller's buffer until then.
    if (data && size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        data_.assign(bytes, bytes + size);
    }
}

FXQXMLHelp::~FXQXMLHelp() {
    // Clearing the global lets the next showHelp make a new window; the check spares a different
    // window that is already registered.
    if (gWindow == this) gWindow = nullptr;
    // The view's browser points into the document: it goes first.
    delete view_;
    view_ = nullptr;
    // The pictures are freed with the members after this body, while the base window still exists,
    // so it must let go of them first.
    setIcon(nullptr);
    setMiniIcon(nullptr);
}

int32_t FXQXMLHelp::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    // The base class sees the key first, so a key it reports as handled does not close the window.
    if (FXTopWindow::onKeyPress(sender, sel, data)) return 1;
    // The window covers the screen: Escape and Alt+F4 must always close it,
    // as its title bar's close button does.
    constexpr int32_t kEscape = 0xff1b, kF4 = 0xffc1;
    constexpr uint32_t kAlt = 0x8;
    const auto* e = static_cast<const FXEventRecord*>(data);
    // Testing the Alt bit alone lets Alt+F4 work with other modifier or lock bits set.
    if (e && (e->code == kEscape || (e->code == kF4 && (e->state & kAlt)))) {
        handleMessage(this, FXSEL(MsgClose, 0), nullptr);
        return 1;
    }
    return 0;
}

int32_t FXQXMLHelp::getDefaultWidth() {
    return std::max(FXTopWindow::getDefaultWidth(), 600);
}
int32_t FXQXMLHelp::getDefaultHeight(int32_t width) {
    return std::max(FXTopWindow::getDefaultHeight(width), 450);
}

void FXQXMLHelp::error(const FXString& text) {
    if (gSink) {
        gSink(this, text);
        return;
    }
    ShowMessageBox(this, 1, Text(kTitle), text, 0);
}

// The first call loads the document and builds the view; later calls go straight to selecting the
// topic. False means that an error has already been reported, so the caller need not add its own.
bool FXQXMLHelp::openTopic(uint32_t topic) {
    if (!view_) {
        document_ = std::make_unique<Processor::XmlDocument>();
        int32_t line = 0, column = 0;
        bool parsed = false;
        // Bytes supplied with the request win over the file; file_ then serves as the name in
        // error messages.
        if (!data_.empty()) {
            Processor::MemoryByteSource source(data_.data(), data_.size());
            parsed = Processor::ParseXmlStream(*document_, source, line, column);
        } else {
            std::unique_ptr<si_file> file(FXQHelp::OpenHelpFile(std::u16string(file_.text())));
            if (!file) {
                error(Filled(kNotFound, file_));
                return false;
            }
            parsed = Processor::ParseXmlStream(*document_, file.get(), line, column);
        }
        // A document that parses but has no root element is reported in the same way as a syntax
        // error.
        if (!parsed || !document_->Root()) {
            const AnyValue args[] = {file_, line, column};
            error(AnyValue::formatMessage(Text(kBadFile), args, 3));
            // view_ is still null, so the next call starts the load afresh.
            document_.reset();
            return false;
        }
        view_ = new FXQHelpView(this, document_.get(), HINT_FILL_X | HINT_FILL_Y);
        // Before the window is created, its own create() takes care of the view as a child. A view
        // added to a window already created needs this call.
        if (isCreated()) view_->create();
    }
    if (view_->selectTopic(topic)) return true;
    error(Filled(kTopicMissing, FXString(Processor::Widen(std::to_string(topic)).c_str())));
    return false;
}

FXQXMLHelp* FXQXMLHelp::current() {
    return gWindow;
}

void FXQXMLHelp::setErrorSinkForTests(ErrorSink sink) {
    gSink = sink;
}

// Decides which document is wanted, replaces the window if it shows another one, then opens the
// topic and brings the window to the front. Returns false without a request or a window to start
// from, and when openTopic fails.
bool FXQXMLHelp::showHelp(FXQHelpRequest* request) {
    if (!request || !request->window) return false;
    FXString file = request->text;
    uint32_t topic = request->topic;
    // A caller that names the topic by its number in the text asks for the
    // registered help document.
    const std::u16string t(file.text());
    if (!t.empty() && t.find_first_not_of(u"0123456789") == std::u16string::npos) {
        // Text "42" with topic 0 becomes topic 42 of help.xml. A topic number already given wins
        // over the text. Nine digits at most, 999999999, fit a uint32_t, so the conversion cannot
        // overflow; a longer number leaves the topic at 0.
        if (!topic && t.size() <= 9) topic = uint32_t(std::stoul(std::string(t.begin(), t.end())));
        file = FXString(u"help.xml");
    }
    const bool inMemory = request->data && request->size;
    // Data in memory cannot be matched by name, so it gets a new window, as does a request without
    // a name. The same name keeps the window together with its history.
    if (gWindow &&
        (inMemory || file.empty() || std::u16string(gFile.text()) != std::u16string(file.text()))) {
        // The destructor sets gWindow to null, which is what makes the block below build the
        // replacement.
        FXQXMLHelp* old = gWindow;
        old->destroy();
        delete old;
    }
    if (!gWindow) {
        gFile = file;
        FXApp* app = request->window->getApp();
        gWindow = new FXQXMLHelp(app->getRootWindow(), file, inMemory ? request->data : nullptr,
                                 inMemory ? request->size : 0);
    }
    // The topic is opened before the window is created, so a failed first request puts up an error
    // and no empty window. gWindow stays set, and a later request for the same file tries again in
    // it.
    if (!gWindow->openTopic(topic)) return false;
    if (!gWindow->isCreated()) gWindow->create();
    // A help window minimized earlier comes back whole: the request is to see it.
    if (gWindow->isMinimized()) gWindow->restore();
    gWindow->show(PLACEMENT_SCREEN);
    gWindow->raise();
    return true;
}
