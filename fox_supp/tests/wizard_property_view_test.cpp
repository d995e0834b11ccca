// A wizard page with a tree of properties whose editors are one-page
// wizards, clicked through on the stand-in screen: a page that refuses to
// be left keeps its selection and its editor, an editor opened again shows
// what was typed into it, the state word follows the selection, the
// wizard's Next asks the open editor, and the tree opens its branches once.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/fxq_wizard_property_item.h"
#include "fox_supp/fxq_wizard_property_view.h"
#include "fox_supp/tests/q_stage.h"
#include "fox_supp/tests/wizard_stage.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_tree_item.h"
#include "toolkit/fx_tree_list.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// An editor page that lets the user on only when the test says so.
class GatePage : public FXQWizardPage {
    FXDECLARE(GatePage)
public:
    static bool& Open() {
        static bool open = true;
        return open;
    }
    int32_t init(const FXQWizardPageInit& r) override {
        FXQWizardPage::init(r);
        new FXLabel(r.packer, FXString(u"Compression level: normal"));
        return 1;
    }
    int32_t allowNext() override { return Open() ? 1 : 0; }
};

}  // namespace

FXIMPLEMENT(GatePage, FXQWizardPage, nullptr, 0)

namespace {

class TestWizard : public FXQWizardDialog {
public:
    explicit TestWizard(FXWindow* owner)
        : FXQWizardDialog(owner, FXString(u"Options"), nullptr, nullptr, nullptr, FXString(),
                          FXString(), 0, WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 600,
                          440, 4, 4) {}
};

FXQWizardPropertyDesc Property(const char16_t* caption, const char16_t* header,
                               const FXMetaClass* cls, uint32_t state,
                               Processor::RefPtr<Processor::RefObject> data = nullptr) {
    FXQWizardPropertyDesc d;
    d.page.kind = WIZKIND_CLASS;
    d.page.pageClass = cls;
    d.page.state = state;
    d.page.userData = std::move(data);
    d.treeCaption = FXString(caption);
    if (header) d.headerCaption = FXString(header);
    return d;
}

class WizardPropertyView : public QKit::WizardStage {
protected:
    void SetUp() override {
        QKit::WizardStage::SetUp();
        GatePage::Open() = true;
    }
    // The wizard: one items page holding the view with the gate's property
    // (with a plain child) first and the password's second.
    TestWizard* make() {
        auto* w = keep(new TestWizard(root_));
        viewItem_ = new FXQWizardPropertyViewItem(0);
        viewItem_->setStateTarget(&state_);
        gate_ = new FXQWizardPropertyItem(
            nullptr, Property(u"Compression", nullptr, GatePage::metaClassCell, 7));
        level_ = new FXQPropertyItem(nullptr, FXString(u"Level"), nullptr);
        gate_->children().push_back(level_);
        password_ = new FXQWizardPropertyItem(
            nullptr,
            Property(u"Password", u"Password of the archive", FXQPasswordPage::metaClassCell, 5,
                     Processor::RefPtr<Processor::RefObject>(
                         new FXQPasswordPage::UserData(&record_, 0))));
        viewItem_->appendItem(gate_);
        viewItem_->appendItem(password_);
        auto* item = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
        item->setOptions(0xC00);
        item->appendSubitem(viewItem_);
        w->addPage(QKit::WizardItemsPage(1, item, FXString(u"Options"),
                                         FXString(u"Choose the options of the backup."),
                                         WIZPAGE_VERTICAL));
        return w;
    }
    FXQWizardPropertyView* view() const { return viewItem_->getView(); }
    FXTreeItem* entryOf(FXQPropertyItem* item) {
        std::function<FXTreeItem*(FXTreeItem*)> find = [&](FXTreeItem* e) -> FXTreeItem* {
            for (; e; e = e->getNext()) {
                if (e->getData() == item) return e;
                if (FXTreeItem* inner = find(e->getFirst())) return inner;
            }
            return nullptr;
        };
        return find(view()->tree()->getFirstItem());
    }
    // Clicks the entry of the property in the tree.
    void clickEntry(FXQPropertyItem* item) {
        FXTreeItem* entry = entryOf(item);
        ASSERT_NE(entry, nullptr);
        FXTreeList* tree = view()->tree();
        for (int32_t y = 0; y < tree->getHeight(); y += 2) {
            for (int32_t x = 0; x < tree->getWidth(); x += 4) {
                if (tree->getItemAt(x, y) != entry) continue;
                int32_t ox = 0, oy = 0;
                tree->screenOrigin(ox, oy);
                // Well inside the caption.
                ox += x + 12;
                oy += y + 2;
                motion(ox, oy);
                press(ox, oy);
                release(ox, oy);
                return;
            }
        }
        ADD_FAILURE() << "no place of the entry " << Narrow(entry->getText());
    }
    // The password page shown in the editor of the password property.
    FXQPasswordPage* passwordPage() {
        FXQPropertySubwizard* sub = password_->getSubwizard();
        return sub ? dynamic_cast<FXQPasswordPage*>(sub->getCurrentPage()) : nullptr;
    }

    FXQWizardPropertyViewItem* viewItem_ = nullptr;
    FXQWizardPropertyItem* gate_ = nullptr;
    FXQWizardPropertyItem* password_ = nullptr;
    FXQPropertyItem* level_ = nullptr;
    FXQPasswordRecord record_;
    uint32_t state_ = 0;
};

TEST_F(WizardPropertyView, APageThatRefusesToBeLeftKeepsItsSelectionAndEditor) {
    TestWizard* w = make();
    FXQPropertyItem *before = nullptr, *afterRefusal = nullptr, *afterOpen = nullptr;
    FXQWizardPage *pageBefore = nullptr, *pageAfterRefusal = nullptr;
    FXTreeItem *entryAfterRefusal = nullptr, *gateEntry = nullptr;
    bool gateClosed = false, passwordShown = false;
    uint32_t stateFirst = 0, stateAfterRefusal = 0, stateAfterOpen = 0;
    run(w, [&] {
        before = view()->currentItem();
        ASSERT_NE(gate_->getSubwizard(), nullptr);
        pageBefore = gate_->getSubwizard()->getCurrentPage();
        stateFirst = state_;
        GatePage::Open() = false;
        clickEntry(password_);
        afterRefusal = view()->currentItem();
        entryAfterRefusal = view()->tree()->getCurrentItem();
        gateEntry = entryOf(gate_);
        pageAfterRefusal =
            gate_->getSubwizard() ? gate_->getSubwizard()->getCurrentPage() : nullptr;
        stateAfterRefusal = state_;
        GatePage::Open() = true;
        clickEntry(password_);
        afterOpen = view()->currentItem();
        gateClosed = gate_->getSubwizard() == nullptr;
        passwordShown = passwordPage() != nullptr;
        stateAfterOpen = state_;
        clickOn(w->getCancelButton());
    });
    EXPECT_EQ(before, gate_);
    EXPECT_EQ(stateFirst, 7u);
    EXPECT_EQ(afterRefusal, gate_);
    EXPECT_NE(gateEntry, nullptr);
    EXPECT_EQ(entryAfterRefusal, gateEntry);
    EXPECT_NE(pageBefore, nullptr);
    EXPECT_EQ(pageAfterRefusal, pageBefore);
    EXPECT_EQ(stateAfterRefusal, 7u);
    EXPECT_EQ(afterOpen, password_);
    EXPECT_TRUE(gateClosed);
    EXPECT_TRUE(passwordShown);
    EXPECT_EQ(stateAfterOpen, 5u);
}

TEST_F(WizardPropertyView, AnEditorOpenedAgainShowsWhatWasEntered) {
    TestWizard* w = make();
    std::string shownAgain, confirmationAgain;
    run(w, [&] {
        clickEntry(password_);
        FXQPasswordPage* first = passwordPage();
        ASSERT_NE(first, nullptr);
        clickOn(first->passwordField());
        typeText("Quux-1");
        clickOn(first->confirmationField());
        typeText("Quux-1");
        EXPECT_TRUE(WidgetKit::MatchesReference("wizard_property_view_password", grab(w)));
        // The view builds its editor area anew while the editor is open: the
        // page goes back to the item with the windows it lived in.
        view()->refreshPage();
        pump();
        FXQPasswordPage* rebuilt = passwordPage();
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_EQ(Narrow(rebuilt->passwordField()->getText()), "Quux-1");
        // Leaving the entry closes the editor, so the page shown next is
        // made anew from the record (its address may be the old one's: the
        // allocator hands freed memory out again).
        clickEntry(gate_);
        EXPECT_EQ(password_->getSubwizard(), nullptr);
        clickEntry(password_);
        FXQPasswordPage* again = passwordPage();
        ASSERT_NE(again, nullptr);
        shownAgain = Narrow(again->passwordField()->getText());
        confirmationAgain = Narrow(again->confirmationField()->getText());
        clickOn(w->getCancelButton());
    });
    EXPECT_EQ(shownAgain, "Quux-1");
    EXPECT_EQ(confirmationAgain, "Quux-1");
    EXPECT_EQ(Narrow(record_.password), "Quux-1");
}

TEST_F(WizardPropertyView, TheWizardsNextAsksTheOpenEditorAndLeavingAppliesIt) {
    TestWizard* w = make();
    bool keptOnRefusal = false;
    const int32_t answer = run(w, [&] {
        GatePage::Open() = false;
        clickOn(w->getNextButton());
        keptOnRefusal = w->getCurrentPageId() == 1 && gate_->getSubwizard() != nullptr;
        GatePage::Open() = true;
        clickOn(w->getNextButton());
    });
    EXPECT_TRUE(keptOnRefusal);
    EXPECT_EQ(answer, 1);
    // Leaving the page closed the editor.
    EXPECT_EQ(gate_->getSubwizard(), nullptr);
}

TEST_F(WizardPropertyView, TheTreeOpensItsBranchesOnce) {
    TestWizard* w = make();
    bool openAtFirst = false, closedStays = false;
    run(w, [&] {
        FXTreeItem* entry = entryOf(gate_);
        ASSERT_NE(entry, nullptr);
        openAtFirst = view()->tree()->isItemExpanded(entry) && view()->isExpanded();
        view()->tree()->collapseTree(entry, false);
        viewItem_->showValue();
        closedStays = !view()->tree()->isItemExpanded(entry);
        clickOn(w->getCancelButton());
    });
    EXPECT_TRUE(openAtFirst);
    EXPECT_TRUE(closedStays);
}

TEST(WizardPropertyViewItem, AnEmptyListValidatesAndAppliesNothing) {
    FXQWizardPropertyViewItem item(0);
    EXPECT_EQ(item.validate(), 1);
    item.apply();
    EXPECT_TRUE(item.getItems().empty());
    EXPECT_EQ(item.getView(), nullptr);
}

}  // namespace
