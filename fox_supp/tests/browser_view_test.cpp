// The browser view on the stand-in screen: a test view that draws its
// elements as labelled boxes (a check box, the name, the selection and the
// focus mark), in one group or in groups, over the test tree; driven by
// scripted clicks through the input queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_browser_view.h"
#include "fox_supp/fxq_markup_tooltip.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/browser_tree.h"
#include "fox_supp/tests/q_stage.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"

namespace {

using namespace BrowserTree;

constexpr int32_t kRow = 18, kHeader = 16;
constexpr uint32_t kShift = 0x1, kControl = 0x4;

class BoxView;

void DrawText(FXPaintDevice* d, FXFont* font, int32_t x, int32_t top, int32_t h,
              const FXString& text) {
    if (!font) return;
    d->setTextFont(font);
    const int32_t base = top + (h - font->getFontHeight()) / 2 + font->getFontAscent();
    d->drawText(x, base, text.text(), uint32_t(text.length()));
}

FXString NameOf(const FXQBrowserItem* item) {
    return item ? item->getName() : FXString(u"-");
}

// A row: a check box (empty, crossed, or half filled for a partial check),
// the item's name; selected rows dark, the focused one with a dotted frame.
class BoxItem : public FXQBrowserViewItem {
public:
    using FXQBrowserViewItem::FXQBrowserViewItem;
    void paint(FXPaintDevice* d, const FXQRect& area) override;
    void refresh() override { ++refreshes; }
    int32_t refreshes = 0;
};

class BoxGroup : public FXQBrowserViewGroup {
public:
    using FXQBrowserViewGroup::FXQBrowserViewGroup;
    void paintBackground(FXPaintDevice* d, const FXQRect& area) override;
};

class BoxView : public FXQBrowserView {
    FXDECLARE(BoxView)
public:
    enum Grouping { Single, ById, ByParent };
    BoxView(FXWindow* parent, FXQBrowser* browser, uint32_t options, Grouping grouping = Single)
        : FXQBrowserView(parent, browser, options | HINT_FILL_X | HINT_FILL_Y),
          grouping_(grouping) {}

    bool isSingleGroup() override { return grouping_ == Single; }
    bool isGroupedByParent() override { return grouping_ == ByParent; }
    int32_t getGroupId(const FXQBrowserItem* item) override {
        return grouping_ == ById ? IdOf(item) % 2 : FXQBrowserView::getGroupId(item);
    }
    FXQBrowserViewGroup* createGroup(int32_t id, const FXQBrowserItem* item) override {
        const FXQBrowserItem* g = item ? item->getGroupItem() : nullptr;
        ++groupsMade;
        return new BoxGroup(&root(), id, g ? g->clone() : nullptr);
    }
    FXQBrowserViewItem* createElement(FXQBrowserViewGroup* group, FXQBrowserItem* item) override {
        return new BoxItem(group, item);
    }
    bool isSorted() override { return sorted; }
    int32_t compareItems(FXQBrowserViewItem* a, FXQBrowserViewItem* b, int32_t) override {
        const int32_t x = IdOf(a->getItem()), y = IdOf(b->getItem());
        return x < y ? -1 : x > y ? 1 : 0;
    }
    bool headers() const { return grouping_ != Single; }
    void layout() override {
        const int32_t w = std::max(getViewWidth(), 1);
        int32_t y = 0;
        for (FXQTerminal* t : root().children()) {
            auto* g = static_cast<FXQBrowserViewGroup*>(t);
            const int32_t top = headers() ? kHeader : 0;
            int32_t iy = top;
            for (FXQTerminal* e : g->children()) {
                e->position(0, iy, w, kRow);
                iy += kRow;
            }
            g->position(0, y, w, iy);
            y += iy;
        }
        ++layouts;
        FXQBrowserView::layout();
    }
    void paintBackgroundArea(FXPaintDevice* d, const FXQRect& area) override {
        d->setForeground(0xFFF0F0F0u);
        d->fillRectangle(area.x, area.y, area.w, area.h);
    }
    int32_t onRecordCheck(FXObject* sender, FXSelector sel, void* data) {
        checkCommands.push_back(FXSELID(sel));
        return onCmdRedraw(sender, sel, data);
    }
    std::vector<uint32_t> checkCommands;
    bool sorted = false;
    int32_t groupsMade = 0;
    int32_t layouts = 0;

protected:
    BoxView() = default;

private:
    Grouping grouping_ = Single;
};

const FXMapEntry kBoxViewMap[] = {
    FXMAPFUNCS(MsgCommand, FXQBrowserView::CmdItemChecked, FXQBrowserView::CmdGroupUnchecked,
               BoxView, onRecordCheck),
};
FXIMPLEMENT(BoxView, FXQBrowserView, kBoxViewMap, sizeof(kBoxViewMap) / sizeof(kBoxViewMap[0]))

void BoxItem::paint(FXPaintDevice* d, const FXQRect&) {
    auto* view = dynamic_cast<BoxView*>(getWindow());
    if (!view) return;
    const bool selected = view->isElementSelected(this);
    const bool enabled = view->isElementEnabled(this);
    d->setForeground(selected ? 0xFF803010u : 0xFFFFFFFFu);
    d->fillRectangle(0, 0, getWidth(), getHeight());
    d->setForeground(0xFF808080u);
    d->drawRectangle(0, 0, getWidth() - 1, getHeight() - 1);
    // The check box.
    d->setForeground(0xFF000000u);
    d->drawRectangle(3, 4, 9, 9);
    const int32_t state = view->getElementCheckState(this);
    if (state == 1) {
        d->drawLine(4, 5, 11, 12);
        d->drawLine(11, 5, 4, 12);
    } else if (state == 2) {
        d->fillRectangle(5, 6, 6, 6);
    }
    d->setForeground(!enabled ? 0xFF909090u : selected ? 0xFFFFFFFFu : 0xFF000000u);
    DrawText(d, view->getApp()->getFont(0), 16, 0, getHeight(), NameOf(getItem()));
    if (view->showsElementFocus(this)) {
        d->setForeground(0xFF0000FFu);
        d->drawFocusRectangle(1, 1, getWidth() - 2, getHeight() - 2);
    }
}

void BoxGroup::paintBackground(FXPaintDevice* d, const FXQRect& area) {
    auto* view = dynamic_cast<BoxView*>(getWindow());
    d->setForeground(0xFFC0C0C0u);
    d->fillRectangle(area.x, area.y, area.w, area.h);
    if (!view || !view->headers()) return;
    d->setForeground(0xFF000000u);
    FXString title = getItem() ? NameOf(getItem()) : FXString(u"(others)");
    DrawText(d, view->getApp()->getFont(0), 4, 0, kHeader, title);
}

// A processor that offers the pop-up's command and records what it ran.
class PopupProcessor : public FXQBrowserProcessor {
public:
    bool acceptsCommand(uint32_t id) override { return accepts && id == 62; }
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgCommand && FXSELID(sel) == 62) {
            ran.push_back(data ? IdOf(static_cast<const FXQBrowserItem*>(data)) : -1);
            return 1;
        }
        return 0;
    }
    bool accepts = true;
    std::vector<int32_t> ran;
};

class PopupBrowser : public TreeBrowser {
public:
    using TreeBrowser::TreeBrowser;
    int32_t handlePopup(const FXQBrowserItem* item, FXWindow*, int32_t, int32_t) override {
        asked.push_back(item ? IdOf(item) : -1);
        return 1;
    }
    std::vector<int32_t> asked;
};

// The target of the view: records clicks; may handle them.
class ClickTarget : public FXObject {
public:
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        const uint32_t type = FXSELTYPE(sel);
        if (type == MsgClicked || type == MsgDoubleClicked) {
            seen.push_back({type, data ? IdOf(static_cast<const FXQBrowserItem*>(data)) : -1});
            return handles ? 1 : 0;
        }
        return 0;
    }
    std::vector<std::pair<uint32_t, int32_t>> seen;
    bool handles = true;
};

class BrowserView : public QKit::Stage {
protected:
    // The views hold the browser too; the last of them lets it go while the
    // application is still there.
    void TearDown() override {
        if (browser_) browser_->Release();
        browser_ = nullptr;
        QKit::Stage::TearDown();
    }
    PopupBrowser* newBrowser() {
        if (browser_) browser_->Release();
        browser_ = new PopupBrowser(qapp_, &tree_);
        browser_->AddRef();
        return browser_;
    }
    // A tree: the root holds the folder 1 with the files 3 to 3 + n - 1,
    // and the files after them.
    void makeTree(int32_t inFolder, int32_t atTop) {
        tree_.add(-1, true);
        tree_.add(0, true);
        tree_.add(0, false);
        for (int32_t i = 0; i < inFolder; ++i) tree_.add(1, false);
        for (int32_t i = 0; i < atTop; ++i) tree_.add(0, false);
    }
    BoxView* show(uint32_t browserOptions, uint32_t viewOptions = 0,
                  BoxView::Grouping grouping = BoxView::Single, int32_t w = 160, int32_t h = 120) {
        if (!browser_) newBrowser();
        browser_->setOptions(browserOptions);
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* view = new BoxView(top_, browser_, viewOptions, grouping);
        view->setTarget(&target_);
        view->setSelector(5);
        place(top_, 10, 10, w, h);
        pump();
        return view;
    }
    // The middle of an element on the screen.
    void centreOf(BoxView* v, const FXQTerminal* e, int32_t& x, int32_t& y) {
        int64_t cx = 0, cy = 0;
        e->toContent(cx, cy);
        v->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        v->screenOrigin(sx, sy);
        x = int32_t(sx + cx + e->getWidth() / 2);
        y = int32_t(sy + cy + e->getHeight() / 2);
    }
    FXQTerminal* element(BoxView* v, int32_t id) {
        TreeItem i = browser_->item(id);
        return v->terminalFor(&i);
    }
    void clickItem(BoxView* v, int32_t id, uint32_t state = 0) {
        FXQTerminal* e = element(v, id);
        ASSERT_NE(e, nullptr) << id;
        int32_t x = 0, y = 0;
        centreOf(v, e, x, y);
        motion(x, y);
        post(0x02, x, y, state);
        post(0x04, x, y, state);
        pump();
    }
    void rightClickAt(int32_t x, int32_t y) {
        motion(x, y);
        post(0x08, x, y);
        post(0x10, x, y);
        pump();
    }
    std::vector<int32_t> shownIds(BoxView* v) {
        std::vector<int32_t> out;
        for (auto p = v->begin(); !p.atEnd; p = v->next(p))
            out.push_back(IdOf(v->getElementItem(v->iteratorItem(p))));
        return out;
    }

    Tree tree_;
    PopupBrowser* browser_ = nullptr;
    ClickTarget target_;
    FXPacker* top_ = nullptr;
};

TEST_F(BrowserView, FillsFromTheLocationAndFollowsIt) {
    makeTree(3, 2);
    BoxView* v = show(FXQBrowser::OptAddSelected);
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{1, 2, 6, 7}));
    EXPECT_EQ(v->getCurrentElement(), element(v, 1));
    TreeItem folder = browser_->item(1);
    browser_->setLocation(&folder, true);
    pump();
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{3, 4, 5}));
    // A second notification of an item already shown adds nothing.
    TreeItem four = browser_->item(4);
    browser_->notifyViews(MsgInserted, &four);
    browser_->notifyViews(MsgInserted, &four);
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(v->elementCount(), 3u);
}

// A view made after its browser announced the root still fills itself.
TEST_F(BrowserView, AViewMadeAfterTheRootWasAnnouncedFillsToo) {
    makeTree(3, 2);
    newBrowser();
    pump();
    EXPECT_EQ(browser_->pendingUpdate(), 0u);
    BoxView* v = show(FXQBrowser::OptAddSelected);
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{1, 2, 6, 7}));
}

TEST_F(BrowserView, ASortedViewSortsOnFillAndOnInsertion) {
    makeTree(0, 3);
    BoxView* v = show(FXQBrowser::OptAddSelected);
    ASSERT_EQ(shownIds(v), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    v->sorted = true;
    v->setSort(0, -1);
    browser_->requestUpdate(FXQBrowser::UpdRoot);
    pump();
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    // An item that comes later takes its place in the order.
    tree_.add(0, false);
    TreeItem six = browser_->item(6);
    browser_->notifyViews(MsgInserted, &six);
    pump();
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
    v->setSort(0, 1);
    v->sort();
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// A view that goes with changes still to apply leaves no chore behind, and
// the browser forgets it as a listener.
TEST_F(BrowserView, AViewThatGoesWithChangesPendingLeavesNothingBehind) {
    makeTree(3, 2);
    BoxView* v = show(FXQBrowser::OptAddSelected);
    ASSERT_EQ(qapp_->choreCount(), 0u);
    EXPECT_TRUE(browser_->isAttached(v));
    v->markPending(FXQBrowser::UpdRoot);
    EXPECT_EQ(qapp_->choreCount(), 1u);
    drop(top_);
    top_ = nullptr;
    EXPECT_EQ(qapp_->choreCount(), 0u);
    EXPECT_EQ(browser_->viewCount(), 0u);
    TreeItem two = browser_->item(2);
    browser_->setCurrentItem(&two, true);
    pump();
}

struct ClickStep {
    int32_t id;  // -1: empty space
    uint32_t state;
};
struct ClickCase {
    const char* name;
    uint32_t options;
    std::vector<ClickStep> steps;
    std::vector<int32_t> selected;
    int32_t current;
};

TEST_F(BrowserView, ClicksSelectAsTheOptionsAndModifiersSay) {
    const ClickCase cases[] = {
        {"plain clicks replace", 0xA, {{2, 0}, {6, 0}}, {6}, 6},
        {"shift and control extend", 0xA, {{2, 0}, {6, kShift}, {7, kControl}}, {2, 6, 7}, 7},
        {"a plain click after extending", 0xA, {{2, 0}, {6, kShift}, {1, 0}}, {1}, 1},
        {"toggle", 0x4, {{2, 0}, {6, 0}, {2, 0}}, {6}, 2},
        {"empty space deselects the current item", 0xA, {{2, 0}, {7, kControl}, {-1, 0}}, {2}, 7},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        tree_ = Tree();
        makeTree(3, 2);
        newBrowser();
        BoxView* v = show(c.options);
        for (const ClickStep& s : c.steps) {
            if (s.id >= 0) {
                clickItem(v, s.id, s.state);
            } else {
                int32_t sx = 0, sy = 0;
                v->screenOrigin(sx, sy);
                const int32_t x = sx + 20, y = sy + v->getHeight() - 5;
                motion(x, y);
                press(x, y);
                release(x, y);
                pump();
            }
        }
        EXPECT_EQ(SetIds(*browser_, 0), c.selected);
        ASSERT_NE(browser_->getCurrentItem(), nullptr);
        EXPECT_EQ(IdOf(browser_->getCurrentItem()), c.current);
        EXPECT_EQ(v->getCurrentElement(), element(v, c.current));
        EXPECT_TRUE(v->hasFocus());
        drop(top_);
    }
}

TEST_F(BrowserView, SelectionPicture) {
    makeTree(3, 2);
    BoxView* v = show(0xA);
    clickItem(v, 2);
    clickItem(v, 7, kControl);
    TreeItem six = browser_->item(6);
    browser_->markItem(&six, false, true);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("browser_view_selection", grab(v)));
}

TEST_F(BrowserView, ClicksAndDoubleClicksReachTheTarget) {
    makeTree(3, 2);
    BoxView* v = show(0xA);
    clickItem(v, 2);
    FXQTerminal* e = element(v, 6);
    int32_t x = 0, y = 0;
    centreOf(v, e, x, y);
    motion(x, y);
    press(x, y);
    time_ -= 4990;
    release(x, y);
    time_ -= 4990;
    press(x, y);
    time_ -= 4990;
    release(x, y);
    pump();
    const std::vector<std::pair<uint32_t, int32_t>> expect = {
        {MsgClicked, 2}, {MsgClicked, 6}, {MsgDoubleClicked, 6}};
    EXPECT_EQ(target_.seen, expect);
}

TEST_F(BrowserView, ClickTogglesTheCheckWhenTheTargetLeavesIt) {
    makeTree(3, 2);
    target_.handles = false;
    BoxView* v = show(FXQBrowser::OptAddSelected | FXQBrowser::OptClickChecks);
    clickItem(v, 6);
    EXPECT_EQ(SetIds(*browser_, 1), (std::vector<int32_t>{6}));
    // The check came back as command 64 (checked); the selection only
    // redrew.
    EXPECT_EQ(v->checkCommands, (std::vector<uint32_t>{64}));
    clickItem(v, 6);
    EXPECT_TRUE(browser_->isSetEmpty(1));
    EXPECT_EQ(v->checkCommands, (std::vector<uint32_t>{64, 65}));
    // A target that handles the click keeps the check as it is.
    target_.handles = true;
    clickItem(v, 7);
    EXPECT_TRUE(browser_->isSetEmpty(1));
    EXPECT_EQ(v->checkCommands.size(), 2u);
}

TEST_F(BrowserView, TriStateChecksPicture) {
    makeTree(3, 2);
    BoxView* v = show(FXQBrowser::OptAddSelected | FXQBrowser::OptTriState);
    TreeItem folder = browser_->item(1), four = browser_->item(4), seven = browser_->item(7);
    v->handleMessage(nullptr, FXSEL(MsgCommand, FXQBrowserView::CmdToggleCheck), &folder);
    v->handleMessage(nullptr, FXSEL(MsgCommand, FXQBrowserView::CmdToggleCheck), &four);
    v->handleMessage(nullptr, FXSEL(MsgCommand, FXQBrowserView::CmdToggleCheck), &seven);
    pump();
    EXPECT_EQ(browser_->getCheckState(&folder), 2);
    EXPECT_EQ(browser_->getCheckState(&seven), 1);
    EXPECT_TRUE(WidgetKit::MatchesReference("browser_view_tristate", grab(v)));
}

TEST_F(BrowserView, RightReleaseOpensThePopupTheProcessorFills) {
    makeTree(3, 2);
    auto* processor = new PopupProcessor;
    newBrowser()->setProcessor(processor);
    BoxView* v = show(0xA);
    int32_t x = 0, y = 0;
    centreOf(v, element(v, 7), x, y);
    rightClickAt(x, y);
    EXPECT_EQ(IdOf(browser_->getCurrentItem()), 7);
    EXPECT_EQ(SetIds(*browser_, 0), (std::vector<int32_t>{7}));
    FXMenuPane* menu = v->getPopup();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->shown());
    auto* command = dynamic_cast<FXMenuCommand*>(menu->getFirst());
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->getTarget(), processor);
    EXPECT_EQ(command->getSelector(), 62u);
    EXPECT_EQ(std::string(FXCharBuffer(command->getText()).c_str()), "Properties");
    EXPECT_TRUE(WidgetKit::MatchesReference("browser_view_popup", grab(20, 20, 160, 100)));
    // The element goes while the menu is open: the command still carries
    // its own copy of the item.
    TreeItem seven = browser_->item(7);
    browser_->removeItem(&seven, true);
    pump();
    clickOn(command);
    pump();
    EXPECT_EQ(processor->ran, (std::vector<int32_t>{7}));
    EXPECT_FALSE(menu->shown());

    // Without a command to offer, the browser's hook decides.
    processor->accepts = false;
    centreOf(v, element(v, 2), x, y);
    rightClickAt(x, y);
    EXPECT_EQ(v->getPopup(), nullptr);
    EXPECT_EQ(browser_->asked, (std::vector<int32_t>{2}));
    // The press's grab ended with the release: a click elsewhere is not the
    // view's.
    EXPECT_FALSE(v->grabbed());
}

TEST_F(BrowserView, ARightReleaseOverADisabledItemOnlyMovesTheFocusMarkThere) {
    makeTree(3, 2);
    auto* processor = new PopupProcessor;
    newBrowser()->setProcessor(processor);
    BoxView* v = show(0xA);
    clickItem(v, 6);
    ASSERT_EQ(IdOf(browser_->getCurrentItem()), 6);
    TreeItem two = browser_->item(2);
    browser_->markItem(&two, false, true);
    pump();
    int32_t x = 0, y = 0;
    centreOf(v, element(v, 2), x, y);
    rightClickAt(x, y);
    // The view's current element moved; the browser's selection and
    // current item did not.
    EXPECT_EQ(v->getCurrentElement(), element(v, 2));
    EXPECT_EQ(IdOf(browser_->getCurrentItem()), 6);
    EXPECT_EQ(SetIds(*browser_, 0), (std::vector<int32_t>{6}));
    // The pop-up opens for it all the same.
    ASSERT_NE(v->getPopup(), nullptr);
    EXPECT_TRUE(v->getPopup()->shown());
    v->getPopup()->popdown();
    pump();
}

TEST_F(BrowserView, AnItemWhoseDataChangedIsRefreshedAndOthersAreNot) {
    makeTree(3, 2);
    BoxView* v = show(FXQBrowser::OptAddSelected);
    auto* six = static_cast<BoxItem*>(element(v, 6));
    auto* seven = static_cast<BoxItem*>(element(v, 7));
    ASSERT_TRUE(six && seven);
    const int32_t before6 = six->refreshes, before7 = seven->refreshes;
    TreeItem item = browser_->item(6);
    browser_->notifyViews(MsgVerify, &item);
    EXPECT_EQ(six->refreshes, before6 + 1);
    EXPECT_EQ(seven->refreshes, before7);
    // An item the view does not show changes nothing.
    TreeItem inside = browser_->item(3);
    browser_->notifyViews(MsgVerify, &inside);
    EXPECT_EQ(v->elementCount(), 4u);
}

TEST_F(BrowserView, ReadOnlyViewNeitherSelectsNorOpensAPopupOverAnItem) {
    makeTree(3, 2);
    newBrowser()->setProcessor(new PopupProcessor);
    BoxView* v = show(0xA, BROWSERVIEW_READ_ONLY);
    clickItem(v, 6);
    EXPECT_TRUE(browser_->isSetEmpty(0));
    int32_t x = 0, y = 0;
    centreOf(v, element(v, 6), x, y);
    rightClickAt(x, y);
    EXPECT_EQ(v->getPopup(), nullptr);
    EXPECT_TRUE(browser_->isSetEmpty(0));
    // Over empty space the pop-up still opens (for the view as a whole).
    int32_t sx = 0, sy = 0;
    v->screenOrigin(sx, sy);
    rightClickAt(sx + 30, sy + v->getHeight() - 4);
    ASSERT_NE(v->getPopup(), nullptr);
    EXPECT_TRUE(v->getPopup()->shown());
    v->getPopup()->popdown();
    pump();
}

TEST_F(BrowserView, RemovingTheShownContainerRebuildsOnTheNextApply) {
    makeTree(3, 2);
    BoxView* v = show(FXQBrowser::OptAddSelected);
    TreeItem folder = browser_->item(1), four = browser_->item(4);
    browser_->setLocation(&folder, true);
    browser_->setCurrentItem(&four, true);
    pump();
    ASSERT_EQ(shownIds(v), (std::vector<int32_t>{3, 4, 5}));
    // A shown item that goes takes its element with it.
    TreeItem five = browser_->item(5);
    browser_->removeItem(&five, true);
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{3, 4}));
    // The shown container goes: the view and the browser forget it, and
    // the next apply-changes shows the root's children.
    tree_.gone.insert(1);
    browser_->removeItem(&folder, true);
    EXPECT_EQ(v->getViewRoot(), nullptr);
    EXPECT_EQ(browser_->getCurrentItem(), nullptr);
    pump();
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{2, 6, 7}));
}

TEST_F(BrowserView, ActivatingAFolderBrowsesIntoIt) {
    makeTree(3, 2);
    BoxView* v = show(FXQBrowser::OptAddSelected, BROWSERVIEW_BROWSE_INTO);
    clickItem(v, 1);
    ASSERT_NE(browser_->getLocation(), nullptr);
    EXPECT_EQ(IdOf(browser_->getLocation()), 1);
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{3, 4, 5}));
    // A file only becomes current.
    clickItem(v, 4);
    EXPECT_EQ(IdOf(browser_->getLocation()), 1);
    EXPECT_EQ(IdOf(browser_->getCurrentItem()), 4);
}

TEST_F(BrowserView, ScrollsToTheLastOfFiveThousandAfterTheLayout) {
    makeTree(0, 5000);
    BoxView* v = show(FXQBrowser::OptAddSelected, 0, BoxView::Single, 160, 120);
    ASSERT_EQ(v->elementCount(), 5002u);
    const int32_t last = int32_t(tree_.parent.size()) - 1;
    TreeItem item = browser_->item(last);
    // The browser's change and the view's new layout come in the same pass:
    // the view asks to be scrolled after the layout, and is.
    browser_->setCurrentItem(&item, true);
    v->relayout(true);
    pump();
    FXQTerminal* e = v->getCurrentElement();
    ASSERT_EQ(e, element(v, last));
    EXPECT_EQ(v->getDeferredScrolling() & 1u, 0u);
    int64_t x = 0, y = 0;
    e->toContent(x, y);
    EXPECT_GT(y, 32767) << "the rows lie beyond the 16-bit range";
    v->contentToWindow(x, y);
    EXPECT_EQ(y + kRow, v->getViewHeight());
    EXPECT_TRUE(WidgetKit::MatchesReference("browser_view_last_of_5000", grab(v)));
    // Clicking the last row hits it (32-bit positions all the way).
    clickItem(v, last - 1);
    EXPECT_EQ(IdOf(browser_->getCurrentItem()), last - 1);
}

TEST_F(BrowserView, GroupsByIdAndByParentWithOneCommonGroup) {
    makeTree(0, 6);
    // By parent: 2 and 4 under the group of item 3, 7 under the group of
    // the folder 1, the others in the one group without an item.
    tree_.group[2] = 3;
    tree_.group[4] = 3;
    tree_.group[7] = 1;
    BoxView* v = show(FXQBrowser::OptAddSelected, 0, BoxView::ByParent, 160, 200);
    // Containers are not listed in a view grouped by parent.
    EXPECT_EQ(shownIds(v), (std::vector<int32_t>{2, 4, 3, 5, 6, 8, 7}));
    std::vector<std::pair<int32_t, int32_t>> groups;
    for (FXQTerminal* t : v->root().children()) {
        auto* g = static_cast<FXQBrowserViewGroup*>(t);
        groups.push_back({g->getId(), g->getItem() ? IdOf(g->getItem()) : -1});
    }
    const std::vector<std::pair<int32_t, int32_t>> expect = {
        {FXQBrowserViewGroup::kCommonGroup, 3},
        {FXQBrowserViewGroup::kCommonGroup, -1},
        {FXQBrowserViewGroup::kCommonGroup, 1}};
    EXPECT_EQ(groups, expect);
    EXPECT_TRUE(WidgetKit::MatchesReference("browser_view_by_parent", grab(v)));
    // A group stands for its item: a check of the item comes to the group
    // (commands 66 and 67), and a click on the group's heading activates
    // its item.
    TreeItem folder = browser_->item(1);
    browser_->setItemCheck(&folder, 0, true, 1);
    browser_->setItemCheck(&folder, 0, true, 0);
    EXPECT_EQ(v->checkCommands, (std::vector<uint32_t>{66, 67}));
    FXQTerminal* heading = v->root().children().back();
    int32_t sx = 0, sy = 0;
    v->screenOrigin(sx, sy);
    int64_t hx = 0, hy = 0;
    heading->toContent(hx, hy);
    v->contentToWindow(hx, hy);
    motion(int32_t(sx + hx + 40), int32_t(sy + hy + kHeader / 2));
    press(int32_t(sx + hx + 40), int32_t(sy + hy + kHeader / 2));
    release(int32_t(sx + hx + 40), int32_t(sy + hy + kHeader / 2));
    pump();
    ASSERT_NE(browser_->getCurrentItem(), nullptr);
    EXPECT_EQ(IdOf(browser_->getCurrentItem()), 1);
    EXPECT_EQ(SetIds(*browser_, 0), (std::vector<int32_t>{1}));
    drop(top_);

    tree_.group.clear();
    newBrowser();
    BoxView* w = show(FXQBrowser::OptAddSelected, 0, BoxView::ById, 160, 200);
    EXPECT_EQ(shownIds(w), (std::vector<int32_t>{1, 3, 5, 7, 2, 4, 6, 8}));
    EXPECT_EQ(w->groupsMade, 2);
}

TEST_F(BrowserView, FocusMakesTheFirstElementCurrentAndPositionsWalkTheGroups) {
    makeTree(0, 4);
    BoxView* v = show(FXQBrowser::OptAddSelected, 0, BoxView::ById);
    v->clear();
    v->fill(nullptr, false);
    ASSERT_EQ(v->getCurrentElement(), nullptr);
    v->setFocus();
    pump();
    EXPECT_EQ(v->getCurrentElement(), v->iteratorItem(v->begin()));
    // Positions: forward over both groups, back from the end, and the first
    // one stays.
    std::vector<int32_t> back;
    for (auto p = v->previous(v->end());; p = v->previous(p)) {
        back.push_back(IdOf(v->getElementItem(v->iteratorItem(p))));
        if (!v->previous(p).differs(p)) break;
    }
    EXPECT_EQ(back, (std::vector<int32_t>{6, 4, 2, 5, 3, 1}));
    // Disabled items are stepped over.
    TreeItem three = browser_->item(3);
    browser_->markItem(&three, false, false);
    EXPECT_EQ(IdOf(v->getElementItem(v->nextEnabled())), 5);
}

// The tool tip over an item shows the item's text literally: a name with
// tags stays a name. The tool tip asks without an event, at the pointer.
TEST_F(BrowserView, ATipOverAnItemShowsItsTextLiterally) {
    struct Tagged : PopupBrowser {
        using PopupBrowser::PopupBrowser;
        FXString getFieldText(const FXQBrowserItem* item) override {
            return FXString(("<b>x</b> & " + std::to_string(IdOf(item))).c_str());
        }
    };
    makeTree(0, 3);
    if (browser_) browser_->Release();
    browser_ = new Tagged(qapp_, &tree_);
    browser_->AddRef();
    AppKit::DrivenClock clock;
    BoxView* v = show(FXQBrowser::OptAddSelected);
    FXQMarkupTooltip* tip = keep(new FXQMarkupTooltip(app_.get()));
    tip->create();
    pump();
    int32_t x = 0, y = 0;
    centreOf(v, element(v, 2), x, y);
    motion(x, y);
    pump();
    app_->refresh();
    pump();
    clock.advance(800);
    pump();
    ASSERT_TRUE(tip->shown());
    EXPECT_EQ(tip->textView()->textLayout().text(), u"<b>x</b> & 2");
}

}  // namespace
