/*
 * Treats the children as pairs, a tab at each even position followed by its page, and lets the
 * inherited index count pairs instead of children. Code that starts from a child therefore halves
 * its position before calling setCurrent, and layout counts pairs in step with that. Layout shows
 * the page of the current pair, hides the others and stacks the current tab above its page. Arrow
 * keys along the strip change the tab, while those across it move focus between a tab and its
 * page.
 */
#include "toolkit/fx_tab_book.h"

#include <algorithm>

#include "toolkit/fx_paint_device.h"

namespace {

const FXMapEntry kTabBookMap[] = {
    FXMAPFUNC(MsgFocusNext, 0, FXTabBook, onFocusNext),
    FXMAPFUNC(MsgFocusPrev, 0, FXTabBook, onFocusPrev),
    FXMAPFUNC(MsgFocusRight, 0, FXTabBook, onFocusRight),
    FXMAPFUNC(MsgFocusLeft, 0, FXTabBook, onFocusLeft),
    FXMAPFUNC(MsgFocusDown, 0, FXTabBook, onFocusDown),
    FXMAPFUNC(MsgFocusUp, 0, FXTabBook, onFocusUp),
    FXMAPFUNC(MsgCommand, FXTabBar::PressTab, FXTabBook, onCmdPressTab),
};

// Child 4 is the tab and child 5 the page of pair 2. Inserting or removing a single child shifts
// these roles for all that follow it.
bool IsPage(const FXWindow* parent, const FXWindow* child) {
    return (parent->indexOfChild(child) & 1) != 0;
}

}  // namespace

// Messages absent from this map go on to the tab bar's map. Its value and tab ids work unchanged,
// but the number they carry means a pair: 3 selects children 6 and 7.
FXIMPLEMENT(FXTabBook, FXTabBar, kTabBookMap, sizeof(kTabBookMap) / sizeof(kTabBookMap[0]))

FXTabBook::FXTabBook(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
                     int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                     int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXTabBar(parent, target, id, options, x, y, width, height, paddingLeft, paddingRight,
               paddingTop, paddingBottom) {}

int32_t FXTabBook::getDefaultWidth() {
    int32_t wideTab = 0, sumTab = 0, widePage = 0, count = 0;
    // The condition stops at a last tab that has no page, which also keeps the double step from
    // going through a null pointer.
    for (FXWindow* tab = getFirst(); tab && tab->getNext(); tab = tab->getNext()->getNext()) {
        if (!tab->shown()) continue;
        const int32_t tw = tabWidth(tab);
        wideTab = std::max(wideTab, tw);
        sumTab += tw;
        widePage = std::max(widePage, tab->getNext()->getDefaultWidth());
        count += 1;
    }
    int32_t w = 0;
    // Beside each other, tab and page widths add up; with tabs above or below, the larger one
    // counts. Tabs of 40 and 50 with a page of 120 want max(95, 120) = 120 before paddings and
    // borders.
    if (isVertical())
        w = wideTab + widePage;
    else
        w = std::max(((options_ & PACKER_SAME_WIDTH) ? count * wideTab : sumTab) + 5, widePage);
    return w + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXTabBook::getDefaultHeight(int32_t width) {
    const int32_t inner = width - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    int32_t tallTab = 0, sumTab = 0, tallPage = 0, count = 0;
    for (FXWindow* tab = getFirst(); tab && tab->getNext(); tab = tab->getNext()->getNext()) {
        if (!tab->shown()) continue;
        const int32_t th = tabHeight(tab, inner);
        tallTab = std::max(tallTab, th);
        sumTab += th;
        // For vertical tabs the inner width still includes the tab column, so it is not the page's
        // width and 0 is passed instead.
        tallPage = std::max(tallPage, tab->getNext()->getDefaultHeight(isVertical() ? 0 : inner));
        count += 1;
    }
    int32_t h = 0;
    if (isVertical())
        h = std::max(((options_ & PACKER_SAME_HEIGHT) ? count * tallTab : sumTab) + 5, tallPage);
    else
        h = tallTab + tallPage;
    return h + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXTabBook::layout() {
    const int32_t b = borderWidth_;
    std::vector<char> shownPairs;
    int32_t W = 0, H = 0;
    for (FXWindow* tab = getFirst(); tab && tab->getNext(); tab = tab->getNext()->getNext()) {
        // Hidden tabs get an entry too, so that positions in this list match the pair counter used
        // below.
        shownPairs.push_back(tab->shown() ? 1 : 0);
        if (!tab->shown()) continue;
        const int32_t tw = tabWidth(tab);
        W = std::max(W, tw);
        H = std::max(H, tabHeight(tab, tw));
    }
    // Must come before the placing loops, which compare each pair with the corrected index. A
    // result of -1 matches no pair, so every page is hidden.
    current_ = fitCurrent(shownPairs);
    FXWindow* shownPage = nullptr;
    FXWindow* currentTab = nullptr;
    const bool vertical = isVertical(), far = isFar();
    int32_t pair = 0;
    if (vertical) {
        // The page gets what the tab column leaves. At 400 wide, with paddings of 2, no border and
        // W at 60, PW is 336: the page covers 62 to 398 with tabs on the left, or 2 to 338 with
        // tabs on the right.
        const int32_t PW = getWidth() - paddingLeft_ - paddingRight_ - 2 * b - W;
        const int32_t PH = getHeight() - paddingTop_ - paddingBottom_ - 2 * b;
        const int32_t x = far ? getWidth() - paddingRight_ - b - W : b + paddingLeft_;
        const int32_t px = far ? b + paddingLeft_ : b + paddingLeft_ + W;
        int32_t y = b + paddingTop_;
        for (FXWindow* tab = getFirst(); tab; tab = tab->getNext()->getNext(), ++pair) {
            FXWindow* page = tab->getNext();
            // A tab without a page is shrunk to nothing, and the loop must end here because its
            // step reads the page's successor.
            if (!page) {
                tab->resize(0, 0);
                break;
            }
            // The page of a hidden tab is hidden with it and the pair takes no room in the strip.
            // The continue still advances the pair counter.
            if (!tab->shown()) {
                page->hide();
                continue;
            }
            const int32_t th = (tab->getLayoutHints() & HINT_FIXED_HEIGHT) ? tab->getHeight()
                               : (options_ & PACKER_SAME_HEIGHT)           ? H
                                                                           : tab->getDefaultHeight(PW);
            page->position(px, b + paddingTop_, PW, PH);
            if (pair == current_) {
                tab->position(far ? x - 2 : x, y, W + 2, th + 3);
                page->show();
                shownPage = page;
                currentTab = tab;
            } else {
                tab->position(far ? x - 2 : x + 2, y + 2, W, th);
                page->hide();
            }
            tab->update();
            y += th;
        }
    } else {
        const int32_t PW = getWidth() - paddingLeft_ - paddingRight_ - 2 * b;
        // Here the strip takes height. At 300 high, with paddings of 2, no border and H at 24, PH
        // is 272 and the page starts at 26 below the tabs, or at 2 above them.
        const int32_t PH = getHeight() - paddingTop_ - paddingBottom_ - 2 * b - H;
        const int32_t y = far ? getHeight() - paddingBottom_ - b - H : b + paddingTop_;
        const int32_t py = far ? b + paddingTop_ : b + paddingTop_ + H;
        int32_t x = b + paddingLeft_;
        for (FXWindow* tab = getFirst(); tab; tab = tab->getNext()->getNext(), ++pair) {
            FXWindow* page = tab->getNext();
            if (!page) {
                tab->resize(0, 0);
                break;
            }
            if (!tab->shown()) {
                page->hide();
                continue;
            }
            const int32_t tw = (tab->getLayoutHints() & HINT_FIXED_WIDTH) ? tab->getWidth()
                               : (options_ & PACKER_SAME_WIDTH)          ? W
                                                                         : tab->getDefaultWidth();
            page->position(b + paddingLeft_, py, PW, PH);
            if (pair == current_) {
                tab->position(x, far ? y - 2 : y, tw + 3, H + 2);
                page->show();
                shownPage = page;
                currentTab = tab;
            } else {
                tab->position(x + 2, far ? y - 2 : y + 2, tw, H);
                page->hide();
            }
            tab->update();
            x += tw;
        }
    }
    // The order matters: the page rises above the other tabs, whose edges reach 2 pixels into it,
    // and then the current tab rises above the page, so that it alone overlaps the page's edge.
    if (shownPage) shownPage->raise();
    if (currentTab) currentTab->raise();
    flags_ &= ~WINFLAG_DIRTY;
}

void FXTabBook::paint(FXPaintDevice* device, const FXRectangle& area) {
    FXTabBar::paint(device, area);
}

// Halving turns the child's position into its pair, so 6 and 7 both choose pair 3. The pair is
// made current before the child is asked to take the focus.
int32_t FXTabBook::chooseChild(FXWindow* child, void* data) {
    setCurrent(indexOfChild(child) / 2, true);
    child->handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    return 1;
}

int32_t FXTabBook::onFocusNext(FXObject*, FXSelector, void* data) {
    FXWindow* focus = getFocus();
    FXWindow* c = focus ? focus->getNext() : getFirst();
    // From a tab the next child is its own page, so one more step is needed to reach the next tab.
    // From a page the next child already is a tab.
    if (c && IsPage(this, c)) c = c->getNext();
    // This steps over single children, not pairs. The page of a hidden tab is skipped because
    // layout has hidden it as well.
    for (; c; c = c->getNext())
        if (c->shown()) return chooseChild(c, data);
    return 0;
}

int32_t FXTabBook::onFocusPrev(FXObject*, FXSelector, void* data) {
    FXWindow* focus = getFocus();
    FXWindow* c = focus ? focus->getPrev() : getLast();
    if (!c) return 0;
    if (IsPage(this, c)) {
        // To its tab, then back a pair at a time to a shown tab; the first
        // tab is taken even when hidden.
        c = c->getPrev();
        while (c && !c->shown() && c->getPrev() && c->getPrev()->getPrev())
            c = c->getPrev()->getPrev();
        return c ? chooseChild(c, data) : 0;
    }
    for (; c; c = c->getPrev())
        if (c->shown()) return chooseChild(c, data);
    return 0;
}

// Moves focus within a pair without changing the current one. It returns 0 when focus is already
// on the wanted side, so the arrow stays unhandled here.
int32_t FXTabBook::moveBetween(bool toPage, FXSelector sel, void* data) {
    FXWindow* focus = getFocus();
    if (!focus) return 0;
    const bool onPage = IsPage(this, focus);
    if (onPage == toPage) return 0;
    FXWindow* other = toPage ? focus->getNext() : focus->getPrev();
    if (!other) return 0;
    if (other->isEnabled() && other->canFocus()) {
        other->handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
        return 1;
    }
    // A page that cannot take focus itself may hold children that can, so it receives the original
    // arrow message and its answer is returned.
    if (other->isComposite() && other->shown() && !(other->getFlags() & WINFLAG_REFRESH_HELD))
        return other->handleMessage(this, sel, data);
    return 0;
}

int32_t FXTabBook::onFocusRight(FXObject* sender, FXSelector sel, void* data) {
    if (!isVertical()) return handleMessage(sender, FXSEL(MsgFocusNext, 0), data);
    // Tabs on the left: from a tab to its page; on the right: back to the tab.
    return moveBetween(!isFar(), sel, data);
}

// The mirror of onFocusRight: with tabs on the right, left leads from the tab to its page; with
// tabs on the left, from the page back to its tab.
int32_t FXTabBook::onFocusLeft(FXObject* sender, FXSelector sel, void* data) {
    if (!isVertical()) return handleMessage(sender, FXSEL(MsgFocusPrev, 0), data);
    return moveBetween(isFar(), sel, data);
}

int32_t FXTabBook::onFocusDown(FXObject* sender, FXSelector sel, void* data) {
    if (isVertical()) return handleMessage(sender, FXSEL(MsgFocusNext, 0), data);
    // With tabs on top, down enters the page; with tabs at the bottom, it leaves the page for the
    // tab.
    return moveBetween(!isFar(), sel, data);
}

int32_t FXTabBook::onFocusUp(FXObject* sender, FXSelector sel, void* data) {
    if (isVertical()) return handleMessage(sender, FXSEL(MsgFocusPrev, 0), data);
    return moveBetween(isFar(), sel, data);
}

int32_t FXTabBook::onCmdPressTab(FXObject* sender, FXSelector, void*) {
    auto* w = dynamic_cast<FXWindow*>(sender);
    const int32_t index = w ? indexOfChild(w) : -1;
    // The negative case is kept apart because -1 / 2 is 0 in integer division, which would select
    // the first pair instead of being ignored by setCurrent.
    setCurrent(index < 0 ? -1 : index / 2, true);
    return 1;
}
