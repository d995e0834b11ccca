/*
 * Puts a laid-out text document into a scrolling window: events become calls on the document, and
 * the document's sizes drive the scroll bars. Window coordinates are text coordinates plus the
 * margin and the scroll offset, which runs from zero downwards, so syncScroll has to pass that sum
 * on before a hit test or a paint. wrap_ holds the width the text was last laid out for and stale_
 * says that this layout no longer holds. Measuring may change wrap_, after which layout() sets it
 * back to the window's width. Links and menu commands travel as messages to the target or to the
 * view itself.
 */
#include "fox_supp/fxq_text_view.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <string>

#include "fox_supp/markup/fxq_page_device.h"
#include "processor/catalogue.h"
#include "processor/string.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_scrollbar.h"

namespace {

using V = FXQTextView;

// The command entries are reached from inside as well: activate, the copy keys and the popup menu
// send them to the view. onHandled stands where a message needs an answer but no work, so losing
// the selection to another window leaves the marked text marked.
const FXMapEntry kTextViewMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, V, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, V, onKeyRelease),
    FXMAPFUNC(MsgLeftButtonPress, 0, V, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, V, onLeftRelease),
    FXMAPFUNC(MsgRightButtonPress, 0, V, onRightPress),
    FXMAPFUNC(MsgMotion, 0, V, onMotion),
    FXMAPFUNC(MsgUngrabbed, 0, V, onUngrabbed),
    FXMAPFUNC(MsgSelectionLost, 0, V, onHandled),
    FXMAPFUNC(MsgSelectionGained, 0, V, onHandled),
    FXMAPFUNC(MsgSelectionRequest, 0, V, onSelectionRequest),
    FXMAPFUNC(MsgClipboardLost, 0, V, onClipboardLost),
    FXMAPFUNC(MsgClipboardGained, 0, V, onHandled),
    FXMAPFUNC(MsgClipboardRequest, 0, V, onClipboardRequest),
    FXMAPFUNC(MsgCommand, V::ActivateLink, V, onCmdLink),
    FXMAPFUNC(MsgCommand, V::CopySelection, V, onCmdCopy),
    FXMAPFUNC(MsgCommand, V::CopyAll, V, onCmdCopyAll),
    FXMAPFUNC(MsgCommand, V::SelectAll, V, onCmdSelectAll),
    FXMAPFUNC(MsgTimeout, FXScrollArea::AutoScroll, V, onAutoScrollTick),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, V, onQueryTip),
    FXMAPFUNC(MsgLeave, 0, V, onLeave),
    FXMAPFUNC(MsgFocusIn, 0, V, onFocusIn),
    FXMAPFUNC(MsgFocusSelf, 0, V, onFocusSelf),
    FXMAPFUNC(MsgFocusOut, 0, V, onFocusOut),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, V, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, V, onHandled),
    FXMAPFUNC(MsgScreenEvents, 0, V, onScreenEvents),
};

constexpr uint32_t kShift = 0x1, kControl = 0x4;
// Stands for no wrapping. getDefaultWidth lays the text out at this width, and queryExtentWidth
// tests for it to report the natural width in place of the wrapped one.
constexpr int32_t kUnwrapped = INT32_MAX;

// The request handlers compare the type they are asked for with this value, so offering and
// answering must both take it from here. Without an application the result is 0.
uint32_t TextType(FXApp* app) {
    return app ? app->registerDragType(FXString(u"text/plain;charset=utf-16")) : 0;
}

FXString ToFX(const std::u16string& s) {
    return FXString(icu::UnicodeString(s.data(), int32_t(s.size())));
}

// A catalogue text, or the built-in wording when the program's catalogue
// has none.
FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

}  // namespace

FXIMPLEMENT(FXQTextView, FXScrollArea, kTextViewMap, sizeof(kTextViewMap) / sizeof(kTextViewMap[0]))

FXQTextLayoutView::FXQTextLayoutView(FXQTextView* owner, uint32_t options)
    : FXQTextLayout(owner, options), view_(owner) {}

// view_ is null once the view has called forgetView, so a layout that outlives its view drops its
// repaint requests here.
void FXQTextLayoutView::repaintRect(const FXQBox& area) {
    if (view_) view_->updateContentRect(area);
}

namespace {

// The layout a view makes for itself when it is given none; of the view's options just the justify
// bit is handed on.
Processor::AutoRef<IFXQTextLayout> OwnLayout(FXQTextView* view, uint32_t options) {
    return Processor::AutoRef<IFXQTextLayout>(
        new FXQTextLayoutView(view, (options & TEXTVIEW_JUSTIFY) ? 1u : 0u));
}

}  // namespace

FXQTextView::FXQTextView(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                         int32_t x, int32_t y, int32_t width, int32_t height)
    : FXScrollArea(parent, options, x, y, width, height) {
    setTarget(target);
    setSelector(id);
    engine_ = OwnLayout(this, options);
    init();
}

FXQTextView::FXQTextView(Processor::AutoRef<IFXQTextLayout> layout, FXWindow* parent,
                         FXObject* target, uint32_t id, uint32_t options)
    : FXScrollArea(parent, options) {
    setTarget(target);
    setSelector(id);
    engine_ = std::move(layout);
    init();
}

// Both constructors end here. A null layout handed to the second one is allowed, since setLayout
// puts a layout of the view's own in its place.
void FXQTextView::init() {
    flags_ |= WINFLAG_ENABLED;
    clearCaches();
    setLayout(engine_);
}

FXQTextView::~FXQTextView() {
    delete menu_;
    menu_ = nullptr;
    // A document that others still hold gives up what belongs to the view:
    // its controls (children of the view) and its repaint requests.
    if (layout_ && layout_->owner() == this) {
        layout_->releaseResources();
        layout_->setOwner(nullptr);
    }
    // view_ is a second pointer to this window beside the layout's owner, and repaintRect follows
    // that one, so it has to be cleared as well.
    if (auto* own = dynamic_cast<FXQTextLayoutView*>(layout_)) own->forgetView();
}

void FXQTextView::create() {
    FXScrollArea::create();
    // The text's hot key moves the focus on, as a label's does.
    hotKey_ = layout_->hotKey();
    if (hotKey_) addHotKey(hotKey_);
    // Comes after the base create because the document's controls are children of this window.
    layout_->createResources();
    if (backImage_ && !backImage_->isCreated()) backImage_->create();
}

void FXQTextView::destroy() {
    // The reverse of create: the document lets go of its resources while this window still exists,
    // and the base goes last.
    layout_->releaseResources();
    // hotKey_ holds what create registered, so that same key is removed whatever the text holds by
    // now.
    if (hotKey_) remHotKey(hotKey_);
    hotKey_ = 0;
    delete menu_;
    menu_ = nullptr;
    FXScrollArea::destroy();
}

// engine_ keeps the layout alive and layout_ is a plain pointer into it, so the two must change
// together. The argument is a reference of its own, which is why init may pass engine_ itself. The
// text is only marked stale here; the next measuring call lays it out.
void FXQTextView::setLayout(Processor::AutoRef<IFXQTextLayout> layout) {
    if (!layout) layout = OwnLayout(this, options_);
    engine_ = std::move(layout);
    layout_ = &engine_->textLayout();
    applyBackground();
    FXApp* app = getApp();
    if (app)
        layout_->setBackColor(
            ((options_ & TEXTVIEW_BASE_BACK) ? app->getBaseColor() : app->getBackColor()).color());
    stale_ = true;
}

// Zero counts as no colour given and leaves the document's own colour in place.
void FXQTextView::setTextColor(FXColor colour) {
    if (colour) layout_->setTextColor(colour);
}

void FXQTextView::setBackColor(const FXColorRef& colour) {
    // The window takes the colour in any case, but a zero one is not passed on to the document.
    FXScrollArea::setBackColor(colour);
    if (colour.color()) layout_->setBackColor(colour.color());
}

// The order matters: the old state goes first, the background is applied once the new text has had
// its chance to name a picture, and resources exist before the text is measured. In a view not yet
// created, create() makes the resources later.
bool FXQTextView::setText(const FXString& markup) {
    clearText();
    layout_->setText(markup);
    applyBackground();
    if (isCreated()) layout_->createResources();
    recalcText();
    return true;
}

// Takes the same steps as setText; the result tells whether the document could be built from the
// element, and the view is laid out again even if not.
bool FXQTextView::setTextNode(const Processor::XmlElement& element) {
    clearText();
    const bool built = layout_->setElement(element);
    applyBackground();
    if (isCreated()) layout_->createResources();
    recalcText();
    return built;
}

bool FXQTextView::setElementContent(const std::u16string& id,
                                    const Processor::XmlElement& element) {
    // Unlike setText this skips clearText, so the bars and the selection are not reset for a
    // change to one element.
    const bool replaced = layout_->replaceContent(id, element);
    if (replaced && isCreated()) layout_->createResources();
    refreshText();
    return replaced;
}

// Showing or hiding moves the text that follows, so the whole document is laid out again. False
// means the document did not carry out the change, and then nothing is laid out or repainted.
bool FXQTextView::showElement(const std::u16string& id) {
    if (!layout_->setBlockShown(id, true)) return false;
    recalcText();
    update();
    return true;
}

bool FXQTextView::hideElement(const std::u16string& id) {
    if (!layout_->setBlockShown(id, false)) return false;
    recalcText();
    update();
    return true;
}

// Setting the state disables the element and clearing it enables it again. The layout is left as
// it is, so repainting the block's rectangle is enough.
bool FXQTextView::setElementState(const std::u16string& id) {
    if (!layout_->setBlockEnabled(id, false)) return false;
    if (const Block* b = layout_->findBlock(id)) layout_->repaintRect(b->rect);
    return true;
}

bool FXQTextView::clearElementState(const std::u16string& id) {
    if (!layout_->setBlockEnabled(id, true)) return false;
    if (const Block* b = layout_->findBlock(id)) layout_->repaintRect(b->rect);
    return true;
}

void FXQTextView::setBackgroundImage(FXImage* image) {
    backImage_ = image;
    applyBackground();
    // A view that is already created has its create() behind it, so the image must be created
    // here; otherwise create() does it.
    if (backImage_ && isCreated() && !backImage_->isCreated()) backImage_->create();
    update();
}

void FXQTextView::applyBackground() {
    // A picture the text names itself comes before the view's.
    if (backImage_ && layout_ && !layout_->waterImage()) layout_->setWaterImage(backImage_);
}

void FXQTextView::updateContentRect(const FXQBox& area) {
    if (area.w <= 0 || area.h <= 0) return;
    // Clipped to the view in 64-bit arithmetic: the text's coordinates
    // reach past what a window rectangle holds. The focus frame lies just
    // outside a link's blocks, which are what the document asks to repaint
    // when a link is lit or put out: the margin takes the frame with it.
    const int64_t x0 = std::max<int64_t>(int64_t(area.x) + left_ + scrollX_ - kFocusMargin, 0);
    const int64_t y0 = std::max<int64_t>(int64_t(area.y) + top_ + scrollY_ - kFocusMargin, 0);
    const int64_t x1 =
        std::min<int64_t>(int64_t(area.x) + area.w + left_ + scrollX_ + kFocusMargin, getWidth());
    const int64_t y1 =
        std::min<int64_t>(int64_t(area.y) + area.h + top_ + scrollY_ + kFocusMargin, getHeight());
    if (x1 > x0 && y1 > y0)
        updateRect(int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
}

// The lighter sibling of recalcText: it places the text again but does not ask the document for
// the full measuring pass.
void FXQTextView::refreshText() {
    stale_ = true;
    recalc();
    layout();
}

void FXQTextView::clearText() {
    // The remembered tip belongs to the text being replaced. Kept, it could match a new tip by
    // address, and onMotion would then skip its refresh.
    lastTip_ = nullptr;
    // getTextWidth takes the width of a shown bar off, so the bars go before the new text is
    // measured. Otherwise it would start out wrapped for a bar it may not need.
    horizontalBar_->hide();
    verticalBar_->hide();
    layout_->clearSelection();
    if (hasSelection()) releaseSelection();
    clearCaches();
}

void FXQTextView::clearCaches() {
    // Zero means not yet known, here as in getMinimumWidth, and an entry of zeros in heights_
    // counts as unused.
    minWidth_ = 0;
    heights_.fill(CacheEntry{});
    nextHeight_ = 0;
}

int32_t FXQTextView::cachedHeights() const {
    int32_t n = 0;
    for (const CacheEntry& e : heights_)
        if (e.width || e.height) ++n;
    return n;
}

void FXQTextView::setMargins(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    // Negative margins are raised to zero. The margins enter into each cached size, so the caches
    // are dropped through recalc.
    left_ = std::max(left, 0);
    right_ = std::max(right, 0);
    top_ = std::max(top, 0);
    bottom_ = std::max(bottom, 0);
    stale_ = true;
    recalc();
    update();
}

void FXQTextView::recalcText() {
    wrap_ = getTextWidth(getWidth());
    // The last argument asks for a full measuring of the text; relayout passes false and reuses
    // those measures. New content therefore has to come through here first. Setting stale_
    // afterwards makes layout() place the text once more for the bars it settles on.
    layout_->layout(wrap_, std::max(getHeight() - top_ - bottom_, 0), true);
    relayout();
    stale_ = true;
    recalc();
    layout();
}

// The width left for text in a window of the given width, never below zero. With margins of 4 and
// 4 and a shown bar 15 wide, a window of 200 leaves 177, and 192 once the bar is hidden.
int32_t FXQTextView::getTextWidth(int32_t width) const {
    int32_t w = width - left_ - right_;
    if (verticalBar_ && verticalBar_->shown()) w -= verticalBar_->getDefaultWidth();
    return std::max(w, 0);
}

// Places the text at wrap_, which the caller must have set, and clears stale_. A shown horizontal
// bar takes its height from the page height the document is given.
void FXQTextView::relayout() {
    int32_t h = getHeight() - top_ - bottom_;
    if (horizontalBar_ && horizontalBar_->shown()) h -= horizontalBar_->getDefaultHeight(0);
    layout_->layout(wrap_, std::max(h, 0), false);
    update();
    stale_ = false;
}

void FXQTextView::position(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Compared before the base moves the window, so that any layout the base starts already sees
    // the text as stale. A move that keeps the text width costs no new layout.
    if (getTextWidth(width) != wrap_) stale_ = true;
    FXScrollArea::position(x, y, width, height);
}

void FXQTextView::recalc() {
    clearCaches();
    FXScrollArea::recalc();
}

// Answers for any width by laying the text out at it, and leaves wrap_ at that width. A caller
// that was only measuring must call layout() afterwards, as getDefaultHeight does.
int32_t FXQTextView::heightAt(int32_t textWidth) {
    if (stale_) relayout();
    if (textWidth != wrap_) {
        wrap_ = textWidth;
        relayout();
    }
    return layout_->contentHeight();
}

int32_t FXQTextView::print() {
    FXQPageDevice* printer = FXQPageDevice::printer();
    if (!printer) return 0;
    const int32_t pages = layout_->print(*printer);
    // The document was laid out for the page and back again: its objects
    // are placed anew, so the view paints again.
    update();
    return pages;
}

void FXQTextView::layout() {
    // Bars that are no longer needed are hidden first, judged at the full width without a vertical
    // bar. A bar left over from a longer text would otherwise narrow the text and could justify
    // itself.
    if (getWidth() >= getMinimumWidth()) horizontalBar_->hide();
    const int32_t textHeight = heightAt(std::max(getWidth() - left_ - right_, 0));
    if (getHeight() >= textHeight + top_ + bottom_) verticalBar_->hide();
    // A bar that appears narrows the text, which can make it taller and call for the other bar. In
    // a window 200 wide with margins of 4 the first round wraps at 192; if the base then shows a
    // bar of 15, the second wraps at 177. The limit of two rounds keeps bars that switch each
    // other on and off from looping for ever.
    for (int round = 0; round < 2; ++round) {
        const bool hShown = horizontalBar_->shown(), vShown = verticalBar_->shown();
        wrap_ = getTextWidth(getWidth());
        relayout();
        FXScrollArea::layout();
        if (hShown == horizontalBar_->shown() && vShown == verticalBar_->shown()) break;
        if (!horizontalBar_->shown() && !verticalBar_->shown()) break;
    }
    // One line step is the height of the default style's font, and sideways the width of a blank.
    // At least 1 keeps a font without measures from giving a step that goes nowhere.
    if (FXFont* font = layout_->font(StyleState{})) {
        verticalBar_->setLine(std::max(font->getFontHeight(), 1));
        horizontalBar_->setLine(std::max(font->getTextWidth(u" ", 1), 1));
    }
    flags_ &= ~WINFLAG_DIRTY;
}

// The natural width is known only from an unwrapped layout, so the text is laid out without
// wrapping, measured, and then put back by layout(). The result is read before that last call
// because layout() wraps the text again.
int32_t FXQTextView::getDefaultWidth() {
    if (wrap_ != kUnwrapped || stale_) {
        wrap_ = kUnwrapped;
        relayout();
    }
    const int32_t w = left_ + layout_->naturalWidth() + right_;
    layout();
    return w;
}

int32_t FXQTextView::getDefaultHeight(int32_t width) {
    for (const CacheEntry& e : heights_)
        if (e.width == width) return e.height;
    const int32_t h = heightAt(std::max(width - left_ - right_, 0)) + top_ + bottom_;
    // heightAt left the text wrapped for the width that was asked about; this restores the
    // wrapping for the real window.
    layout();
    heights_[size_t(nextHeight_)] = CacheEntry{width, h};
    // The entries are used in a ring, so once the array is full the oldest measurement is
    // overwritten.
    nextHeight_ = (nextHeight_ + 1) % int32_t(heights_.size());
    return h;
}

int32_t FXQTextView::getMinimumWidth() {
    if (minWidth_) return minWidth_;
    if (stale_) relayout();
    // Kept until clearCaches, which recalc calls, so a change to the text or margins has to go
    // through recalc.
    minWidth_ = layout_->minimumWidth() + left_ + right_;
    return minWidth_;
}

bool FXQTextView::canFocus() const {
    // A text that may be selected takes the focus too, so that its copy
    // keys reach it.
    return horizontalBar_->shown() || verticalBar_->shown() || layout_->links().size() > 1 ||
           (!(options_ & TEXTVIEW_NO_SELECT) && !layout_->text().empty());
}

int32_t FXQTextView::queryExtentWidth() {
    if (stale_) relayout();
    const int32_t w = wrap_ == kUnwrapped ? layout_->naturalWidth() : layout_->contentWidth();
    return left_ + w + right_;
}

int32_t FXQTextView::queryExtentHeight() {
    if (stale_) relayout();
    return layout_->contentHeight() + top_ + bottom_;
}

void FXQTextView::shiftContents(int32_t x, int32_t y) {
    // The controls move by the difference, not to a position worked out anew, so the old offset
    // has to be read before it is overwritten.
    const int32_t dx = x - scrollX_, dy = y - scrollY_;
    scrollX_ = x;
    scrollY_ = y;
    syncScroll();
    if (dx || dy) {
        // The document's controls move with the text.
        for (FXWindow* child = getFirst(); child; child = child->getNext()) {
            if (child == horizontalBar_ || child == verticalBar_ ||
                child == reinterpret_cast<FXWindow*>(corner_))
                continue;
            bool ours = false;
            // Only windows that a control of the document stands for are moved. Other children of
            // the view stay where they are.
            for (const auto& [pos, p] : layout_->primitives()) {
                auto* control = dynamic_cast<FXQControlPrimitive*>(p.get());
                if (control && control->window() == child) ours = true;
            }
            if (ours) child->move(child->getX() + dx, child->getY() + dy);
        }
        if (isCreated()) updateRect(0, 0, viewWidth_, viewHeight_);
    }
    update();
}

// The document takes the offset with the opposite sign: with scrollY_ at -100 and a top margin of
// 4 it gets 96, so window row 0 shows text row 96. It keeps the last value it was given, hence the
// call before each use that depends on it.
void FXQTextView::syncScroll() {
    layout_->setScroll(-(scrollX_ + left_), -(scrollY_ + top_));
}

// Takes window coordinates. A link may be a clickable style at the point or a record covering the
// text position, and onLeftRelease looks for them in the same order.
bool FXQTextView::linkAt(int32_t x, int32_t y) {
    if (stale_) relayout();
    syncScroll();
    if (const StyleState* s = layout_->clickableAt(x, y))
        if (!s->linkTarget.empty()) return true;
    const int32_t p = layout_->positionAt(x, y);
    for (const FXQLinkRecord& l : layout_->links())
        if (p >= l.start && p < l.end && !l.verb.empty()) return true;
    return false;
}

void FXQTextView::paint(FXPaintDevice* device, const FXRectangle& area) {
    syncScroll();
    layout_->paint(device, area);
    // The link that Return would activate is framed while the view has the
    // keyboard: a lit link alone may look like all the others (the task
    // page's links have no hover colour of their own).
    FXQBox frame;
    if (!focusFrame(frame)) return;
    device->setForeground(layout_->textColor());
    device->drawFocusRectangle(frame.x, frame.y, frame.w, frame.h);
}

// False without the focus, without a lit link or with an empty rectangle, and then frame is not
// fit for use. With a margin of 1, a link at x 10 and 50 wide, a left margin of 4 and no scrolling
// give a frame at 13, 52 wide.
bool FXQTextView::focusFrame(FXQBox& frame) const {
    const FXQLinkRecord* l = hasFocus() ? layout_->hoveredLink() : nullptr;
    if (!l) return false;
    frame = layout_->linkRect(*l);
    if (frame.w <= 0 || frame.h <= 0) return false;
    // Window coordinates, one pixel round the link's blocks.
    frame.x += left_ + scrollX_ - kFocusMargin;
    frame.y += top_ + scrollY_ - kFocusMargin;
    frame.w += 2 * kFocusMargin;
    frame.h += 2 * kFocusMargin;
    return true;
}

void FXQTextView::windowToText(int32_t& x, int32_t& y) const {
    x -= left_ + scrollX_;
    y -= top_ + scrollY_;
}

void FXQTextView::textToWindow(int32_t& x, int32_t& y) const {
    x += left_ + scrollX_;
    y += top_ + scrollY_;
}

void FXQTextView::makePointVisible(int32_t x, int32_t y) {
    int32_t px = scrollX_, py = scrollY_;
    if (px + x < 0) px = -x;
    if (px + x >= viewWidth_) px = viewWidth_ - x;
    if (py + y < 0) py = -y;
    if (py + y >= viewHeight_) py = viewHeight_ - y;
    setPosition(px, py);
}

// Text coordinates relative to the margins need shift set; without it the caller has added them.
// In a view 200 high at offset 0, rows 300 to 340 give 200 - 340 = -140, which puts the bottom on
// the lower edge. Rows 300 to 700 do not fit: -500 would hide the top, so the later test makes it
// -300 and the top row shows first.
void FXQTextView::makeRectVisible(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool shift) {
    if (shift) {
        x0 += left_;
        x1 += left_;
        y0 += top_;
        y1 += top_;
    }
    int32_t px = scrollX_, py = scrollY_;
    // Far corner first, so that the near one wins.
    if (px + x1 > viewWidth_) px = viewWidth_ - x1;
    if (px + x1 < 0) px = -x1;
    if (py + y1 > viewHeight_) py = viewHeight_ - y1;
    if (py + y1 < 0) py = -y1;
    if (px + x0 < 0) px = -x0;
    if (px + x0 > viewWidth_) px = viewWidth_ - x0;
    if (py + y0 < 0) py = -y0;
    if (py + y0 > viewHeight_) py = viewHeight_ - y0;
    setPosition(std::min(px, 0), std::min(py, 0));
}

// False means not handled, and onCmdLink goes on to verbs and anchors.
bool FXQTextView::handleLink(const FXString&) {
    return false;
}

// Brings the window's hold on the system selection in line with what is marked in the document, in
// both directions. It has to follow each change of the marking, because onCmdCopy asks the window
// and not the document.
void FXQTextView::updateSelectionOwner() {
    if (!isCreated()) return;
    if (layout_->hasSelection() && !hasSelection()) {
        const uint32_t type = TextType(getApp());
        acquireSelection(&type, 1);
    } else if (!layout_->hasSelection() && hasSelection()) {
        releaseSelection();
    }
}

// Takes a box in text coordinates and returns 0 for out of view or empty, 1 for partly and 2 for
// wholly visible. Touching an edge is not enough: in a view 200 high, a box starting at row 200
// gives 0.
int32_t FXQTextView::visibility(const FXQBox& box) const {
    if (box.w <= 0 || box.h <= 0) return 0;
    const int32_t x = box.x + left_ + scrollX_, y = box.y + top_ + scrollY_;
    if (x >= viewWidth_ || y >= viewHeight_ || x + box.w <= 0 || y + box.h <= 0) return 0;
    if (x >= 0 && y >= 0 && x + box.w <= viewWidth_ && y + box.h <= viewHeight_) return 2;
    return 1;
}

// ---- links ----

int32_t FXQTextView::activate(const std::u16string& text) {
    // The text is copied before any message goes out, since a handler may replace the document
    // that the argument lives in. The message carries a pointer into this local string, so a
    // receiver that needs the text later must copy it.
    FXString link = ToFX(text);
    if (FXObject* t = getTarget()) {
        if (t->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                             const_cast<char16_t*>(link.text())))
            return 1;
    }
    // Reached when there is no target or it returned 0; the view then follows the link itself in
    // onCmdLink.
    return handleMessage(this, FXSEL(MsgCommand, ActivateLink), const_cast<char16_t*>(link.text()));
}

// Tries three readings in turn: handleLink, a verb the document executes, and an anchor to scroll
// to. A verb that returns 0 counts as not done and lets the anchor have its turn. The result is 1
// even when none fits, so the message ends here.
int32_t FXQTextView::onCmdLink(FXObject*, FXSelector, void* data) {
    const auto* units = static_cast<const char16_t*>(data);
    if (!units || !*units) return 1;
    const std::u16string text(units);
    if (handleLink(ToFX(text))) return 1;
    std::string narrow;
    Processor::String(text.data(), int32_t(text.size())).toUTF8String(narrow);
    // The verb's name is the text up to its first blank or parenthesis.
    const std::string name = narrow.substr(0, narrow.find_first_of(" (\t"));
    // For "show(intro)" the name is "show", while the whole text goes along as the second
    // argument. A text that begins with a blank or parenthesis has an empty name and skips this
    // step.
    if (!name.empty() && layout_->Execute(name, narrow) != 0) return 1;
    if (const FXQLinkRecord* anchor = layout_->findAnchor(text)) {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        layout_->pointOf(anchor->start, 0, x0, y0);
        // end lies one past the last character, so the far corner is taken at end - 1. An empty
        // anchor with start and end at 40 would give 39, and the maximum keeps it at 40. If no
        // point is found there, the near corner serves for both.
        if (!layout_->pointOf(std::max(anchor->end - 1, anchor->start), 3, x1, y1)) {
            x1 = x0;
            y1 = y0;
        }
        syncScroll();
        // blockAt works in window coordinates while the corners are text coordinates, so a
        // converted copy is used. The block's rectangle then widens the area, to bring the whole
        // block into view and not just the anchor's characters.
        int32_t wx = x0, wy = y0;
        textToWindow(wx, wy);
        if (const Block* b = layout_->blockAt(wx, wy)) {
            x0 = std::min(x0, b->rect.x);
            y0 = std::min(y0, b->rect.y);
            x1 = std::max(x1, b->rect.x + b->rect.w);
            y1 = std::max(y1, b->rect.y + b->rect.h);
        }
        makeRectVisible(x0, y0, x1, y1, true);
    }
    return 1;
}

// ---- keyboard ----

int32_t FXQTextView::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // onQueryTip answers nothing while this flag is off, so a key press also silences the tool
    // tip.
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled() || !ev) return 0;
    // The target sees the key before the view does, and a result other than 0 ends the handling.
    if (FXObject* t = getTarget())
        if (t->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data)) return 1;
    const bool noSelect = (options_ & TEXTVIEW_NO_SELECT) != 0;
    const int32_t code = ev->code;
    const bool stops = layout_->links().size() > 1;
    switch (code) {
        case 0xFF09:
        case 0xFE20:
            if (stops) {
                const bool back = (ev->state & kShift) || code == 0xFE20;
                if (back ? layout_->previousLink() : layout_->nextLink()) {
                    if (const FXQLinkRecord* l = layout_->hoveredLink()) {
                        const FXQBox b = layout_->linkRect(*l);
                        makeRectVisible(b.x, b.y, b.x + b.w, b.y + b.h, true);
                    }
                    update();
                    return 1;
                }
                // No further link in that direction: the light goes out and 0 is returned, so the
                // key remains unused and the focus can travel on to another widget.
                layout_->setHovered(nullptr);
                update();
            }
            break;
        case 0xFF0D:
            if (const FXQLinkRecord* l = layout_->hoveredLink()) return activate(l->verb);
            break;
        case 0xFF51:
        case 0x7F96:
        case 0xFF52:
        case 0x7F97:
        case 0xFF53:
        case 0x7F98:
        case 0xFF54:
        case 0x7F99: {
            const bool left = code == 0xFF51 || code == 0x7F96,
                       up = code == 0xFF52 || code == 0x7F97;
            const bool right = code == 0xFF53 || code == 0x7F98;
            // Direction bits for moveLink: 1 up, 2 left, 4 right and 8 down.
            const uint32_t dir = left ? 2 : up ? 1 : right ? 4 : 8;
            if (!layout_->links().empty()) {
                const Block* before = layout_->hovered();
                if (layout_->moveLink(dir, 1)) {
                    const FXQLinkRecord* l = layout_->hoveredLink();
                    if (l && visibility(layout_->linkRect(*l)) > 0) {
                        const FXQBox b = layout_->linkRect(*l);
                        makeRectVisible(b.x, b.y, b.x + b.w, b.y + b.h, true);
                        update();
                        return 1;
                    }
                    // The next link lies out of view, so the old one is lit again and the key
                    // scrolls by a line below. Jumping there would skip the text in between.
                    layout_->setHovered(const_cast<Block*>(before));
                }
            }
            const bool horizontal = left || right;
            FXScrollbar* bar = horizontal ? horizontalBar_ : verticalBar_;
            const int32_t pos = horizontal ? scrollX_ : scrollY_;
            const int32_t content = horizontal ? extentWidth_ : extentHeight_;
            const int32_t view = horizontal ? viewWidth_ : viewHeight_;
            const bool back = left || up;
            // Offsets run from 0 down to view - content. With 500 rows of content in a view of 200
            // and the offset at -290, 300 > 290 still allows a step down; a line of 16 would give
            // -306, which is held at -300. At the end of the range the key falls through and is
            // returned unused.
            if (bar->shown() && (back ? pos != 0 : content - view > -pos)) {
                const int32_t step = std::max(bar->getLine(), 1);
                const int32_t np =
                    back ? std::min(pos + step, 0) : std::max(pos - step, view - content);
                if (horizontal)
                    setPosition(np, scrollY_);
                else
                    setPosition(scrollX_, np);
                return 1;
            }
            if (layout_->hovered()) {
                layout_->setHovered(nullptr);
                update();
            }
            break;
        }
        case 0xFF55:
        case 0xFF56:
            if (verticalBar_->shown()) {
                const int32_t page = std::max(verticalBar_->getPage(), 1);
                const int32_t np = code == 0xFF55
                                       ? std::min(scrollY_ + page, 0)
                                       : std::max(scrollY_ - page, viewHeight_ - extentHeight_);
                // With content shorter than the view the lower limit turns positive, 200 - 150 =
                // 50, and this brings it back to 0.
                setPosition(scrollX_, std::min(np, 0));
                return 1;
            }
            break;
        default:
            if ((ev->state & kControl) && (code == 'c' || code == 0xFF63 || code == 0x7F9E)) {
                if (!noSelect) handleMessage(this, FXSEL(MsgCommand, CopySelection), nullptr);
                // With selection switched off the key counts as unused and 0 lets it go elsewhere.
                return noSelect ? 0 : 1;
            }
            if ((ev->state & kControl) && code == 'a') {
                if (!noSelect) handleMessage(this, FXSEL(MsgCommand, SelectAll), nullptr);
                return noSelect ? 0 : 1;
            }
            break;
    }
    (void)sender;
    (void)sel;
    return 0;
}

int32_t FXQTextView::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    if (FXObject* t = getTarget())
        if (t->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data)) return 1;
    // The releases of the keys whose presses the view used stay here.
    if (const auto* ev = static_cast<const FXEventRecord*>(data)) {
        switch (ev->code) {
            case 0xFF51:
            case 0xFF53:
            case 0x7F96:
            case 0x7F98:
                if (horizontalBar_->shown()) return 1;
                break;
            case 0xFF52:
            case 0xFF54:
            case 0xFF55:
            case 0xFF56:
            case 0x7F97:
            case 0x7F99:
                if (verticalBar_->shown()) return 1;
                break;
            case 0xFF09:
                if (layout_->links().size() > 1 && layout_->hoveredLink()) return 1;
                break;
            default:
                break;
        }
    }
    return FXScrollArea::onKeyRelease(sender, sel, data);
}

// ---- mouse ----

int32_t FXQTextView::onLeftPress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // Set even when selection is off, because onLeftRelease takes it as the sign that the button
    // went down in this view. Without it links in such a view would not fire.
    dragging_ = true;
    flags_ &= ~WINFLAG_HOVER;
    if (FXObject* t = getTarget())
        if (t->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data)) return 1;
    if (!ev) return 0;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!(options_ & TEXTVIEW_NO_SELECT) && isEnabled()) {
        // The grab keeps motion and release coming while the pointer is outside the window, which
        // dragging a selection depends on.
        if (!grabbed()) grab();
        syncScroll();
        const int32_t x = ev->winX, y = ev->winY;
        lastX_ = ev->winX;
        lastY_ = ev->winY;
        if (ev->state & kShift) {
            // Shift moves the end of the present selection and keeps its other end.
            layout_->extendTo(x, y);
        } else if (ev->click >= 2 || (ev->state & kControl)) {
            const int32_t p = layout_->positionAt(x, y);
            const std::u16string& t = layout_->text();
            int32_t s = p, e = p;
            // A plain double click takes the word; a triple click, or Control with a click, takes
            // the block, and the whole text where there is no block.
            if (ev->click == 2 && !(ev->state & kControl)) {
                // The word at the point.
                auto word = [&](int32_t i) {
                    // The bounds are tested first, so both walks stop at the ends of the text. In
                    // "Open the file" a double click at position 6 walks back to 5 and on to 8,
                    // which selects "the".
                    return i >= 0 && i < int32_t(t.size()) && t[size_t(i)] > u' ' &&
                           t[size_t(i)] != 0xF805;
                };
                while (word(s - 1)) --s;
                while (word(e)) ++e;
            } else if (const Block* b = layout_->blockAt(x, y)) {
                s = b->start;
                // A negative end marks a block that runs to the end of the text.
                e = b->end < 0 ? int32_t(t.size()) : b->end;
            } else {
                s = 0;
                e = int32_t(t.size());
            }
            layout_->select(s, e);
        } else {
            layout_->selectAt(x, y);
        }
        // Runs after the marking is settled, so the system selection is taken or given up
        // according to the final state.
        updateSelectionOwner();
        update();
    }
    return 1;
}

int32_t FXQTextView::onMotion(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev || !isEnabled()) return 0;
    syncScroll();
    const int32_t x = ev->winX, y = ev->winY;
    lastX_ = x;
    lastY_ = y;
    if (dragging_ && !(options_ & TEXTVIEW_NO_SELECT)) {
        // Near or past the edge the auto-scroll timer takes over and onAutoScrollTick extends the
        // selection, from the pointer position stored just above.
        if (startAutoScroll(ev->winX, ev->winY, false)) return 1;
        layout_->extendTo(x, y);
        update();
        return 1;
    }
    // The document asks for the repaint of what its hover changed.
    const bool overLink = layout_->hoverAt(x, y);
    FXApp* app = getApp();
    // The pointer moved onto another element's tip (or off one): an update
    // pass at once, so that the tool-tip window asks again.
    const FXQTooltip* tip = layout_->tooltipAt(x, y);
    if (tip != lastTip_) {
        lastTip_ = tip;
        if (app) app->refresh();
    }
    setDefaultCursor(app ? app->getDefaultCursor(overLink ? 1 : 0) : nullptr);
    return overLink ? 1 : 0;
}

int32_t FXQTextView::onLeftRelease(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // Read before it is cleared, as the link test below needs it; it is cleared before the target
    // is asked so that a handled release cannot leave the view dragging.
    const bool wasDragging = dragging_;
    dragging_ = false;
    flags_ &= ~WINFLAG_HOVER;
    if (FXObject* t = getTarget())
        if (t->handleMessage(this, FXSEL(MsgLeftButtonRelease, getSelector()), data)) return 1;
    if (!ev) return 0;
    if (isEnabled() && !(options_ & TEXTVIEW_NO_SELECT)) {
        if (grabbed()) ungrab();
        stopAutoScroll();
        updateSelectionOwner();
    } else if (grabbed()) {
        ungrab();
    }
    // A drag that marked text is no click, so releasing over a link at its end does not activate
    // it. A release without a press in this view is ignored too.
    if (!layout_->hasSelection() && wasDragging) {
        syncScroll();
        const int32_t x = ev->winX, y = ev->winY;
        if (const StyleState* s = layout_->clickableAt(x, y)) {
            if (!s->linkTarget.empty()) return activate(s->linkTarget);
        }
        // The link record under the point, by its text position; a
        // disabled element's links do not fire.
        const Block* at = layout_->blockAt(x, y);
        if (at && (at->flags & FXQBlockFlag::Disabled)) return 1;
        const int32_t p = layout_->positionAt(x, y);
        for (const FXQLinkRecord& l : layout_->links())
            if (p >= l.start && p < l.end && !l.verb.empty()) return activate(l.verb);
    }
    return 1;
}

int32_t FXQTextView::onUngrabbed(FXObject*, FXSelector, void*) {
    // With selection off the flag is left alone, since there it only marks a press that may still
    // become a click.
    if (!(options_ & TEXTVIEW_NO_SELECT)) {
        dragging_ = false;
        stopAutoScroll();
    }
    return 1;
}

int32_t FXQTextView::onAutoScrollTick(FXObject* sender, FXSelector sel, void* data) {
    const int32_t r = FXScrollArea::onAutoScroll(sender, sel, data);
    // The base has scrolled the text under a pointer that may be standing still, so no motion
    // message comes. The document gets the new offset first, and the selection is then extended to
    // the last known pointer position.
    if (!(options_ & TEXTVIEW_NO_SELECT) && dragging_) {
        syncScroll();
        layout_->extendTo(lastX_, lastY_);
        update();
    }
    return r;
}

// Built anew for each press so that its entries fit the moment: Copy appears only with a
// selection. The pane stays until the next press, destroy or the destructor, because its commands
// arrive after popup has been called.
void FXQTextView::buildMenu() {
    delete menu_;
    menu_ = new FXMenuPane(this, 0x40000);
    if (layout_->hasSelection())
        new FXMenuCommand(menu_, Text(2304, u"Copy"), nullptr, this, CopySelection, 0x4000000);
    new FXMenuCommand(menu_, Text(2305, u"Copy All"), nullptr, this, CopyAll, 0x4000000);
    new FXMenuCommand(menu_, Text(2309, u"Select All"), nullptr, this, SelectAll, 0x4000000);
}

int32_t FXQTextView::onRightPress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (FXObject* t = getTarget())
        if (t->handleMessage(this, FXSEL(MsgRightButtonPress, getSelector()), data)) return 1;
    // The press counts as handled but no menu opens, since each of its entries is about selecting
    // or copying.
    if (options_ & TEXTVIEW_NO_SELECT) return 1;
    buildMenu();
    menu_->create();
    menu_->popup(nullptr, ev ? ev->rootX : 0, ev ? ev->rootY : 0);
    return 1;
}

int32_t FXQTextView::onHandled(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXQTextView::onQueryTip(FXObject* sender, FXSelector, void*) {
    if (!(flags_ & WINFLAG_HOVER) || !sender) return 0;
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    if (!getCursorPosition(x, y, buttons)) return 0;
    // The document hit tests in window coordinates (its scroll offset
    // holds the position and the margins).
    syncScroll();
    const FXQTooltip* tip = layout_->tooltipAt(x, y);
    if (!tip) return 0;
    // A tip of kind 1 is sent as a pointer to its element, and any other as the address of a
    // string. That string is local, so the receiver has to take its copy during the call.
    if (tip->kind == 1)
        return sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetIntValue),
                                     const_cast<Processor::XmlElement*>(tip->element.get()));
    FXString text = ToFX(tip->text);
    return sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
}

int32_t FXQTextView::onLeave(FXObject* sender, FXSelector sel, void* data) {
    // A link lit by the pointer or the keyboard goes out with the pointer.
    layout_->setHovered(nullptr);
    lastTip_ = nullptr;
    FXApp* app = getApp();
    setDefaultCursor(app ? app->getDefaultCursor(0) : nullptr);
    return FXScrollArea::onLeave(sender, sel, data);
}

int32_t FXQTextView::onFocusSelf(FXObject* sender, FXSelector sel, void* data) {
    // Read before the base takes the focus; afterwards an arrival could not be told from a view
    // that had the focus already.
    const bool had = hasFocus();
    const int32_t taken = FXScrollArea::onFocusSelf(sender, sel, data);
    // Reached by Tab (or Shift+Tab) from the widget before: the keyboard
    // is on the first (or last) link, as the next Tab inside would put
    // it, so that Return acts on the link the frame shows. A click or a
    // dialog's first focus lights nothing (Return stays the default
    // button's there).
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!taken || had || !ev || layout_->links().size() < 2 || layout_->hoveredLink()) return taken;
    if (ev->code != 0xFF09 && ev->code != 0xFE20) return taken;
    if ((ev->state & kShift) || ev->code == 0xFE20)
        layout_->previousLink();
    else
        layout_->nextLink();
    if (const FXQLinkRecord* l = layout_->hoveredLink()) {
        const FXQBox b = layout_->linkRect(*l);
        makeRectVisible(b.x, b.y, b.x + b.w, b.y + b.h, true);
    }
    return taken;
}

void FXQTextView::repaintBars() {
    if (horizontalBar_->shown()) horizontalBar_->update();
    if (verticalBar_->shown()) verticalBar_->update();
}

int32_t FXQTextView::onScreenEvents(FXObject* sender, FXSelector sel, void* data) {
    // A font or look change alters the measures of every word: the text
    // is measured anew before the window's own handling lays it out.
    stale_ = true;
    layout_->layout(wrap_, std::max(getHeight() - top_ - bottom_, 0), true);
    clearCaches();
    return FXScrollArea::onScreenEvents(sender, sel, data);
}

int32_t FXQTextView::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    repaintBars();
    // The base goes first because focusFrame finds no frame until hasFocus is true.
    const int32_t handled = FXScrollArea::onFocusIn(sender, sel, data);
    // A link lit before the view had the keyboard (under the pointer) is
    // framed now.
    FXQBox frame;
    if (focusFrame(frame)) updateRect(frame.x, frame.y, frame.w, frame.h);
    return handled;
}

int32_t FXQTextView::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    // Putting the link out repaints its blocks with the frame's margin,
    // which takes the frame away.
    layout_->setHovered(nullptr);
    repaintBars();
    return FXScrollArea::onFocusOut(sender, sel, data);
}

int32_t FXQTextView::onHotKeyPress(FXObject*, FXSelector, void* data) {
    // The text acts as the label of the next widget: the shell moves the focus on instead of
    // giving it to the view.
    if (FXWindow* shell = findShell()) shell->handleMessage(this, FXSEL(MsgFocusNext, 0), data);
    return 1;
}

// The selection is read from the document at the time of the request, so it follows what is marked
// now. The clipboard differs: it is served from clipped_, a copy made at the command. A request
// for another type gets 0.
int32_t FXQTextView::onSelectionRequest(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev || uint32_t(ev->code) != TextType(getApp())) return 0;
    setDNDText(0, ToFX(layout_->selectedText()));
    return 1;
}

int32_t FXQTextView::onClipboardLost(FXObject*, FXSelector, void*) {
    // The copy is of no use once another owner holds the clipboard, so its text is let go.
    clipped_ = FXString();
    return 1;
}

int32_t FXQTextView::onClipboardRequest(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev || uint32_t(ev->code) != TextType(getApp())) return 0;
    setDNDText(1, clipped_);
    return 1;
}

int32_t FXQTextView::onCmdCopy(FXObject*, FXSelector, void*) {
    if (!hasSelection()) return 1;
    const uint32_t type = TextType(getApp());
    // The text is stored after the clipboard is taken: a loss message arriving during that call
    // would run onClipboardLost and empty clipped_. If the clipboard is refused, the old copy
    // stays.
    if (acquireClipboard(&type, 1)) clipped_ = ToFX(layout_->selectedText());
    return 1;
}

int32_t FXQTextView::onCmdCopyAll(FXObject*, FXSelector, void*) {
    const uint32_t type = TextType(getApp());
    if (acquireClipboard(&type, 1))
        clipped_ = ToFX(layout_->plainText(0, int32_t(layout_->text().size())));
    return 1;
}

int32_t FXQTextView::onCmdSelectAll(FXObject*, FXSelector, void*) {
    layout_->selectAll();
    update();
    // Must follow selectAll, as it looks at the document's selection to decide whether to take the
    // system one.
    updateSelectionOwner();
    return 1;
}
