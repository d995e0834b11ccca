// The options sheet on the stand-in screen: the category tree, page
// switching by keys, the "use default options" box, a page that refuses
// to be left, and the dialog's OK that applies all or nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fox_supp/fxq_property_dialog.h"
#include "fox_supp/fxq_property_item.h"
#include "fox_supp/fxq_property_view.h"
#include "fox_supp/tests/q_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_tree_item.h"

namespace {

constexpr int32_t kDown = 0xFF54, kEscape = 0xFF1B;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// A category whose page is a label; it may refuse to be left.
class Item : public FXQPropertyItem {
public:
    Item(const char16_t* name, uint8_t state, uint8_t* variable = nullptr)
        : FXQPropertyItem(nullptr, FXString(name), nullptr) {
        setState(state);
        setStateVariable(variable);
    }
    bool leavePage() override {
        leaves += 1;
        return !refuse && FXQPropertyItem::leavePage();
    }
    bool apply() override {
        applies += 1;
        return FXQPropertyItem::apply();
    }
    bool refuse = false;
    int leaves = 0;
    int applies = 0;
};

class PropertyView : public QKit::Stage {
protected:
    PropertyView() {
        screenW_ = 640;
        screenH_ = 480;
    }
    FXTreeItem* entry(FXQPropertyView* v, const std::string& name) {
        std::function<FXTreeItem*(FXTreeItem*)> find = [&](FXTreeItem* e) -> FXTreeItem* {
            for (; e; e = e->getNext()) {
                if (Narrow(e->getText()) == name) return e;
                if (FXTreeItem* f = find(e->getFirst())) return f;
            }
            return nullptr;
        };
        return find(v->tree()->getFirstItem());
    }
    AppKit::Recorder watcher_;
};

// Items with the shown flag 0 are missing with their descendants; the
// first entry's page is shown; the default box follows the item's state,
// and checking it disables the page.
TEST_F(PropertyView, TreePagesAndTheDefaultBox) {
    auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Sheet"), nullptr, nullptr,
                                      DECOR_TITLE | DECOR_BORDER, 0, 0, 560, 320));
    auto* view =
        new FXQPropertyView(top, Processor::AutoRef<Processor::Interface>(),
                            FXQPropertyViewOption::Tree | FXQPropertyViewOption::ExpandAll | 0xC00);
    auto* general = view->appendItem(new Item(u"General", 2));
    auto* compression = new Item(u"Compression", 0);
    view->appendItem(compression, general);
    auto* hidden = new Item(u"Hidden", 0);
    hidden->setShown(false);
    view->appendItem(hidden, general);
    view->appendItem(new Item(u"Below hidden", 0), hidden);
    auto* speed = view->appendItem(new Item(u"Speed", 1));
    place(top, 10, 10, 560, 320);
    view->fillTree();
    pump();
    EXPECT_NE(entry(view, "General"), nullptr);
    EXPECT_NE(entry(view, "Compression"), nullptr);
    EXPECT_NE(entry(view, "Speed"), nullptr);
    EXPECT_EQ(entry(view, "Hidden"), nullptr);
    EXPECT_EQ(entry(view, "Below hidden"), nullptr);
    EXPECT_EQ(view->currentItem(), general);
    EXPECT_TRUE(general->isOpened());
    EXPECT_FALSE(view->defaultBox()->shown());  // state 2: no choice
    ASSERT_NE(view->pageFrame()->getFirst(), nullptr);
    EXPECT_EQ(Narrow(static_cast<FXLabel*>(view->pageFrame()->getFirst())->getText()), "General");

    key(kDown);  // Compression, state 0
    EXPECT_EQ(view->currentItem(), compression);
    EXPECT_FALSE(general->isOpened());
    EXPECT_TRUE(view->defaultBox()->shown());
    EXPECT_EQ(view->defaultBox()->getCheck(), FXCheckButton::Unchecked);
    EXPECT_TRUE(view->pageFrame()->isEnabled());
    EXPECT_TRUE(WidgetKit::MatchesReference("property_view", grab(top)));
    clickOn(view->defaultBox());
    EXPECT_EQ(compression->getState(), 1);
    EXPECT_FALSE(view->pageFrame()->isEnabled());
    clickOn(view->defaultBox());
    EXPECT_EQ(compression->getState(), 0);
    EXPECT_TRUE(view->pageFrame()->isEnabled());

    view->tree()->setFocus();  // the box took the keyboard
    key(kDown);                // Speed, state 1: checked, page disabled
    EXPECT_EQ(view->currentItem(), speed);
    EXPECT_EQ(view->defaultBox()->getCheck(), FXCheckButton::Checked);
    EXPECT_FALSE(view->pageFrame()->isEnabled());
    EXPECT_EQ(view->getHelpTopic(), 0u);
}

// A page that refuses to be left keeps the tree on its entry.
TEST_F(PropertyView, ARefusingPageKeepsTheTreeOnItsEntry) {
    auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Sheet"), nullptr, nullptr,
                                      DECOR_TITLE | DECOR_BORDER, 0, 0, 560, 320));
    auto* view = new FXQPropertyView(top, Processor::AutoRef<Processor::Interface>(),
                                     FXQPropertyViewOption::Tree | 0xC00);
    auto* first = new Item(u"First", 0);
    view->appendItem(first);
    view->appendItem(new Item(u"Second", 0));
    place(top, 10, 10, 560, 320);
    view->fillTree();
    pump();
    first->refuse = true;
    key(kDown);
    EXPECT_EQ(view->currentItem(), first);
    EXPECT_EQ(view->tree()->getCurrentItem(), entry(view, "First"));
    EXPECT_TRUE(first->isOpened());
    first->refuse = false;
    key(kDown);
    EXPECT_EQ(Narrow(view->currentItem()->getName()), "Second");
}

// With the one-branch option, expanding an entry by its key collapses its
// open siblings, and only those: a nested branch leaves its parent open.
TEST_F(PropertyView, OneOpenBranchAmongSiblings) {
    auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Sheet"), nullptr, nullptr,
                                      DECOR_TITLE | DECOR_BORDER, 0, 0, 560, 320));
    auto* view =
        new FXQPropertyView(top, Processor::AutoRef<Processor::Interface>(),
                            FXQPropertyViewOption::Tree | FXQPropertyViewOption::OneBranch | 0xC00);
    auto* a = view->appendItem(new Item(u"A", 2));
    view->appendItem(new Item(u"A1a", 2), view->appendItem(new Item(u"A1", 2), a));
    view->appendItem(new Item(u"A2a", 2), view->appendItem(new Item(u"A2", 2), a));
    view->appendItem(new Item(u"B1", 2), view->appendItem(new Item(u"B", 2)));
    place(top, 10, 10, 560, 320);
    view->fillTree();
    pump();
    FXQPropertyTreeList* tree = view->tree();
    EXPECT_TRUE(tree->hasFocus());
    auto open = [&](const char* name) { return tree->isItemExpanded(entry(view, name)); };
    constexpr int32_t kRight = 0xFF53;
    const struct Step {
        std::vector<int32_t> keys;
        const char* current;
        std::vector<std::pair<const char*, bool>> expanded;
    } steps[] = {
        {{kRight}, "A", {{"A", true}, {"B", false}}},
        {{kDown, kRight}, "A1", {{"A", true}, {"A1", true}}},
        // A, A1, A1a, A2: the sibling A1 closes, A stays open.
        {{kDown, kDown, kRight}, "A2", {{"A", true}, {"A1", false}, {"A2", true}}},
        // A2, A2a, B: the top-level sibling A closes.
        {{kDown, kDown, kRight}, "B", {{"A", false}, {"B", true}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.current);
        for (int32_t k : step.keys) key(k);
        ASSERT_NE(view->currentItem(), nullptr);
        EXPECT_EQ(Narrow(view->currentItem()->getName()), step.current);
        for (const auto& [name, expanded] : step.expanded) EXPECT_EQ(open(name), expanded) << name;
    }
}

// The category tree is between 200 and 250 pixels wide, whatever its names.
TEST_F(PropertyView, TheTreeIsBetween200And250Wide) {
    const struct {
        const char16_t* name;
        int32_t width;
    } cases[] = {
        {u"A", 200},
        {u"A category name far too long to be shown whole in the options tree", 250},
    };
    for (const auto& c : cases) {
        auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Sheet"), nullptr, nullptr,
                                          DECOR_TITLE | DECOR_BORDER, 0, 0, 640, 320));
        auto* view = new FXQPropertyView(top, Processor::AutoRef<Processor::Interface>(),
                                         FXQPropertyViewOption::Tree | 0xC00);
        view->appendItem(new Item(c.name, 2));
        place(top, 0, 0, 640, 320);
        view->fillTree();
        pump();
        EXPECT_EQ(view->tree()->getDefaultWidth(), c.width);
        EXPECT_EQ(Narrow(view->tree()->getParent()->getWindowText()), "PropertyViewTree");
        drop(top);
    }
}

// A view without the tree has no tree and no box; its help topic is 1.
TEST_F(PropertyView, WithoutTheTree) {
    auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Sheet"), nullptr, nullptr,
                                      DECOR_TITLE | DECOR_BORDER, 0, 0, 300, 200));
    auto* view = new FXQPropertyView(top, Processor::AutoRef<Processor::Interface>(), 0xC00);
    EXPECT_EQ(view->tree(), nullptr);
    EXPECT_EQ(view->defaultBox(), nullptr);
    EXPECT_EQ(view->getHelpTopic(), 1u);
    view->fillTree();  // nothing to fill
}

class Dialog : public FXQPropertyDialog {
public:
    Dialog(FXWindow* owner, uint8_t* a, uint8_t* b)
        : FXQPropertyDialog(owner, Processor::AutoRef<Processor::Interface>(), FXString(u"Options"),
                            FXString(), nullptr, DECOR_TITLE | DECOR_BORDER),
          a_(a),
          b_(b) {}
    FXQPropertyView* createView(FXComposite* parent) override {
        FXQPropertyView* v = FXQPropertyDialog::createView(parent);
        first = new Item(u"First", 0, a_);
        second = new Item(u"Second", 0, b_);
        v->appendItem(first);
        v->appendItem(second);
        return v;
    }
    Item* first = nullptr;
    Item* second = nullptr;

private:
    uint8_t *a_, *b_;
};

// OK applies only when something changed, and nothing at all when a later
// page refuses to be left: every opened page is asked before any item is
// applied (applying the earlier items first left options half applied).
TEST_F(PropertyView, DialogOkAppliesAllOrNothing) {
    uint8_t a = 7, b = 7;
    Dialog dialog(root_, &a, &b);
    bool stayed = false;
    int appliesAfterRefusal = -1;
    FXButton* ok = nullptr;
    watcher_.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        if (type != MsgChore) return 0;
        if (app_->getModalWindow() != &dialog || !dialog.shown()) {
            app_->addChore(&watcher_, 1);
            return 1;
        }
        pump();
        FXQPropertyView* view = dialog.view();
        view->fillTree();
        pump();
        key(kDown);                   // Second is shown (opened); First was left
        clickOn(view->defaultBox());  // Second: state 1
        view->tree()->setFocus();
        dialog.second->refuse = true;
        view->setChanged();
        ok = dialog.getAcceptButton();
        clickOn(ok);
        stayed = dialog.shown() && app_->getModalWindow() == &dialog;
        appliesAfterRefusal = dialog.first->applies + dialog.second->applies;
        dialog.second->refuse = false;
        clickOn(ok);
        return 1;
    };
    app_->addChore(&watcher_, 1);
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 1);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(appliesAfterRefusal, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);

    // Without the changed mark OK applies nothing.
    uint8_t c = 7, d = 7;
    Dialog unchanged(root_, &c, &d);
    watcher_.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        if (type != MsgChore) return 0;
        if (app_->getModalWindow() != &unchanged || !unchanged.shown()) {
            app_->addChore(&watcher_, 1);
            return 1;
        }
        unchanged.view()->fillTree();
        pump();
        clickOn(unchanged.getAcceptButton());
        return 1;
    };
    app_->addChore(&watcher_, 1);
    EXPECT_EQ(unchanged.execute(PLACEMENT_SCREEN), 1);
    EXPECT_EQ(unchanged.first->applies + unchanged.second->applies, 0);
    EXPECT_EQ(c, 7);
    EXPECT_EQ(d, 7);
}

}  // namespace
